#pragma once
// The particle graphics cache the particle pass fills on its first
// acquisition, owned by the application context. No particle pass exists
// yet, so no cache is ever made. Main thread only.
namespace qorv_native {

struct ApplicationContext;
struct PfxGraphicsCache;

// Destroys the context's cache and clears it; nothing without one.
void destroyPfxGraphicsCache(ApplicationContext* context);

}  // namespace qorv_native
