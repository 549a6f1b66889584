#pragma once
// The application command pool and its command buffers. Main thread only.
#include <vulkan/vulkan.h>

#include <cstdint>

namespace qorv_native {

// A pool on `queueFamily` whose buffers may be begun again (each begin resets
// one); null after "Failed to create command pool".
VkCommandPool createCommandPool(VkDevice device, std::uint32_t queueFamily);

// `count` primary buffers from `pool` in a malloc'd array the caller frees;
// null after one line.
VkCommandBuffer* allocateCommandBuffers(VkDevice device, VkCommandPool pool, std::uint32_t count);

}  // namespace qorv_native
