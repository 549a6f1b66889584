/*
 * Creates and destroys a swapchain together with what shares its lifetime: the image array, one
 * colour view per image and a depth image. Small helpers derive the usage flags, image count and
 * extent from the surface capabilities, and createSwapChain puts them into the create info.
 * createVulkanSwapchainContextReplacing then builds the chain, the views and the depth image in
 * that order inside a SwapchainContext. A failure part way is undone by
 * destroyVulkanSwapchainContext, which accepts a context that is only partly filled.
 */
#include "qorv_native/swapchain.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "qorv_native/environment_flag.h"
#include "qorv_native/one_time_commands.h"
#include "qorv_native/vulkan_device_context.h"
#include "qorv_native/vulkan_memory.h"
#include "qorv_native/window_events.h"

namespace qorv_native {

// Keeps what was wanted apart from what was granted, so the caller can report the difference. If
// screenshots want transfer source but the surface lacks it, transferSourceWanted is 1,
// transferSourceEnabled is 0 and usage stays colour attachment only.
void selectSwapchainImageUsagePolicy(SwapchainImageUsagePolicy* policy, VkImageUsageFlags supportedUsage,
                                     const char* frameExportSwitch, bool screenshotsWantTransferSource) {
  if (policy == nullptr) return;
  *policy = SwapchainImageUsagePolicy{};
  policy->usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  policy->frameExportRequested = environmentValueEnabled(frameExportSwitch) ? 1 : 0;
  policy->screenshotsWantTransferSource = screenshotsWantTransferSource ? 1 : 0;
  policy->transferSourceWanted = policy->frameExportRequested | policy->screenshotsWantTransferSource;
  if (policy->transferSourceWanted != 0 && (supportedUsage & VK_IMAGE_USAGE_TRANSFER_SRC_BIT) != 0) {
    policy->usage |= VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    policy->transferSourceEnabled = 1;
  }
}

// Asks for one image above the minimum, to avoid waiting on the driver for the next one. A maximum
// of 0 means no limit: minimum 2 with maximum 0 gives 3, but minimum 2 with maximum 2 gives 2.
std::uint32_t swapchainImageCount(const VkSurfaceCapabilitiesKHR& capabilities) {
  std::uint32_t count = capabilities.minImageCount + 1;
  if (capabilities.maxImageCount != 0 && capabilities.maxImageCount < count) count = capabilities.maxImageCount;
  return count;
}

VkExtent2D swapchainExtent(const VkSurfaceCapabilitiesKHR& capabilities, std::uint32_t framebufferWidth,
                           std::uint32_t framebufferHeight) {
  VkExtent2D extent = capabilities.currentExtent;
  // This special width means the surface takes its size from the swapchain, so the framebuffer
  // size is used instead.
  if (extent.width == 0xFFFFFFFFu) extent = {framebufferWidth, framebufferHeight};
  // The clamp also covers the framebuffer size. With a maximum of 4096x4096, a framebuffer of
  // 5000x800 becomes 4096x800.
  extent.width = std::clamp(extent.width, capabilities.minImageExtent.width, capabilities.maxImageExtent.width);
  extent.height = std::clamp(extent.height, capabilities.minImageExtent.height, capabilities.maxImageExtent.height);
  return extent;
}

// Returns 0 on success and -1 on failure. out is reset first, so its swapchain is null after a
// failure, and on success the caller owns the new handle.
int createSwapChain(const VulkanDeviceContext* context, VkSwapchainKHR oldSwapchain, SwapchainCreation* out) {
  if (context == nullptr || out == nullptr) return -1;
  *out = SwapchainCreation{};
  VkSurfaceCapabilitiesKHR capabilities{};
  const VkResult queried =
      vkGetPhysicalDeviceSurfaceCapabilitiesKHR(context->physicalDevice, context->surface, &capabilities);
  if (queried != VK_SUCCESS) {
    std::fprintf(stderr, "Failed to query swap chain capabilities: %d\n", static_cast<int>(queried));
    return -1;
  }
  int framebufferWidth = 0;
  int framebufferHeight = 0;
  windowFramebufferSize(context->window, &framebufferWidth, &framebufferHeight);
  // Negative sizes are raised to 0 before the cast, since -1 would otherwise turn into 4294967295.
  const VkExtent2D extent = swapchainExtent(capabilities, static_cast<std::uint32_t>(std::max(framebufferWidth, 0)),
                                            static_cast<std::uint32_t>(std::max(framebufferHeight, 0)));
  // Screenshots and the gameplay recording read the presented image back
  // whatever the export switch says.
  SwapchainImageUsagePolicy usage;
  // The last argument is true, so transfer source is wanted whatever the environment variable
  // holds; the variable only changes frameExportRequested.
  selectSwapchainImageUsagePolicy(&usage, capabilities.supportedUsageFlags, std::getenv("TESSIVAR_FRAME_EXPORT"), true);
  // Missing support is reported but does not stop the creation. The caller learns of it from
  // out->transferSourceEnabled.
  if (usage.transferSourceWanted != 0 && usage.transferSourceEnabled == 0) {
    std::fprintf(stderr, "Swap chain does not support transfer-source usage; renderer-owned capture is disabled\n");
  }

  const std::uint32_t families[2] = {context->graphicsQueueFamilyIndex, context->presentQueueFamilyIndex};
  VkSwapchainCreateInfoKHR info{VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
  info.surface = context->surface;
  info.minImageCount = swapchainImageCount(capabilities);
  info.imageFormat = context->surfaceFormat.format;
  info.imageColorSpace = context->surfaceFormat.colorSpace;
  info.imageExtent = extent;
  info.imageArrayLayers = 1;
  info.imageUsage = usage.usage;
  // Concurrent sharing lets both queue families use the images without ownership transfers, but
  // Vulkan requires the listed families to differ. With a single family, exclusive mode needs no
  // list.
  if (families[0] != families[1]) {
    info.imageSharingMode = VK_SHARING_MODE_CONCURRENT;
    info.queueFamilyIndexCount = 2;
    info.pQueueFamilyIndices = families;
  } else {
    info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
  }
  info.preTransform = capabilities.currentTransform;
  info.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
  info.presentMode = context->presentMode;
  info.clipped = VK_TRUE;
  // May be null for a first swapchain. An old one is retired by this call but not destroyed; that
  // remains the caller's task.
  info.oldSwapchain = oldSwapchain;
  const VkResult created = vkCreateSwapchainKHR(context->device, &info, nullptr, &out->swapchain);
  if (created != VK_SUCCESS) {
    std::fprintf(stderr, "Failed to create swap chain%d\n", static_cast<int>(created));
    out->swapchain = VK_NULL_HANDLE;
    return -1;
  }
  out->extent = extent;
  out->transferSourceEnabled = usage.transferSourceEnabled;
  return 0;
}

// Returns the views for the caller to store, but writes the image array and its count into the
// context itself. On failure the context is left unchanged and everything made here is released.
VkImageView* createSwapChainImageViews(VkDevice device, SwapchainContext* swapchain) {
  if (swapchain == nullptr) return nullptr;
  std::uint32_t count = 0;
  const VkResult counted = vkGetSwapchainImagesKHR(device, swapchain->swapchain, &count, nullptr);
  if (counted != VK_SUCCESS) {
    std::fprintf(stderr, "Failed to count swap chain images: %d\n", static_cast<int>(counted));
    return nullptr;
  }
  auto* images = static_cast<VkImage*>(std::calloc(count, sizeof(VkImage)));
  if (images == nullptr) {
    std::fprintf(stderr, "Failed to allocate memory for swap chain images\n");
    return nullptr;
  }
  // VK_INCOMPLETE counts as failure here, because every image of the swapchain needs a view.
  if (vkGetSwapchainImagesKHR(device, swapchain->swapchain, &count, images) != VK_SUCCESS) {
    std::fprintf(stderr, "Failed to get swap chain images\n");
    std::free(images);
    return nullptr;
  }
  auto* views = static_cast<VkImageView*>(std::calloc(count, sizeof(VkImageView)));
  if (views == nullptr) {
    std::fprintf(stderr, "Failed to allocate memory for image views\n");
    std::free(images);
    return nullptr;
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    VkImageViewCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    info.image = images[i];
    info.viewType = VK_IMAGE_VIEW_TYPE_2D;
    info.format = swapchain->colorFormat;
    info.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    if (vkCreateImageView(device, &info, nullptr, &views[i]) != VK_SUCCESS) {
      std::fprintf(stderr, "Failed to create image view for image %d\n", static_cast<int>(i));
      // Only the views before i exist at this point, so the loop stops short of the failed one.
      for (std::uint32_t made = 0; made < i; ++made) vkDestroyImageView(device, views[made], nullptr);
      std::free(views);
      std::free(images);
      return nullptr;
    }
  }
  // The old array is replaced only once all views exist. Freeing it drops just the handles, as the
  // images belong to the swapchain.
  std::free(swapchain->images);
  swapchain->images = images;
  swapchain->imageCount = count;
  return views;
}

// Gives a depth image with its memory and view, already moved to the attachment layout, or null
// with nothing left behind. An extent with a zero side is refused, since Vulkan cannot create such
// an image.
ImageRecord* createDepthStencil(const VulkanDeviceContext* context, VkCommandPool pool, VkExtent2D extent) {
  if (context == nullptr || context->depthFormat == VK_FORMAT_UNDEFINED || extent.width == 0 || extent.height == 0) {
    return nullptr;
  }
  VkFormatProperties properties{};
  vkGetPhysicalDeviceFormatProperties(context->physicalDevice, context->depthFormat, &properties);
  VkImageUsageFlags usage = VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
  // Sampling is added only where the format supports it, because asking for an unsupported usage
  // would make the image creation invalid.
  if ((properties.optimalTilingFeatures & VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT) != 0) {
    usage |= VK_IMAGE_USAGE_SAMPLED_BIT;
  }
  ImageRecord* depth = new (std::nothrow) ImageRecord{};
  if (depth == nullptr) return nullptr;
  const VkImageAspectFlags aspect = VK_IMAGE_ASPECT_DEPTH_BIT;  // the view shows depth only
  // The steps run left to right and stop at the first failure: the view needs the image, and it is
  // assigned inside the condition. The cleanup therefore tests each handle to see how far it got.
  if (!createNamedImage(context->device, context->physicalDevice, extent.width, extent.height, context->depthFormat,
                        VK_IMAGE_TILING_OPTIMAL, usage, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, &depth->image,
                        &depth->memory, "swapchain-depth-stencil", memory_lifetime::kSwapchain) ||
      (depth->view = createImageView(context->device, depth, context->depthFormat, aspect)) == VK_NULL_HANDLE ||
      !transitionDepthStencilImageLayout(context->device, pool, context->graphicsQueue, depth->image,
                                         context->depthFormat, VK_IMAGE_LAYOUT_UNDEFINED,
                                         VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL)) {
    // The view goes before its image, and the image before the memory bound to it.
    if (depth->view != VK_NULL_HANDLE) vkDestroyImageView(context->device, depth->view, nullptr);
    if (depth->image != VK_NULL_HANDLE) vkDestroyImage(context->device, depth->image, nullptr);
    releaseVulkanMemory(context->device, &depth->memory);
    delete depth;
    return nullptr;
  }
  return depth;
}

// Builds a complete context or returns null. oldSwapchain is only passed on to the creation; it is
// not destroyed here, even on success.
SwapchainContext* createVulkanSwapchainContextReplacing(const VulkanDeviceContext* context, VkCommandPool pool,
                                                        VkSwapchainKHR oldSwapchain) {
  if (context == nullptr) return nullptr;
  SwapchainCreation creation;
  if (createSwapChain(context, oldSwapchain, &creation) != 0) {
    std::fprintf(stderr, "Unable to create swapchain\n");
    return nullptr;
  }
  SwapchainContext* swapchain = new (std::nothrow) SwapchainContext{};
  if (swapchain == nullptr) {
    // No context exists yet to own the swapchain, so it is destroyed directly.
    vkDestroySwapchainKHR(context->device, creation.swapchain, nullptr);
    return nullptr;
  }
  swapchain->width = creation.extent.width;
  swapchain->height = creation.extent.height;
  swapchain->swapchain = creation.swapchain;
  swapchain->colorFormat = context->surfaceFormat.format;
  swapchain->transferSourceEnabled = creation.transferSourceEnabled;
  // The context must already hold the swapchain handle and colour format, because the view
  // creation reads both from it.
  swapchain->imageViews = createSwapChainImageViews(context->device, swapchain);
  if (swapchain->imageViews == nullptr) {
    std::fprintf(stderr, "Unable to create swapchain image views\n");
    destroyVulkanSwapchainContext(context, swapchain);
    return nullptr;
  }
  swapchain->depthStencil = createDepthStencil(context, pool, creation.extent);
  if (swapchain->depthStencil == nullptr) {
    std::fprintf(stderr, "Unable to create swapchain depth resources\n");
    destroyVulkanSwapchainContext(context, swapchain);
    return nullptr;
  }
  return swapchain;
}

// Accepts null and partly built contexts. The GPU must have finished with the images and views
// before the call, as nothing here waits.
void destroyVulkanSwapchainContext(const VulkanDeviceContext* context, SwapchainContext* swapchain) {
  if (swapchain == nullptr) return;
  // Without a device the Vulkan objects cannot be destroyed, so only the host memory below is
  // freed.
  const VkDevice device = context != nullptr ? context->device : VK_NULL_HANDLE;
  if (device != VK_NULL_HANDLE) {
    if (swapchain->depthStencil != nullptr) {
      if (swapchain->depthStencil->view != VK_NULL_HANDLE) {
        vkDestroyImageView(device, swapchain->depthStencil->view, nullptr);
      }
      if (swapchain->depthStencil->image != VK_NULL_HANDLE) {
        vkDestroyImage(device, swapchain->depthStencil->image, nullptr);
      }
      releaseVulkanMemory(device, &swapchain->depthStencil->memory);
    }
    if (swapchain->imageViews != nullptr) {
      for (std::uint32_t i = 0; i < swapchain->imageCount; ++i) {
        if (swapchain->imageViews[i] != VK_NULL_HANDLE) vkDestroyImageView(device, swapchain->imageViews[i], nullptr);
      }
    }
    // Comes after the views, which refer to its images. Destroying the swapchain also destroys
    // those images, so they get no vkDestroyImage of their own.
    if (swapchain->swapchain != VK_NULL_HANDLE) vkDestroySwapchainKHR(device, swapchain->swapchain, nullptr);
  }
  delete swapchain->depthStencil;
  std::free(swapchain->imageViews);
  std::free(swapchain->images);
  delete swapchain;
}

}  // namespace qorv_native
