#pragma once
// The motion the network ramming harness gives a staged ship: a world
// velocity the ship's own flight state agrees with, so that the next tick
// carries it on instead of braking it.
#include <expected>

#include "qorv_host_api/physics_values.h"
#include "qorv_runtime/physical_world_errors.h"

namespace qorv_runtime::physical_ship_world {
struct PhysicalPlayerShip;
}

namespace qorv_runtime::physical_ship_world::ramming_acceptance {

// Sets the ship's world velocity to `velocity` (metres per second) and its
// local flight velocity to the horizontal part seen in the ship's own
// horizontal frame (lateral, forward); yaw rate and boost are cleared. The
// value error "solid impact velocity must be finite" for a velocity, or a
// local result, that is not finite; the ship is unchanged then. Only the
// record changes: the caller moves the host bodies.
std::expected<void, PhysicalShipWorldUpdateError>
apply_network_ramming_velocity(PhysicalPlayerShip &ship,
                               const qorv_host_api::PhysicsVector3 &velocity);

} // namespace qorv_runtime::physical_ship_world::ramming_acceptance
