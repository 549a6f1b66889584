#include "qorv_native/shadow_pass.h"

#include <new>

namespace qorv_native {

ShadowPassContext* createShadowPassContext(const ShadowPassCreateInfo& info) {
  if (info.services == nullptr || info.resolution == 0 || info.vertexShaderPath == nullptr) return nullptr;
  ShadowPassContext* pass = new (std::nothrow) ShadowPassContext{};
  if (pass == nullptr) return nullptr;
  pass->services = info.services;
  pass->resolution = info.resolution;
  return pass;
}

void destroyShadowPassContext(ShadowPassContext* pass) { delete pass; }

VkDescriptorSetLayout shadowPassDescriptorSetLayout(const ShadowPassContext* pass) {
  return pass != nullptr ? pass->descriptorSetLayout : VK_NULL_HANDLE;
}

VkDescriptorSet shadowPassDescriptorSet(const ShadowPassContext* pass) {
  return pass != nullptr ? pass->descriptorSet : VK_NULL_HANDLE;
}

}  // namespace qorv_native
