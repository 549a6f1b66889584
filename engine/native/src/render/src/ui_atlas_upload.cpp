/*
 * Brings the GPU image of the UI atlas up to date with its CPU pixels. The first upload creates
 * the image from the whole atlas and binds it to the descriptor set; later ones send the dirty
 * rectangles. Dirty state is cleared after success, so a failed upload keeps its rectangles for
 * the next attempt.
 */
#include "qorv_native/ui_atlas_upload.h"

#include <new>

#include "qorv_native/image_data.h"
#include "qorv_native/renderer_device_services.h"
#include "qorv_native/sprite_shader_pipeline_config.h"
#include "qorv_native/ui_atlas.h"
#include "qorv_native/vulkan_memory.h"

namespace qorv_native {

bool uploadAtlas(const RendererDeviceServices* services, UiAtlas* atlas, VkDescriptorSet atlasSet) {
  if (services == nullptr || atlas == nullptr || atlas->pixels == nullptr) return false;
  if (!atlas->dirty && atlas->gpuImage != nullptr) return true;
  if (atlas->gpuImage == nullptr) {
    auto* image = new (std::nothrow) ImageMemory{};
    if (image == nullptr) return false;
    ImageData data;
    data.pixels = atlas->pixels.get();
    data.byteLength = kUiAtlasBytes;
    data.width = kUiAtlasSide;
    data.height = kUiAtlasSide;
    // On failure gpuImage is still null, so the next call starts again with a full creation.
    if (!imageDataToNamedImageMemory(services, &data, image, "ui-atlas", memory_lifetime::kApplication)) {
      delete image;
      return false;
    }
    atlas->gpuImage = image;
    // Written once per created image: region updates change its contents but keep the same view.
    updateSpritePipelineDescriptorSets(services->device, atlasSet, image->view, services->applicationSampler);
    atlas->counters.atlasUploadedBytes += kUiAtlasBytes;
  } else {
    const UiAtlasRect unionRect{atlas->dirtyMinX, atlas->dirtyMinY, atlas->dirtyMaxX - atlas->dirtyMinX,
                                atlas->dirtyMaxY - atlas->dirtyMinY};
    const bool unionEmpty = atlas->dirtyMaxX <= atlas->dirtyMinX || atlas->dirtyMaxY <= atlas->dirtyMinY;
    // After an overflow the list is incomplete, so the single bounding rectangle replaces it.
    // Otherwise the list length is within the capacity of the regions array below.
    const UiAtlasRect* rects = atlas->dirtyOverflow ? &unionRect : atlas->dirtyRects;
    const std::uint32_t count = atlas->dirtyOverflow ? 1u : static_cast<std::uint32_t>(atlas->dirtyCount);
    if (!unionEmpty && count > 0) {
      ImageRegion regions[kUiAtlasDirtyRectCapacity];
      std::uint64_t bytes = 0;
      for (std::uint32_t i = 0; i < count; ++i) {
        regions[i] = ImageRegion{rects[i].x, rects[i].y, rects[i].width, rects[i].height};
        bytes += std::uint64_t{rects[i].width} * rects[i].height * 4;
      }
      if (!updateImageMemoryRgbaRegions(services, atlas->gpuImage, atlas->pixels.get(), kUiAtlasSide, kUiAtlasSide,
                                        regions, count)) {
        return false;
      }
      ++atlas->counters.regionUploadBatches;
      atlas->counters.atlasUploadedBytes += bytes;
    }
  }
  uiAtlasClearDirty(atlas);
  ++atlas->counters.atlasUploads;
  return true;
}

void releaseUiAtlasImage(VkDevice device, UiAtlas* atlas) {
  if (atlas == nullptr || atlas->gpuImage == nullptr) return;
  if (device != VK_NULL_HANDLE) {
    destroyImageMemory(device, atlas->gpuImage);
  } else {
    // Without a device only the host-side record can be freed.
    delete atlas->gpuImage;
  }
  // With the pointer cleared, a second release does nothing and the next upload creates a new
  // image.
  atlas->gpuImage = nullptr;
}

}  // namespace qorv_native
