#pragma once
// A resumable upload into a device-local buffer, stepped a bounded number of
// bytes at a time so large resources stream in over many frames without a
// stall: each step either polls the one transfer in flight or submits one
// copy of at most the staging capacity and the step's allowance. Main thread
// only.
#include <vulkan/vulkan.h>

#include <cstdint>

#include "qorv_native/buffer_memory.h"
#include "qorv_native/transfer_submission.h"

namespace qorv_native {

// Caller-owned; zeroed when idle. Cancelled and failed are final: only
// destroy remains, once nothing is in flight.
struct BufferUpload {
  BufferMemory destination;  // device-local, "resident-buffer-upload" (scene)
  BufferMemory staging;      // host-visible, "resident-upload-staging" (transient), mapped for life
  PendingTransfer inFlight;
  void* mappedStaging = nullptr;
  std::uint64_t totalLength = 0;
  std::uint64_t stagingCapacity = 0;  // bytes, a multiple of 4
  std::uint64_t bytesSubmitted = 0;
  std::uint64_t bytesCompleted = 0;
  std::uint64_t destinationAllocationSize = 0;
  std::uint64_t stagingAllocationSize = 0;
  std::uint8_t cancelled = 0;
  std::uint8_t failed = 0;
};

// Begins an upload of `totalLength` bytes (non-zero, a multiple of 4) in
// chunks of at most `chunkBytes` (at least 4). Refused unless the record is
// idle; any failure releases everything.
bool beginBufferUpload(const VulkanDeviceContext* context, std::uint64_t totalLength, VkBufferUsageFlags usage,
                       std::uint64_t chunkBytes, std::uint64_t destinationBudget, std::uint64_t stagingBudget,
                       BufferUpload* upload);

// One step with at most `allowance` bytes from `source` (the whole resource):
// 1 more to do, 0 all bytes done, -3 refused (not begun, cancelled, failed or
// missing arguments; a failed submission also marks the upload failed), or a
// fence error (marks it failed). `bytesSubmitted` gets the bytes submitted by
// this step.
std::int32_t stepBufferUpload(const VulkanDeviceContext* context, VkCommandPool pool, BufferUpload* upload,
                              const void* source, std::uint64_t allowance, std::uint64_t* bytesSubmitted);

// Marks the upload cancelled and polls a transfer in flight once: 1 while it
// runs (poll again before destroying), 0 when nothing is in flight, or a fence
// error; -3 for missing arguments.
std::int32_t cancelBufferUpload(const VulkanDeviceContext* context, VkCommandPool pool, BufferUpload* upload);

// Hands the finished destination buffer and its allocation size to the
// caller, then destroys the rest. Only for a complete upload that is neither
// failed nor cancelled, with nothing in flight and an empty output.
bool finishBufferUpload(const VulkanDeviceContext* context, BufferUpload* upload, BufferMemory* out,
                        std::uint64_t* allocationSize);

// Releases staging and destination and zeroes the record; refused while a
// transfer is in flight.
bool destroyBufferUpload(const VulkanDeviceContext* context, BufferUpload* upload);

}  // namespace qorv_native
