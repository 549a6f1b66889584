#pragma once
// The procedural weapon effects drawn inside the primary pass when the
// composition lists the weapon-effects stage. Not built yet: none can be
// made, so a composition that lists the stage runs without weapon
// presentation. Main thread only.
#include <vulkan/vulkan.h>

#include <cstdint>

namespace qorv_native {

struct ApplicationContext;
struct NativeCamera;
struct WeaponFxRenderer;

// Its live and peak effects, capacity and refusals.
struct WeaponFxTelemetry {
  std::uint32_t live = 0;
  std::uint32_t peak = 0;
  std::uint32_t capacity = 0;
  std::uint64_t capacityRejects = 0;
};

// The renderer, or null when it is unavailable.
WeaponFxRenderer* createWeaponFxRenderer(ApplicationContext* application);
// Null is ignored.
void destroyWeaponFxRenderer(WeaponFxRenderer* renderer);
void syncWeaponFxRenderer(WeaponFxRenderer* renderer, VkExtent2D sceneExtent, const NativeCamera* camera);
void recordWeaponFxRenderer(WeaponFxRenderer* renderer, VkCommandBuffer commandBuffer);
void getWeaponFxTelemetry(const WeaponFxRenderer* renderer, WeaponFxTelemetry* telemetry);

}  // namespace qorv_native
