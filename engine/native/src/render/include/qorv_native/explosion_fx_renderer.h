#pragma once
// The layered explosion renderer drawn inside the primary pass when the
// composition lists the explosion stage. Not built yet: none can be made, so
// a composition that lists the stage runs without explosion presentation.
// Main thread only.
#include <vulkan/vulkan.h>

namespace qorv_native {

struct RendererDeviceServices;
struct ExplosionFxRenderer;

struct ExplosionFxRendererCreateInfo {
  const RendererDeviceServices* services = nullptr;
  VkRenderPass renderPass = VK_NULL_HANDLE;  // the primary pass's
};

// The renderer, or null when it is unavailable.
ExplosionFxRenderer* createExplosionFxRenderer(const ExplosionFxRendererCreateInfo& info);
// Null is ignored.
void destroyExplosionFxRenderer(ExplosionFxRenderer* renderer);

}  // namespace qorv_native
