#pragma once
// The process's Vulkan device context: window, instance, surface, the chosen
// physical device and its queues, the logical device, the depth and surface
// formats, the present mode and the capability block every pass reads. One
// per process, owned by the application context. Main thread only.
#include <vulkan/vulkan.h>

#include <cstdint>

#include "qorv_native/renderer_capability_manifest.h"

struct GLFWwindow;

namespace qorv_native {

// Material diagnostic views (QORV_RENDER_MATERIAL_DIAGNOSTIC).
namespace material_view {
inline constexpr std::uint8_t kLit = 0;
inline constexpr std::uint8_t kBaseColor = 1;
inline constexpr std::uint8_t kEmissive = 2;
inline constexpr std::uint8_t kNormals = 3;
inline constexpr std::uint8_t kWireframe = 4;
}  // namespace material_view

struct MaterialDiagnosticSettings {
  std::uint8_t view = material_view::kLit;
  std::uint8_t panelPointSampling = 0;  // 1: world panels sample their texels without filtering
};

// What the renderer knows of its device, captured while the device is made.
struct RendererCapabilities {
  std::uint32_t loaderApiVersion = 0;  // packed Vulkan version of the loader
  VkPhysicalDeviceProperties properties{};
  VkPhysicalDeviceFeatures supportedFeatures{};
  VkPhysicalDeviceFeatures enabledFeatures{};
  RendererCapabilityManifest manifest;
  std::uint32_t portabilityEnabled = 0;  // VK_KHR_portability_subset is enabled
  std::uint32_t swapchainEnabled = 0;    // always 1 on a made device
  std::uint32_t particleIndirect = 0;    // indirect particle draws are possible
  float anisotropy = 1.0f;               // sampler anisotropy to use, 1 to 16
  std::int32_t score = 0;                // of the chosen device
};

struct VulkanDeviceContext {
  GLFWwindow* window = nullptr;
  VkInstance instance = VK_NULL_HANDLE;
  VkSurfaceKHR surface = VK_NULL_HANDLE;
  VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
  std::uint32_t graphicsQueueFamilyIndex = 0;
  std::uint32_t presentQueueFamilyIndex = 0;
  VkDevice device = VK_NULL_HANDLE;
  VkQueue graphicsQueue = VK_NULL_HANDLE;  // queue 0 of the graphics family
  VkQueue presentQueue = VK_NULL_HANDLE;   // queue 0 of the present family
  VkFormat depthFormat = VK_FORMAT_UNDEFINED;
  VkSurfaceFormatKHR surfaceFormat{};
  VkPresentModeKHR presentMode = VK_PRESENT_MODE_FIFO_KHR;
  RendererCapabilities capabilities;
  MaterialDiagnosticSettings materialDiagnostics;
};

// Creates the window (titled `windowTitle`), the instance, surface, device and
// queues, chooses the formats and present mode, captures the capability
// manifest and logs the capabilities. Null on any failure, after releasing
// what was made and terminating the window system.
VulkanDeviceContext* createVulkanDeviceContext(const char* windowTitle);

// Destroys the device, surface and instance, releases and destroys the window
// and frees the context. Null is ignored.
void destroyVulkanDeviceContext(VulkanDeviceContext* context);

// Prints "[renderer-capabilities] ..." and "[renderer-capability-manifest]
// schema=renderer-capabilities-v1 ..." on standard output.
void logRendererCapabilities(const VulkanDeviceContext* context);

}  // namespace qorv_native
