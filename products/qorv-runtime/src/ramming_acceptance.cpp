/*
 * Turns the velocity of a solid impact into a ship's motion, storing the world vector in the
 * transform and its planar part in the local flight state. All checks come before the first write,
 * so a refusal leaves the ship unchanged.
 */
#include "qorv_runtime/physical_ship_world/ramming_acceptance.h"

#include <cmath>

#include "qorv_runtime/physical_ship_motion.h"
#include "qorv_runtime/physical_ship_world/physical_player_ship.h"

namespace qorv_runtime::physical_ship_world::ramming_acceptance {

std::expected<void, PhysicalShipWorldUpdateError>
apply_network_ramming_velocity(PhysicalPlayerShip &ship,
                               const qorv_host_api::PhysicsVector3 &velocity) {
  const auto refused = std::unexpected(PhysicalShipWorldUpdateError::of(
      qorv_simulation::SimulationInputError::non_finite(
          "solid impact velocity")));
  if (!std::isfinite(velocity.x) || !std::isfinite(velocity.y) ||
      !std::isfinite(velocity.z))
    return refused;
  const auto local = physical_ship_motion::world_planar_to_local(
      ship.transform.orientation, velocity.x, velocity.z);
  // Finite input can still become non-finite in the rotation, for instance through a bad
  // orientation.
  if (!std::isfinite(local[0]) || !std::isfinite(local[1]))
    return refused;
  auto &flight = ship.flight;
  flight.local_lateral_velocity = local[0];
  flight.local_forward_velocity = local[1];
  flight.yaw_velocity_degrees_per_second = 0.0f;
  flight.boost_elapsed_seconds = 0.0f;
  flight.post_boost_velocity = 0.0f;
  flight.boost_active = false;
  // The vertical component is stored here alone, since flight was given x and z.
  ship.transform.linear_velocity = velocity;
  return {};
}

} // namespace qorv_runtime::physical_ship_world::ramming_acceptance
