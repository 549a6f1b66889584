#include "qorv_native/explosion_fx_renderer.h"

namespace qorv_native {

ExplosionFxRenderer* createExplosionFxRenderer(const ExplosionFxRendererCreateInfo&) { return nullptr; }

void destroyExplosionFxRenderer(ExplosionFxRenderer*) {}

}  // namespace qorv_native
