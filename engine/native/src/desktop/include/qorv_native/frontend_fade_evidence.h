#pragma once
// Evidence of the title frontend's fade for the acceptance harness: each
// presented frame is observed with its presentation generation, instance
// count and opacities. Not built yet: it is never enabled. Main thread only.
#include <cstdint>

namespace qorv_native {

struct FrontendFadeEvidence {
  bool enabled = false;
  std::uint32_t phase = 0;
};

void frontendFadeEvidenceInitialize(FrontendFadeEvidence* evidence);
void frontendFadeEvidenceObservePresentedFrame(FrontendFadeEvidence* evidence, std::uint64_t frame,
                                               std::uint64_t presentationGeneration, std::uint64_t instances,
                                               float bridgeOpacity, float uniformOpacity);

}  // namespace qorv_native
