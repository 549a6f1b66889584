#pragma once
// The two resets every staging placement applies to a ship it has moved:
// the motion reset (flight and hover back to rest at a yaw, the ship in
// play) and the full reset (the motion reset, the surface attitude at rest,
// no manual lift delivered, the contact mark cleared). Neither touches
// vitality, cooldowns, ramming immunity, materialization, telemetry,
// identity or body ids.
#include "qorv_runtime/physical_ship_world/physical_player_ship.h"

namespace qorv_runtime::physical_ship_world::acceptance_staging {

void apply_motion_reset(PhysicalPlayerShip& ship, float yaw_degrees);
void apply_full_reset(PhysicalPlayerShip& ship, float yaw_degrees);

}  // namespace qorv_runtime::physical_ship_world::acceptance_staging
