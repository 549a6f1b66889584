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

// Creates the logical device: one queue of the graphics family (and one of
// the present family when it differs), the swapchain extension (and the
// portability subset when offered), sampler anisotropy when supported and the
// material diagnostics of the environment. Fills `capabilities` (properties,
// features, derived values) and `diagnostics`; VK_NULL_HANDLE after one line
// on standard error on failure.
VkDevice createLogicalDevice(const PhysicalDeviceSelection* selection, RendererCapabilities* capabilities,
                             MaterialDiagnosticSettings* diagnostics);

}  // namespace qorv_native
