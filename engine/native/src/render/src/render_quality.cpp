#include "qorv_native/render_quality.h"

namespace qorv_native {

void selectRenderQuality(RenderQualityPolicy* policy, const VulkanDeviceContext*, std::uint32_t, std::uint32_t) {
  if (policy != nullptr) *policy = RenderQualityPolicy{};
}

const char* renderQualityTierName(std::uint32_t tier) {
  switch (tier) {
    case render_tier::kLow:
      return "low";
    case render_tier::kHigh:
      return "high";
    case render_tier::kUltra:
      return "ultra";
    default:
      return "balanced";
  }
}

float renderQualitySceneResolutionScale(std::uint32_t, bool, std::uint32_t, std::uint32_t) { return 1.0f; }

}  // namespace qorv_native
