#pragma once
// The application's shared texture sampler. Main thread only.
#include <vulkan/vulkan.h>

namespace qorv_native {

struct VulkanDeviceContext;

// Linear filtering and mipmapping, repeat addressing, anisotropy exactly when
// the device enabled it (up to the context's anisotropy), LOD 0 to 1000. False
// (the output cleared) after "Failed to create texture sampler!".
bool createTextureSampler(const VulkanDeviceContext* context, VkSampler* sampler);

}  // namespace qorv_native
