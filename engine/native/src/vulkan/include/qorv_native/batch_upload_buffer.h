#pragma once
// The persistently mapped vertex buffer through which the interface renderer
// hands its batches to the GPU: grown by powers of two, never shrunk while in
// use, with process-wide telemetry. Main thread only.
#include <cstdint>

#include "qorv_native/buffer_memory.h"

namespace qorv_native {

struct VulkanDeviceContext;

// The largest length a batch buffer takes (4 MiB).
inline constexpr std::uint64_t kBatchUploadMaxBytes = 0x400000;
// The smallest capacity one is made with.
inline constexpr std::uint64_t kBatchUploadMinCapacity = 4096;

struct BatchUploadBuffer {
  BufferMemory buffer;  // "sprite-batch-upload" (application)
  void* mapped = nullptr;
  std::uint64_t capacity = 0;    // bytes
  std::uint64_t usedLength = 0;  // bytes of this frame's batches
};

struct BatchUploadTelemetry {
  std::uint64_t creations = 0;
  std::uint64_t growths = 0;  // creations that replaced a buffer
  std::uint64_t writeGrants = 0;
  std::uint64_t bytesGranted = 0;
  std::uint64_t failures = 0;
  std::uint64_t liveBytes = 0;
  std::uint64_t peakLiveBytes = 0;
};

// Makes room for `length` bytes: 0 only resets the used length; a buffer that
// already covers the used and the new length only changes the used length;
// otherwise a new buffer of the smallest power of two of at least 4,096 bytes
// that holds it replaces the old one. Fails above 4 MiB or when the new buffer
// cannot be made (the old one stays).
bool batchUploadBufferEnsure(const VulkanDeviceContext* context, BatchUploadBuffer* buffer, std::uint64_t length);

// The mapped address of [offset, offset + length) inside the used length, or
// null (counted as a failure).
void* batchUploadBufferWriteTarget(BatchUploadBuffer* buffer, std::uint64_t offset, std::uint64_t length);

// Unmaps and destroys the buffer and clears the record.
void batchUploadBufferDestroy(const VulkanDeviceContext* context, BatchUploadBuffer* buffer);

// A copy of the process-wide counters.
void batchUploadGetTelemetry(BatchUploadTelemetry* telemetry);

}  // namespace qorv_native
