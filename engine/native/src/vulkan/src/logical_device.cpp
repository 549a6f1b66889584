/*
 * Turns a chosen physical device into a VkDevice and records in the caller's structures what was
 * supported, what was enabled and which material diagnostics apply. Environment variables are read
 * during creation and parsed by a function that takes plain strings, so the parsing rules do not
 * depend on the process environment. Data flows from the selection into the capabilities, then the
 * diagnostics may switch on one more feature, and the finished feature set goes to Vulkan. A bad
 * diagnostic request therefore stops creation before any device exists.
 */
#include "qorv_native/logical_device.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qorv_native {
namespace {

// Gives the name used in the log line. Unlisted values, including the lit view, come out as "lit".
const char* view_name(std::uint8_t view) {
  switch (view) {
    case material_view::kBaseColor:
      return "base-color";
    case material_view::kEmissive:
      return "emissive";
    case material_view::kNormals:
      return "normals";
    case material_view::kWireframe:
      return "wireframe";
    default:
      return "lit";
  }
}

bool equals(const char* text, const char* expected) { return std::strcmp(text, expected) == 0; }

}  // namespace

// Parses the two diagnostic strings, where null means unset and selects the default. Matching is
// exact and case-sensitive, and an unknown word is an error, not a fallback. On failure a non-null
// settings object holds its defaults.
bool readMaterialDiagnosticSettings(const char* diagnostic, const char* panelSampling, const char* candidate,
                                    bool wireframeSupported, MaterialDiagnosticSettings* settings) {
  if (settings == nullptr) return false;
  *settings = MaterialDiagnosticSettings{};
  // Setting either variable needs the candidate flag to be exactly "1", even when the value asks
  // for the default: "lit" without the flag is refused.
  if ((diagnostic != nullptr || panelSampling != nullptr) && (candidate == nullptr || !equals(candidate, "1"))) {
    return false;
  }
  // Parsing goes into a local, so a valid view followed by an invalid sampling word leaves no
  // half-applied settings behind.
  MaterialDiagnosticSettings read;
  if (diagnostic == nullptr || equals(diagnostic, "lit")) {
    read.view = material_view::kLit;
  } else if (equals(diagnostic, "base-color")) {
    read.view = material_view::kBaseColor;
  } else if (equals(diagnostic, "emissive")) {
    read.view = material_view::kEmissive;
  } else if (equals(diagnostic, "normals")) {
    read.view = material_view::kNormals;
  } else if (equals(diagnostic, "wireframe") && wireframeSupported) {
    read.view = material_view::kWireframe;
  } else {
    // A wireframe request on a device without the feature also lands here, so it fails instead of
    // quietly drawing lit.
    return false;
  }
  if (panelSampling == nullptr || equals(panelSampling, "filtered")) {
    read.panelPointSampling = 0;
  } else if (equals(panelSampling, "point-control")) {
    read.panelPointSampling = 1;
  } else {
    return false;
  }
  *settings = read;
  return true;
}

// Returns 1.0 for no anisotropy, otherwise the device limit capped at 16: a limit of 8 gives 8, a
// limit of 64 gives 16. CPU devices get 1.0 even if they report the feature.
float samplerAnisotropyFor(const VkPhysicalDeviceProperties& properties, const VkPhysicalDeviceFeatures& features) {
  if (features.samplerAnisotropy != VK_TRUE || properties.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU) return 1.0f;
  const float limit = properties.limits.maxSamplerAnisotropy;
  return limit > 1.0f ? std::min(limit, 16.0f) : 1.0f;
}

