#pragma once
// Decoded images on the CPU (`ImageData`, the model image record) and sampled
// textures on the GPU (`ImageMemory`: image, memory, view): reading an image
// file, uploading an image with or without a mip chain, updating rectangles
// of a single-level texture, and releasing it. Textures made here are 2D
// R8G8B8A8_UNORM, optimal tiling, transfer destination and sampled, in
// device-local memory, with a colour view over all their levels. Main
// thread only.
#include <vulkan/vulkan.h>

#include <cstdint>

#include "qorv_native/model_data.h"

namespace qorv_native {

struct RendererDeviceServices;

using ImageData = ModelImageData;

struct ImageMemory {
  VkImage image = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkImageView view = VK_NULL_HANDLE;
  std::uint32_t mipLevels = 0;
  std::uint32_t mipProfile = 0;
};

// A rectangle, the same in the source copy and in the texture.
struct ImageRegion {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Decodes the file to RGBA8 (key empty). A file that cannot be read or
// decoded prints "[asset-load] severity=error kind=image path=... reason=
// read-or-decode-failed ..." on standard error and gives false; the caller
// goes on without the image.
bool readImageDataByPath(const char* path, ImageData* image);
// Frees the pixels and clears the record; null is ignored.
void releaseImageData(ImageData* image);

// One mip level, under `name` in lifetime class `lifetime`.
bool imageDataToNamedImageMemory(const RendererDeviceServices* services, const ImageData* image, ImageMemory* out,
                                 const char* name, std::uint32_t lifetime);
// The full mip chain for `mipProfile` (texture_mip_chain.h), "texture-image",
// scene class.
bool imageDataToTextureImageMemory(const RendererDeviceServices* services, const ImageData* image, ImageMemory* out,
                                   std::uint32_t mipProfile);
// The shared body: refused for a missing argument or empty name, a zero side,
// a profile or lifetime above 4, or a byte length other than w x h x 4; on
// a failure after the staging copy nothing stays made.
bool imageDataToNamedImageMemoryInternal(const RendererDeviceServices* services, const ImageData* image,
                                         ImageMemory* out, const char* name, std::uint32_t lifetime, bool buildMips,
                                         std::uint32_t mipProfile);

// Copies the regions of a CPU copy of `sourceWidth` x `sourceHeight` pixels
// into the same rectangles of a single-level texture in one transfer. Any
// region outside the source refuses the whole batch before anything is
// written.
bool updateImageMemoryRgbaRegions(const RendererDeviceServices* services, const ImageMemory* memory,
                                  const std::uint8_t* sourcePixels, std::uint32_t sourceWidth,
                                  std::uint32_t sourceHeight, const ImageRegion* regions, std::uint32_t regionCount);

// Destroys the view and image, releases the memory and zeroes the record.
void releaseImageMemoryHandles(VkDevice device, ImageMemory* memory);
// The same for a heap record, which is then freed; null is ignored.
void destroyImageMemory(VkDevice device, ImageMemory* memory);

}  // namespace qorv_native
