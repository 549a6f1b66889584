/*
 * Records short command buffers, submits them and blocks until the GPU has finished, mainly to
 * copy staging data into images and change image layouts. Each upload follows one path: check
 * arguments, begin a buffer, transition the image to its working use, copy, transition it to
 * shader reading, then end and wait. A failure while recording goes to the abort function, while
 * the end function frees the buffer itself, so a buffer is released by one or the other. Because
 * the wait is synchronous, staging memory can be reused once an upload returns true.
 */
#include "qorv_native/one_time_commands.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <thread>

#include "qorv_native/resource_transitions.h"

namespace qorv_native {

namespace {

// QORV_TEST_UPLOAD_DELAY_MS as milliseconds, 0 when off.
int test_upload_delay_ms() {
  const char* text = std::getenv("QORV_TEST_UPLOAD_DELAY_MS");
  if (text == nullptr || *text == '\0') return 0;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  // The whole text must be a number from 1 to 10000. "250" gives 250, while "250ms", "0" and
  // "20000" give 0; a number too large for long is clamped by strtol and so fails the range as
  // well.
  return *end == '\0' && value >= 1 && value <= 10000 ? static_cast<int>(value) : 0;
}

}  // namespace

void waitTestUploadDelay() {
  // The variable is read on the first call and kept for the life of the process, so later changes
  // to the environment have no effect.
  static const int delay = test_upload_delay_ms();
  if (delay != 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
}

// Returns a primary buffer already in the recording state, or null with nothing left allocated.
// The caller must pass it on to endSingleTimeCommands or abortSingleTimeCommands.
VkCommandBuffer beginSingleTimeCommands(VkDevice device, VkCommandPool pool) {
  if (device == VK_NULL_HANDLE || pool == VK_NULL_HANDLE) return VK_NULL_HANDLE;
  VkCommandBufferAllocateInfo allocate{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
  allocate.commandPool = pool;
  allocate.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  allocate.commandBufferCount = 1;
  VkCommandBuffer commandBuffer = VK_NULL_HANDLE;
  if (vkAllocateCommandBuffers(device, &allocate, &commandBuffer) != VK_SUCCESS) return VK_NULL_HANDLE;
  VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  if (vkBeginCommandBuffer(commandBuffer, &begin) != VK_SUCCESS) {
    vkFreeCommandBuffers(device, pool, 1, &commandBuffer);
    return VK_NULL_HANDLE;
  }
  return commandBuffer;
}

// Consumes the command buffer: once the device, pool and buffer handles are non-null, it is freed
// whether or not the work succeeded. True means the GPU has completed the commands.
bool endSingleTimeCommands(VkDevice device, VkCommandPool pool, VkCommandBuffer commandBuffer, VkQueue queue) {
  if (device == VK_NULL_HANDLE || pool == VK_NULL_HANDLE || commandBuffer == VK_NULL_HANDLE) return false;
  bool done = false;
  VkFence fence = VK_NULL_HANDLE;
  const VkFenceCreateInfo fenceInfo{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
  // The order matters: recording ends first, and the fence is created only if there is a queue to
  // signal it. A null queue still reaches the free below.
  if (vkEndCommandBuffer(commandBuffer) == VK_SUCCESS && queue != VK_NULL_HANDLE &&
      vkCreateFence(device, &fenceInfo, nullptr, &fence) == VK_SUCCESS) {
    VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &commandBuffer;
    if (vkQueueSubmit(queue, 1, &submit, fence) != VK_SUCCESS) {
      std::fprintf(stderr, "Failed to submit draw command buffer\n");
    } else if (vkWaitForFences(device, 1, &fence, VK_TRUE, std::numeric_limits<std::uint64_t>::max()) == VK_SUCCESS) {
      waitTestUploadDelay();
      done = true;
    } else {
      // The submission may still be running when the wait fails, and neither the fence nor the
      // buffer may be destroyed while in use, so the queue is drained first.
      vkQueueWaitIdle(queue);
    }
    vkDestroyFence(device, fence, nullptr);
  }
  vkFreeCommandBuffers(device, pool, 1, &commandBuffer);
  return done;
}

// Drops a buffer that was never submitted and nulls the caller's handle, so a second call does
// nothing.
void abortSingleTimeCommands(VkDevice device, VkCommandPool pool, VkCommandBuffer* commandBuffer) {
  if (commandBuffer == nullptr || *commandBuffer == VK_NULL_HANDLE) return;
  if (device != VK_NULL_HANDLE && pool != VK_NULL_HANDLE) vkFreeCommandBuffers(device, pool, 1, commandBuffer);
  *commandBuffer = VK_NULL_HANDLE;
}

// Overwrites rectangles of mip level 0 in an image that shaders already read. The image must be in
// the shader-read use on entry and is returned to it, and texels outside the regions keep their
// contents.
bool updateTextureImageRegions(VkDevice device, VkCommandPool pool, VkQueue queue, VkBuffer staging, VkImage image,
                               std::span<const TextureRegion> regions) {
  if (device == VK_NULL_HANDLE || pool == VK_NULL_HANDLE || queue == VK_NULL_HANDLE || staging == VK_NULL_HANDLE ||
      image == VK_NULL_HANDLE || regions.empty() || regions.size() > std::numeric_limits<std::uint32_t>::max()) {
    return false;
  }
  // All regions are checked before anything is recorded, so one bad entry rejects the whole set.
  // Offsets must be multiples of 4: 8 passes, 6 does not.
  for (const TextureRegion& region : regions) {
    if (region.bufferOffset % 4 != 0 || region.x < 0 || region.y < 0 || region.width == 0 || region.height == 0) {
      return false;
    }
  }
  VkCommandBuffer commandBuffer = beginSingleTimeCommands(device, pool);
  if (commandBuffer == VK_NULL_HANDLE) return false;
  TransitionBatch batch;
  VkImageMemoryBarrier barrier{};
  if (!rendererPlanImageTransition(&batch, image, VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, image_use::kShaderRead,
                                   image_use::kTransferDestination, &barrier) ||
      !rendererRecordResourceTransitions(commandBuffer, &batch, nullptr, 0, &barrier, 1)) {
    abortSingleTimeCommands(device, pool, &commandBuffer);
    return false;
  }
  for (const TextureRegion& region : regions) {
    // Row length and image height stay zero, which tells Vulkan that the rows of each region are
    // tightly packed at the region's own width.
    VkBufferImageCopy copy{};
    copy.bufferOffset = region.bufferOffset;
    copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    copy.imageOffset = {region.x, region.y, 0};
    copy.imageExtent = {region.width, region.height, 1};
    vkCmdCopyBufferToImage(commandBuffer, staging, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &copy);
  }
  // The batch is used again for the opposite transition, so it is reset before the second plan.
  rendererTransitionBatchInitialize(&batch);
  if (!rendererPlanImageTransition(&batch, image, VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, image_use::kTransferDestination,
                                   image_use::kShaderRead, &barrier) ||
      !rendererRecordResourceTransitions(commandBuffer, &batch, nullptr, 0, &barrier, 1)) {
    abortSingleTimeCommands(device, pool, &commandBuffer);
    return false;
  }
  return endSingleTimeCommands(device, pool, commandBuffer, queue);
}

// Lays out a tightly packed mip chain at 4 bytes per texel. For 8x4 and 4 levels the offsets are
// 0, 128, 160 and 168, for sizes 8x4, 4x2, 2x1 and 1x1. The staging buffer must follow the same
// layout.
bool mipChainCopyRegions(std::uint32_t width, std::uint32_t height, std::uint32_t levels,
                         std::span<VkBufferImageCopy> regions) {
  if (levels == 0 || levels > 32 || width == 0 || height == 0 || regions.size() < levels) return false;
  std::uint64_t offset = 0;
  for (std::uint32_t level = 0; level < levels; ++level) {
    VkBufferImageCopy& copy = regions[level];
    copy = VkBufferImageCopy{};
    copy.bufferOffset = offset;
    copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, level, 0, 1};
    copy.imageExtent = {width, height, 1};
    // Widened to 64 bits before multiplying, since 65536 x 65536 would already wrap to zero in 32
    // bits.
    offset += std::uint64_t{width} * height * 4;
    // Halving rounds down but stops at 1, so a long thin image keeps a valid extent after its
    // short side runs out.
    width = width > 1 ? width / 2 : 1;
    height = height > 1 ? height / 2 : 1;
  }
  return true;
}

bool uploadBufferToTextureImageMipChain(VkDevice device, VkCommandPool pool, VkQueue queue, VkBuffer staging,
                                        VkImage image, std::uint32_t width, std::uint32_t height,
                                        std::uint32_t mipLevels) {
  // The size matches the limit of 32 levels that mipChainCopyRegions enforces.
  VkBufferImageCopy regions[32];
  if (device == VK_NULL_HANDLE || pool == VK_NULL_HANDLE || queue == VK_NULL_HANDLE || staging == VK_NULL_HANDLE ||
      image == VK_NULL_HANDLE || !mipChainCopyRegions(width, height, mipLevels, regions)) {
    return false;
  }
  VkCommandBuffer commandBuffer = beginSingleTimeCommands(device, pool);
  if (commandBuffer == VK_NULL_HANDLE) return false;
  TransitionBatch batch;
  VkImageMemoryBarrier barrier{};
  // Starting from the undefined use lets the driver discard old contents, so this suits a first
  // upload of all the given levels, not a partial update.
  if (!rendererPlanImageTransition(&batch, image, VK_IMAGE_ASPECT_COLOR_BIT, 0, mipLevels, image_use::kUndefined,
                                   image_use::kTransferDestination, &barrier) ||
      !rendererRecordResourceTransitions(commandBuffer, &batch, nullptr, 0, &barrier, 1)) {
    abortSingleTimeCommands(device, pool, &commandBuffer);
    return false;
  }
  vkCmdCopyBufferToImage(commandBuffer, staging, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, mipLevels, regions);
  rendererTransitionBatchInitialize(&batch);
  if (!rendererPlanImageTransition(&batch, image, VK_IMAGE_ASPECT_COLOR_BIT, 0, mipLevels,
                                   image_use::kTransferDestination, image_use::kShaderRead, &barrier) ||
      !rendererRecordResourceTransitions(commandBuffer, &batch, nullptr, 0, &barrier, 1)) {
    abortSingleTimeCommands(device, pool, &commandBuffer);
    return false;
  }
  return endSingleTimeCommands(device, pool, commandBuffer, queue);
}

// Prepares a new depth image for use as an attachment. No contents are kept, and other layout
// pairs are refused.
bool transitionDepthStencilImageLayout(VkDevice device, VkCommandPool pool, VkQueue queue, VkImage image,
                                       VkFormat format, VkImageLayout oldLayout, VkImageLayout newLayout) {
  VkImageAspectFlags aspect = 0;
  switch (format) {
    case VK_FORMAT_D32_SFLOAT:
      aspect = VK_IMAGE_ASPECT_DEPTH_BIT;
      break;
    case VK_FORMAT_D24_UNORM_S8_UINT:
    case VK_FORMAT_D32_SFLOAT_S8_UINT:
      // A combined format needs both aspects in its barrier, because depth and stencil change
      // layout together here.
      aspect = VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
      break;
    default:
      std::fprintf(stderr, "Unsupported depth stencil format for transition!\n");
      return false;
  }
  if (oldLayout != VK_IMAGE_LAYOUT_UNDEFINED || newLayout != VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL) {
    std::fprintf(stderr, "Unsupported depth stencil layout transition!\n");
    return false;
  }
  if (device == VK_NULL_HANDLE || pool == VK_NULL_HANDLE || queue == VK_NULL_HANDLE || image == VK_NULL_HANDLE) {
    return false;
  }
  VkCommandBuffer commandBuffer = beginSingleTimeCommands(device, pool);
  if (commandBuffer == VK_NULL_HANDLE) return false;
  TransitionBatch batch;
  VkImageMemoryBarrier barrier{};
  if (!rendererPlanImageTransition(&batch, image, aspect, 0, 1, image_use::kUndefined, image_use::kDepthAttachment,
                                   &barrier) ||
      !rendererRecordResourceTransitions(commandBuffer, &batch, nullptr, 0, &barrier, 1)) {
    abortSingleTimeCommands(device, pool, &commandBuffer);
    return false;
  }
  return endSingleTimeCommands(device, pool, commandBuffer, queue);
}

}  // namespace qorv_native
