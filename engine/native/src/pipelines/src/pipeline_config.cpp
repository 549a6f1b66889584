/*
 * Frees a pipeline configuration together with the Vulkan objects it holds. Pipelines go first,
 * then the pipeline layout, the descriptor pool and the set layouts, with null handles skipped.
 * Without a device only the struct is deleted. The GPU must have finished using these objects
 * beforehand.
 */
#include "qorv_native/pipeline_config.h"

#include "qorv_native/vulkan_device_context.h"

namespace qorv_native {

void destroyPipelineConfig(const VulkanDeviceContext* context, PipelineConfig* config) {
  if (config == nullptr) return;
  const VkDevice device = context != nullptr ? context->device : VK_NULL_HANDLE;
  if (device != VK_NULL_HANDLE) {
    constexpr std::size_t kOrder[] = {0, 1, 2, 4, 5, 6, 7, 3};
    for (const std::size_t slot : kOrder) {
      if (config->pipelines[slot] != VK_NULL_HANDLE) vkDestroyPipeline(device, config->pipelines[slot], nullptr);
    }
    if (config->pipelineLayout != VK_NULL_HANDLE) vkDestroyPipelineLayout(device, config->pipelineLayout, nullptr);
    if (config->descriptorPool != VK_NULL_HANDLE) vkDestroyDescriptorPool(device, config->descriptorPool, nullptr);
    for (const VkDescriptorSetLayout layout : config->setLayouts) {
      if (layout != VK_NULL_HANDLE) vkDestroyDescriptorSetLayout(device, layout, nullptr);
    }
  }
  delete config;
}

}  // namespace qorv_native
