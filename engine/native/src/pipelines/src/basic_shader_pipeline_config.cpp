#include "qorv_native/basic_shader_pipeline_config.h"

#include <new>

#include "qorv_native/vulkan_device_context.h"

namespace qorv_native {

BasicShaderPipelineConfig* createBasicShaderPipelineConfig(const VulkanDeviceContext* context, VkExtent2D,
                                                           VkRenderPass renderPass, bool, bool, std::uint32_t,
                                                           std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                                                           VkDescriptorSetLayout, const char*, const char*) {
  if (context == nullptr || context->device == VK_NULL_HANDLE || renderPass == VK_NULL_HANDLE) return nullptr;
  return new (std::nothrow) BasicShaderPipelineConfig{};
}

}  // namespace qorv_native
