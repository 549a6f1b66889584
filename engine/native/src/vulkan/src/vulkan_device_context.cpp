// The device context: window, instance, device and the capability block.
#include "qorv_native/vulkan_device_context.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <cstdio>
#include <new>

#include "qorv_native/clipboard.h"
#include "qorv_native/logical_device.h"
#include "qorv_native/physical_device_selection.h"
#include "qorv_native/surface_choice.h"
#include "qorv_native/vulkan_instance.h"
#include "qorv_native/window.h"

namespace qorv_native {
namespace {

// A Vulkan 1.0 loader has no vkEnumerateInstanceVersion, so a null lookup itself means 1.0.0. The
// lookup passes a null instance because this is a global command.
std::uint32_t loader_api_version() {
  const auto enumerate =
      reinterpret_cast<PFN_vkEnumerateInstanceVersion>(vkGetInstanceProcAddr(nullptr, "vkEnumerateInstanceVersion"));
  std::uint32_t version = VK_MAKE_VERSION(1, 0, 0);
  if (enumerate != nullptr && enumerate(&version) != VK_SUCCESS) version = VK_MAKE_VERSION(1, 0, 0);
  return version;
}

// Destroys what a failed creation made and ends the window system.
VulkanDeviceContext* fail(VulkanDeviceContext* context) {
  // Destroying the window needs GLFW still running, so the context goes before glfwTerminate.
  destroyVulkanDeviceContext(context);
  glfwTerminate();
  return nullptr;
}

}  // namespace

// Builds the context in steps that lean on earlier ones: window, instance, surface, physical
// device, logical device, queues, then formats, present mode and capability manifest. Returns null
// on failure. From the surface on, failures go through fail(), which also ends GLFW; the earlier
// ones have their own cleanup. The caller owns the result and hands it to
// destroyVulkanDeviceContext, which does not end GLFW.
VulkanDeviceContext* createVulkanDeviceContext(const char* windowTitle) {
  // The braces start the handles as null, and destroyVulkanDeviceContext relies on null to tell
  // what was never made.
  VulkanDeviceContext* context = new (std::nothrow) VulkanDeviceContext{};
  if (context == nullptr) return nullptr;
  context->window = initWindow(windowTitle);
  if (context->window == nullptr) {
    delete context;
    return nullptr;
  }
  context->instance = createVulkanInstance();
  // createVulkanInstance calls glfwTerminate on each of its failure paths, so fail() must not be
  // used here: it would destroy a window that no longer exists.
  if (context->instance == VK_NULL_HANDLE) {
    // The window system, and the window with it, is already gone.
    releaseWindowBindings(context->window);
    delete context;
    return nullptr;
  }

  // The surface comes before device selection, because whether a queue family can present is a
  // question about one given surface.
  const VkResult surface = glfwCreateWindowSurface(context->instance, context->window, nullptr, &context->surface);
  if (surface != VK_SUCCESS) {
    std::fprintf(stderr, "Failed to create surface, code%d\n", static_cast<int>(surface));
    return fail(context);
  }
  context->capabilities.loaderApiVersion = loader_api_version();

  PhysicalDeviceSelection selection;
  if (!pickPhysicalDevice(context->instance, context->surface, &selection)) return fail(context);
  context->physicalDevice = selection.device;
  context->graphicsQueueFamilyIndex = selection.graphicsFamily;
  context->presentQueueFamilyIndex = selection.presentFamily;
  context->device = createLogicalDevice(&selection, &context->capabilities, &context->materialDiagnostics);
  if (context->device == VK_NULL_HANDLE) return fail(context);
  std::printf("graphicsQueueFamilyIndex %d\n", static_cast<int>(context->graphicsQueueFamilyIndex));
  std::printf("presentQueueFamilyIndex %d\n", static_cast<int>(context->presentQueueFamilyIndex));
  std::fflush(stdout);
  // Queue 0 of each family is fetched. When both indices are equal, the two calls give the same
  // VkQueue, and use of graphicsQueue and presentQueue must then be synchronised as one.
  vkGetDeviceQueue(context->device, context->graphicsQueueFamilyIndex, 0, &context->graphicsQueue);
  vkGetDeviceQueue(context->device, context->presentQueueFamilyIndex, 0, &context->presentQueue);

  context->depthFormat = findDepthFormat(context->physicalDevice);
  // The surface format is looked up only if a depth format was found; one message covers both
  // failures.
  if (context->depthFormat == VK_FORMAT_UNDEFINED || !getBestSurfaceFormat(context, &context->surfaceFormat)) {
    std::fprintf(stderr, "Failed to select required renderer formats\n");
    return fail(context);
  }
  context->presentMode = getBestPresentMode(context);
  // Runs once device, queue families, formats and present mode are in the context; the log below
  // prints from the manifest.
  if (!rendererCaptureCapabilityManifest(context)) {
    std::fprintf(stderr, "Failed to capture the renderer capability manifest\n");
    return fail(context);
  }
  logRendererCapabilities(context);
  return context;
}

// Works on a partly built context by skipping null handles. The order matters: the surface is a
// child of the instance and must go before it, and the window must outlive the surface made from
// it. Objects created from the device must already be gone.
void destroyVulkanDeviceContext(VulkanDeviceContext* context) {
  if (context == nullptr) return;
  if (context->device != VK_NULL_HANDLE) vkDestroyDevice(context->device, nullptr);
  if (context->surface != VK_NULL_HANDLE) vkDestroySurfaceKHR(context->instance, context->surface, nullptr);
  if (context->instance != VK_NULL_HANDLE) vkDestroyInstance(context->instance, nullptr);
  if (context->window != nullptr) {
    releaseWindowBindings(context->window);
    glfwDestroyWindow(context->window);
  }
  delete context;
}

// Prints two key=value lines to stdout, a short one with decoded versions and a long one drawn
// mostly from the manifest. Arguments meet their format fields by position, so a new field needs
// its argument at the same place. 64-bit values are cast to match %llu.
void logRendererCapabilities(const VulkanDeviceContext* context) {
  if (context == nullptr) return;
  const RendererCapabilities& c = context->capabilities;
  const RendererCapabilityManifest& m = c.manifest;
  const VkPhysicalDeviceProperties& p = c.properties;
  // Unpacks VK_MAKE_VERSION, which keeps the minor in 10 bits and the patch in 12 below the major.
  // 1.1.0 is 4198400: shifted by 22 it gives 1, shifted by 12 and masked it gives 1, and the low
  // 12 bits are 0.
  const auto major = [](std::uint32_t v) { return v >> 22; };
  const auto minor = [](std::uint32_t v) { return (v >> 12) & 0x3FFu; };
  const auto patch = [](std::uint32_t v) { return v & 0xFFFu; };
  std::printf(
      "[renderer-capabilities] loaderApi=%u.%u.%u deviceApi=%u.%u.%u driver=%u vendor=%04x device=%04x type=%d "
      "score=%d graphicsQueue=%u presentQueue=%u portability=%d anisotropy=%.1f particleIndirect=%d "
      "maxDrawIndirectCount=%u maxStorageBufferRange=%llu maxComputeStorageBuffers=%u maxImage2D=%u "
      "pipelineCacheUuid=",
      major(c.loaderApiVersion), minor(c.loaderApiVersion), patch(c.loaderApiVersion), major(p.apiVersion),
      minor(p.apiVersion), patch(p.apiVersion), p.driverVersion, p.vendorID, p.deviceID, static_cast<int>(p.deviceType),
      c.score, context->graphicsQueueFamilyIndex, context->presentQueueFamilyIndex,
      static_cast<int>(c.portabilityEnabled), static_cast<double>(c.anisotropy), static_cast<int>(c.particleIndirect),
      p.limits.maxDrawIndirectCount, static_cast<unsigned long long>(p.limits.maxStorageBufferRange),
      p.limits.maxPerStageDescriptorStorageBuffers, p.limits.maxImageDimension2D);
  // Continues the line left open above: 16 bytes become 32 hex digits, with %02x keeping leading
  // zeros.
  for (const std::uint8_t byte : p.pipelineCacheUUID) std::printf("%02x", byte);
  std::printf(" name=\"%s\"\n", p.deviceName);

  // These limits come from the manifest's own properties, not from p. Versions are printed packed
  // in this line, so 1.1.0 shows as 4198400.
  const VkPhysicalDeviceLimits& l = m.properties.limits;
  std::printf(
      "[renderer-capability-manifest] schema=renderer-capabilities-v1 properties2=%d loaderApi=%u deviceApi=%u "
      "driver=%u vendor=%04x device=%04x type=%d graphicsFamily=%u graphicsFlags=0x%08x graphicsQueues=%u "
      "graphicsTimestampBits=%u presentFamily=%u presentFlags=0x%08x presentQueues=%u queueFamilies=%u "
      "swapchainEnabled=%d portabilityEnabled=%d samplerAnisotropySupported=%d samplerAnisotropyEnabled=%d "
      "fillModeNonSolidSupported=%d fillModeNonSolidEnabled=%d particleIndirect=%d rgba16fOptimal=0x%08x "
      "depthFormat=%d depthOptimal=0x%08x maxImage2D=%u maxSampledImages=%u maxStorageImages=%u "
      "maxStorageBuffers=%u maxStorageRange=%llu maxComputeShared=%u maxComputeInvocations=%u "
      "maxComputeGroupCount=%ux%ux%u maxComputeGroupSize=%ux%ux%u subgroupAvailable=%d subgroupSize=%u "
      "subgroupStages=0x%08x subgroupOperations=0x%08x memoryHeaps=%u localHeapBytes=%llu "
      "memoryBudgetSupported=%d memoryBudgetAvailable=%d localBudgetBytes=%llu name=\"%s\"\n",
      static_cast<int>(m.properties2Captured), c.loaderApiVersion, m.properties.apiVersion, m.properties.driverVersion,
      m.properties.vendorID, m.properties.deviceID, static_cast<int>(m.properties.deviceType),
      context->graphicsQueueFamilyIndex, m.graphicsFamily.queueFlags, m.graphicsFamily.queueCount,
      m.graphicsFamily.timestampValidBits, context->presentQueueFamilyIndex, m.presentFamily.queueFlags,
      m.presentFamily.queueCount, m.queueFamilyCount, static_cast<int>(c.swapchainEnabled),
      static_cast<int>(c.portabilityEnabled), static_cast<int>(c.supportedFeatures.samplerAnisotropy),
      static_cast<int>(c.enabledFeatures.samplerAnisotropy), static_cast<int>(c.supportedFeatures.fillModeNonSolid),
      static_cast<int>(c.enabledFeatures.fillModeNonSolid), static_cast<int>(c.particleIndirect),
      m.rgba16f.optimalTilingFeatures, static_cast<int>(context->depthFormat), m.depthFormat.optimalTilingFeatures,
      l.maxImageDimension2D, l.maxPerStageDescriptorSampledImages, l.maxPerStageDescriptorStorageImages,
      l.maxPerStageDescriptorStorageBuffers, static_cast<unsigned long long>(l.maxStorageBufferRange),
      l.maxComputeSharedMemorySize, l.maxComputeWorkGroupInvocations, l.maxComputeWorkGroupCount[0],
      l.maxComputeWorkGroupCount[1], l.maxComputeWorkGroupCount[2], l.maxComputeWorkGroupSize[0],
      l.maxComputeWorkGroupSize[1], l.maxComputeWorkGroupSize[2], static_cast<int>(m.subgroupAvailable),
      m.subgroup.subgroupSize, m.subgroup.supportedStages, m.subgroup.supportedOperations, m.memory.memoryHeapCount,
      static_cast<unsigned long long>(m.largestDeviceLocalHeapBytes), static_cast<int>(m.memoryBudgetSupported),
      static_cast<int>(m.memoryBudgetCaptured), static_cast<unsigned long long>(m.largestDeviceLocalBudgetBytes),
      m.properties.deviceName);
  // stdout is usually block-buffered when redirected, so the lines are pushed out now rather than
  // when the buffer fills.
  std::fflush(stdout);
}

}  // namespace qorv_native
