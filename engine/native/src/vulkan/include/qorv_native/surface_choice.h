#pragma once
// The surface format, present mode and depth format of the renderer. The
// choices are pure functions of what the device offers. Main thread only.
#include <vulkan/vulkan.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace qorv_native {

struct VulkanDeviceContext;

// B8G8R8A8_UNORM with the sRGB non-linear colour space when listed, else the
// first entry; nothing for an empty list.
std::optional<VkSurfaceFormatKHR> chooseSurfaceFormat(std::span<const VkSurfaceFormatKHR> formats);

// Queries the surface formats and chooses one; false when the list is empty
// or the query fails.
bool getBestSurfaceFormat(const VulkanDeviceContext* context, VkSurfaceFormatKHR* format);

// The present-mode decision over the offered modes.
struct PresentModeChoice {
  VkPresentModeKHR mode = VK_PRESENT_MODE_FIFO_KHR;
  const char* name = "fifo";  // "immediate", "mailbox", "fifo", "fifo-relaxed" or "other"
  bool fifo = false;          // offered
  bool mailbox = false;
  bool immediate = false;
};

// Immediate when `hidden` and offered; else mailbox when offered; else FIFO
// when offered; else the first listed mode.
PresentModeChoice choosePresentMode(std::span<const VkPresentModeKHR> modes, bool hidden);

// The "[present-mode] policy=..." line (with its line feed).
std::string presentModeLine(std::uint32_t count, const PresentModeChoice& choice, bool hidden);

// True in a harness run that hides its window (TESSIVAR_CANDIDATE and
// TESSIVAR_HIDE_WINDOW on).
bool presentModeHiddenCandidate();

// Queries the modes and chooses one, printing the "[present-mode]" line; FIFO
// when the query fails.
VkPresentModeKHR getBestPresentMode(const VulkanDeviceContext* context);

// The first of D32_SFLOAT, D32_SFLOAT_S8_UINT, D24_UNORM_S8_UINT usable as an
// optimal-tiling depth-stencil attachment; VK_FORMAT_UNDEFINED (after one
// line) when none is.
VkFormat findDepthFormat(VkPhysicalDevice physicalDevice);

}  // namespace qorv_native
