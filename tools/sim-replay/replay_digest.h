#pragma once
// The digest sim-replay prints: SHA-256 over every field of the 24 ship slots
// (absent slots as one zero byte) and the match's event ring, oldest first,
// then the plasma world (cannons, rounds, per-round bookkeeping and its three
// timelines), the guided world (launchers, rockets and three timelines), the
// decoy flare world (launchers, flares and two timelines) and the
// elimination record when they exist, and last the world's debris pools.
#include <string>

#include "qorv_runtime/combat_world.h"
#include "qorv_runtime/physical_ship_world/world.h"
#include "qorv_runtime/weapon_worlds/decoy_flare_world.h"
#include "qorv_runtime/weapon_worlds/guided_weapon_world.h"
#include "qorv_runtime/weapon_worlds/plasma_weapon_world.h"
#include "qorv_simulation/power_grid_match.h"

namespace sim_replay {

// Lower-case hexadecimal.
std::string replay_digest(const qorv_runtime::physical_ship_world::AuthoritativePhysicalShipWorld& world,
                          const qorv_simulation::PowerGridMatch& match,
                          const qorv_runtime::AuthoritativePlasmaWeaponWorld* plasma = nullptr,
                          const qorv_runtime::AuthoritativeCombatWorld* combat = nullptr,
                          const qorv_runtime::AuthoritativeGuidedWeaponWorld* guided = nullptr,
                          const qorv_runtime::AuthoritativeDecoyFlareWorld* flares = nullptr);

}  // namespace sim_replay
