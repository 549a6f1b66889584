/*
 * Loads a SPIR-V file into memory and turns it into a Vulkan shader module, reporting failure as a
 * null handle. ShaderModulePair uses this for a vertex and a fragment shader and destroys both
 * modules in its destructor, so the device has to outlive the pair.
 */
#include "qorv_native/shader_module.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "qorv_native/log_error.h"

namespace qorv_native {

VkShaderModule createShaderModule(VkDevice device, const char* path) {
  if (path == nullptr) return VK_NULL_HANDLE;
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    std::fprintf(stderr, "Failed to open file: %s\n", path);
    return VK_NULL_HANDLE;
  }
  // Stays at -1 if seeking fails. ftell also reports failure as -1, so the one test for size <= 0
  // covers both of these and the empty file.
  long size = -1;
  if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
  if (size <= 0 || std::fseek(file, 0, SEEK_SET) != 0) {
    std::fprintf(stderr, "Failed to open file: %s\n", path);
    std::fclose(file);
    return VK_NULL_HANDLE;
  }
  // SPIR-V is a sequence of 32-bit words, so the buffer holds them aligned.
  auto* code = static_cast<std::uint32_t*>(std::malloc(static_cast<std::size_t>(size)));
  if (code == nullptr) {
    std::fprintf(stderr, "Failed to allocate memory for file buffer\n");
    std::fclose(file);
    return VK_NULL_HANDLE;
  }
  const std::size_t read = std::fread(code, 1, static_cast<std::size_t>(size), file);
  std::fclose(file);
  VkShaderModule module = VK_NULL_HANDLE;
  VkShaderModuleCreateInfo info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
  info.codeSize = static_cast<std::size_t>(size);
  info.pCode = code;
  // Vulkan needs a code size that is a multiple of four. A file of 1022 bytes leaves a remainder
  // of 2 and is refused, as is a short read.
  const bool whole = read == static_cast<std::size_t>(size) && size % 4 == 0;
  if (device == VK_NULL_HANDLE || !whole || vkCreateShaderModule(device, &info, nullptr, &module) != VK_SUCCESS) {
    logErrorImpl("Failed to create shader module", "engine/native/src/vulkan/shaders", __LINE__);
    module = VK_NULL_HANDLE;
  }
  // The driver does not need the words after vkCreateShaderModule returns, so they are freed on
  // success and failure alike.
  std::free(code);
  return module;
}

// The fragment file is not even opened when the vertex module fails.
ShaderModulePair::ShaderModulePair(VkDevice device, const char* vertexPath, const char* fragmentPath)
    : device_(device) {
  vertex_ = createShaderModule(device, vertexPath);
  if (vertex_ != VK_NULL_HANDLE) fragment_ = createShaderModule(device, fragmentPath);
}

ShaderModulePair::~ShaderModulePair() {
  if (vertex_ != VK_NULL_HANDLE) vkDestroyShaderModule(device_, vertex_, nullptr);
  if (fragment_ != VK_NULL_HANDLE) vkDestroyShaderModule(device_, fragment_, nullptr);
}

}  // namespace qorv_native
