#pragma once
// The swapchain with its image views and depth-stencil image: its extent,
// image count and usages, and its creation as the replacement of an older
// one. Main thread only.
#include <vulkan/vulkan.h>

#include <cstdint>

#include "qorv_native/image_helpers.h"

namespace qorv_native {

struct VulkanDeviceContext;

struct SwapchainContext {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  VkSwapchainKHR swapchain = VK_NULL_HANDLE;
  VkImage* images = nullptr;          // malloc'd, imageCount entries
  VkImageView* imageViews = nullptr;  // malloc'd, imageCount entries
  std::uint32_t imageCount = 0;
  VkFormat colorFormat = VK_FORMAT_UNDEFINED;  // the surface format
  std::uint32_t transferSourceEnabled = 0;     // images can be copied from
  ImageRecord* depthStencil = nullptr;         // "swapchain-depth-stencil" (swapchain)
  // Set once a replacement was created from this swapchain: the swapchain is
  // retired, so nothing may acquire from or present to it any more, and it no
  // longer describes a generation.
  std::uint8_t retired = 0;
};

// Image usages of the swapchain.
struct SwapchainImageUsagePolicy {
  VkImageUsageFlags usage = 0;
  std::uint32_t frameExportRequested = 0;
  std::uint32_t screenshotsWantTransferSource = 0;
  std::uint32_t transferSourceWanted = 0;
  std::uint32_t transferSourceEnabled = 0;
};

// Colour attachment, plus transfer source when screenshots or the frame
// export (`frameExportSwitch`, the text of TESSIVAR_FRAME_EXPORT, on by the
// environment switch rule) want it and the surface supports it.
void selectSwapchainImageUsagePolicy(SwapchainImageUsagePolicy* policy, VkImageUsageFlags supportedUsage,
                                     const char* frameExportSwitch, bool screenshotsWantTransferSource);

// minImageCount + 1, lowered to maxImageCount when that is non-zero.
std::uint32_t swapchainImageCount(const VkSurfaceCapabilitiesKHR& capabilities);

// The surface's current extent, or the framebuffer size when the surface
// leaves it to the window (width 0xFFFFFFFF); clamped into the surface's
// limits.
VkExtent2D swapchainExtent(const VkSurfaceCapabilitiesKHR& capabilities, std::uint32_t framebufferWidth,
                           std::uint32_t framebufferHeight);

// What createSwapChain made.
struct SwapchainCreation {
  VkSwapchainKHR swapchain = VK_NULL_HANDLE;
  VkExtent2D extent{};
  std::uint32_t transferSourceEnabled = 0;
};

// Creates a swapchain for the device context's surface, format and present
// mode, replacing `oldSwapchain` when given. 0, or -1 after one line.
int createSwapChain(const VulkanDeviceContext* context, VkSwapchainKHR oldSwapchain, SwapchainCreation* out);

// Fills the context's image array and returns a malloc'd array of one 2D
// view per image, or null after one line.
VkImageView* createSwapChainImageViews(VkDevice device, SwapchainContext* swapchain);

// A depth-stencil image of the device's depth format over `extent`, in
// depth-stencil attachment layout, with its view; null after releasing what
// was made.
ImageRecord* createDepthStencil(const VulkanDeviceContext* context, VkCommandPool pool, VkExtent2D extent);

// A new swapchain context replacing `oldSwapchain` (or none); null after one
// line.
SwapchainContext* createVulkanSwapchainContextReplacing(const VulkanDeviceContext* context, VkCommandPool pool,
                                                        VkSwapchainKHR oldSwapchain);

// Destroys the depth-stencil image, the views and the swapchain and frees the
// record; null is ignored.
void destroyVulkanSwapchainContext(const VulkanDeviceContext* context, SwapchainContext* swapchain);

}  // namespace qorv_native
