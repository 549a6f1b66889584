/*
 * Uploads a colour image with its mip chain in small steps, so that the cost can be spread over
 * many calls. Beginning creates the image and a mapped staging buffer; each step then either polls
 * the transfer in flight or copies and submits the next piece, with level, row and column as the
 * cursor. The source is one tightly packed block, largest level first, and the count of bytes
 * uploaded doubles as the read offset. Once complete, finishing hands the image to the caller and
 * frees the staging, while cancelling and destroying serve an upload that is abandoned.
 */
#include "qorv_native/image_upload.h"

#include <algorithm>
#include <cstring>

#include "qorv_native/image_helpers.h"
#include "qorv_native/vulkan_device_context.h"
#include "qorv_native/vulkan_memory.h"
#include "upload_common.h"

namespace qorv_native {
namespace {

constexpr std::int32_t kRefused = -3;

// One step's transfer: the layout change before the upload's first copy, the
// copy of a region of the current level from staging offset 0, and after the
// copy that carries the last bytes the change to shader-read layout.
struct ImageCopyStep {
  VkImage image;
  VkBuffer staging;
  std::uint32_t mipLevels;
  bool first;
  bool last;
  VkBufferImageCopy region;
};

// Covers all mip levels in one barrier, so the whole image shares a single layout throughout the
// upload.
void whole_image_barrier(VkCommandBuffer commandBuffer, const ImageCopyStep& step, VkImageLayout from, VkImageLayout to,
                         VkAccessFlags sourceAccess, VkAccessFlags destinationAccess, VkPipelineStageFlags sourceStage,
                         VkPipelineStageFlags destinationStage) {
  VkImageMemoryBarrier barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
  barrier.srcAccessMask = sourceAccess;
  barrier.dstAccessMask = destinationAccess;
  barrier.oldLayout = from;
  barrier.newLayout = to;
  barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.image = step.image;
  barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, step.mipLevels, 0, 1};
  vkCmdPipelineBarrier(commandBuffer, sourceStage, destinationStage, 0, 0, nullptr, 0, nullptr, 1, &barrier);
}

void record_image_copy(VkCommandBuffer commandBuffer, void* userData) {
  const ImageCopyStep& step = *static_cast<const ImageCopyStep*>(userData);
  if (step.first) {
    // Transitioning from the undefined layout lets the driver discard existing contents, so this
    // may run only before the first copy; repeating it could lose pieces already uploaded.
    whole_image_barrier(commandBuffer, step, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
                        VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                        VK_PIPELINE_STAGE_TRANSFER_BIT);
  }
  vkCmdCopyBufferToImage(commandBuffer, step.staging, step.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1,
                         &step.region);
  if (step.last) {
    // Makes the copied texels visible to shader reads in any later stage. The old layout holds
    // because the first step moved all levels there.
    whole_image_barrier(commandBuffer, step, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                        VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT,
                        VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT);
  }
}

// Beginning demands this state, so that live handles in the record are not overwritten and leaked.
bool idle(const ImageUpload& upload) {
  return upload.image == VK_NULL_HANDLE && upload.staging.buffer == VK_NULL_HANDLE &&
         upload.inFlight.fence == VK_NULL_HANDLE;
}

bool begun(const ImageUpload& upload) { return upload.image != VK_NULL_HANDLE; }

// Frees whatever the record still holds, so it also suits a partly built upload, and then resets
// it to its default, idle state. The caller must make sure the GPU is no longer using the
// resources.
void release_all(const VulkanDeviceContext* context, ImageUpload* upload) {
  releaseMappedUploadStaging(context, &upload->staging, &upload->mappedStaging);
  if (upload->image != VK_NULL_HANDLE) vkDestroyImage(context->device, upload->image, nullptr);
  releaseVulkanMemory(context->device, &upload->imageMemory);
  *upload = ImageUpload{};
}

// Halves once per level but stays at 1 or above: side 5 gives 5, 2, 1, 1.
std::uint32_t level_side(std::uint32_t side, std::uint32_t level) { return std::max(side >> level, 1u); }

// Polls the transfer in flight; the upload is complete once the last bytes
// are done.
void note_done(ImageUpload* upload) {
  // The byte count rises at submission, before the GPU has copied anything, so this test means
  // completion only when run after the transfer has finished.
  if (upload->bytesUploaded >= upload->totalBytes) upload->complete = 1;
}

std::int32_t poll_in_flight(const VulkanDeviceContext* context, VkCommandPool pool, ImageUpload* upload) {
  return pollUploadTransfer(context, pool, upload, [upload] { note_done(upload); });
}

}  // namespace

