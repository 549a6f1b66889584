#include "qorv_native/weapon_fx_renderer.h"

namespace qorv_native {

WeaponFxRenderer* createWeaponFxRenderer(ApplicationContext*) { return nullptr; }
void destroyWeaponFxRenderer(WeaponFxRenderer*) {}
void syncWeaponFxRenderer(WeaponFxRenderer*, VkExtent2D, const NativeCamera*) {}
void recordWeaponFxRenderer(WeaponFxRenderer*, VkCommandBuffer) {}
void getWeaponFxTelemetry(const WeaponFxRenderer*, WeaponFxTelemetry* telemetry) {
  if (telemetry != nullptr) *telemetry = WeaponFxTelemetry{};
}

}  // namespace qorv_native
