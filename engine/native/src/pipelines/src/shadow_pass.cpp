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

bool recordShadowPassCommandBuffer(ShadowPassResult* result, ShadowPassContext* pass, std::uint32_t) {
  if (result == nullptr) return false;
  *result = ShadowPassResult{};
  return pass != nullptr;
}

bool shadowPassShouldRefreshEveryFrame(bool pacingEnabled, double targetHz) {
  return pacingEnabled && targetHz <= 60.0;
}

}  // namespace qorv_native
