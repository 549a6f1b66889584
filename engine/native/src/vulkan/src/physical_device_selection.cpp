// Choosing the physical device from each device's facts.
#include "qorv_native/physical_device_selection.h"

#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

namespace qorv_native {
namespace {

// The steps between types are large so that the type normally decides the ranking: a 16384 image
// limit adds only 64 points, and the other bonuses in scorePhysicalDevice add at most 150.
std::int32_t type_bonus(VkPhysicalDeviceType type) {
  switch (type) {
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU:
      return 2000;
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU:
      return 1000;
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU:
      return 500;
    case VK_PHYSICAL_DEVICE_TYPE_CPU:
      return 100;
    default:
      return 0;
  }
}

// The facts of one device, asking the device and the surface.
PhysicalDeviceFacts gather_facts(VkPhysicalDevice device, VkSurfaceKHR surface) {
  PhysicalDeviceFacts facts;
  facts.device = device;
  vkGetPhysicalDeviceProperties(device, &facts.properties);
  vkGetPhysicalDeviceFeatures(device, &facts.features);

  std::uint32_t extensionCount = 0;
  // The first call asks for the count and the second fills the list. If either fails, the
  // extension flags keep their defaults and the device is still described.
  if (vkEnumerateDeviceExtensionProperties(device, nullptr, &extensionCount, nullptr) == VK_SUCCESS) {
    std::vector<VkExtensionProperties> extensions(extensionCount);
    if (vkEnumerateDeviceExtensionProperties(device, nullptr, &extensionCount, extensions.data()) == VK_SUCCESS) {
      for (std::uint32_t i = 0; i < extensionCount; ++i) {
        const char* name = extensions[i].extensionName;
        if (std::strcmp(name, VK_KHR_SWAPCHAIN_EXTENSION_NAME) == 0) facts.hasSwapchain = true;
        if (std::strcmp(name, "VK_KHR_portability_subset") == 0) facts.hasPortabilitySubset = true;
      }
    }
  }

  std::uint32_t familyCount = 0;
  vkGetPhysicalDeviceQueueFamilyProperties(device, &familyCount, nullptr);
  std::vector<VkQueueFamilyProperties> properties(familyCount);
  vkGetPhysicalDeviceQueueFamilyProperties(device, &familyCount, properties.data());
  std::vector<QueueFamilyFacts> families(familyCount);
  for (std::uint32_t i = 0; i < familyCount; ++i) {
    VkBool32 supported = VK_FALSE;
    families[i].flags = properties[i].queueFlags;
    // A failed query is kept as a fact and does not end the gathering; chooseQueueFamilies then
    // passes over that family.
    families[i].supportQueryFailed = vkGetPhysicalDeviceSurfaceSupportKHR(device, i, surface, &supported) != VK_SUCCESS;
    families[i].presentSupported = supported == VK_TRUE;
  }
  facts.families = chooseQueueFamilies(families);

  std::uint32_t count = 0;
  // Only the number of formats is wanted, so no array is passed. A failed query leaves the default
  // count in place.
  if (vkGetPhysicalDeviceSurfaceFormatsKHR(device, surface, &count, nullptr) == VK_SUCCESS) {
    facts.surfaceFormatCount = count;
  }
  count = 0;
  if (vkGetPhysicalDeviceSurfacePresentModesKHR(device, surface, &count, nullptr) == VK_SUCCESS) {
    facts.presentModeCount = count;
  }
  return facts;
}

}  // namespace

// Prefers one family that can both draw and present, even if separate ones come earlier. With
// graphics-only, present-only and combined families in that order, the result is 2 and 2; without
// the third it is 0 and 1. An index of -1 means none was found.
QueueFamilyChoice chooseQueueFamilies(std::span<const QueueFamilyFacts> families) {
  std::int64_t firstPresent = -1;
  std::int64_t firstBoth = -1;
  std::int64_t firstGraphics = -1;
  for (std::size_t i = 0; i < families.size(); ++i) {
    const QueueFamilyFacts& family = families[i];
    // A family whose present query failed is not used for graphics either.
    if (family.supportQueryFailed) continue;
    const bool graphics = (family.flags & VK_QUEUE_GRAPHICS_BIT) != 0;
    const auto index = static_cast<std::int64_t>(i);
    if (family.presentSupported && firstPresent < 0) firstPresent = index;
    if (family.presentSupported && graphics && firstBoth < 0) firstBoth = index;
    if (graphics && firstGraphics < 0) firstGraphics = index;
  }
  return firstBoth >= 0 ? QueueFamilyChoice{firstBoth, firstBoth} : QueueFamilyChoice{firstGraphics, firstPresent};
}

// Rates a device from its gathered facts without calling Vulkan. A discrete GPU with a 16384 image
// limit, anisotropy and one shared family scores 64 + 2000 + 100 + 50 = 2214.
PhysicalDeviceScore scorePhysicalDevice(const PhysicalDeviceFacts& facts) {
  // These are hard requirements: without the extension, both queue families, a format and a
  // present mode, there could be no swapchain on this surface, so no score makes up for a missing
  // one.
  const bool compatible = facts.hasSwapchain && facts.families.graphics >= 0 && facts.families.present >= 0 &&
                          facts.surfaceFormatCount > 0 && facts.presentModeCount > 0;
  if (!compatible) return PhysicalDeviceScore{false, -1};
  // Dividing by 256 keeps the image limit a small term, mostly useful to separate devices of the
  // same type.
  std::int32_t score = static_cast<std::int32_t>(facts.properties.limits.maxImageDimension2D >> 8);
  score += type_bonus(facts.properties.deviceType);
  if (facts.features.samplerAnisotropy == VK_TRUE) score += 100;
  if (facts.families.graphics == facts.families.present) score += 50;
  return PhysicalDeviceScore{true, score};
}

std::string physicalDeviceLine(std::uint32_t candidate, const PhysicalDeviceFacts& facts,
                               const PhysicalDeviceScore& score) {
  char line[512];
  // Output is bounded by the buffer, so an overlong line would be cut and lose its newline, not
  // overflow.
  std::snprintf(line, sizeof line,
                "[renderer-device] candidate=%u compatible=%d score=%d type=%d graphicsQueue=%lld presentQueue=%lld "
                "anisotropy=%d portability=%d name=\"%s\"\n",
                candidate, score.compatible ? 1 : 0, score.score, static_cast<int>(facts.properties.deviceType),
                static_cast<long long>(facts.families.graphics), static_cast<long long>(facts.families.present),
                facts.features.samplerAnisotropy == VK_TRUE ? 1 : 0, facts.hasPortabilitySubset ? 1 : 0,
                facts.properties.deviceName);
  return line;
}

// Returns the index of the best compatible device, or -1 if there is none or the list is empty.
std::int64_t choosePhysicalDevice(std::span<const PhysicalDeviceFacts> devices) {
  std::int64_t best = -1;
  std::int32_t bestScore = std::numeric_limits<std::int32_t>::min();
  for (std::size_t i = 0; i < devices.size(); ++i) {
    const PhysicalDeviceScore score = scorePhysicalDevice(devices[i]);
    // The strict comparison keeps the earlier device on a tie, so the result follows the order of
    // enumeration.
    if (score.compatible && score.score > bestScore) {
      best = static_cast<std::int64_t>(i);
      bestScore = score.score;
    }
  }
  return best;
}

// Fills the selection only when a device is chosen; on failure a non-null selection is left at its
// defaults. The surface matters because present support, formats and modes are all asked for
// against it.
bool pickPhysicalDevice(VkInstance instance, VkSurfaceKHR surface, PhysicalDeviceSelection* selection) {
  if (selection == nullptr) return false;
  *selection = PhysicalDeviceSelection{};
  std::uint32_t count = 0;
  if (vkEnumeratePhysicalDevices(instance, &count, nullptr) != VK_SUCCESS || count == 0) {
    std::fprintf(stderr, "Failed to find GPUs with Vulkan support\n");
    return false;
  }
  std::vector<VkPhysicalDevice> devices(count);
  // Only negative results are errors. VK_INCOMPLETE is positive and passes, and count then holds
  // the number of handles actually written, which bounds the loop below.
  if (vkEnumeratePhysicalDevices(instance, &count, devices.data()) < 0) {
    std::fprintf(stderr, "Failed to enumerate Vulkan physical devices\n");
    return false;
  }
  std::vector<PhysicalDeviceFacts> facts;
  facts.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    facts.push_back(gather_facts(devices[i], surface));
    // Rejected devices are logged too, so the output shows why a machine ended up with no suitable
    // GPU.
    std::fputs(physicalDeviceLine(i, facts.back(), scorePhysicalDevice(facts.back())).c_str(), stdout);
  }
  std::fflush(stdout);
  const std::int64_t best = choosePhysicalDevice(facts);
  if (best < 0) {
    std::fprintf(stderr, "Failed to find a suitable GPU\n");
    return false;
  }
  const PhysicalDeviceFacts& chosen = facts[static_cast<std::size_t>(best)];
  selection->device = chosen.device;
  selection->properties = chosen.properties;
  selection->features = chosen.features;
  // The indices cannot be negative here, because a device lacking either family is never chosen,
  // so narrowing them to unsigned keeps their value.
  selection->graphicsFamily = static_cast<std::uint32_t>(chosen.families.graphics);
  selection->presentFamily = static_cast<std::uint32_t>(chosen.families.present);
  selection->portabilitySubset = chosen.hasPortabilitySubset ? 1 : 0;
  selection->score = scorePhysicalDevice(chosen).score;
  return true;
}

}  // namespace qorv_native
