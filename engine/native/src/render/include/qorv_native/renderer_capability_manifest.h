#pragma once
// The renderer's capability manifest: device facts captured once after the
// logical device exists, which the quality policy and the capability log
// line read. Main thread only.
#include <vulkan/vulkan.h>

#include <cstdint>

namespace qorv_native {

struct VulkanDeviceContext;

struct RendererCapabilityManifest {
  VkPhysicalDeviceProperties properties{};
  std::uint8_t properties2Captured = 0;           // read through vkGetPhysicalDeviceProperties2 (or its KHR form)
  VkPhysicalDeviceSubgroupProperties subgroup{};  // pNext cleared after the query
  std::uint8_t subgroupAvailable = 0;             // the subgroup size is non-zero
  VkQueueFamilyProperties graphicsFamily{};
  VkQueueFamilyProperties presentFamily{};
  std::uint32_t queueFamilyCount = 0;
  VkPhysicalDeviceMemoryProperties memory{};
  std::uint64_t largestDeviceLocalHeapBytes = 0;
  std::uint8_t memoryBudgetSupported = 0;           // VK_EXT_memory_budget is offered
  std::uint8_t memoryBudgetCaptured = 0;            // and the budgets below were read
  std::uint64_t heapBudget[VK_MAX_MEMORY_HEAPS]{};  // bytes, per heap
  std::uint64_t heapUsage[VK_MAX_MEMORY_HEAPS]{};   // bytes, per heap
  std::uint64_t largestDeviceLocalBudgetBytes = 0;
  VkFormatProperties rgba16f{};      // of VK_FORMAT_R16G16B16A16_SFLOAT
  VkFormatProperties depthFormat{};  // of the device context's depth format
};

// Fills the manifest of the context's capability block. Needs the instance,
// physical device, logical device and depth format; true when the properties
// hold a non-zero API version and there is at least one memory heap and one
// queue family.
bool rendererCaptureCapabilityManifest(VulkanDeviceContext* context);

}  // namespace qorv_native
