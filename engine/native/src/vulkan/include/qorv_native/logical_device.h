#pragma once
// The logical device and the material diagnostic settings it enables. Main
// thread only.
#include <vulkan/vulkan.h>

#include "qorv_native/physical_device_selection.h"
#include "qorv_native/vulkan_device_context.h"

namespace qorv_native {

// Reads the material diagnostics from their switches (null = unset):
// QORV_RENDER_MATERIAL_DIAGNOSTIC ("lit", "base-color", "emissive", "normals",
// "wireframe") and QORV_RENDER_PANEL_SAMPLING ("filtered", "point-control").
// When either is set TESSIVAR_CANDIDATE must be exactly "1", and "wireframe"
// needs the fill-mode-non-solid feature. False for any other value.
bool readMaterialDiagnosticSettings(const char* diagnostic, const char* panelSampling, const char* candidate,
                                    bool wireframeSupported, MaterialDiagnosticSettings* settings);

// The sampler anisotropy a device gets: its limit, at most 16, when it
// offers the feature; 1 (the feature left off) when it does not or when it
// is a CPU device. A software rasterizer pays for every anisotropic tap on
// the CPU, and llvmpipe's cost for one grows with the texture coordinates
// of the lanes a partly covered block leaves uncovered: near the vanishing
// line of a large face seen at a grazing angle those run to the thousands
// and beyond, and one block of an untextured deck cost ten seconds.
float samplerAnisotropyFor(const VkPhysicalDeviceProperties& properties, const VkPhysicalDeviceFeatures& features);

// Creates the logical device: one queue of the graphics family (and one of
// the present family when it differs), the swapchain extension (and the
// portability subset when offered), sampler anisotropy as above and the
// material diagnostics of the environment. Fills `capabilities` (properties,
// features, derived values) and `diagnostics`; VK_NULL_HANDLE after one line
// on standard error on failure.
VkDevice createLogicalDevice(const PhysicalDeviceSelection* selection, RendererCapabilities* capabilities,
                             MaterialDiagnosticSettings* diagnostics);

}  // namespace qorv_native
