#pragma once
// Evidence of the title frontend's map-switch fade for an outside runner,
// on the frames actually presented: the picture fades from opaque to black
// and back through five phases in order, with the opacity the logic handed
// the render bridge equal to the one written into the frame's lighting
// block, basic geometry submitted and the presentation generation rising
// on every frame. One line per phase, then one pass or fail line, on
// standard output (docs/frame-export.md); nothing in the picture changes.
// On only when QORV_FRONTEND_SCENARIO is "map-switch-v1" at start-up.
// Main thread only.
#include <cstdint>

namespace qorv_native {

namespace fade_phase {
inline constexpr std::int32_t kOff = 0;
inline constexpr std::int32_t kWaiting = 1;  // for an opaque frame
inline constexpr std::int32_t kOpaque = 2;
inline constexpr std::int32_t kFadingOut = 3;
inline constexpr std::int32_t kBlack = 4;
inline constexpr std::int32_t kFadingIn = 5;
inline constexpr std::int32_t kPassed = 6;
inline constexpr std::int32_t kFailed = 7;
}  // namespace fade_phase

struct FrontendFadeEvidence {
  bool enabled = false;
  std::int32_t phase = fade_phase::kOff;
  bool havePrevious = false;
  float previousOpacity = 0.0f;      // the lighting block's opacity of the last accepted frame
  std::uint64_t observedFrames = 0;  // frames examined
  std::uint64_t lastGeneration = 0;  // of the last accepted frame; 0 before the first
};

// Clears the evidence and reads QORV_FRONTEND_SCENARIO: enabled and waiting
// for an opaque frame when it is "map-switch-v1", else off. Null is ignored.
void frontendFadeEvidenceInitialize(FrontendFadeEvidence* evidence);

// One presented frame (presentation succeeded or was suboptimal): its
// number, its presentation generation, the basic-pipeline instances it
// submitted, the bridge's scene opacity and the lighting block's. Checks
// the frame and advances the phase; the first check that fails ends the
// evidence with its reason and leaves the previous values as they were.
// Nothing happens while off, passed or failed.
void frontendFadeEvidenceObservePresentedFrame(FrontendFadeEvidence* evidence, std::uint64_t frame,
                                               std::uint64_t presentationGeneration, std::uint64_t instances,
                                               float bridgeOpacity, float uniformOpacity);

}  // namespace qorv_native
