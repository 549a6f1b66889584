#include "qorv_native/explosion_fx_renderer.h"

namespace qorv_native {

ExplosionFxRenderer* createExplosionFxRenderer(const ExplosionFxRendererCreateInfo&) { return nullptr; }

void destroyExplosionFxRenderer(ExplosionFxRenderer*) {}

void syncExplosionFxRenderer(ExplosionFxRenderer*, double) {}
void applyExplosionFxLights(ExplosionFxRenderer*, void*) {}
void recordExplosionFxRenderer(ExplosionFxRenderer*, VkCommandBuffer) {}
void getExplosionFxTelemetry(const ExplosionFxRenderer*, ExplosionFxTelemetry* telemetry) {
  if (telemetry != nullptr) *telemetry = ExplosionFxTelemetry{};
}

}  // namespace qorv_native
