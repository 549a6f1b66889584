/*
 * Creates command pools whose buffers can be reset one by one, and allocates arrays of primary
 * command buffers from them. Failures come back as null handles or pointers, in most cases with a
 * message on stderr.
 */
#include "qorv_native/command_pool.h"

#include <cstdio>
#include <cstdlib>

namespace qorv_native {

VkCommandPool createCommandPool(VkDevice device, std::uint32_t queueFamily) {
  VkCommandPoolCreateInfo info{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  info.queueFamilyIndex = queueFamily;
  // Buffers recorded again every frame (the particle compute buffer) are
  // reset by their next begin.
  info.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  VkCommandPool pool = VK_NULL_HANDLE;
  if (device == VK_NULL_HANDLE || vkCreateCommandPool(device, &info, nullptr, &pool) != VK_SUCCESS) {
    std::fprintf(stderr, "Failed to create command pool\n");
    return VK_NULL_HANDLE;
  }
  return pool;
}

// The caller owns the returned array and must release it with std::free, as it comes from calloc.
// The command buffers in it belong to the pool.
VkCommandBuffer* allocateCommandBuffers(VkDevice device, VkCommandPool pool, std::uint32_t count) {
  if (device == VK_NULL_HANDLE || pool == VK_NULL_HANDLE || count == 0) return nullptr;
  auto* buffers = static_cast<VkCommandBuffer*>(std::calloc(count, sizeof(VkCommandBuffer)));
  if (buffers == nullptr) {
    std::fprintf(stderr, "Failed to allocate memory for command buffers\n");
    return nullptr;
  }
  VkCommandBufferAllocateInfo info{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
  info.commandPool = pool;
  info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  info.commandBufferCount = count;
  if (vkAllocateCommandBuffers(device, &info, buffers) != VK_SUCCESS) {
    std::fprintf(stderr, "Failed to allocate command buffers\n");
    // A failed Vulkan call leaves no command buffers allocated, so just the array has to go.
    std::free(buffers);
    return nullptr;
  }
  return buffers;
}

}  // namespace qorv_native
