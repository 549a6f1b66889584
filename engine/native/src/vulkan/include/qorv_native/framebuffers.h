#pragma once
// Framebuffers of one layer over a whole extent, one per swapchain image.
// Each creator returns a malloc'd array of `count` framebuffers, or null
// after destroying the ones it made; all refuse a zero count, a zero side or
// a missing handle. Main thread only.
#include <vulkan/vulkan.h>

#include <cstdint>

namespace qorv_native {

// Framebuffer i has the single attachment views[i].
VkFramebuffer* createColorOnlyFramebuffers(VkDevice device, const VkImageView* views, std::uint32_t count,
                                           VkExtent2D extent, VkRenderPass renderPass);

// Framebuffer i has views[i] and the shared depth view.
VkFramebuffer* createColorDepthImageViewFramebuffers(VkDevice device, const VkImageView* views, VkImageView depthView,
                                                     std::uint32_t count, VkExtent2D extent, VkRenderPass renderPass);

// Every framebuffer has the same colour and depth views (one offscreen target
// drawn for every swapchain image).
VkFramebuffer* createSharedColorDepthFramebuffers(VkDevice device, VkImageView colorView, VkImageView depthView,
                                                  std::uint32_t count, VkExtent2D extent, VkRenderPass renderPass);

// Destroys each framebuffer and frees the array; null is ignored.
void destroySwapChainFramebuffers(VkDevice device, VkFramebuffer* framebuffers, std::uint32_t count);

}  // namespace qorv_native
