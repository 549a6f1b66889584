#include "qorv_native/shadow_pass.h"

#include <cmath>
#include <cstring>
#include <new>

#include "qorv_native/descriptor_sets.h"
#include "qorv_native/image_helpers.h"
#include "qorv_native/one_time_commands.h"
#include "qorv_native/renderer_device_services.h"
#include "qorv_native/vulkan_device_context.h"
#include "qorv_native/vulkan_memory.h"

namespace qorv_native {
namespace {

bool has_stencil(VkFormat format) {
  return format == VK_FORMAT_D24_UNORM_S8_UINT || format == VK_FORMAT_D32_SFLOAT_S8_UINT ||
         format == VK_FORMAT_D16_UNORM_S8_UINT;
}

// Moves the new map from undefined to depth read-only layout, so that the
// primary pass may sample it before any shadow was ever recorded.
bool move_to_read_only(const RendererDeviceServices& services, VkImage image, VkFormat format) {
  const VkCommandBuffer commands = beginSingleTimeCommands(services.device, services.applicationCommandPool);
  if (commands == VK_NULL_HANDLE) return false;
  VkImageMemoryBarrier barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
  barrier.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  barrier.newLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL;
  barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.image = image;
  barrier.subresourceRange.aspectMask =
      has_stencil(format) ? VkImageAspectFlags{VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT}
                          : VkImageAspectFlags{VK_IMAGE_ASPECT_DEPTH_BIT};
  barrier.subresourceRange.levelCount = 1;
  barrier.subresourceRange.layerCount = 1;
  barrier.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
  vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, 0, 0,
                       nullptr, 0, nullptr, 1, &barrier);
  return endSingleTimeCommands(services.device, services.applicationCommandPool, commands, services.graphicsQueue);
}

bool make_sampler(VkDevice device, VkSampler* out) {
  VkSamplerCreateInfo info{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
  info.magFilter = VK_FILTER_LINEAR;
  info.minFilter = VK_FILTER_LINEAR;
  info.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
  info.addressModeU = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
  info.addressModeV = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
  info.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
  info.borderColor = VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE;
  info.maxAnisotropy = 1.0f;
  info.compareEnable = VK_TRUE;
  info.compareOp = VK_COMPARE_OP_LESS_OR_EQUAL;
  return vkCreateSampler(device, &info, nullptr, out) == VK_SUCCESS;
}

ShadowPassContext* fail(ShadowPassContext* pass) {
  destroyShadowPassContext(pass);
  return nullptr;
}

}  // namespace

ShadowPassContext* createShadowPassContext(const ShadowPassCreateInfo& info) {
  if (info.services == nullptr || info.services->deviceContext == nullptr || info.services->device == VK_NULL_HANDLE ||
      info.resolution == 0 || info.vertexShaderPath == nullptr) {
    return nullptr;
  }
  auto* pass = new (std::nothrow) ShadowPassContext{};
  if (pass == nullptr) return nullptr;
  const RendererDeviceServices& services = *info.services;
  const VkDevice device = services.device;
  const VkFormat format = services.deviceContext->depthFormat;
  pass->services = info.services;
  pass->resolution = info.resolution;
  if (!createNamedImage(device, services.physicalDevice, info.resolution, info.resolution, format,
                        VK_IMAGE_TILING_OPTIMAL,
                        VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
                        VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, &pass->map, &pass->mapMemory, "directional-shadow-map",
                        memory_lifetime::kSwapchain)) {
    return fail(pass);
  }
  const ImageRecord record{pass->map, pass->mapMemory, VK_NULL_HANDLE};
  pass->mapView = createImageView(device, &record, format, VK_IMAGE_ASPECT_DEPTH_BIT);
  if (pass->mapView == VK_NULL_HANDLE || !make_sampler(device, &pass->sampler)) return fail(pass);

  VkDescriptorSetLayoutBinding binding{};
  binding.binding = 0;
  binding.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  binding.descriptorCount = 1;
  binding.stageFlags = VK_SHADER_STAGE_FRAGMENT_BIT;
  VkDescriptorSetLayoutCreateInfo layout{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
  layout.bindingCount = 1;
  layout.pBindings = &binding;
  if (vkCreateDescriptorSetLayout(device, &layout, nullptr, &pass->descriptorSetLayout) != VK_SUCCESS) {
    return fail(pass);
  }
  const VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1};
  VkDescriptorPoolCreateInfo pool{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
  pool.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
  pool.maxSets = 1;
  pool.poolSizeCount = 1;
  pool.pPoolSizes = &size;
  if (vkCreateDescriptorPool(device, &pool, nullptr, &pass->descriptorPool) != VK_SUCCESS ||
      allocateDescriptorSet(device, pass->descriptorPool, pass->descriptorSetLayout, &pass->descriptorSet) !=
          VK_SUCCESS ||
      !move_to_read_only(services, pass->map, format)) {
    return fail(pass);
  }
  const VkDescriptorImageInfo image{pass->sampler, pass->mapView, VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL};
  VkWriteDescriptorSet write{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
  write.dstSet = pass->descriptorSet;
  write.descriptorCount = 1;
  write.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  write.pImageInfo = &image;
  vkUpdateDescriptorSets(device, 1, &write, 0, nullptr);
  return pass;
}

void destroyShadowPassContext(ShadowPassContext* pass) {
  if (pass == nullptr) return;
  const VkDevice device = pass->services != nullptr ? pass->services->device : VK_NULL_HANDLE;
  if (device != VK_NULL_HANDLE) {
    releaseDescriptorSet(device, pass->descriptorPool, &pass->descriptorSet);
    if (pass->descriptorPool != VK_NULL_HANDLE) vkDestroyDescriptorPool(device, pass->descriptorPool, nullptr);
    if (pass->descriptorSetLayout != VK_NULL_HANDLE) {
      vkDestroyDescriptorSetLayout(device, pass->descriptorSetLayout, nullptr);
    }
    if (pass->sampler != VK_NULL_HANDLE) vkDestroySampler(device, pass->sampler, nullptr);
    if (pass->mapView != VK_NULL_HANDLE) vkDestroyImageView(device, pass->mapView, nullptr);
    if (pass->map != VK_NULL_HANDLE) vkDestroyImage(device, pass->map, nullptr);
    if (pass->mapMemory != VK_NULL_HANDLE) releaseVulkanMemory(device, &pass->mapMemory);
  }
  delete pass;
}

VkDescriptorSetLayout shadowPassDescriptorSetLayout(const ShadowPassContext* pass) {
  return pass != nullptr ? pass->descriptorSetLayout : VK_NULL_HANDLE;
}

VkDescriptorSet shadowPassDescriptorSet(const ShadowPassContext* pass) {
  return pass != nullptr ? pass->descriptorSet : VK_NULL_HANDLE;
}

bool shadowPassCopyLightViewProjection(const ShadowPassContext* pass, float out[16]) {
  if (pass == nullptr || out == nullptr) return false;
  std::memcpy(out, pass->lightViewProjection, sizeof pass->lightViewProjection);
  return true;
}

void shadowPassReceiverBias(const ShadowPassContext* pass, float out[2]) {
  if (out == nullptr) return;
  out[0] = pass != nullptr ? pass->receiverBias[0] : kShadowMinimumBias;
  out[1] = pass != nullptr ? pass->receiverBias[1] : kShadowSlopeBias;
}

bool recordShadowPassCommandBuffer(ShadowPassResult* result, ShadowPassContext* pass, std::uint32_t) {
  if (result == nullptr) return false;
  *result = ShadowPassResult{};
  return pass != nullptr;
}

bool shadowPassShouldRefreshEveryFrame(bool pacingEnabled, double targetHz) {
  return pacingEnabled && std::isfinite(targetHz) && targetHz > 0.0 && targetHz <= 60.0;
}

}  // namespace qorv_native
