#include "qorv_native/frontend_fade_evidence.h"

namespace qorv_native {

void frontendFadeEvidenceInitialize(FrontendFadeEvidence* evidence) {
  if (evidence != nullptr) *evidence = FrontendFadeEvidence{};
}

void frontendFadeEvidenceObservePresentedFrame(FrontendFadeEvidence*, std::uint64_t, std::uint64_t, std::uint64_t,
                                               float, float) {}

}  // namespace qorv_native
