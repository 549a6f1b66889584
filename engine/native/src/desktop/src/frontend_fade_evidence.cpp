// The map-switch fade's phases and checks.
#include "qorv_native/frontend_fade_evidence.h"

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qorv_native {
namespace {

constexpr const char* kScenario = "map-switch-v1";
// The two ends have a small tolerance, so rounding in the opacity does not keep a phase from being
// reached.
constexpr float kOpaqueAtLeast = 0.9999f;
constexpr float kBlackAtMost = 0.0001f;
constexpr float kStep = 0.0001f;  // the least change that counts as fading
// A fade counts as seen only from a sample between these bounds; a jump straight from opaque to
// black does not prove one.
constexpr float kMidLow = 0.1f;
constexpr float kMidHigh = 0.9f;
constexpr double kMostMismatch = 0.000001;

using ull = unsigned long long;

void report_phase(const FrontendFadeEvidence& e, const char* phase, std::uint64_t frame, std::uint64_t generation,
                  std::uint64_t instances, float bridge, float uniform) {
  std::printf(
      "[frontend-render-fade] phase=%s frame=%llu generation=%llu bridgeOpacity=%.6f uboOpacity=%.6f "
      "submittedInstances=%zu observedFrames=%llu\n",
      phase, static_cast<ull>(frame), static_cast<ull>(generation), static_cast<double>(bridge),
      static_cast<double>(uniform), static_cast<std::size_t>(instances), static_cast<ull>(e.observedFrames));
  std::fflush(stdout);
}

// Failure is final: the kFailed phase set here makes the observer return early on later frames.
void report_failure(FrontendFadeEvidence* e, const char* reason, std::uint64_t frame, std::uint64_t generation,
                    std::uint64_t instances, float bridge, float uniform) {
  std::printf(
      "[frontend-render-fade] failed reason=%s frame=%llu generation=%llu bridgeOpacity=%.6f uboOpacity=%.6f "
      "submittedInstances=%zu\n",
      reason, static_cast<ull>(frame), static_cast<ull>(generation), static_cast<double>(bridge),
      static_cast<double>(uniform), static_cast<std::size_t>(instances));
  std::fflush(stdout);
  e->phase = fade_phase::kFailed;
}

// The first check the frame fails, or null.
const char* failed_check(const FrontendFadeEvidence& e, std::uint64_t generation, std::uint64_t instances,
                         float bridge, float uniform) {
  // Tested first because NaN makes the comparisons below false and would pass as a valid opacity.
  if (!std::isfinite(bridge) || !std::isfinite(uniform)) return "non-finite-opacity";
  if (uniform > 1.0f || bridge < 0.0f || bridge > 1.0f || uniform < 0.0f) return "opacity-out-of-range";
  // Compared as doubles, so 0.500000 against 0.500002 is a mismatch while a difference under one
  // millionth is not.
  if (std::fabs(static_cast<double>(bridge) - static_cast<double>(uniform)) > kMostMismatch) {
    return "bridge-ubo-mismatch";
  }
  if (instances == 0) return "no-basic-instances";
  // A lastGeneration of 0 means no frame has been accepted yet. After that an equal generation
  // fails too, so one snapshot presented twice is an error.
  if (e.lastGeneration != 0 && e.lastGeneration >= generation) return "snapshot-generation-not-increasing";
  return nullptr;
}

bool mid(float u) { return u >= kMidLow && u <= kMidHigh; }

}  // namespace

// Evidence is off unless the variable names this scenario exactly; kOff and enabled = false both
// come from that one test.
void frontendFadeEvidenceInitialize(FrontendFadeEvidence* evidence) {
  if (evidence == nullptr) return;
  *evidence = FrontendFadeEvidence{};
  const char* scenario = std::getenv("QORV_FRONTEND_SCENARIO");
  evidence->enabled = scenario != nullptr && std::strcmp(scenario, kScenario) == 0;
  evidence->phase = evidence->enabled ? fade_phase::kWaiting : fade_phase::kOff;
}

// Moves at most one phase per frame, in a fixed order. Uniform opacities 1.0, 0.6, 0.3, 0.0, 0.4,
// 1.0 give opaque, fade-out, no change, black, fade-in, restored. A frame that fits no step leaves
// the phase as it is, without failing the run.
void frontendFadeEvidenceObservePresentedFrame(FrontendFadeEvidence* evidence, std::uint64_t frame,
                                               std::uint64_t presentationGeneration, std::uint64_t instances,
                                               float bridgeOpacity, float uniformOpacity) {
  if (evidence == nullptr || !evidence->enabled || evidence->phase == fade_phase::kPassed ||
      evidence->phase == fade_phase::kFailed) {
    return;
  }
  FrontendFadeEvidence& e = *evidence;
  // Counted before the checks, so a failing frame is included.
  ++e.observedFrames;
  if (const char* reason = failed_check(e, presentationGeneration, instances, bridgeOpacity, uniformOpacity)) {
    report_failure(&e, reason, frame, presentationGeneration, instances, bridgeOpacity, uniformOpacity);
    return;
  }
  const float u = uniformOpacity;
  const auto enter = [&](std::int32_t phase, const char* name) {
    report_phase(e, name, frame, presentationGeneration, instances, bridgeOpacity, uniformOpacity);
    e.phase = phase;
  };
  switch (e.phase) {
    case fade_phase::kWaiting:
      if (u >= kOpaqueAtLeast) enter(fade_phase::kOpaque, "opaque");
      break;
    case fade_phase::kOpaque:
      // The direction comes from the previous frame: the opacity must have dropped by more than
      // kStep, so a steady half-faded picture does not count as fading out.
      if (mid(u) && e.havePrevious && u < e.previousOpacity - kStep) enter(fade_phase::kFadingOut, "fade-out");
      break;
    case fade_phase::kFadingOut:
      if (u <= kBlackAtMost) enter(fade_phase::kBlack, "black");
      break;
    case fade_phase::kBlack:
      // The mirror of the fade-out test: from black, a mid value must be higher than the frame
      // before it.
      if (mid(u) && e.havePrevious && u > e.previousOpacity + kStep) enter(fade_phase::kFadingIn, "fade-in");
      break;
    case fade_phase::kFadingIn:
      if (u >= kOpaqueAtLeast) {
        // kPassed is final as well, so the summary below is printed once per initialisation.
        enter(fade_phase::kPassed, "restored");
        std::printf("[frontend-render-fade] passed phases=5 frame=%llu generation=%llu observedFrames=%llu\n",
                    static_cast<ull>(frame), static_cast<ull>(presentationGeneration),
                    static_cast<ull>(e.observedFrames));
        std::fflush(stdout);
      }
      break;
    default:
      break;
  }
  // Stored after the switch, since the tests above need the value of the frame before.
  e.previousOpacity = u;
  e.havePrevious = true;
  e.lastGeneration = presentationGeneration;
}

}  // namespace qorv_native
