/*
 * Uploads and copies buffer data on a queue, tracking each submission by a fence and a one-time
 * command buffer held in a PendingTransfer. A caller either submits and polls until the transfer
 * is retired, or uses the blocking copy, which waits and retires in one call. Staged creation
 * builds on the blocking copy: data goes into a host-visible buffer, is copied into the final one,
 * and the staging buffer is then destroyed. The pool, queue and copied buffers stay the caller's.
 */
#include "qorv_native/transfer_submission.h"

#include <cstring>
#include <limits>

#include "qorv_native/one_time_commands.h"
#include "qorv_native/vulkan_device_context.h"
#include "qorv_native/vulkan_memory.h"

namespace qorv_native {
namespace {

struct BufferCopy {
  VkBuffer source;
  VkBuffer destination;
  VkBufferCopy region;
};

void record_buffer_copy(VkCommandBuffer commandBuffer, void* userData) {
  // userData points at a local of trySubmitBufferCopy, which is still alive because recording runs
  // inside that call.
  const BufferCopy& copy = *static_cast<const BufferCopy*>(userData);
  vkCmdCopyBuffer(commandBuffer, copy.source, copy.destination, 1, &copy.region);
  // The copied range becomes visible to the host and to every later command.
  VkBufferMemoryBarrier barrier{VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER};
  barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  barrier.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT;
  barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.buffer = copy.destination;
  // The barrier covers just the written bytes: a copy of 256 bytes to offset 1024 guards 1024 to
  // 1279.
  barrier.offset = copy.region.dstOffset;
  barrier.size = copy.region.size;
  vkCmdPipelineBarrier(commandBuffer, VK_PIPELINE_STAGE_TRANSFER_BIT,
                       VK_PIPELINE_STAGE_HOST_BIT | VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0, nullptr, 1, &barrier, 0,
                       nullptr);
}

}  // namespace

// On success the caller owns a filled, unmapped buffer; a failed map destroys the buffer just made
// before returning false.
bool tryCreateStagingBufferMemory(const VulkanDeviceContext* context, VkDeviceSize length, const void* source,
                                  BufferMemory* out) {
  if (source == nullptr ||
      !tryCreateNamedBufferMemory(context, out, length, VK_BUFFER_USAGE_TRANSFER_SRC_BIT,
                                  VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT,
                                  "transient-staging-upload", memory_lifetime::kTransient)) {
    return false;
  }
  void* mapped = nullptr;
  if (vkMapMemory(context->device, out->memory, 0, length, 0, &mapped) != VK_SUCCESS) {
    destroyBufferMemory(context, out);
    return false;
  }
  // Host-coherent memory needs no flush: the bytes are visible to the device in any later queue
  // submission.
  std::memcpy(mapped, source, length);
  vkUnmapMemory(context->device, out->memory);
  return true;
}

// Records through the callback, then submits with a new fence. `out` must be empty on entry, so a
// running transfer's handles are not overwritten, and it is written only after a successful
// submit. The callback runs before this returns, so this function does not need userData
// afterwards.
bool trySubmitTransfer(VkDevice device, VkCommandPool pool, VkQueue queue, TransferRecordFunction record,
                       void* userData, PendingTransfer* out) {
  if (device == VK_NULL_HANDLE || pool == VK_NULL_HANDLE || queue == VK_NULL_HANDLE || record == nullptr ||
      out == nullptr || out->commandBuffer != VK_NULL_HANDLE || out->fence != VK_NULL_HANDLE) {
    return false;
  }
  VkCommandBufferAllocateInfo allocate{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
  allocate.commandPool = pool;
  allocate.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  allocate.commandBufferCount = 1;
  VkCommandBuffer commandBuffer = VK_NULL_HANDLE;
  if (vkAllocateCommandBuffers(device, &allocate, &commandBuffer) != VK_SUCCESS) return false;
  VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  VkFence fence = VK_NULL_HANDLE;
  const VkFenceCreateInfo fenceInfo{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
  bool submitted = false;
  if (vkBeginCommandBuffer(commandBuffer, &begin) == VK_SUCCESS) {
    record(commandBuffer, userData);
    if (vkEndCommandBuffer(commandBuffer) == VK_SUCCESS &&
        vkCreateFence(device, &fenceInfo, nullptr, &fence) == VK_SUCCESS) {
      VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
      submit.commandBufferCount = 1;
      submit.pCommandBuffers = &commandBuffer;
      submitted = vkQueueSubmit(queue, 1, &submit, fence) == VK_SUCCESS;
    }
  }
  // The handles have not been passed to `out`, so they must be released here. The fence is still
  // null if beginning, ending or creating it failed.
  if (!submitted) {
    if (fence != VK_NULL_HANDLE) vkDestroyFence(device, fence, nullptr);
    vkFreeCommandBuffers(device, pool, 1, &commandBuffer);
    return false;
  }
  out->commandBuffer = commandBuffer;
  out->fence = fence;
  return true;
}

bool trySubmitBufferCopy(VkDevice device, VkCommandPool pool, VkQueue queue, VkBuffer source, VkBuffer destination,
                         VkDeviceSize sourceOffset, VkDeviceSize destinationOffset, VkDeviceSize size,
                         PendingTransfer* out) {
  if (size == 0 || source == VK_NULL_HANDLE || destination == VK_NULL_HANDLE) return false;
  BufferCopy copy{source, destination, {sourceOffset, destinationOffset, size}};
  return trySubmitTransfer(device, pool, queue, record_buffer_copy, &copy, out);
}

// Returns the fence's VkResult as a number: 0 done, 1 still running, negative on error, with -3
// for missing arguments too. Success retires the transfer and empties it, so polling it again
// gives -3.
std::int32_t pollBufferCopy(VkDevice device, VkCommandPool pool, PendingTransfer* transfer) {
  if (device == VK_NULL_HANDLE || pool == VK_NULL_HANDLE || transfer == nullptr || transfer->fence == VK_NULL_HANDLE) {
    return -3;
  }
  const VkResult status = vkGetFenceStatus(device, transfer->fence);
  if (status == VK_SUCCESS) retireCompletedBufferCopy(device, pool, transfer);
  return status;
}

// The fence must have signalled or the queue be idle, since Vulkan forbids destroying a fence or
// freeing a command buffer still in use. Resetting the struct lets trySubmitTransfer accept it
// again.
void retireCompletedBufferCopy(VkDevice device, VkCommandPool pool, PendingTransfer* transfer) {
  if (transfer == nullptr || device == VK_NULL_HANDLE) return;
  if (transfer->fence != VK_NULL_HANDLE) vkDestroyFence(device, transfer->fence, nullptr);
  if (transfer->commandBuffer != VK_NULL_HANDLE && pool != VK_NULL_HANDLE) {
    vkFreeCommandBuffers(device, pool, 1, &transfer->commandBuffer);
  }
  *transfer = PendingTransfer{};
}

bool tryCopyBuffer(VkDevice device, VkCommandPool pool, VkQueue queue, VkBuffer source, VkBuffer destination,
                   VkDeviceSize sourceOffset, VkDeviceSize destinationOffset, VkDeviceSize size) {
  PendingTransfer transfer;
  if (!trySubmitBufferCopy(device, pool, queue, source, destination, sourceOffset, destinationOffset, size,
                           &transfer)) {
    return false;
  }
  const bool waited =
      vkWaitForFences(device, 1, &transfer.fence, VK_TRUE, std::numeric_limits<std::uint64_t>::max()) == VK_SUCCESS;
  if (waited) waitTestUploadDelay();
  // A failed wait does not prove that the GPU is finished, so the queue is drained before the
  // handles are released; the copy still counts as failed.
  if (!waited) vkQueueWaitIdle(queue);
  retireCompletedBufferCopy(device, pool, &transfer);
  return waited;
}

bool tryCreateNamedStagedBufferMemory(const VulkanDeviceContext* context, VkCommandPool pool, BufferMemory* out,
                                      VkDeviceSize length, VkBufferUsageFlags usage, VkMemoryPropertyFlags properties,
                                      const void* source, const char* name, std::uint32_t lifetime) {
  if (out == nullptr) return false;
  *out = BufferMemory{};
  BufferMemory staging;
  if (context == nullptr || !tryCreateStagingBufferMemory(context, length, source, &staging)) return false;
  // TRANSFER_DST is added because the copy below writes into this buffer; callers pass just their
  // own usage.
  bool done = tryCreateNamedBufferMemory(context, out, length, usage | VK_BUFFER_USAGE_TRANSFER_DST_BIT, properties,
                                         name, lifetime);
  if (done &&
      !tryCopyBuffer(context->device, pool, context->graphicsQueue, staging.buffer, out->buffer, 0, 0, length)) {
    destroyBufferMemory(context, out);
    done = false;
  }
  // tryCopyBuffer blocks until the copy has ended, so the staging buffer can go whether or not the
  // upload worked.
  destroyBufferMemory(context, &staging);
  return done;
}

}  // namespace qorv_native
