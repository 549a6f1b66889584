/*
 * Hands out body ids, and switches or moves a ship's hull and shield bodies together in the
 * physics host. Both setters change the hull first; if the shield is then refused, the hull is put
 * back from the stored field and the shield's error is returned.
 */
#include "qorv_runtime/physical_ship_world/physical_player_ship.h"

#include "qorv_host_api/product_host.h"
#include "qorv_runtime/physical_ship_world/body_plan.h"

namespace qorv_runtime::physical_ship_world {

namespace body_plan {

// Ids run from 1 to kLastCountedBody; a refused call leaves next unchanged.
std::expected<std::uint32_t, CapacityExhausted> BodyIdCounter::take() {
  if (next < 1 || next > kLastCountedBody) return std::unexpected(CapacityExhausted{});
  return next++;
}

}  // namespace body_plan

std::expected<void, qorv_host_api::HostPhysicsError> PhysicalPlayerShip::set_native_active(
    qorv_host_api::PhysicsWorld& host, bool on) {
  if (auto hull = host.set_physics_body_active(hull_body_id, on); !hull) return hull;
  // With no shield left, the shield body stays off even when on is true.
  const bool shield_on = on && shield > 0.0f;
  if (auto result = host.set_physics_body_active(shield_body_id, shield_on); !result) {
    (void)host.set_physics_body_active(hull_body_id, active);
    return result;
  }
  shield_body_inactive = !shield_on;
  return {};
}

// Does not store the new pose: transform must still hold the old one for the put-back.
std::expected<void, qorv_host_api::HostPhysicsError> PhysicalPlayerShip::set_native_transform(
    qorv_host_api::PhysicsWorld& host, const qorv_host_api::PhysicsTransform& pose) const {
  if (auto hull = host.set_physics_body_transform(hull_body_id, pose); !hull) return hull;
  if (auto shield_result = host.set_physics_body_transform(shield_body_id, pose); !shield_result) {
    (void)host.set_physics_body_transform(hull_body_id, transform);
    return shield_result;
  }
  return {};
}

}  // namespace qorv_runtime::physical_ship_world
