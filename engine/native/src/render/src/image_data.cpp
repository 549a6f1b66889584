/*
 * Decodes image files into RGBA pixels on the C heap and turns such pixels into sampled GPU
 * images. Pixels, with a mip chain when asked for, go into a staging buffer, from there into a
 * device-local image, and a view is made last. Two thin wrappers choose between a single level and
 * a full chain. Single-level images can later have rectangles rewritten from a CPU copy. Failures
 * return false, and a half-built image is released before the return.
 */
#include "qorv_native/image_data.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "qorv_native/buffer_memory.h"
#include "qorv_native/image_decoder.h"
#include "qorv_native/image_helpers.h"
#include "qorv_native/one_time_commands.h"
#include "qorv_native/renderer_device_services.h"
#include "qorv_native/texture_mip_chain.h"
#include "qorv_native/transfer_submission.h"
#include "qorv_native/vulkan_device_context.h"
#include "qorv_native/vulkan_memory.h"

namespace qorv_native {
namespace {

// Four channels of one byte: the byte counts in this code rely on 4 bytes per pixel.
constexpr VkFormat kTextureFormat = VK_FORMAT_R8G8B8A8_UNORM;

// The shared precondition of creating and updating GPU images.
bool services_usable(const RendererDeviceServices* services) {
  return services != nullptr && services->deviceContext != nullptr && services->device != VK_NULL_HANDLE;
}

}  // namespace

bool readImageDataByPath(const char* path, ImageData* image) {
  // The target is overwritten, not freed, so release pixels it already holds with releaseImageData
  // before loading into it again.
  if (image == nullptr) return false;
  *image = ImageData{};
  if (path == nullptr) return false;
  // Cleared so that a non-zero value after the decode was set during it and not by some earlier
  // call.
  errno = 0;
  int width = 0;
  int height = 0;
  std::uint8_t* decoded = decodeImageFileRgba(path, &width, &height);
  if (decoded == nullptr || width <= 0 || height <= 0) {
    // Copied at once, because the calls that follow may change errno.
    const int error = errno;
    const char* reason = imageDecoderFailureReason();
    std::fprintf(stderr,
                 "[asset-load] severity=error kind=image path=\"%s\" reason=read-or-decode-failed decoder=\"%s\" "
                 "errno=%d os=\"%s\"\n",
                 path, reason != nullptr ? reason : "unavailable", error,
                 error != 0 ? std::strerror(error) : "unavailable");
    std::fflush(stderr);
    releaseDecodedImage(decoded);
    return false;
  }
  // Both sides are widened before multiplying, so the product is not computed in int. A 1920 by
  // 1080 image takes 8294400 bytes.
  const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
  image->pixels = static_cast<std::uint8_t*>(std::malloc(bytes));
  if (image->pixels == nullptr) {
    std::fprintf(stderr, "[asset-load] severity=error kind=image path=\"%s\" reason=allocation-failed bytes=%zu\n", path,
                 bytes);
    std::fflush(stderr);
    releaseDecodedImage(decoded);
    return false;
  }
  // The decoder's memory may come from the thread's allocation hooks, while releaseImageData uses
  // std::free. The pixels therefore move into a plain malloc block.
  std::memcpy(image->pixels, decoded, bytes);
  releaseDecodedImage(decoded);
  image->width = static_cast<std::uint32_t>(width);
  image->height = static_cast<std::uint32_t>(height);
  image->byteLength = bytes;
  return true;
}

void releaseImageData(ImageData* image) {
  if (image == nullptr) return;
  std::free(image->pixels);
  *image = ImageData{};
}

bool imageDataToNamedImageMemoryInternal(const RendererDeviceServices* services, const ImageData* image,
                                         ImageMemory* out, const char* name, std::uint32_t lifetime, bool buildMips,
                                         std::uint32_t mipProfile) {
  // The byte length must match the dimensions exactly, because the staging copy below is sized
  // from it. A refusal here leaves out untouched.
  if (!services_usable(services) || image == nullptr || image->pixels == nullptr || name == nullptr ||
      name[0] == '\0' || out == nullptr || image->width == 0 || image->height == 0 || mipProfile > 4 ||
      lifetime > 4 || image->byteLength != std::uint64_t{image->width} * image->height * 4) {
    return false;
  }
  *out = ImageMemory{};
  const std::uint8_t* bytes = image->pixels;
  std::uint64_t length = image->byteLength;
  std::uint32_t levels = 1;
  std::uint8_t* chain = nullptr;
  if (buildMips) {
    if (!buildTextureRgbaMipChainForProfile(image->pixels, image->width, image->height, image->byteLength, mipProfile,
                                            &chain, &length, &levels)) {
      return false;
    }
    // From here bytes and length describe the whole chain instead of the base level, and the chain
    // has to be freed separately from the image.
    bytes = chain;
  }
  BufferMemory staging;
  const bool staged = tryCreateStagingBufferMemory(services->deviceContext, length, bytes, &staging);
  // Freed whether or not staging worked, since the upload reads from the staging buffer. Without
  // mips the pointer is null and this does nothing.
  std::free(chain);
  if (!staged) return false;
  const VkDevice device = services->device;
  // The image is a transfer target for the upload and is sampled afterwards. Its memory is
  // device-local, which is why the pixels travel through staging.
  bool made = createNamedImageWithMipLevels(device, services->physicalDevice, image->width, image->height, levels,
                                            kTextureFormat, VK_IMAGE_TILING_OPTIMAL,
                                            VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
                                            VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, &out->image, &out->memory, name,
                                            lifetime);
  // The short circuit skips the upload when the image could not be created.
  made = made && uploadBufferToTextureImageMipChain(device, services->applicationCommandPool, services->graphicsQueue,
                                                    staging.buffer, out->image, image->width, image->height, levels);
  if (made) {
    // The view helper takes a record, so the new handles are wrapped in one whose view is still
    // null.
    const ImageRecord record{out->image, out->memory, VK_NULL_HANDLE};
    out->view = createImageViewWithMipLevels(device, &record, kTextureFormat, VK_IMAGE_ASPECT_COLOR_BIT, levels);
    made = out->view != VK_NULL_HANDLE;
  }
  // Runs on success and failure alike. The upload must be done with the buffer by the time its
  // call returns.
  destroyBufferMemory(services->deviceContext, &staging);
  if (!made) {
    // Releases whatever was made so far and resets out, so the caller has nothing to clean up.
    releaseImageMemoryHandles(device, out);
    return false;
  }
  // The level count later decides whether updateImageMemoryRgbaRegions accepts this image.
  out->mipLevels = levels;
  out->mipProfile = mipProfile;
  return true;
}

bool imageDataToNamedImageMemory(const RendererDeviceServices* services, const ImageData* image, ImageMemory* out,
                                 const char* name, std::uint32_t lifetime) {
  // No mips gives one level, which keeps the image open to region updates.
  return imageDataToNamedImageMemoryInternal(services, image, out, name, lifetime, false, 0);
}

bool imageDataToTextureImageMemory(const RendererDeviceServices* services, const ImageData* image, ImageMemory* out,
                                   std::uint32_t mipProfile) {
  // Builds mips under a fixed name and the scene lifetime. A result with more than one level is
  // refused by updateImageMemoryRgbaRegions.
  return imageDataToNamedImageMemoryInternal(services, image, out, "texture-image", memory_lifetime::kScene, true,
                                             mipProfile);
}

bool updateImageMemoryRgbaRegions(const RendererDeviceServices* services, const ImageMemory* memory,
                                  const std::uint8_t* sourcePixels, std::uint32_t sourceWidth,
                                  std::uint32_t sourceHeight, const ImageRegion* regions, std::uint32_t regionCount) {
  // Images with several levels are refused because new base pixels would leave the smaller levels
  // stale. The 2^62 bound keeps pixel count times 4 within 64 bits.
  if (!services_usable(services) || memory == nullptr || memory->image == VK_NULL_HANDLE || regionCount == 0 ||
      regions == nullptr || sourcePixels == nullptr || sourceWidth == 0 || sourceHeight == 0 ||
      memory->mipLevels != 1 || std::uint64_t{sourceWidth} * sourceHeight >= (std::uint64_t{1} << 62)) {
    return false;
  }
  std::uint64_t total = 0;
  for (std::uint32_t i = 0; i < regionCount; ++i) {
    const ImageRegion& r = regions[i];
    // Widened so the sum cannot wrap: x 4294967295 plus width 2 gives 4294967297 and is refused,
    // where 32 bits would give 1. An empty or outside rectangle fails the call before anything is
    // copied.
    if (r.width == 0 || r.height == 0 || std::uint64_t{r.x} + r.width > sourceWidth ||
        std::uint64_t{r.y} + r.height > sourceHeight) {
      return false;
    }
    // Overlapping regions are not merged; their shared pixels are packed once per region.
    total += std::uint64_t{r.width} * r.height * 4;
  }
  std::vector<std::uint8_t> packed;
  std::vector<TextureRegion> copies;
  // Turns a failed or impossible vector size into a false return instead of an exception.
  try {
    packed.resize(static_cast<std::size_t>(total));
    copies.resize(regionCount);
  } catch (...) {
    return false;
  }
  std::uint64_t offset = 0;
  for (std::uint32_t i = 0; i < regionCount; ++i) {
    const ImageRegion& r = regions[i];
    // The offset is taken before the rows advance it, so it marks the region's first byte. A 2 by
    // 2 region followed by a 3 by 1 region gives offsets 0 and 16 and a total of 28.
    copies[i] = TextureRegion{offset, static_cast<std::int32_t>(r.x), static_cast<std::int32_t>(r.y), r.width, r.height};
    for (std::uint32_t row = 0; row < r.height; ++row) {
      // Rows are packed without gaps, while the source keeps its full row length. With a source
      // width of 8, x 2 and y 1 start at byte (8 + 2) * 4 = 40.
      std::memcpy(packed.data() + offset, sourcePixels + (std::uint64_t{r.y + row} * sourceWidth + r.x) * 4,
                  std::uint64_t{r.width} * 4);
      offset += std::uint64_t{r.width} * 4;
    }
  }
  BufferMemory staging;
  if (!tryCreateStagingBufferMemory(services->deviceContext, total, packed.data(), &staging)) return false;
  const bool copied = updateTextureImageRegions(services->device, services->applicationCommandPool,
                                                services->graphicsQueue, staging.buffer, memory->image, copies);
  // As with a full upload, the copy must have finished with the buffer when the call above
  // returns.
  destroyBufferMemory(services->deviceContext, &staging);
  return copied;
}

void releaseImageMemoryHandles(VkDevice device, ImageMemory* memory) {
  if (memory == nullptr) return;
  if (device != VK_NULL_HANDLE) {
    // The view goes before its image, and the image before the memory bound to it. The GPU must no
    // longer be using them.
    if (memory->view != VK_NULL_HANDLE) vkDestroyImageView(device, memory->view, nullptr);
    if (memory->image != VK_NULL_HANDLE) vkDestroyImage(device, memory->image, nullptr);
    if (memory->memory != VK_NULL_HANDLE) releaseVulkanMemory(device, &memory->memory);
  }
  *memory = ImageMemory{};
}

// Also deletes the struct, so it must have come from new; use releaseImageMemoryHandles for one
// held by value.
void destroyImageMemory(VkDevice device, ImageMemory* memory) {
  if (memory == nullptr) return;
  releaseImageMemoryHandles(device, memory);
  delete memory;
}

}  // namespace qorv_native
