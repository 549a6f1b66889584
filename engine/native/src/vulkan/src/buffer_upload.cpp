/*
 * Fills a device-local buffer piece by piece through a smaller mapped staging buffer, with at most
 * one copy in flight. After begin has created both buffers, step is called again and again: it
 * either polls the running copy or submits the next chunk, until it returns 0. Finish then hands
 * the destination to the caller and frees the staging side. An upload that is given up must have
 * no copy in flight before destroy accepts it.
 */
#include "qorv_native/buffer_upload.h"

#include <algorithm>
#include <cstring>

#include "qorv_native/vulkan_device_context.h"
#include "qorv_native/vulkan_memory.h"
#include "upload_common.h"

namespace qorv_native {
namespace {

// Shares the return value with Vulkan results and with step's own 1 for more to do and 0 for done.
constexpr std::int32_t kRefused = -3;

// Begin insists on this state because it overwrites the whole struct, which would lose any handles
// still held.
bool idle(const BufferUpload& upload) {
  return upload.destination.buffer == VK_NULL_HANDLE && upload.staging.buffer == VK_NULL_HANDLE &&
         upload.inFlight.fence == VK_NULL_HANDLE;
}

bool begun(const BufferUpload& upload) { return upload.destination.buffer != VK_NULL_HANDLE; }

void release_all(const VulkanDeviceContext* context, BufferUpload* upload) {
  releaseMappedUploadStaging(context, &upload->staging, &upload->mappedStaging);
  destroyBufferMemory(context, &upload->destination);
  *upload = BufferUpload{};
}

// Polls the transfer in flight; once done, every submitted byte is.
std::int32_t poll_in_flight(const VulkanDeviceContext* context, VkCommandPool pool, BufferUpload* upload) {
  return pollUploadTransfer(context, pool, upload, [upload] { upload->bytesCompleted = upload->bytesSubmitted; });
}

}  // namespace

bool beginBufferUpload(const VulkanDeviceContext* context, std::uint64_t totalLength, VkBufferUsageFlags usage,
                       std::uint64_t chunkBytes, std::uint64_t destinationBudget, std::uint64_t stagingBudget,
                       BufferUpload* upload) {
  // The total must be a multiple of 4 because chunks are rounded down to 4 bytes. A total of 10
  // would stop at 8, with 2 bytes that could not be sent.
  if (context == nullptr || context->device == VK_NULL_HANDLE || upload == nullptr || !idle(*upload) ||
      totalLength == 0 || totalLength % 4 != 0 || chunkBytes < 4) {
    return false;
  }
  BufferUpload made;
  made.totalLength = totalLength;
  // Staging need not exceed the whole upload. A chunk size of 1002 for 4096 bytes gives 1000.
  made.stagingCapacity = std::min(chunkBytes, totalLength) / 4 * 4;
  const bool ok =
      tryCreateBudgetedBufferMemory(context, &made.destination, totalLength, usage | VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                                    VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, "resident-buffer-upload",
                                    memory_lifetime::kScene, destinationBudget, &made.destinationAllocationSize) &&
      createMappedUploadStaging(context, made.stagingCapacity, "resident-upload-staging", stagingBudget, &made.staging,
                                &made.stagingAllocationSize, &made.mappedStaging);
  // Work is done on a local copy, so a failure frees what was made and leaves the caller's upload
  // idle.
  if (!ok) {
    release_all(context, &made);
    return false;
  }
  *upload = made;
  return true;
}

std::int32_t stepBufferUpload(const VulkanDeviceContext* context, VkCommandPool pool, BufferUpload* upload,
                              const void* source, std::uint64_t allowance, std::uint64_t* bytesSubmitted) {
  if (bytesSubmitted != nullptr) *bytesSubmitted = 0;
  if (context == nullptr || context->device == VK_NULL_HANDLE || pool == VK_NULL_HANDLE || upload == nullptr ||
      source == nullptr || !begun(*upload) || upload->cancelled != 0 || upload->failed != 0) {
    return kRefused;
  }
  // A call that finds a copy in flight just polls it and submits nothing, even if the copy has
  // finished. The staging memory is therefore not overwritten while the GPU may be reading it. The
  // next chunk goes out on the following call.
  if (upload->inFlight.fence != VK_NULL_HANDLE) {
    const std::int32_t status = poll_in_flight(context, pool, upload);
    if (status == VK_NOT_READY) return 1;
    if (status != VK_SUCCESS) return status;
    return upload->bytesCompleted < upload->totalLength ? 1 : 0;
  }
  if (upload->bytesSubmitted >= upload->totalLength) return 0;
  // With 1000 bytes of staging, 600 left and an allowance of 250, the chunk is 248. An allowance
  // below 4 gives 0, and the step reports more to do without submitting.
  const std::uint64_t chunk =
      std::min({upload->stagingCapacity, upload->totalLength - upload->bytesSubmitted, allowance}) / 4 * 4;
  if (chunk == 0) return 1;
  // The source is the start of the whole data, not of the chunk, so each step must be given the
  // same contents.
  std::memcpy(upload->mappedStaging, static_cast<const std::uint8_t*>(source) + upload->bytesSubmitted, chunk);
  if (!trySubmitBufferCopy(context->device, pool, context->graphicsQueue, upload->staging.buffer,
                           upload->destination.buffer, 0, upload->bytesSubmitted, chunk, &upload->inFlight)) {
    // The flag stays set, so further steps and finish are refused and the upload can only be torn
    // down.
    upload->failed = 1;
    return kRefused;
  }
  upload->bytesSubmitted += chunk;
  if (bytesSubmitted != nullptr) *bytesSubmitted = chunk;
  return 1;
}

std::int32_t cancelBufferUpload(const VulkanDeviceContext* context, VkCommandPool pool, BufferUpload* upload) {
  return cancelUploadTransfer(context, pool, upload, [upload] { upload->bytesCompleted = upload->bytesSubmitted; });
}

bool finishBufferUpload(const VulkanDeviceContext* context, BufferUpload* upload, BufferMemory* out,
                        std::uint64_t* allocationSize) {
  // The output must be empty, since it is overwritten without being freed.
  if (context == nullptr || upload == nullptr || out == nullptr || out->buffer != VK_NULL_HANDLE ||
      out->memory != VK_NULL_HANDLE || !begun(*upload) || upload->failed != 0 || upload->cancelled != 0 ||
      upload->bytesCompleted != upload->totalLength || upload->inFlight.fence != VK_NULL_HANDLE) {
    return false;
  }
  *out = upload->destination;
  if (allocationSize != nullptr) *allocationSize = upload->destinationAllocationSize;
  // Ownership has passed to the output. Without this line the release below would destroy the
  // buffer just handed over.
  upload->destination = BufferMemory{};
  release_all(context, upload);
  return true;
}

bool destroyBufferUpload(const VulkanDeviceContext* context, BufferUpload* upload) {
  // With a fence in flight the GPU may still use both buffers, so the copy has to be drained
  // first.
  if (context == nullptr || upload == nullptr || upload->inFlight.fence != VK_NULL_HANDLE) return false;
  release_all(context, upload);
  return true;
}

}  // namespace qorv_native
