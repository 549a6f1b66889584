#pragma once
// The layered explosion renderer drawn inside the primary pass when the
// composition lists the explosion stage. Not built yet: none can be made, so
// a composition that lists the stage runs without explosion presentation.
// Main thread only.
#include <vulkan/vulkan.h>

#include <cstdint>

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

// Its live and peak explosions, capacity and counters.
struct ExplosionFxTelemetry {
  std::uint32_t live = 0;
  std::uint32_t peak = 0;
  std::uint32_t capacity = 0;
  std::uint64_t submitted = 0;
  std::uint64_t expired = 0;
  std::uint64_t capacityRejects = 0;
};

// Advances the explosions to `timeSeconds`.
void syncExplosionFxRenderer(ExplosionFxRenderer* renderer, double timeSeconds);
// Adds the explosions' lights to the lighting block.
void applyExplosionFxLights(ExplosionFxRenderer* renderer, void* lightingBlock);
void recordExplosionFxRenderer(ExplosionFxRenderer* renderer, VkCommandBuffer commandBuffer);
void getExplosionFxTelemetry(const ExplosionFxRenderer* renderer, ExplosionFxTelemetry* telemetry);

}  // namespace qorv_native
