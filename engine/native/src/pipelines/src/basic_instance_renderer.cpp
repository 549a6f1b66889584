#include "qorv_native/basic_instance_renderer.h"

#include <new>

namespace qorv_native {

BasicInstanceRenderer* createBasicInstanceRenderer(const BasicInstanceRendererCreateInfo& info) {
  if (info.services == nullptr || info.configuration == nullptr || info.environment == nullptr) return nullptr;
  BasicInstanceRenderer* renderer = new (std::nothrow) BasicInstanceRenderer{};
  if (renderer != nullptr) renderer->services = info.services;
  return renderer;
}

void destroyBasicInstanceRenderer(BasicInstanceRenderer* renderer) { delete renderer; }

bool pinBasicInstanceRendererResources(BasicInstanceRenderer* renderer, FrameContext* pinSet) {
  return renderer != nullptr && pinSet != nullptr;
}

void recordBasicInstanceRenderer(BasicRecordStats* stats, BasicInstanceRenderer*, VkCommandBuffer, VkDescriptorSet) {
  if (stats != nullptr) *stats = BasicRecordStats{};
}

}  // namespace qorv_native
