/*
 * Checks the handles and shader paths a sprite pipeline needs, then hands back a value-initialised
 * config; a missing input yields null.
 */
#include "qorv_native/sprite_shader_pipeline_config.h"

#include <new>

#include "qorv_native/vulkan_device_context.h"

namespace qorv_native {

SpriteShaderPipelineConfig* createSpriteShaderPipelineConfig(const VulkanDeviceContext* context, VkExtent2D,
                                                             VkRenderPass renderPass, const char* vertexShaderPath,
                                                             const char* fragmentShaderPath) {
  if (context == nullptr || context->device == VK_NULL_HANDLE || renderPass == VK_NULL_HANDLE ||
      vertexShaderPath == nullptr || fragmentShaderPath == nullptr) {
    return nullptr;
  }
  // The nothrow form turns a failed allocation into null too, so callers have one failure to test
  // for.
  return new (std::nothrow) SpriteShaderPipelineConfig{};
}

}  // namespace qorv_native
