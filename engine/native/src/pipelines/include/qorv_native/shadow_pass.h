#pragma once
// The directional shadow pass. What exists so far is what the primary pass
// samples: the square depth map "directional-shadow-map" (moved once to
// depth read-only layout at creation, so the set is valid while shadows are
// off), its comparison sampler, the one-binding set layout, a pool for
// exactly one set and that set, written once; the light view-projection
// (identity) and the receiver bias pair (0.0008, 0.0022). Recording the map
// is not built yet: shadows stay off. Main thread only.
#include <vulkan/vulkan.h>

#include <cstdint>

namespace qorv_native {

struct RendererDeviceServices;

inline constexpr float kShadowMinimumBias = 0.0008f;
inline constexpr float kShadowSlopeBias = 0.0022f;

struct ShadowPassContext {
  const RendererDeviceServices* services = nullptr;
  std::uint32_t resolution = 0;  // shadow map side in texels
  VkImage map = VK_NULL_HANDLE;
  VkDeviceMemory mapMemory = VK_NULL_HANDLE;
  VkImageView mapView = VK_NULL_HANDLE;
  VkSampler sampler = VK_NULL_HANDLE;
  VkDescriptorSetLayout descriptorSetLayout = VK_NULL_HANDLE;
  VkDescriptorPool descriptorPool = VK_NULL_HANDLE;
  VkDescriptorSet descriptorSet = VK_NULL_HANDLE;
  float lightViewProjection[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  float receiverBias[2] = {kShadowMinimumBias, kShadowSlopeBias};
};

struct ShadowPassCreateInfo {
  const RendererDeviceServices* services = nullptr;
  std::uint32_t resolution = 0;
  const char* vertexShaderPath = nullptr;
  const char* fragmentShaderPath = nullptr;  // null: a depth-only pass
};

// Null without services with an allocation context, a resolution or a
// vertex path, or when a part cannot be made (everything made is destroyed).
ShadowPassContext* createShadowPassContext(const ShadowPassCreateInfo& info);
// Null is ignored.
void destroyShadowPassContext(ShadowPassContext* pass);
// Accessors; null without a pass.
VkDescriptorSetLayout shadowPassDescriptorSetLayout(const ShadowPassContext* pass);
VkDescriptorSet shadowPassDescriptorSet(const ShadowPassContext* pass);
// The light's view-projection (column-major); false without a pass or
// output.
bool shadowPassCopyLightViewProjection(const ShadowPassContext* pass, float out[16]);
// The pass's bias pair, or the creation pair without a pass.
void shadowPassReceiverBias(const ShadowPassContext* pass, float out[2]);

// What recording the shadow pass produced for a frame.
struct ShadowPassResult {
  VkCommandBuffer commandBuffer = VK_NULL_HANDLE;
  bool recorded = false;  // a command buffer to submit
  bool failed = false;    // the frame cannot go on
};

// Records the frame's shadow map; nothing is recorded yet.
bool recordShadowPassCommandBuffer(ShadowPassResult* result, ShadowPassContext* pass, std::uint32_t imageIndex);
// Whether the shadow map is redrawn every frame: with pacing on at a
// positive finite rate of 60 Hz or less.
bool shadowPassShouldRefreshEveryFrame(bool pacingEnabled, double targetHz);

}  // namespace qorv_native
