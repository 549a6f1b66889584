#pragma once
// The render-quality decision the passes read when they are built. The
// quality policy is not built yet: the selection is the all-zero policy (the
// low tier, no HDR scene, no shadows, bloom off) and every swapchain size
// renders its scene at full resolution. Main thread only.
#include <cstdint>

namespace qorv_native {

struct VulkanDeviceContext;

// Tiers.
namespace render_tier {
inline constexpr std::uint32_t kLow = 0;
inline constexpr std::uint32_t kBalanced = 1;
inline constexpr std::uint32_t kHigh = 2;
inline constexpr std::uint32_t kUltra = 3;
}  // namespace render_tier

// The scene format of an HDR scene (VK_FORMAT_R16G16B16A16_SFLOAT).
inline constexpr std::uint32_t kRenderQualitySceneFormat = 97;

struct RenderQualityPolicy {
  std::uint32_t requestedTier = 0;
  std::uint32_t automaticTier = 0;
  std::uint32_t tier = 0;
  std::uint32_t sceneFormat = kRenderQualitySceneFormat;
  std::uint8_t hdr = 0;  // the scene renders to the 16-bit float target
  std::uint8_t bloomAttempted = 0;
  std::uint32_t bloomMode = 0;  // 0 off, 1 threshold-9tap, 2 pyramid
  std::uint8_t shadows = 0;
  std::uint8_t advancedEffects = 0;
  std::uint8_t plumeVolume = 0;
  std::uint8_t environmentAnalytic = 0;
  std::uint8_t imageBasedLighting = 0;
  std::uint32_t shadowMapSize = 1;  // texels per side; 1 without shadows
  std::uint32_t proceduralOctaves = 0;
  std::uint32_t celestialQuality = 0;
  std::uint32_t environmentQuality = 0;
  std::uint32_t iblQuality = 0;
  std::uint32_t materialQuality = 0;
  std::uint32_t postQuality = 0;
  std::uint32_t bloomLevels = 0;
  std::uint32_t features = 0;
  std::uint32_t fallback = 0;
  std::uint8_t bloomConstructionFailed = 0;
  std::uint8_t iblConstructionFailed = 0;
  std::uint64_t bloomBytes = 0;
  float exposure = 0.0f;
  float toneParameters[3] = {};
  std::uint8_t editor = 0;  // the interactive editor profile
  float sceneScale = 0.0f;  // scene resolution scale; 0 counts as 1
};

// The policy for the device and the framebuffer size.
void selectRenderQuality(RenderQualityPolicy* policy, const VulkanDeviceContext* context, std::uint32_t width,
                         std::uint32_t height);

// "low", "balanced", "high", "ultra"; "balanced" for any other value.
const char* renderQualityTierName(std::uint32_t tier);

// The scene resolution scale of a tier at a framebuffer size, 0 < s <= 1.
float renderQualitySceneResolutionScale(std::uint32_t tier, bool editor, std::uint32_t width, std::uint32_t height);

}  // namespace qorv_native
