/*
 * Provides a cache teardown that does nothing and ignores its argument.
 */
#include "qorv_native/pfx_graphics_cache.h"

namespace qorv_native {

void destroyPfxGraphicsCache(ApplicationContext*) {}

}  // namespace qorv_native
