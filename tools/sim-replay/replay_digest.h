#pragma once
// The digest sim-replay prints: SHA-256 over every field of the 24 ship slots
// (absent slots as one zero byte) and the match's event ring, oldest first.
#include <string>

#include "qorv_runtime/physical_ship_world/world.h"
#include "qorv_simulation/power_grid_match.h"

namespace sim_replay {

// Lower-case hexadecimal.
std::string replay_digest(const qorv_runtime::physical_ship_world::AuthoritativePhysicalShipWorld& world,
                          const qorv_simulation::PowerGridMatch& match);

}  // namespace sim_replay
