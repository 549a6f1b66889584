#pragma once
// How every pass reaches the device: the device context, physical and logical
// device, queues, the application command pool and sampler, and a copy of
// the capability block. Owns nothing but its own record. Main thread only.
#include <vulkan/vulkan.h>

#include <cstdint>

#include "qorv_native/vulkan_device_context.h"

namespace qorv_native {

struct GpuFrameTimer;

struct RendererDeviceServices {
  VulkanDeviceContext* deviceContext = nullptr;  // also the allocation context of the memory helpers
  VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
  VkDevice device = VK_NULL_HANDLE;
  VkQueue graphicsQueue = VK_NULL_HANDLE;
  VkQueue presentQueue = VK_NULL_HANDLE;
  std::uint32_t graphicsQueueFamilyIndex = 0;
  std::uint32_t presentQueueFamilyIndex = 0;
  VkCommandPool applicationCommandPool = VK_NULL_HANDLE;  // the application context's
  VkSampler applicationSampler = VK_NULL_HANDLE;          // the application context's
  RendererCapabilities capabilities;                      // copied at creation
  MaterialDiagnosticSettings materialDiagnostics;
};

// Null when the device context, its physical device, device or either queue,
// the pool or the sampler is missing.
RendererDeviceServices* rendererDeviceServicesCreate(VulkanDeviceContext* context, VkCommandPool pool,
                                                     VkSampler sampler);

// Zeroes and frees the record; null is ignored.
void rendererDeviceServicesDestroy(RendererDeviceServices* services);

// Accessors; null for null services.
VkPhysicalDevice rendererDeviceServicesPhysicalDevice(const RendererDeviceServices* services);
VkDevice rendererDeviceServicesDevice(const RendererDeviceServices* services);
VkCommandPool rendererDeviceServicesApplicationCommandPool(const RendererDeviceServices* services);
VkSampler rendererDeviceServicesApplicationSampler(const RendererDeviceServices* services);
VulkanDeviceContext* rendererDeviceServicesAllocationContext(const RendererDeviceServices* services);

// Initialises a GPU frame timer for the device; false for null services or
// when timing is unavailable.
bool rendererDeviceServicesInitializeGpuFrameTimer(const RendererDeviceServices* services, GpuFrameTimer* timer);

}  // namespace qorv_native
