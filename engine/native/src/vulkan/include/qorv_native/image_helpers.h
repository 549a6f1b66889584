#pragma once
// Images with bound memory from the named, budgeted allocator, and their
// views. Main thread only.
#include <vulkan/vulkan.h>

#include <cstdint>

namespace qorv_native {

// An image, its memory and one view; all null when empty.
struct ImageRecord {
  VkImage image = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkImageView view = VK_NULL_HANDLE;
};

// The most mip levels any image or view may have.
inline constexpr std::uint32_t kMaxMipLevels = 32;

// floor(log2(max(width, height))) + 1: the levels down to 1 x 1 (0 for an
// empty side).
std::uint32_t fullMipLevelCount(std::uint32_t width, std::uint32_t height);

// Creates a 2D image (one layer, one sample, exclusive, undefined layout) with
// `mipLevels` levels and binds memory of `properties` under `name` and
// `lifetime`. Refused for levels outside 1..fullMipLevelCount, a missing
// side, device or output, or a memory requirement outside 1..budget.
bool createBudgetedImageWithMipLevels(VkDevice device, VkPhysicalDevice physicalDevice, std::uint32_t width,
                                      std::uint32_t height, std::uint32_t mipLevels, VkFormat format,
                                      VkImageTiling tiling, VkImageUsageFlags usage, VkMemoryPropertyFlags properties,
                                      VkImage* image, VkDeviceMemory* memory, const char* name, std::uint32_t lifetime,
                                      std::uint64_t budget, std::uint64_t* allocationSize);

// One mip level, no budget.
bool createNamedImage(VkDevice device, VkPhysicalDevice physicalDevice, std::uint32_t width, std::uint32_t height,
                      VkFormat format, VkImageTiling tiling, VkImageUsageFlags usage, VkMemoryPropertyFlags properties,
                      VkImage* image, VkDeviceMemory* memory, const char* name, std::uint32_t lifetime);

// `mipLevels` levels, no budget.
bool createNamedImageWithMipLevels(VkDevice device, VkPhysicalDevice physicalDevice, std::uint32_t width,
                                   std::uint32_t height, std::uint32_t mipLevels, VkFormat format, VkImageTiling tiling,
                                   VkImageUsageFlags usage, VkMemoryPropertyFlags properties, VkImage* image,
                                   VkDeviceMemory* memory, const char* name, std::uint32_t lifetime);

// A 2D view of mip 0 and layer 0 of the record's image; null for a null image
// or a zero aspect, and (after "failed to create texture image view!") when
// the device refuses.
VkImageView createImageView(VkDevice device, const ImageRecord* image, VkFormat format, VkImageAspectFlags aspect);

// A view of levels 0..count-1 (count 1..32).
VkImageView createImageViewWithMipLevels(VkDevice device, const ImageRecord* image, VkFormat format,
                                         VkImageAspectFlags aspect, std::uint32_t levelCount);

// A view of levels base..base+count-1 (base below 32, count 1..32, base +
// count at most 32).
VkImageView createImageViewForMipRange(VkDevice device, VkImage image, VkFormat format, VkImageAspectFlags aspect,
                                       std::uint32_t baseLevel, std::uint32_t levelCount);

}  // namespace qorv_native
