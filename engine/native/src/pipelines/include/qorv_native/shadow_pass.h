#pragma once
// The directional shadow pass. Not built yet: its context holds no shadow
// map, layout or set, and shadows stay off. Main thread only.
#include <vulkan/vulkan.h>

#include <cstdint>

namespace qorv_native {

struct RendererDeviceServices;

struct ShadowPassContext {
  const RendererDeviceServices* services = nullptr;
  std::uint32_t resolution = 0;  // shadow map side in texels
  VkDescriptorSetLayout descriptorSetLayout = VK_NULL_HANDLE;
  VkDescriptorSet descriptorSet = VK_NULL_HANDLE;
};

struct ShadowPassCreateInfo {
  const RendererDeviceServices* services = nullptr;
  std::uint32_t resolution = 0;
  const char* vertexShaderPath = nullptr;
  const char* fragmentShaderPath = nullptr;  // null: a depth-only pass
};

// Null without services, a resolution or a vertex path.
ShadowPassContext* createShadowPassContext(const ShadowPassCreateInfo& info);
// Null is ignored.
void destroyShadowPassContext(ShadowPassContext* pass);
// Accessors; null without a pass.
VkDescriptorSetLayout shadowPassDescriptorSetLayout(const ShadowPassContext* pass);
VkDescriptorSet shadowPassDescriptorSet(const ShadowPassContext* pass);

// What recording the shadow pass produced for a frame.
struct ShadowPassResult {
  VkCommandBuffer commandBuffer = VK_NULL_HANDLE;
  bool recorded = false;  // a command buffer to submit
  bool failed = false;    // the frame cannot go on
};

// Records the frame's shadow map; without shadows nothing is recorded.
bool recordShadowPassCommandBuffer(ShadowPassResult* result, ShadowPassContext* pass, std::uint32_t imageIndex);
// Whether the shadow map is redrawn every frame: with pacing on at 60 Hz or
// less.
bool shadowPassShouldRefreshEveryFrame(bool pacingEnabled, double targetHz);

}  // namespace qorv_native
