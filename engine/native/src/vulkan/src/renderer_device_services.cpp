/*
 * Gathers the device handles, queues, command pool and sampler that renderer code needs into one
 * heap object, with accessors that accept a null pointer. The object borrows everything it holds:
 * creation copies handles out of the device context, and destruction frees only the object itself.
 * The context, pool and sampler must therefore outlive it and be released by their owner.
 */
#include "qorv_native/renderer_device_services.h"

#include <new>

#include "qorv_native/gpu_frame_timer.h"

namespace qorv_native {

// Returns null if a required handle is missing or the allocation fails, so a non-null result has
// every handle checked here. The queue family indices are taken over unchecked.
RendererDeviceServices* rendererDeviceServicesCreate(VulkanDeviceContext* context, VkCommandPool pool,
                                                     VkSampler sampler) {
  if (context == nullptr || context->physicalDevice == VK_NULL_HANDLE || context->device == VK_NULL_HANDLE ||
      context->graphicsQueue == VK_NULL_HANDLE || context->presentQueue == VK_NULL_HANDLE || pool == VK_NULL_HANDLE ||
      sampler == VK_NULL_HANDLE) {
    return nullptr;
  }
  RendererDeviceServices* services = new (std::nothrow) RendererDeviceServices{};
  if (services == nullptr) return nullptr;
  // The context pointer is kept beside the copied handles because allocation and the frame timer
  // need the whole context. The copies do not follow later changes to the context.
  services->deviceContext = context;
  services->physicalDevice = context->physicalDevice;
  services->device = context->device;
  services->graphicsQueue = context->graphicsQueue;
  services->presentQueue = context->presentQueue;
  services->graphicsQueueFamilyIndex = context->graphicsQueueFamilyIndex;
  services->presentQueueFamilyIndex = context->presentQueueFamilyIndex;
  services->applicationCommandPool = pool;
  services->applicationSampler = sampler;
  services->capabilities = context->capabilities;
  services->materialDiagnostics = context->materialDiagnostics;
  return services;
}

// Leaves the Vulkan objects alive, and accepts null so that cleanup after a failed creation needs
// no test.
void rendererDeviceServicesDestroy(RendererDeviceServices* services) {
  if (services == nullptr) return;
  *services = RendererDeviceServices{};
  delete services;
}

VkPhysicalDevice rendererDeviceServicesPhysicalDevice(const RendererDeviceServices* services) {
  return services != nullptr ? services->physicalDevice : VK_NULL_HANDLE;
}

VkDevice rendererDeviceServicesDevice(const RendererDeviceServices* services) {
  return services != nullptr ? services->device : VK_NULL_HANDLE;
}

VkCommandPool rendererDeviceServicesApplicationCommandPool(const RendererDeviceServices* services) {
  return services != nullptr ? services->applicationCommandPool : VK_NULL_HANDLE;
}

VkSampler rendererDeviceServicesApplicationSampler(const RendererDeviceServices* services) {
  return services != nullptr ? services->applicationSampler : VK_NULL_HANDLE;
}

VulkanDeviceContext* rendererDeviceServicesAllocationContext(const RendererDeviceServices* services) {
  return services != nullptr ? services->deviceContext : nullptr;
}

// Only services is checked here; the timer pointer is passed on as given.
bool rendererDeviceServicesInitializeGpuFrameTimer(const RendererDeviceServices* services, GpuFrameTimer* timer) {
  if (services == nullptr) return false;
  return gpuFrameTimerInitialize(timer, services->deviceContext);
}

}  // namespace qorv_native
