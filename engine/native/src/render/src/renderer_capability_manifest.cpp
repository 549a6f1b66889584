/*
 * Asks Vulkan what the chosen physical device can do and stores the answers in the manifest inside
 * the device context. Instance, physical device, device and depth format must be set beforehand,
 * since the queries depend on them. Newer queries go through entry points looked up at run time,
 * and whatever the driver lacks stays at its reset value with its flag unset. Missing memory
 * budgets are tolerated, but missing device properties, heaps or queue families make the capture
 * fail.
 */
#include "qorv_native/renderer_capability_manifest.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "qorv_native/vulkan_device_context.h"

namespace qorv_native {
namespace {

// The core name is tried first, then the KHR alias, which has the same signature and so fits the
// same pointer type. The result is null when the instance knows neither.
template <typename Function>
Function instance_function(VkInstance instance, const char* name, const char* khrName) {
  auto function = reinterpret_cast<Function>(vkGetInstanceProcAddr(instance, name));
  if (function == nullptr) function = reinterpret_cast<Function>(vkGetInstanceProcAddr(instance, khrName));
  return function;
}

// Any result but VK_SUCCESS, VK_INCOMPLETE included, is reported as not offered.
bool device_extension_offered(VkPhysicalDevice device, const char* name) {
  std::uint32_t count = 0;
  if (vkEnumerateDeviceExtensionProperties(device, nullptr, &count, nullptr) != VK_SUCCESS) return false;
  std::vector<VkExtensionProperties> extensions(count);
  if (vkEnumerateDeviceExtensionProperties(device, nullptr, &count, extensions.data()) != VK_SUCCESS) return false;
  // The second call may lower count, so the scan stops there and skips the unfilled tail.
  return std::any_of(extensions.begin(), extensions.begin() + count,
                     [name](const VkExtensionProperties& e) { return std::strcmp(e.extensionName, name) == 0; });
}

}  // namespace

bool rendererCaptureCapabilityManifest(VulkanDeviceContext* context) {
  if (context == nullptr || context->instance == VK_NULL_HANDLE || context->physicalDevice == VK_NULL_HANDLE ||
      context->device == VK_NULL_HANDLE || context->depthFormat == VK_FORMAT_UNDEFINED) {
    return false;
  }
  RendererCapabilityManifest& m = context->capabilities.manifest;
  // Clears an earlier capture, so old values can't survive a skipped query and the maxima below
  // start afresh.
  m = RendererCapabilityManifest{};
  const VkPhysicalDevice physical = context->physicalDevice;

  // 1. Device properties with the subgroup properties chained (Vulkan 1.1).
  const auto properties2 = instance_function<PFN_vkGetPhysicalDeviceProperties2>(
      context->instance, "vkGetPhysicalDeviceProperties2", "vkGetPhysicalDeviceProperties2KHR");
  // Without this entry point apiVersion stays unset, and the final check then fails the whole
  // capture.
  if (properties2 != nullptr) {
    m.subgroup = VkPhysicalDeviceSubgroupProperties{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SUBGROUP_PROPERTIES};
    VkPhysicalDeviceProperties2 properties{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
    properties.pNext = &m.subgroup;
    properties2(physical, &properties);
    m.properties = properties.properties;
    // The chain was needed for the query alone; the stored copy must not carry a link.
    m.subgroup.pNext = nullptr;
    m.properties2Captured = 1;
    // A size of zero means that the driver didn't fill the chained structure.
    m.subgroupAvailable = m.subgroup.subgroupSize != 0 ? 1 : 0;
  }

  // 2. Queue families.
  std::uint32_t familyCount = 0;
  vkGetPhysicalDeviceQueueFamilyProperties(physical, &familyCount, nullptr);
  std::vector<VkQueueFamilyProperties> families(familyCount);
  vkGetPhysicalDeviceQueueFamilyProperties(physical, &familyCount, families.data());
  m.queueFamilyCount = familyCount;
  // An index outside the reported families leaves that record at its reset value.
  if (context->graphicsQueueFamilyIndex < familyCount) m.graphicsFamily = families[context->graphicsQueueFamilyIndex];
  if (context->presentQueueFamilyIndex < familyCount) m.presentFamily = families[context->presentQueueFamilyIndex];

  // 3. Memory and the largest device-local heap.
  vkGetPhysicalDeviceMemoryProperties(physical, &m.memory);
  for (std::uint32_t heap = 0; heap < m.memory.memoryHeapCount; ++heap) {
    if ((m.memory.memoryHeaps[heap].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT) != 0) {
      m.largestDeviceLocalHeapBytes =
          std::max<std::uint64_t>(m.largestDeviceLocalHeapBytes, m.memory.memoryHeaps[heap].size);
    }
  }

  // 4 and 5. Memory budgets, when the device offers them.
  m.memoryBudgetSupported = device_extension_offered(physical, VK_EXT_MEMORY_BUDGET_EXTENSION_NAME) ? 1 : 0;
  const auto memory2 = instance_function<PFN_vkGetPhysicalDeviceMemoryProperties2>(
      context->instance, "vkGetPhysicalDeviceMemoryProperties2", "vkGetPhysicalDeviceMemoryProperties2KHR");
  // Supported and captured are separate facts: with the extension offered but no query function,
  // the first is 1 and the second 0.
  if (m.memoryBudgetSupported != 0 && memory2 != nullptr) {
    VkPhysicalDeviceMemoryBudgetPropertiesEXT budget{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_BUDGET_PROPERTIES_EXT};
    VkPhysicalDeviceMemoryProperties2 memory{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_PROPERTIES_2};
    memory.pNext = &budget;
    memory2(physical, &memory);
    for (std::uint32_t heap = 0; heap < memory.memoryProperties.memoryHeapCount; ++heap) {
      m.heapBudget[heap] = budget.heapBudget[heap];
      m.heapUsage[heap] = budget.heapUsage[heap];
      if ((memory.memoryProperties.memoryHeaps[heap].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT) != 0) {
        // This maximum is taken independently of the largest heap. Local heaps of 8 GiB with 2 GiB
        // budget and 4 GiB with 3 GiB budget record 8 GiB as the size and 3 GiB as the budget.
        m.largestDeviceLocalBudgetBytes =
            std::max<std::uint64_t>(m.largestDeviceLocalBudgetBytes, budget.heapBudget[heap]);
      }
    }
    m.memoryBudgetCaptured = 1;
  }

  // 6. The formats the quality policy asks about.
  vkGetPhysicalDeviceFormatProperties(physical, VK_FORMAT_R16G16B16A16_SFLOAT, &m.rgba16f);
  vkGetPhysicalDeviceFormatProperties(physical, context->depthFormat, &m.depthFormat);

  // These three values are the minimum for a usable manifest; budgets and subgroup data don't
  // affect the result.
  return m.properties.apiVersion != 0 && m.memory.memoryHeapCount > 0 && familyCount > 0;
}

}  // namespace qorv_native
