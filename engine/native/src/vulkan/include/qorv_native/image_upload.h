#pragma once
// A resumable upload of a whole mip chain into a sampled image, stepped a
// bounded number of bytes at a time (partial rows, whole rows, level after
// level) through one small staging buffer. Main thread only.
#include <vulkan/vulkan.h>

#include <cstdint>

#include "qorv_native/buffer_memory.h"
#include "qorv_native/transfer_submission.h"

namespace qorv_native {

// Bytes of one pixel of an upload format: 4 for R8G8B8A8_UNORM and _SRGB, 8
// for R16G16B16A16_SFLOAT, 0 for any other format.
std::uint32_t imageUploadBytesPerPixel(VkFormat format);

// The exact bytes of a mip chain: the levels' width x height x bytes per
// pixel, both sides halved (never below 1) from level to level. 0 for a level
// asked for after a 1 x 1 level, an overflow, or a format or side of 0.
std::uint64_t imageUploadChainBytes(std::uint32_t width, std::uint32_t height, std::uint32_t mipLevels,
                                    VkFormat format);

// Caller-owned; zeroed when idle.
struct ImageUpload {
  VkImage image = VK_NULL_HANDLE;  // "resident-image-upload" (scene)
  VkDeviceMemory imageMemory = VK_NULL_HANDLE;
  BufferMemory staging;  // "resident-image-staging" (transient), mapped for life
  PendingTransfer inFlight;
  void* mappedStaging = nullptr;
  std::uint64_t imageAllocationSize = 0;
  std::uint64_t stagingAllocationSize = 0;
  std::uint64_t stagingCapacity = 0;  // bytes, whole pixels
  std::uint64_t totalBytes = 0;
  std::uint64_t bytesUploaded = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t mipLevels = 0;
  VkFormat format = VK_FORMAT_UNDEFINED;
  std::uint32_t currentLevel = 0;
  std::uint32_t column = 0;  // within the current row, in pixels
  std::uint32_t row = 0;     // within the current level
  std::uint8_t initialTransitionRecorded = 0;
  std::uint8_t complete = 0;
  std::uint8_t cancelled = 0;
  std::uint8_t failed = 0;
};

// Begins an upload of a `width` x `height` image with `mipLevels` levels whose
// chain is exactly `totalBytes`, through at most `stagingBytes` of staging
// (rounded down to whole pixels, at least one).
bool beginImageUpload(const VulkanDeviceContext* context, std::uint32_t width, std::uint32_t height,
                      std::uint32_t mipLevels, VkFormat format, std::uint64_t totalBytes, std::uint64_t stagingBytes,
                      std::uint64_t imageBudget, std::uint64_t stagingBudget, ImageUpload* upload);

// One step with at most `allowance` bytes of `source` (the levels one after
// another, rows tightly packed): the same answers as stepBufferUpload.
std::int32_t stepImageUpload(const VulkanDeviceContext* context, VkCommandPool pool, ImageUpload* upload,
                             const void* source, std::uint64_t allowance, std::uint64_t* bytesSubmitted);

// As cancelBufferUpload.
std::int32_t cancelImageUpload(const VulkanDeviceContext* context, VkCommandPool pool, ImageUpload* upload);

// Hands the complete image, its memory and allocation size to the caller (in
// shader read layout) and destroys the staging side.
bool finishImageUpload(const VulkanDeviceContext* context, ImageUpload* upload, VkImage* image, VkDeviceMemory* memory,
                       std::uint64_t* allocationSize);

// The same, with a view over every mip level.
bool finishSampledImageUpload(const VulkanDeviceContext* context, ImageUpload* upload, VkImage* image,
                              VkDeviceMemory* memory, VkImageView* view, std::uint64_t* allocationSize);

// Releases staging and image and zeroes the record; refused while a transfer
// is in flight.
bool destroyImageUpload(const VulkanDeviceContext* context, ImageUpload* upload);

}  // namespace qorv_native
