/*
 * Keeps a host-visible vertex buffer mapped for as long as it exists, so batch data can be written
 * straight into it. A caller first ensures a length, which reuses the buffer or replaces it with a
 * larger one, and then asks for write pointers inside that length. Growth, grants and refusals are
 * tallied in one process-wide telemetry record that callers can copy out.
 */
#include "qorv_native/batch_upload_buffer.h"

#include <algorithm>

#include "qorv_native/vulkan_device_context.h"
#include "qorv_native/vulkan_memory.h"

namespace qorv_native {
namespace {

BatchUploadTelemetry g_telemetry;  // process-wide, main thread only

// Clamped so the unsigned counter stops at 0 instead of wrapping.
void lower_live_bytes(std::uint64_t bytes) { g_telemetry.liveBytes -= std::min(g_telemetry.liveBytes, bytes); }

}  // namespace

bool batchUploadBufferEnsure(const VulkanDeviceContext* context, BatchUploadBuffer* buffer, std::uint64_t length) {
  if (buffer == nullptr) return false;
  if (length == 0) {
    buffer->usedLength = 0;
    return true;
  }
  if (length > kBatchUploadMaxBytes || context == nullptr || context->device == VK_NULL_HANDLE) {
    ++g_telemetry.failures;
    return false;
  }
  // Reuse changes nothing but the used length, so pointers handed out earlier still point into the
  // same mapping.
  if (buffer->buffer.buffer != VK_NULL_HANDLE && buffer->capacity >= buffer->usedLength && buffer->capacity >= length) {
    buffer->usedLength = length;
    return true;
  }
  // Doubling keeps regrowth rare: a length of three times the minimum gives a capacity of four
  // times the minimum.
  std::uint64_t capacity = kBatchUploadMinCapacity;
  while (capacity < length) capacity *= 2;
  BatchUploadBuffer made;
  if (!tryCreateNamedBufferMemory(context, &made.buffer, capacity, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT,
                                  VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT,
                                  "sprite-batch-upload", memory_lifetime::kApplication)) {
    ++g_telemetry.failures;
    return false;
  }
  if (vkMapMemory(context->device, made.buffer.memory, 0, capacity, 0, &made.mapped) != VK_SUCCESS) {
    destroyBufferMemory(context, &made.buffer);
    ++g_telemetry.failures;
    return false;
  }
  // The new buffer is complete and mapped by now, so the failures above leave the old one usable.
  // Old contents are not carried over, and the old buffer goes at once, so the GPU must be done
  // with it.
  const bool replaced = buffer->buffer.buffer != VK_NULL_HANDLE;
  if (replaced) batchUploadBufferDestroy(context, buffer);
  made.capacity = capacity;
  made.usedLength = length;
  *buffer = made;
  ++g_telemetry.creations;
  if (replaced) ++g_telemetry.growths;
  g_telemetry.liveBytes += capacity;
  g_telemetry.peakLiveBytes = std::max(g_telemetry.peakLiveBytes, g_telemetry.liveBytes);
  return true;
}

void* batchUploadBufferWriteTarget(BatchUploadBuffer* buffer, std::uint64_t offset, std::uint64_t length) {
  // The offset is tested before the subtraction, which therefore cannot wrap. With 100 bytes used,
  // offset 60 grants 40 bytes but refuses 41.
  if (buffer == nullptr || buffer->mapped == nullptr || offset > buffer->usedLength ||
      buffer->usedLength > buffer->capacity || buffer->usedLength - offset < length) {
    ++g_telemetry.failures;
    return nullptr;
  }
  ++g_telemetry.writeGrants;
  g_telemetry.bytesGranted += length;
  return static_cast<std::uint8_t*>(buffer->mapped) + offset;
}

void batchUploadBufferDestroy(const VulkanDeviceContext* context, BatchUploadBuffer* buffer) {
  if (buffer == nullptr) return;
  if (buffer->mapped != nullptr && context != nullptr && context->device != VK_NULL_HANDLE) {
    vkUnmapMemory(context->device, buffer->buffer.memory);
  }
  if (buffer->buffer.buffer != VK_NULL_HANDLE) lower_live_bytes(buffer->capacity);
  destroyBufferMemory(context, &buffer->buffer);
  *buffer = BatchUploadBuffer{};
}

void batchUploadGetTelemetry(BatchUploadTelemetry* telemetry) {
  if (telemetry != nullptr) *telemetry = g_telemetry;
}

}  // namespace qorv_native
