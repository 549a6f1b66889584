#pragma once
// Shader modules from SPIR-V files. Main thread only.
#include <vulkan/vulkan.h>

namespace qorv_native {

// Reads the whole file at `path` and creates a module from it; null after one
// line when the file cannot be read or the device refuses it.
VkShaderModule createShaderModule(VkDevice device, const char* path);

// A pipeline's vertex and fragment modules, destroyed when the pair goes:
// the fragment module is loaded only once the vertex module exists, so a
// null vertex module means the vertex file failed and a null fragment
// module after it the fragment file.
class ShaderModulePair {
 public:
  ShaderModulePair(VkDevice device, const char* vertexPath, const char* fragmentPath);
  ~ShaderModulePair();
  ShaderModulePair(const ShaderModulePair&) = delete;
  ShaderModulePair& operator=(const ShaderModulePair&) = delete;

  VkShaderModule vertex() const { return vertex_; }
  VkShaderModule fragment() const { return fragment_; }

 private:
  VkDevice device_;
  VkShaderModule vertex_ = VK_NULL_HANDLE;
  VkShaderModule fragment_ = VK_NULL_HANDLE;
};

}  // namespace qorv_native
