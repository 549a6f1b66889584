/*
 * Creates 2D images with their own bound device memory, and views onto ranges of their mip levels.
 * The image creators all funnel into one budget-checked function, and the simpler variants pass an
 * unlimited budget. Likewise, the view creators all end in the mip-range function. Failures are
 * reported by false or a null handle, with partly built objects released first.
 */
#include "qorv_native/image_helpers.h"

#include <bit>
#include <cstdio>

#include "qorv_native/buffer_memory.h"
#include "qorv_native/vulkan_memory.h"

namespace qorv_native {

// Counts the levels down to 1 x 1 from the larger side, since the smaller one stays at 1 once it
// gets there. For 800 x 600, 800 needs 10 bits, giving 10 levels: 800, 400, 200, 100, 50, 25, 12,
// 6, 3, 1. A size of 0 x 0 gives 0.
std::uint32_t fullMipLevelCount(std::uint32_t width, std::uint32_t height) {
  const std::uint32_t side = width > height ? width : height;
  return side == 0 ? 0 : static_cast<std::uint32_t>(std::bit_width(side));
}

// On success the caller owns both the image and its memory. On failure both outputs are null,
// provided the pointers themselves were valid, and `allocationSize` is left unwritten. The budget
// limits this single allocation, not a running total.
bool createBudgetedImageWithMipLevels(VkDevice device, VkPhysicalDevice physicalDevice, std::uint32_t width,
                                      std::uint32_t height, std::uint32_t mipLevels, VkFormat format,
                                      VkImageTiling tiling, VkImageUsageFlags usage, VkMemoryPropertyFlags properties,
                                      VkImage* image, VkDeviceMemory* memory, const char* name, std::uint32_t lifetime,
                                      std::uint64_t budget, std::uint64_t* allocationSize) {
  if (image == nullptr || memory == nullptr) return false;
  *image = VK_NULL_HANDLE;
  *memory = VK_NULL_HANDLE;
  // Vulkan forbids more levels than the full chain of the given size, so 4 x 4 with 4 levels is
  // refused: its chain has 3.
  if (device == VK_NULL_HANDLE || physicalDevice == VK_NULL_HANDLE || width == 0 || height == 0 || mipLevels == 0 ||
      mipLevels > kMaxMipLevels || mipLevels > fullMipLevelCount(width, height)) {
    return false;
  }
  VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  info.imageType = VK_IMAGE_TYPE_2D;
  info.format = format;
  info.extent = {width, height, 1};
  info.mipLevels = mipLevels;
  info.arrayLayers = 1;
  info.samples = VK_SAMPLE_COUNT_1_BIT;
  info.tiling = tiling;
  info.usage = usage;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  // The contents start undefined, so a layout transition is needed before first use.
  info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  VkImage created = VK_NULL_HANDLE;
  if (vkCreateImage(device, &info, nullptr, &created) != VK_SUCCESS) {
    std::fprintf(stderr, "failed to create image!\n");
    return false;
  }
  VkMemoryRequirements requirements{};
  vkGetImageMemoryRequirements(device, created, &requirements);
  // The budget is compared with the driver's required size, which can exceed width times height
  // times pixel size through alignment and padding. That size is known only once the image exists,
  // hence the destroy on refusal.
  if (requirements.size == 0 || requirements.size > budget) {
    vkDestroyImage(device, created, nullptr);
    return false;
  }
  VkMemoryAllocateInfo allocate{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  allocate.allocationSize = requirements.size;
  VkDeviceMemory bound = VK_NULL_HANDLE;
  // The memory type must be permitted by the image's own type bits and also carry the requested
  // properties.
  if (!tryFindMemoryType(physicalDevice, requirements.memoryTypeBits, properties, &allocate.memoryTypeIndex)) {
    vkDestroyImage(device, created, nullptr);
    return false;
  }
  if (!tryAllocateVulkanMemory(device, &allocate, name, lifetime, &bound)) {
    std::fprintf(stderr, "failed to allocate image memory!\n");
    vkDestroyImage(device, created, nullptr);
    return false;
  }
  // Locals hold the objects until binding succeeds, so the caller never sees a half-made pair.
  if (vkBindImageMemory(device, created, bound, 0) != VK_SUCCESS) {
    releaseVulkanMemory(device, &bound);
    vkDestroyImage(device, created, nullptr);
    return false;
  }
  *image = created;
  *memory = bound;
  // Reports the size charged against the budget, which lets a caller keep account of real memory
  // use.
  if (allocationSize != nullptr) *allocationSize = requirements.size;
  return true;
}

// A single-level image with no budget limit.
bool createNamedImage(VkDevice device, VkPhysicalDevice physicalDevice, std::uint32_t width, std::uint32_t height,
                      VkFormat format, VkImageTiling tiling, VkImageUsageFlags usage, VkMemoryPropertyFlags properties,
                      VkImage* image, VkDeviceMemory* memory, const char* name, std::uint32_t lifetime) {
  return createBudgetedImageWithMipLevels(device, physicalDevice, width, height, 1, format, tiling, usage, properties,
                                          image, memory, name, lifetime, kUnlimitedBudget, nullptr);
}

bool createNamedImageWithMipLevels(VkDevice device, VkPhysicalDevice physicalDevice, std::uint32_t width,
                                   std::uint32_t height, std::uint32_t mipLevels, VkFormat format, VkImageTiling tiling,
                                   VkImageUsageFlags usage, VkMemoryPropertyFlags properties, VkImage* image,
                                   VkDeviceMemory* memory, const char* name, std::uint32_t lifetime) {
  return createBudgetedImageWithMipLevels(device, physicalDevice, width, height, mipLevels, format, tiling, usage,
                                          properties, image, memory, name, lifetime, kUnlimitedBudget, nullptr);
}

VkImageView createImageViewForMipRange(VkDevice device, VkImage image, VkFormat format, VkImageAspectFlags aspect,
                                       std::uint32_t baseLevel, std::uint32_t levelCount) {
  // Both terms are bounded on their own before being added, so a huge `levelCount` cannot wrap the
  // sum round to a small value. The image's actual level count is not known here, so staying
  // within it is the caller's duty.
  if (device == VK_NULL_HANDLE || image == VK_NULL_HANDLE || aspect == 0 || baseLevel >= kMaxMipLevels ||
      levelCount == 0 || levelCount > kMaxMipLevels || baseLevel + levelCount > kMaxMipLevels) {
    return VK_NULL_HANDLE;
  }
  VkImageViewCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
  info.image = image;
  info.viewType = VK_IMAGE_VIEW_TYPE_2D;
  info.format = format;
  info.components = {VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY,
                     VK_COMPONENT_SWIZZLE_IDENTITY};
  info.subresourceRange = {aspect, baseLevel, levelCount, 0, 1};
  VkImageView view = VK_NULL_HANDLE;
  if (vkCreateImageView(device, &info, nullptr, &view) != VK_SUCCESS) {
    std::fprintf(stderr, "failed to create texture image view!\n");
    return VK_NULL_HANDLE;
  }
  return view;
}

// Covers level 0 alone, even when the image has more levels; sampling the others needs the variant
// that takes a level count.
VkImageView createImageView(VkDevice device, const ImageRecord* image, VkFormat format, VkImageAspectFlags aspect) {
  if (image == nullptr) return VK_NULL_HANDLE;
  return createImageViewForMipRange(device, image->image, format, aspect, 0, 1);
}

VkImageView createImageViewWithMipLevels(VkDevice device, const ImageRecord* image, VkFormat format,
                                         VkImageAspectFlags aspect, std::uint32_t levelCount) {
  if (image == nullptr) return VK_NULL_HANDLE;
  return createImageViewForMipRange(device, image->image, format, aspect, 0, levelCount);
}

}  // namespace qorv_native
