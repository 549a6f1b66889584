#pragma once
// Choosing the physical device: each device's facts, its score and whether it
// can render to the window surface. The scoring is pure, so devices can be
// compared from facts alone. Main thread only.
#include <vulkan/vulkan.h>

#include <cstdint>
#include <span>
#include <string>

namespace qorv_native {

// One queue family as the choice sees it.
struct QueueFamilyFacts {
  VkQueueFlags flags = 0;
  bool presentSupported = false;
  bool supportQueryFailed = false;  // the surface-support query failed: the family is skipped
};

// The graphics and present families of a device; -1 when not found.
struct QueueFamilyChoice {
  std::int64_t graphics = -1;
  std::int64_t present = -1;
};

// Graphics = the first family with both graphics and present support if any,
// else the first graphics family; present = the first with both if any,
// else the first family with present support.
QueueFamilyChoice chooseQueueFamilies(std::span<const QueueFamilyFacts> families);

// What the choice knows of one device.
struct PhysicalDeviceFacts {
  VkPhysicalDevice device = VK_NULL_HANDLE;
  VkPhysicalDeviceProperties properties{};
  VkPhysicalDeviceFeatures features{};
  bool hasSwapchain = false;          // offers VK_KHR_swapchain
  bool hasPortabilitySubset = false;  // offers VK_KHR_portability_subset
  QueueFamilyChoice families;
  std::uint32_t surfaceFormatCount = 0;
  std::uint32_t presentModeCount = 0;
};

struct PhysicalDeviceScore {
  bool compatible = false;
  std::int32_t score = -1;  // -1 for an incompatible device
};

// Compatible: the swapchain extension, both families, a surface format and a
// present mode. Score: maxImageDimension2D >> 8, plus 2000 discrete, 1000
// integrated, 500 virtual, 100 CPU; plus 100 with sampler anisotropy; plus 50
// when graphics and present are one family.
PhysicalDeviceScore scorePhysicalDevice(const PhysicalDeviceFacts& facts);

// The "[renderer-device] candidate=..." line (with its line feed).
std::string physicalDeviceLine(std::uint32_t candidate, const PhysicalDeviceFacts& facts,
                               const PhysicalDeviceScore& score);

// The index of the compatible device with the strictly highest score (ties
// keep the earlier device), or -1 when none is compatible.
std::int64_t choosePhysicalDevice(std::span<const PhysicalDeviceFacts> devices);

// The chosen device. Zeroed before the choice; a null device means none.
struct PhysicalDeviceSelection {
  VkPhysicalDevice device = VK_NULL_HANDLE;
  VkPhysicalDeviceProperties properties{};
  VkPhysicalDeviceFeatures features{};
  std::uint32_t graphicsFamily = 0;
  std::uint32_t presentFamily = 0;
  std::uint32_t portabilitySubset = 0;  // the device offers VK_KHR_portability_subset
  std::int32_t score = 0;
};

// Gathers every device's facts, prints one "[renderer-device]" line per
// device in enumeration order and keeps the best; false (with one line on
// standard error) when there is none.
bool pickPhysicalDevice(VkInstance instance, VkSurfaceKHR surface, PhysicalDeviceSelection* selection);

}  // namespace qorv_native
