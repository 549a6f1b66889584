#include "qorv_runtime/physical_ship_world/parking.h"

#include "qorv_host_api/physics_values.h"
#include "qorv_runtime/physical_ship_world/world.h"
#include "qorv_runtime/qorv_runtime.h"

namespace qorv_runtime {

namespace physical_ship_world {

std::expected<void, ShipParkingRefusal> park_ships(qorv_host_api::PhysicsWorld& host,
                                                   AuthoritativePhysicalShipWorld& world) {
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

}  // namespace physical_ship_world

std::expected<void, PhysicalShipWorldStartError> QorvRuntime::stage_initial_deployment(
    qorv_host_api::PhysicsWorld& host) {
  if (!worlds_.physical) return {};
  if (auto parked = physical_ship_world::park_ships(host, *worlds_.physical); !parked) {
    return std::unexpected(PhysicalShipWorldStartError::of(parked.error().error));
  }
  return {};
}

}  // namespace qorv_runtime