// Returns a null handle on failure. By then the capabilities and diagnostics may already have been
// written, so callers should rely on them only when a device comes back.
VkDevice createLogicalDevice(const PhysicalDeviceSelection* selection, RendererCapabilities* capabilities,
                             MaterialDiagnosticSettings* diagnostics) {
  if (selection == nullptr || selection->device == VK_NULL_HANDLE || capabilities == nullptr ||
      diagnostics == nullptr) {
    std::fprintf(stderr, "Invalid physical-device selection\n");
    return VK_NULL_HANDLE;
  }
  const float priority = 1.0f;
  VkDeviceQueueCreateInfo queues[2]{};
  const std::uint32_t families[2] = {selection->graphicsFamily, selection->presentFamily};
  // Vulkan wants each queue family named once here, so a family that both draws and presents gets
  // a single entry.
  const std::uint32_t queueCount = families[1] != families[0] ? 2 : 1;
  for (std::uint32_t i = 0; i < queueCount; ++i) {
    queues[i] = VkDeviceQueueCreateInfo{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
    queues[i].queueFamilyIndex = families[i];
    queues[i].queueCount = 1;
    queues[i].pQueuePriorities = &priority;
  }
  const char* extensions[2] = {VK_KHR_SWAPCHAIN_EXTENSION_NAME, "VK_KHR_portability_subset"};
  // The portability extension must be enabled when the device offers it, and must not be requested
  // when it does not; the count hides the second name.
  const std::uint32_t extensionCount = selection->portabilitySubset != 0 ? 2 : 1;

  capabilities->properties = selection->properties;
  capabilities->supportedFeatures = selection->features;
  // Features start all off and are switched on one by one, so support alone enables nothing.
  capabilities->enabledFeatures = VkPhysicalDeviceFeatures{};
  capabilities->anisotropy = samplerAnisotropyFor(selection->properties, selection->features);
  capabilities->enabledFeatures.samplerAnisotropy = capabilities->anisotropy > 1.0f ? VK_TRUE : VK_FALSE;

  const bool wireframeSupported = selection->features.fillModeNonSolid == VK_TRUE;
  if (!readMaterialDiagnosticSettings(std::getenv("QORV_RENDER_MATERIAL_DIAGNOSTIC"),
                                      std::getenv("QORV_RENDER_PANEL_SAMPLING"), std::getenv("TESSIVAR_CANDIDATE"),
                                      wireframeSupported, diagnostics)) {
    std::fprintf(stderr, "Material diagnostic requires a valid Tessivar mode and supported wireframe feature\n");
    return VK_NULL_HANDLE;
  }
  const bool wireframe = diagnostics->view == material_view::kWireframe;
  if (wireframe) capabilities->enabledFeatures.fillModeNonSolid = VK_TRUE;
  std::printf("[material-diagnostic] view=%s panelSampling=%s wireframeSupported=%u wireframeEnabled=%u\n",
              view_name(diagnostics->view), diagnostics->panelPointSampling != 0 ? "point-control" : "filtered",
              wireframeSupported ? 1u : 0u, wireframe ? 1u : 0u);
  std::fflush(stdout);

  const VkPhysicalDeviceLimits& limits = selection->properties.limits;
  capabilities->portabilityEnabled = selection->portabilitySubset;
  capabilities->swapchainEnabled = 1;
  // The indirect particle path needs all three limits at once; one shortfall reports 0.
  capabilities->particleIndirect = limits.maxDrawIndirectCount != 0 &&
                                           limits.maxPerStageDescriptorStorageBuffers >= 3 &&
                                           limits.maxStorageBufferRange >= 96
                                       ? 1
                                       : 0;
  capabilities->score = selection->score;

  VkDeviceCreateInfo info{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
  info.queueCreateInfoCount = queueCount;
  info.pQueueCreateInfos = queues;
  info.enabledExtensionCount = extensionCount;
  info.ppEnabledExtensionNames = extensions;
  info.pEnabledFeatures = &capabilities->enabledFeatures;
  VkDevice device = VK_NULL_HANDLE;
  const VkResult result = vkCreateDevice(selection->device, &info, nullptr, &device);
  if (result != VK_SUCCESS) {
    std::fprintf(stderr, "Failed to create logical device %d\n", static_cast<int>(result));
    return VK_NULL_HANDLE;
  }
  return device;
}

}  // namespace qorv_native
