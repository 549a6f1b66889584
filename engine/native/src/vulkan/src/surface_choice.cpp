/*
 * Picks the surface colour format, the present mode and the depth format from what the device
 * reports. The choose functions decide from a plain list, while the getBest functions query
 * Vulkan, first for the count and then for the entries, and hand the list over. A failed format
 * query returns false, but a failed present mode query falls back to FIFO, so the caller always
 * has a mode to use. Present mode decisions are also printed to stdout.
 */
#include "qorv_native/surface_choice.h"

#include <cstdio>
#include <new>
#include <vector>

#include "qorv_native/environment_flag.h"
#include "qorv_native/platform_activity.h"
#include "qorv_native/vulkan_device_context.h"

namespace qorv_native {
namespace {

const char* present_mode_name(VkPresentModeKHR mode) {
  switch (mode) {
    case VK_PRESENT_MODE_IMMEDIATE_KHR:
      return "immediate";
    case VK_PRESENT_MODE_MAILBOX_KHR:
      return "mailbox";
    case VK_PRESENT_MODE_FIFO_KHR:
      return "fifo";
    case VK_PRESENT_MODE_FIFO_RELAXED_KHR:
      return "fifo-relaxed";
    default:
      return "other";
  }
}

// FIFO is the reported fallback because Vulkan requires every presentable surface to support it.
void print_query_failed(int result, std::uint32_t count) {
  std::printf("[present-mode] query=failed result=%d count=%u selected=fifo value=%d\n", result, count,
              static_cast<int>(VK_PRESENT_MODE_FIFO_KHR));
  std::fflush(stdout);
}

}  // namespace

// Falls back to the first reported format when the preferred pair is missing, and gives no value
// only for an empty list.
std::optional<VkSurfaceFormatKHR> chooseSurfaceFormat(std::span<const VkSurfaceFormatKHR> formats) {
  if (formats.empty()) return std::nullopt;
  for (const VkSurfaceFormatKHR& format : formats) {
    // A UNORM format stores shader output as written, without the hardware's sRGB encoding, so
    // another format here would change how the picture looks.
    if (format.format == VK_FORMAT_B8G8R8A8_UNORM && format.colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR) {
      return format;
    }
  }
  return formats.front();
}

bool getBestSurfaceFormat(const VulkanDeviceContext* context, VkSurfaceFormatKHR* format) {
  if (context == nullptr || format == nullptr) return false;
  std::uint32_t count = 0;
  if (vkGetPhysicalDeviceSurfaceFormatsKHR(context->physicalDevice, context->surface, &count, nullptr) != VK_SUCCESS ||
      count == 0) {
    return false;
  }
  std::vector<VkSurfaceFormatKHR> formats(count);
  // Only negative results are errors. VK_INCOMPLETE is positive and passes: the list grew between
  // the two calls, but the entries that were written are usable.
  if (vkGetPhysicalDeviceSurfaceFormatsKHR(context->physicalDevice, context->surface, &count, formats.data()) < 0) {
    return false;
  }
  // The second call may lower count, so the span uses it and not the vector's size.
  const std::optional<VkSurfaceFormatKHR> chosen = chooseSurfaceFormat(std::span(formats.data(), count));
  if (!chosen) return false;
  *format = *chosen;
  return true;
}

// Notes which modes exist and then applies the preference order. With fifo, mailbox and immediate
// on offer, a hidden window gets immediate and a visible one gets mailbox.
PresentModeChoice choosePresentMode(std::span<const VkPresentModeKHR> modes, bool hidden) {
  PresentModeChoice choice;
  for (const VkPresentModeKHR mode : modes) {
    choice.fifo = choice.fifo || mode == VK_PRESENT_MODE_FIFO_KHR;
    choice.mailbox = choice.mailbox || mode == VK_PRESENT_MODE_MAILBOX_KHR;
    choice.immediate = choice.immediate || mode == VK_PRESENT_MODE_IMMEDIATE_KHR;
  }
  if (hidden && choice.immediate) {
    choice.mode = VK_PRESENT_MODE_IMMEDIATE_KHR;
  } else if (choice.mailbox) {
    choice.mode = VK_PRESENT_MODE_MAILBOX_KHR;
  } else if (choice.fifo || modes.empty()) {
    choice.mode = VK_PRESENT_MODE_FIFO_KHR;
  } else {
    choice.mode = modes.front();
  }
  choice.name = present_mode_name(choice.mode);
  return choice;
}

// Needs a choice whose name is set, as choosePresentMode leaves it. Longer text would be cut at
// 255 characters.
std::string presentModeLine(std::uint32_t count, const PresentModeChoice& choice, bool hidden) {
  char line[256];
  std::snprintf(line, sizeof line,
                "[present-mode] policy=%s count=%u fifo=%d mailbox=%d immediate=%d selected=%s value=%d\n",
                hidden ? "hidden-candidate" : "visible-game", count, choice.fifo ? 1 : 0, choice.mailbox ? 1 : 0,
                choice.immediate ? 1 : 0, choice.name, static_cast<int>(choice.mode));
  return line;
}

bool presentModeHiddenCandidate() {
  return platformActivityCandidateRequested() && environmentFlagEnabled("TESSIVAR_HIDE_WINDOW");
}

VkPresentModeKHR getBestPresentMode(const VulkanDeviceContext* context) {
  if (context == nullptr) return VK_PRESENT_MODE_FIFO_KHR;
  const bool hidden = presentModeHiddenCandidate();
  std::uint32_t count = 0;
  VkResult result =
      vkGetPhysicalDeviceSurfacePresentModesKHR(context->physicalDevice, context->surface, &count, nullptr);
  if (result != VK_SUCCESS || count == 0) {
    print_query_failed(result, count);
    return VK_PRESENT_MODE_FIFO_KHR;
  }
  // The nothrow form lets an allocation failure end in the FIFO fallback instead of an exception.
  auto* modes = new (std::nothrow) VkPresentModeKHR[count];
  if (modes == nullptr) {
    std::printf("[present-mode] allocation=failed count=%u selected=fifo value=%d\n", count,
                static_cast<int>(VK_PRESENT_MODE_FIFO_KHR));
    std::fflush(stdout);
    return VK_PRESENT_MODE_FIFO_KHR;
  }
  result = vkGetPhysicalDeviceSurfacePresentModesKHR(context->physicalDevice, context->surface, &count, modes);
  // As with the formats, VK_INCOMPLETE is accepted and count then holds the number of modes
  // written.
  if (result < 0) {
    delete[] modes;
    print_query_failed(result, count);
    return VK_PRESENT_MODE_FIFO_KHR;
  }
  const PresentModeChoice choice = choosePresentMode(std::span(modes, count), hidden);
  delete[] modes;
  std::fputs(presentModeLine(count, choice, hidden).c_str(), stdout);
  std::fflush(stdout);
  return choice.mode;
}

// Returns the first format in the list that can be a depth attachment, so the order is the
// preference: 32-bit depth without stencil comes first. A device that supports only
// D24_UNORM_S8_UINT gets the third. Optimal tiling is the one tested because createDepthStencil
// makes its image with it.
VkFormat findDepthFormat(VkPhysicalDevice physicalDevice) {
  for (const VkFormat format : {VK_FORMAT_D32_SFLOAT, VK_FORMAT_D32_SFLOAT_S8_UINT, VK_FORMAT_D24_UNORM_S8_UINT}) {
    VkFormatProperties properties{};
    vkGetPhysicalDeviceFormatProperties(physicalDevice, format, &properties);
    if ((properties.optimalTilingFeatures & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT) != 0) return format;
  }
  std::fprintf(stderr, "Failed to find a supported depth format\n");
  return VK_FORMAT_UNDEFINED;
}

}  // namespace qorv_native
