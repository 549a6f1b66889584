#pragma once
// The environment lighting the primary pass samples (irradiance, prefiltered
// specular, BRDF lookup and their sampler). Not built yet: the lighting
// holds no textures. Main thread only.
#include <vulkan/vulkan.h>

#include <cstdint>

namespace qorv_native {

struct VulkanDeviceContext;

struct EnvironmentLighting {
  VkImageView irradianceView = VK_NULL_HANDLE;
  VkImageView prefilteredSpecularView = VK_NULL_HANDLE;
  VkImageView brdfLookupView = VK_NULL_HANDLE;
  VkSampler sampler = VK_NULL_HANDLE;
};

// Null without a device context or device, or for a quality above 2.
EnvironmentLighting* createEnvironmentLighting(const VulkanDeviceContext* context, std::uint32_t quality);
// Null is ignored.
void destroyEnvironmentLighting(EnvironmentLighting* lighting);

}  // namespace qorv_native