// Returns 0 for unsupported formats, and the callers here treat that as a refusal.
std::uint32_t imageUploadBytesPerPixel(VkFormat format) {
  switch (format) {
    case VK_FORMAT_R8G8B8A8_UNORM:
    case VK_FORMAT_R8G8B8A8_SRGB:
      return 4;
    case VK_FORMAT_R16G16B16A16_SFLOAT:
      return 8;
    default:
      return 0;
  }
}

// Sums the tightly packed bytes of all levels. A 4 x 2 image at 4 bytes per pixel with 3 levels
// takes 32 + 8 + 4 = 44. Zero stands for invalid input, overflow or too many levels, so a fourth
// level in that example gives 0.
std::uint64_t imageUploadChainBytes(std::uint32_t width, std::uint32_t height, std::uint32_t mipLevels,
                                    VkFormat format) {
  const std::uint64_t pixelBytes = imageUploadBytesPerPixel(format);
  if (pixelBytes == 0 || width == 0 || height == 0 || mipLevels == 0) return 0;
  std::uint64_t total = 0;
  std::uint64_t w = width;
  std::uint64_t h = height;
  for (std::uint32_t level = 0; level < mipLevels; ++level) {
    std::uint64_t bytes = 0;
    // The product of two 32-bit sides fits in 64 bits, so only the multiplication by pixel size
    // and the running sum need overflow checks.
    if (__builtin_mul_overflow(w * h, pixelBytes, &bytes) || __builtin_add_overflow(total, bytes, &total)) return 0;
    if (w == 1 && h == 1 && level + 1 < mipLevels) return 0;  // no level below 1 x 1
    w = w > 1 ? w / 2 : 1;
    h = h > 1 ? h / 2 : 1;
  }
  return total;
}

// Requires an idle record and leaves it untouched on failure. The staging buffer may be far
// smaller than the image, but must hold at least one pixel.
bool beginImageUpload(const VulkanDeviceContext* context, std::uint32_t width, std::uint32_t height,
                      std::uint32_t mipLevels, VkFormat format, std::uint64_t totalBytes, std::uint64_t stagingBytes,
                      std::uint64_t imageBudget, std::uint64_t stagingBudget, ImageUpload* upload) {
  const std::uint32_t pixelBytes = imageUploadBytesPerPixel(format);
  if (context == nullptr || context->device == VK_NULL_HANDLE || upload == nullptr || pixelBytes == 0 ||
      stagingBytes < pixelBytes || !idle(*upload) || mipLevels == 0 || mipLevels > kMaxMipLevels || width == 0 ||
      height == 0) {
    return false;
  }
  const std::uint64_t chain = imageUploadChainBytes(width, height, mipLevels, format);
  // The caller's size must match the computed chain exactly, because completion and the last-step
  // test both compare against `totalBytes`.
  if (chain == 0 || chain != totalBytes) return false;

  ImageUpload made;
  made.width = width;
  made.height = height;
  made.mipLevels = mipLevels;
  made.format = format;
  made.totalBytes = totalBytes;
  // Rounds down to whole pixels: 1003 bytes at 4 per pixel become 1000.
  made.stagingCapacity = stagingBytes / pixelBytes * pixelBytes;
  // Staging is attempted only after the image succeeds, and everything is built in a local, so a
  // failure in either part is cleaned up in one place.
  const bool ok =
      createBudgetedImageWithMipLevels(
          context->device, context->physicalDevice, width, height, mipLevels, format, VK_IMAGE_TILING_OPTIMAL,
          VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
          VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, &made.image, &made.imageMemory, "resident-image-upload",
          memory_lifetime::kScene, imageBudget, &made.imageAllocationSize) &&
      createMappedUploadStaging(context, made.stagingCapacity, "resident-image-staging", stagingBudget, &made.staging,
                                &made.stagingAllocationSize, &made.mappedStaging);
  if (!ok) {
    release_all(context, &made);
    return false;
  }
  *upload = made;
  return true;
}

