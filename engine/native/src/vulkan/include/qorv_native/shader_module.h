#pragma once
// Shader modules from SPIR-V files. Main thread only.
#include <vulkan/vulkan.h>

namespace qorv_native {

// Reads the whole file at `path` and creates a module from it; null after one
// line when the file cannot be read or the device refuses it.
VkShaderModule createShaderModule(VkDevice device, const char* path);

}  // namespace qorv_native
