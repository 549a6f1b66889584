#pragma once
// What the buffer and image uploads share: their staging buffer, mapped for
// the upload's whole life, and their one transfer in flight, polled and
// cancelled alike. `Upload` has the members inFlight, cancelled and failed;
// `done` records a completed transfer in the upload's own terms. Main thread
// only.
#include <vulkan/vulkan.h>

#include <cstdint>

#include "qorv_native/buffer_memory.h"
#include "qorv_native/transfer_submission.h"
#include "qorv_native/vulkan_device_context.h"
#include "qorv_native/vulkan_memory.h"

namespace qorv_native {

// A host-visible, host-coherent transfer-source buffer of `capacity` bytes
// named `name` (transient) within `budget`, mapped at `*mapped`.
inline bool createMappedUploadStaging(const VulkanDeviceContext* context, std::uint64_t capacity, const char* name,
                                      std::uint64_t budget, BufferMemory* staging, std::uint64_t* allocationSize,
                                      void** mapped) {
  *mapped = nullptr;
  if (!tryCreateBudgetedBufferMemory(context, staging, capacity, VK_BUFFER_USAGE_TRANSFER_SRC_BIT,
                                     VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, name,
                                     memory_lifetime::kTransient, budget, allocationSize)) {
    return false;
  }
  if (vkMapMemory(context->device, staging->memory, 0, capacity, 0, mapped) == VK_SUCCESS) return true;
  *mapped = nullptr;
  return false;
}

// Unmaps and destroys the staging buffer.
inline void releaseMappedUploadStaging(const VulkanDeviceContext* context, BufferMemory* staging, void** mapped) {
  if (*mapped != nullptr) vkUnmapMemory(context->device, staging->memory);
  *mapped = nullptr;
  destroyBufferMemory(context, staging);
}

// VK_NOT_READY while the transfer runs; VK_SUCCESS once it is done and
// retired (then `done` runs); any other result marks the upload failed.
template <typename Upload, typename Done>
std::int32_t pollUploadTransfer(const VulkanDeviceContext* context, VkCommandPool pool, Upload* upload, Done done) {
  const std::int32_t status = pollBufferCopy(context->device, pool, &upload->inFlight);
  if (status == VK_SUCCESS) {
    done();
  } else if (status != VK_NOT_READY) {
    upload->failed = 1;
  }
  return status;
}

// Marks the upload cancelled and polls a transfer in flight once: 1 while it
// runs, 0 once nothing is in flight, a fence error as it came; -3 for
// missing arguments.
template <typename Upload, typename Done>
std::int32_t cancelUploadTransfer(const VulkanDeviceContext* context, VkCommandPool pool, Upload* upload, Done done) {
  if (context == nullptr || context->device == VK_NULL_HANDLE || pool == VK_NULL_HANDLE || upload == nullptr) {
    return -3;
  }
  upload->cancelled = 1;
  if (upload->inFlight.fence == VK_NULL_HANDLE) return 0;
  const std::int32_t status = pollUploadTransfer(context, pool, upload, done);
  return status == VK_NOT_READY ? 1 : status;
}

}  // namespace qorv_native