// Returns 1 while work remains, 0 once the upload is complete, and another status on refusal or
// failure. The caller keeps calling until the result is no longer 1, passing the same source each
// time, since offsets are counted from its start.
std::int32_t stepImageUpload(const VulkanDeviceContext* context, VkCommandPool pool, ImageUpload* upload,
                             const void* source, std::uint64_t allowance, std::uint64_t* bytesSubmitted) {
  if (bytesSubmitted != nullptr) *bytesSubmitted = 0;
  if (context == nullptr || context->device == VK_NULL_HANDLE || pool == VK_NULL_HANDLE || upload == nullptr ||
      source == nullptr || !begun(*upload) || upload->cancelled != 0 || upload->failed != 0) {
    return kRefused;
  }
  // One transfer is in flight at a time. A call that finds one only polls, so the next piece goes
  // out in a later call, even if this poll sees the transfer finish.
  if (upload->inFlight.fence != VK_NULL_HANDLE) {
    const std::int32_t status = poll_in_flight(context, pool, upload);
    if (status == VK_NOT_READY) return 1;
    if (status != VK_SUCCESS) return status;
    return upload->complete != 0 ? 0 : 1;
  }
  if (upload->complete != 0) return 0;

  const std::uint64_t pixelBytes = imageUploadBytesPerPixel(upload->format);
  const std::uint32_t w = level_side(upload->width, upload->currentLevel);
  const std::uint32_t h = level_side(upload->height, upload->currentLevel);
  const std::uint64_t fittingPixels = std::min(upload->stagingCapacity, allowance) / pixelBytes;
  // An allowance below one pixel makes no progress but is not an error, so the caller can try
  // again with a larger one.
  if (fittingPixels == 0) return 1;

  VkBufferImageCopy region{};
  region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, upload->currentLevel, 0, 1};
  std::uint32_t pixels = 0;  // copied along the current row (a partial row)
  std::uint32_t rows = 0;    // whole rows copied
  // A partial row is used when a row is already begun or a full one does not fit. With a width of
  // 256 and room for 100 pixels, steps copy 100, 100 and 56. Starting at column 0 with room for
  // 1000, three whole rows go at once. A copy region is a rectangle, so a begun row must be
  // completed before whole rows can follow.
  if (upload->column != 0 || fittingPixels < w) {
    pixels = static_cast<std::uint32_t>(std::min<std::uint64_t>(fittingPixels, w - upload->column));
    region.imageOffset = {static_cast<std::int32_t>(upload->column), static_cast<std::int32_t>(upload->row), 0};
    region.imageExtent = {pixels, 1, 1};
  } else {
    rows = static_cast<std::uint32_t>(std::min<std::uint64_t>(fittingPixels / w, h - upload->row));
    region.imageOffset = {0, static_cast<std::int32_t>(upload->row), 0};
    region.imageExtent = {w, rows, 1};
  }
  const std::uint64_t bytes = std::uint64_t{region.imageExtent.width} * region.imageExtent.height * pixelBytes;
  // Overwriting the staging memory from its start is possible because no transfer is in flight at
  // this point. The length fits, as the pixel count was limited by the staging capacity.
  std::memcpy(upload->mappedStaging, static_cast<const std::uint8_t*>(source) + upload->bytesUploaded, bytes);

  ImageCopyStep step{upload->image,
                     upload->staging.buffer,
                     upload->mipLevels,
                     upload->initialTransitionRecorded == 0,
                     upload->bytesUploaded + bytes == upload->totalBytes,
                     region};
  // A failed submission marks the upload as failed, after which further steps are refused; the
  // cursor stays where it was.
  if (!trySubmitTransfer(context->device, pool, context->graphicsQueue, record_image_copy, &step, &upload->inFlight)) {
    upload->failed = 1;
    return kRefused;
  }
  // Progress is recorded only after a successful submission, so the layout change is not counted
  // as done unless it was really queued.
  upload->initialTransitionRecorded = 1;
  upload->bytesUploaded += bytes;
  if (pixels != 0) {
    upload->column += pixels;
    if (upload->column == w) {
      upload->column = 0;
      upload->row += 1;
    }
  } else {
    upload->row += rows;
  }
  // The cursor moves to the next level once its last row is submitted. `h` still belongs to the
  // level just copied, so this test has to come before any new level size is computed.
  if (upload->row == h) {
    upload->row = 0;
    upload->currentLevel += 1;
  }
  if (bytesSubmitted != nullptr) *bytesSubmitted = bytes;
  return 1;
}

