#pragma once
// The render-quality decision the passes read when they are built: one tier
// (low, balanced, high, ultra) asked for by the player's saved preference or
// QORV_RENDER_QUALITY, or picked from the device and the framebuffer when the
// request is adaptive, and from it every quality switch of the renderer (HDR
// scene, bloom, shadows, environment response, image-based lighting,
// materials, post-process quality, scene resolution scale). Everything the
// device cannot do is recorded as a fallback bit. Computed once at start-up;
// only the bloom and image-based-lighting construction reports adjust it
// later. Main thread only.
#include <cstdint>

namespace qorv_native {

struct RendererCapabilityManifest;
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

// Bloom modes.
namespace render_bloom {
inline constexpr std::uint32_t kOff = 0;
inline constexpr std::uint32_t kThreshold9Tap = 1;
inline constexpr std::uint32_t kPyramid = 2;
}  // namespace render_bloom

// Feature bits.
namespace render_feature {
inline constexpr std::uint32_t kHdr = 0x1;
inline constexpr std::uint32_t kShadows = 0x2;
inline constexpr std::uint32_t kBloomPyramid = 0x4;
inline constexpr std::uint32_t kAdvancedEffects = 0x8;
inline constexpr std::uint32_t kPlumeVolume = 0x10;
inline constexpr std::uint32_t kEnvironmentAnalytic = 0x20;
inline constexpr std::uint32_t kImageBasedLighting = 0x40;
inline constexpr std::uint32_t kAdvancedMaterials = 0x80;
inline constexpr std::uint32_t kAdvancedPath = 0x100;
}  // namespace render_feature

// Fallback bits: why something was reduced.
namespace render_fallback {
inline constexpr std::uint32_t kNoHdrFormat = 0x1;            // tier forced to low
inline constexpr std::uint32_t kDepthNotSampled = 0x2;        // shadows wanted
inline constexpr std::uint32_t kFloatNotBlittable = 0x4;      // bloom pyramid refused
inline constexpr std::uint32_t kImageTooSmall = 0x8;          // tier lowered or pyramid refused
inline constexpr std::uint32_t kLocalMemory = 0x10;           // tier lowered
inline constexpr std::uint32_t kFramebufferPixels = 0x20;     // automatic tier lowered
inline constexpr std::uint32_t kSwitchedOff = 0x40;           // by its environment variable
inline constexpr std::uint32_t kConstructionFailed = 0x80;    // a pass runs its fallback
inline constexpr std::uint32_t kSamplerDescriptors = 0x100;   // pyramid or image-based lighting refused
}  // namespace render_fallback

// What the policy is resolved from.
struct RenderQualityRequest {
  const RendererCapabilityManifest* capabilities = nullptr;
  std::uint32_t requestedTier = render_tier::kBalanced;
  std::uint8_t adaptive = 0;
  std::uint8_t bloomDisabled = 0;
  std::uint8_t shadowsDisabled = 0;
  std::uint8_t environmentResponseDisabled = 0;
  std::uint8_t imageBasedLightingDisabled = 0;
  std::uint8_t advancedMaterialsDisabled = 0;
  std::uint8_t editor = 0;
  std::uint32_t framebufferWidth = 0;
  std::uint32_t framebufferHeight = 0;
};

struct RenderQualityPolicy {
  std::uint32_t requestedTier = 0;
  std::uint32_t automaticTier = 0;
  std::uint32_t tier = 0;
  std::uint32_t sceneFormat = kRenderQualitySceneFormat;
  std::uint8_t hdr = 0;  // the scene renders to the 16-bit float target
  std::uint8_t bloomAttempted = 0;
  std::uint32_t bloomMode = render_bloom::kOff;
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
  std::uint32_t bloomLevels = 0;  // 0 unless a pyramid
  std::uint32_t features = 0;
  std::uint32_t fallback = 0;
  std::uint8_t bloomConstructionFailed = 0;
  std::uint8_t iblConstructionFailed = 0;
  std::uint64_t bloomBytes = 0;
  float exposure = 0.0f;
  float toneParameters[3] = {};
  std::uint8_t editor = 0;  // the interactive editor profile
  float sceneScale = 0.0f;  // scene resolution scale, 0 < s <= 1 once resolved
};

// The requested tier of a request name, read exactly (case-sensitive):
// missing, "", "auto" and "adaptive" are adaptive (tier balanced); "low",
// "balanced" or "medium", "high", "ultra" name their tier. Any other text
// prints "[render-quality] unknown QORV_RENDER_QUALITY=<text>; using balanced"
// on standard error and asks for balanced without being adaptive.
struct RenderQualityRequestedTier {
  std::uint32_t tier = render_tier::kBalanced;
  bool adaptive = false;
};
RenderQualityRequestedTier renderQualityParseRequest(const char* name);

// Reads the request (the graphics preferences, QORV_BLOOM, QORV_SHADOWS, the
// harness-only switches, QORV_RUNTIME_DEFAULT_MODE), resolves the policy for
// the context's capability manifest and the framebuffer, and prints the
// "[render-quality] device=..." line on standard output. Without a context
// the policy is all zero and nothing is printed.
void selectRenderQuality(RenderQualityPolicy* policy, const VulkanDeviceContext* context, std::uint32_t width,
                         std::uint32_t height);

// The policy of a request; pure. A missing request or manifest, or a zero
// framebuffer side, gives sceneFormat 97, shadowMapSize 1 and the rest zero.
void resolveRenderQualityPolicy(RenderQualityPolicy* policy, const RenderQualityRequest* request);

// "low", "balanced", "high", "ultra"; "balanced" for any other value.
const char* renderQualityTierName(std::uint32_t tier);

// The scene resolution scale of a tier at a framebuffer size, 0 < s <= 1:
// the editor profile halves above 6,999,999 pixels and takes 0.75 from
// 3,000,000; otherwise only the high tier is limited to about 2,985,984
// scene pixels.
float renderQualitySceneResolutionScale(std::uint32_t tier, bool editor, std::uint32_t width, std::uint32_t height);

// The scene extent: each side times the policy's scale (1 without a policy,
// and for a scale outside (0, 1]), rounded half up and at least 1.
struct RenderSceneExtent {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
RenderSceneExtent renderQualitySceneExtent(const RenderQualityPolicy* policy, std::uint32_t width,
                                           std::uint32_t height);

// Bytes of a bloom pyramid of `levels` 16-bit float RGBA levels below the
// framebuffer, each halving both sides (at least 1).
std::uint64_t bloomPyramidBytes(std::uint32_t width, std::uint32_t height, std::uint32_t levels);

// What the post-process pass could build of an attempted bloom.
void applyRenderBloomConstructionResult(RenderQualityPolicy* policy, bool attempted, bool pyramidBuilt,
                                        std::uint32_t levels, std::uint64_t bytes);
// Whether requested image-based lighting could be built.
void applyRenderIblConstructionResult(RenderQualityPolicy* policy, bool requested, bool constructed);

}  // namespace qorv_native
