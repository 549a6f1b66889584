#pragma once
// Transfers on the graphics queue: one command buffer recorded and submitted
// with its own fence without waiting, the polling of that fence, and the
// synchronous conveniences built on it. Main thread only.
#include <vulkan/vulkan.h>

#include <cstdint>

#include "qorv_native/buffer_memory.h"

namespace qorv_native {

struct VulkanDeviceContext;

// A transfer in flight; both null when none is.
struct PendingTransfer {
  VkCommandBuffer commandBuffer = VK_NULL_HANDLE;
  VkFence fence = VK_NULL_HANDLE;
};

// Records the transfer's commands into `commandBuffer`.
using TransferRecordFunction = void (*)(VkCommandBuffer commandBuffer, void* userData);

// A host-visible, host-coherent transfer-source buffer of `length` bytes
// ("transient-staging-upload", transient) filled with `source`.
bool tryCreateStagingBufferMemory(const VulkanDeviceContext* context, VkDeviceSize length, const void* source,
                                  BufferMemory* out);

// Records one buffer with `record` and submits it alone with a new
// unsignalled fence, returning at once. Refused unless `out` is empty; on any
// failure nothing stays allocated.
bool trySubmitTransfer(VkDevice device, VkCommandPool pool, VkQueue queue, TransferRecordFunction record,
                       void* userData, PendingTransfer* out);

// A transfer that copies one region and makes the destination range visible
// to the host and to every later command. Refuses a zero size or a missing
// buffer.
bool trySubmitBufferCopy(VkDevice device, VkCommandPool pool, VkQueue queue, VkBuffer source, VkBuffer destination,
                         VkDeviceSize sourceOffset, VkDeviceSize destinationOffset, VkDeviceSize size,
                         PendingTransfer* out);

// -3 for missing arguments or nothing in flight; otherwise the fence status
// (1, VK_NOT_READY, while running); once complete the fence and buffer are
// freed and the record cleared.
std::int32_t pollBufferCopy(VkDevice device, VkCommandPool pool, PendingTransfer* transfer);

// Frees a completed transfer's fence and buffer without asking.
void retireCompletedBufferCopy(VkDevice device, VkCommandPool pool, PendingTransfer* transfer);

// Submits one copy and waits for it without a time limit (on a failed wait,
// for the queue to go idle); true when the fence wait succeeded.
bool tryCopyBuffer(VkDevice device, VkCommandPool pool, VkQueue queue, VkBuffer source, VkBuffer destination,
                   VkDeviceSize sourceOffset, VkDeviceSize destinationOffset, VkDeviceSize size);

// A device buffer of `length` bytes with `usage` (plus transfer destination)
// filled from `source` through a staging buffer and a synchronous copy on
// the graphics queue.
bool tryCreateNamedStagedBufferMemory(const VulkanDeviceContext* context, VkCommandPool pool, BufferMemory* out,
                                      VkDeviceSize length, VkBufferUsageFlags usage, VkMemoryPropertyFlags properties,
                                      const void* source, const char* name, std::uint32_t lifetime);

}  // namespace qorv_native