// Passes the same completion rule as polling does, so a transfer that ends during cancellation is
// accounted for in the same way.
std::int32_t cancelImageUpload(const VulkanDeviceContext* context, VkCommandPool pool, ImageUpload* upload) {
  return cancelUploadTransfer(context, pool, upload, [upload] { note_done(upload); });
}

// Transfers ownership of the image and memory to the caller. Both outputs must be null on entry,
// which keeps existing handles from being overwritten, and the upload must be complete with
// nothing in flight.
bool finishImageUpload(const VulkanDeviceContext* context, ImageUpload* upload, VkImage* image, VkDeviceMemory* memory,
                       std::uint64_t* allocationSize) {
  if (context == nullptr || upload == nullptr || image == nullptr || memory == nullptr || *image != VK_NULL_HANDLE ||
      *memory != VK_NULL_HANDLE || !begun(*upload) || upload->complete == 0 || upload->cancelled != 0 ||
      upload->failed != 0 || upload->inFlight.fence != VK_NULL_HANDLE) {
    return false;
  }
  *image = upload->image;
  *memory = upload->imageMemory;
  if (allocationSize != nullptr) *allocationSize = upload->imageAllocationSize;
  // Clearing the handles first makes the release below skip the image now owned by the caller and
  // free just the staging.
  upload->image = VK_NULL_HANDLE;
  upload->imageMemory = VK_NULL_HANDLE;
  release_all(context, upload);
  return true;
}

// Also provides a view over all mip levels. On failure the upload keeps its resources and the
// temporary view is destroyed.
bool finishSampledImageUpload(const VulkanDeviceContext* context, ImageUpload* upload, VkImage* image,
                              VkDeviceMemory* memory, VkImageView* view, std::uint64_t* allocationSize) {
  if (context == nullptr || upload == nullptr || view == nullptr || !begun(*upload)) return false;
  // The view has to be made before finishing, because finishing resets the record that holds the
  // image, format and level count.
  const VkImageView made = createImageViewForMipRange(context->device, upload->image, upload->format,
                                                      VK_IMAGE_ASPECT_COLOR_BIT, 0, upload->mipLevels);
  if (made == VK_NULL_HANDLE) return false;
  if (!finishImageUpload(context, upload, image, memory, allocationSize)) {
    vkDestroyImageView(context->device, made, nullptr);
    return false;
  }
  *view = made;
  return true;
}

// Refuses while a transfer is in flight, since the GPU may still be reading the staging buffer and
// writing the image. False therefore means the resources are still held, and the call must be
// repeated after the transfer has been polled to its end or cancelled.
bool destroyImageUpload(const VulkanDeviceContext* context, ImageUpload* upload) {
  if (context == nullptr || upload == nullptr || upload->inFlight.fence != VK_NULL_HANDLE) return false;
  release_all(context, upload);
  return true;
}

}  // namespace qorv_native
