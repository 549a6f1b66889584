/*
 * Builds two kinds of linear-filtering Vulkan sampler: a repeating one that blends between mip
 * levels and follows the device's anisotropy, and an edge-clamped one whose mip range the caller
 * sets. Both report failure through the returned bool; the caller owns a created sampler and must
 * destroy it before the device.
 */
#include "qorv_native/texture_sampler.h"

#include <cstdio>

#include "qorv_native/vulkan_device_context.h"

namespace qorv_native {

bool createTextureSampler(const VulkanDeviceContext* context, VkSampler* sampler) {
  if (sampler == nullptr) return false;
  *sampler = VK_NULL_HANDLE;
  VkSamplerCreateInfo info{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
  info.magFilter = VK_FILTER_LINEAR;
  info.minFilter = VK_FILTER_LINEAR;
  info.mipmapMode = VK_SAMPLER_MIPMAP_MODE_LINEAR;
  info.addressModeU = VK_SAMPLER_ADDRESS_MODE_REPEAT;
  info.addressModeV = VK_SAMPLER_ADDRESS_MODE_REPEAT;
  info.addressModeW = VK_SAMPLER_ADDRESS_MODE_REPEAT;
  info.mipLodBias = 0.0f;
  info.compareEnable = VK_FALSE;
  info.compareOp = VK_COMPARE_OP_ALWAYS;
  info.minLod = 0.0f;
  // 1000 lies above any real mip chain (a 16384-texel image has 15 levels), so the image view
  // decides the last level.
  info.maxLod = 1000.0f;
  info.borderColor = VK_BORDER_COLOR_INT_OPAQUE_BLACK;
  info.unnormalizedCoordinates = VK_FALSE;
  if (context != nullptr) {
    // Vulkan accepts anisotropyEnable only on a device created with that feature, so the enabled
    // set decides, not the supported one.
    info.anisotropyEnable = context->capabilities.enabledFeatures.samplerAnisotropy;
    info.maxAnisotropy = info.anisotropyEnable == VK_TRUE ? context->capabilities.anisotropy : 1.0f;
  }
  if (context == nullptr || context->device == VK_NULL_HANDLE ||
      vkCreateSampler(context->device, &info, nullptr, sampler) != VK_SUCCESS) {
    std::fprintf(stderr, "Failed to create texture sampler!\n");
    *sampler = VK_NULL_HANDLE;
    return false;
  }
  return true;
}

bool createClampedLinearSampler(VkDevice device, float maxLod, VkSampler* sampler) {
  VkSamplerCreateInfo info{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
  info.magFilter = VK_FILTER_LINEAR;
  info.minFilter = VK_FILTER_LINEAR;
  info.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
  info.addressModeU = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  info.addressModeV = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  info.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  info.maxAnisotropy = 1.0f;
  info.compareOp = VK_COMPARE_OP_ALWAYS;
  info.minLod = 0.0f;
  info.maxLod = maxLod;
  info.borderColor = VK_BORDER_COLOR_INT_OPAQUE_BLACK;
  // Missing arguments stop the chain before the Vulkan call, and *sampler is then left unwritten.
  return sampler != nullptr && device != VK_NULL_HANDLE &&
         vkCreateSampler(device, &info, nullptr, sampler) == VK_SUCCESS;
}

}  // namespace qorv_native
