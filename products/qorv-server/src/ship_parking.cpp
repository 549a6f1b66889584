#include "qorv_server/ship_parking.h"

#include "qorv_host_api/physics_values.h"
#include "qorv_runtime/physical_ship_world/world.h"

namespace qorv_server {

std::expected<void, ShipParkingRefusal> park_physical_ships(
    qorv_host_api::PhysicsWorld& host, qorv_runtime::physical_ship_world::AuthoritativePhysicalShipWorld& world) {
  for (std::size_t slot = 0; slot < world.ships.size(); ++slot) {
    auto& ship = world.ships[slot];
    if (!ship) continue;
    qorv_host_api::PhysicsTransform spawn = ship->transform;
    spawn.linear_velocity = {};
    // Both calls put the hull body back as it was when the shield body is
    // refused.
    auto placed = ship->set_native_transform(host, spawn);
    if (placed) placed = ship->set_native_active(host, false);
    if (!placed) return std::unexpected(ShipParkingRefusal{slot, placed.error()});
    // Out of play and at rest until the first active tick brings the ship
    // back on its pad with both bodies switched on.
    ship->transform = spawn;
    ship->shield_body_inactive = true;
    ship->active = false;
    ship->parked = true;
    ship->materialization_elapsed_ticks = 0;
    ship->transform_changed = false;
  }
  return {};
}

}  // namespace qorv_server
