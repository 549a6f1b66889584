#pragma once
// The combat lines sim-replay prints with --events: the plasma launches and
// impacts and the eliminations still held by their timelines, oldest first,
// one compact JSON object per line.
#include <string>

#include "qorv_runtime/combat_world.h"
#include "qorv_runtime/weapon_worlds/plasma_weapon_world.h"

namespace sim_replay {

// "plasma-launch" lines, then "plasma-impact" lines, then "elimination"
// lines; nothing for an absent world.
std::string combat_event_lines(const qorv_runtime::AuthoritativePlasmaWeaponWorld* plasma,
                               const qorv_runtime::AuthoritativeCombatWorld* combat);

}  // namespace sim_replay
