#pragma once
// Synchronous one-time command buffers for work at creation time (texture
// region updates, a full mip-chain upload, the initial depth layout). Each
// helper blocks until the GPU is done and always frees its command buffer.
// Never on the streaming path. Main thread only.
#include <vulkan/vulkan.h>

#include <cstdint>
#include <span>

namespace qorv_native {

// A primary command buffer from `pool`, begun for one submission; null when
// it cannot be allocated or begun.
VkCommandBuffer beginSingleTimeCommands(VkDevice device, VkCommandPool pool);

// Ends the buffer, submits it alone with a new fence and waits for it (on a
// failed wait, for the queue to go idle); frees the buffer either way.
bool endSingleTimeCommands(VkDevice device, VkCommandPool pool, VkCommandBuffer commandBuffer, VkQueue queue);

// The test switch QORV_TEST_UPLOAD_DELAY_MS (read once, 1 to 10000; any
// other value, or none, is off): every synchronous upload then waits that
// many milliseconds more once the device is done with it, as on a machine so
// busy that a software device finishes each submission late. Called after
// each blocking wait of the creation-time uploads.
void waitTestUploadDelay();

// Frees a begun buffer without submitting it and clears it.
void abortSingleTimeCommands(VkDevice device, VkCommandPool pool, VkCommandBuffer* commandBuffer);

// One region of mip 0 copied from a tightly packed staging buffer.
struct TextureRegion {
  std::uint64_t bufferOffset = 0;  // a multiple of 4
  std::int32_t x = 0;              // at least 0
  std::int32_t y = 0;              // at least 0
  std::uint32_t width = 0;         // above 0
  std::uint32_t height = 0;        // above 0
};

// Copies the regions into mip 0 of a sampled colour image (shader read, then
// transfer destination, then shader read again). Any invalid region refuses
// the whole call before anything is recorded.
bool updateTextureImageRegions(VkDevice device, VkCommandPool pool, VkQueue queue, VkBuffer staging, VkImage image,
                               std::span<const TextureRegion> regions);

// The copy regions of a full mip chain of 4-byte pixels packed level after
// level: one per level, each side halved (never below 1). False for levels
// outside 1..32, a zero side or fewer than `levels` entries in `regions`.
bool mipChainCopyRegions(std::uint32_t width, std::uint32_t height, std::uint32_t levels,
                         std::span<VkBufferImageCopy> regions);

// Uploads a whole mip chain from `staging` and leaves the image in shader
// read layout.
bool uploadBufferToTextureImageMipChain(VkDevice device, VkCommandPool pool, VkQueue queue, VkBuffer staging,
                                        VkImage image, std::uint32_t width, std::uint32_t height,
                                        std::uint32_t mipLevels);

// Moves a depth image from undefined to depth-stencil attachment layout. Only
// D32_SFLOAT, D24_UNORM_S8_UINT and D32_SFLOAT_S8_UINT and only that
// transition are supported (else one line and false).
bool transitionDepthStencilImageLayout(VkDevice device, VkCommandPool pool, VkQueue queue, VkImage image,
                                       VkFormat format, VkImageLayout oldLayout, VkImageLayout newLayout);

}  // namespace qorv_native
