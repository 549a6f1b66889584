#pragma once
// The application's shared texture sampler. Main thread only.
#include <vulkan/vulkan.h>

namespace qorv_native {

struct VulkanDeviceContext;

// Linear filtering and mipmapping, repeat addressing, anisotropy exactly when
// the device enabled it (up to the context's anisotropy), LOD 0 to 1000. False
// (the output cleared) after "Failed to create texture sampler!".
bool createTextureSampler(const VulkanDeviceContext* context, VkSampler* sampler);

// Linear filtering, nearest mip selection, clamp-to-edge addressing, LOD 0 to
// `maxLod`, no anisotropy and no comparison: for render targets and tables
// sampled whole. False when the device refuses.
bool createClampedLinearSampler(VkDevice device, float maxLod, VkSampler* sampler);

}  // namespace qorv_native
