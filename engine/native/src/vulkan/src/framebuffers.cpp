/*
 * Builds arrays with one framebuffer per index for three attachment layouts: colour alone,
 * per-index colour with a shared depth view, and one colour and depth pair shared by all. The
 * public creators differ only in a small callback that fills in the views, while a common template
 * does the validation, creation and rollback. The caller owns the returned array and hands it back
 * to the destroy function with the same count.
 */
#include "qorv_native/framebuffers.h"

#include <cstdlib>

namespace qorv_native {
namespace {

// Framebuffer i gets the attachments `attachments_of(i)` writes into its
// two-entry array (returning how many).
template <typename Attachments>
VkFramebuffer* create_framebuffers(VkDevice device, std::uint32_t count, VkExtent2D extent, VkRenderPass renderPass,
                                   Attachments attachments_of) {
  // Vulkan does not allow zero-sized framebuffers, so an empty extent, such as that of a minimised
  // window, yields null before anything is allocated.
  if (device == VK_NULL_HANDLE || renderPass == VK_NULL_HANDLE || count == 0 || extent.width == 0 ||
      extent.height == 0) {
    return nullptr;
  }
  // Zeroed memory makes each unfilled slot a null handle. The array comes from calloc, so it must
  // be released with free, as the destroy function does.
  auto* framebuffers = static_cast<VkFramebuffer*>(std::calloc(count, sizeof(VkFramebuffer)));
  if (framebuffers == nullptr) return nullptr;
  for (std::uint32_t i = 0; i < count; ++i) {
    VkImageView views[2] = {};
    const std::uint32_t viewCount = attachments_of(i, views);
    bool present = viewCount != 0;
    // One missing view rejects the framebuffer, because Vulkan requires a valid handle for each
    // attachment counted in `attachmentCount`.
    for (std::uint32_t v = 0; v < viewCount; ++v) present = present && views[v] != VK_NULL_HANDLE;
    VkFramebufferCreateInfo info{VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
    info.renderPass = renderPass;
    info.attachmentCount = viewCount;
    info.pAttachments = views;
    info.width = extent.width;
    info.height = extent.height;
    info.layers = 1;
    if (!present || vkCreateFramebuffer(device, &info, nullptr, &framebuffers[i]) != VK_SUCCESS) {
      // Passing `i` as the count destroys just the framebuffers made so far. If index 2 fails, 0
      // and 1 are destroyed and the array is freed, so callers get all or nothing.
      destroySwapChainFramebuffers(device, framebuffers, i);
      return nullptr;
    }
  }
  return framebuffers;
}

}  // namespace

VkFramebuffer* createColorOnlyFramebuffers(VkDevice device, const VkImageView* views, std::uint32_t count,
                                           VkExtent2D extent, VkRenderPass renderPass) {
  if (views == nullptr) return nullptr;
  return create_framebuffers(device, count, extent, renderPass, [views](std::uint32_t i, VkImageView* out) {
    out[0] = views[i];
    return 1u;
  });
}

VkFramebuffer* createColorDepthImageViewFramebuffers(VkDevice device, const VkImageView* views, VkImageView depthView,
                                                     std::uint32_t count, VkExtent2D extent, VkRenderPass renderPass) {
  if (views == nullptr) return nullptr;
  return create_framebuffers(device, count, extent, renderPass, [views, depthView](std::uint32_t i, VkImageView* out) {
    out[0] = views[i];
    out[1] = depthView;
    return 2u;
  });
}

VkFramebuffer* createSharedColorDepthFramebuffers(VkDevice device, VkImageView colorView, VkImageView depthView,
                                                  std::uint32_t count, VkExtent2D extent, VkRenderPass renderPass) {
  // The index is ignored, so all framebuffers refer to the same two images and differ only as
  // handles.
  return create_framebuffers(device, count, extent, renderPass,
                             [colorView, depthView](std::uint32_t, VkImageView* out) {
                               out[0] = colorView;
                               out[1] = depthView;
                               return 2u;
                             });
}

// Accepts a null array. With a null device the handles are skipped, but the array itself is still
// freed.
void destroySwapChainFramebuffers(VkDevice device, VkFramebuffer* framebuffers, std::uint32_t count) {
  if (framebuffers == nullptr) return;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (device != VK_NULL_HANDLE && framebuffers[i] != VK_NULL_HANDLE) {
      vkDestroyFramebuffer(device, framebuffers[i], nullptr);
    }
  }
  std::free(framebuffers);
}

}  // namespace qorv_native
