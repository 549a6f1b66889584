#pragma once
// The Vulkan instance of the renderer. Main thread only.
#include <vulkan/vulkan.h>

#include <cstdint>

namespace qorv_native {

// The Vulkan API version the renderer asks for. The capability manifest
// chains structures of Vulkan 1.1 (subgroup properties), which are invalid on
// an instance that asks for 1.0.
inline constexpr std::uint32_t kRendererApiVersion = VK_API_VERSION_1_1;

// The application description the instance is made with: "Hello Vulkan",
// "No Engine", versions 1.0.0, API kRendererApiVersion.
VkApplicationInfo vulkanInstanceApplicationInfo();

// Creates the instance with the window system's extensions, then
// "VK_KHR_portability_enumeration" and "VK_KHR_get_physical_device_properties2"
// when the loader offers them; no layers. On failure prints one line,
// terminates the window system and returns VK_NULL_HANDLE.
VkInstance createVulkanInstance();

// True when the loader offers the instance extension `name` (exact match).
bool instanceExtensionAvailable(const char* name);

// A new malloc'd array of firstCount + secondCount pointers: the first array's
// entries, then the second's. Null (after perror "Failed to allocate memory
// for newArray") when it cannot be allocated. The caller frees it.
const char** addStringsToArray(const char* const* first, std::uint32_t firstCount, const char* const* second,
                               std::uint32_t secondCount);

}  // namespace qorv_native
