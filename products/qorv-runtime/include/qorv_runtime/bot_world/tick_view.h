#pragma once
// What the bot world reads and writes in one tick: the references the
// runtime hands it (BotWorldTickInputs), and the per-bot view the layers of a
// bot's advance read (BotTickView). In the bot world "now" is the match's
// strategic tick; positions are planar (x, z) in metres unless said
// otherwise.
#include <cstdint>
#include <optional>

#include "qorv_simulation/power_grid_objective.h"
#include "qorv_simulation/team.h"
#include "qorv_simulation_ai/navigation_point.h"
#include "qorv_simulation_ai/objective_target.h"

namespace qorv_arena_data {
struct PreparedArenaData;
}
namespace qorv_simulation {
class PowerGridMatch;
}
namespace qorv_simulation_ai {
class NavigationView;
}
namespace vevo_daza_dove {
class PreparedShip;
}

namespace qorv_runtime {

class AnchorFlows;
struct BotMuzzleFrames;

class AuthoritativePlayerControlWorld;
class AuthoritativePlasmaWeaponWorld;
class AuthoritativeGuidedWeaponWorld;
class AuthoritativeDeployableControlWorld;
namespace physical_ship_world {
struct AuthoritativePhysicalShipWorld;
struct PhysicalPlayerShip;
}  // namespace physical_ship_world

// The runtime's worlds for one advance; valid for the call only.
struct BotWorldTickInputs {
  const qorv_arena_data::PreparedArenaData& arena;
  qorv_simulation::PowerGridMatch& match;
  const physical_ship_world::AuthoritativePhysicalShipWorld& physical;
  const vevo_daza_dove::PreparedShip& initial_ship;
  AuthoritativePlayerControlWorld& player_control;
  const AuthoritativePlasmaWeaponWorld* plasma = nullptr;
  const AuthoritativeGuidedWeaponWorld* guided = nullptr;
  AuthoritativeDeployableControlWorld* deployable_control = nullptr;
  std::uint64_t navigation_revision = 0;  // the runtime's arena epoch; 0 is refused
};

// A bot's directive as its team director published it this tick.
struct BotAssignment {
  qorv_simulation::ObjectiveDirective directive{};
  qorv_simulation_ai::ObjectiveTarget target{};
  std::optional<qorv_simulation_ai::NavigationPoint> target_point;  // the target's place when resolvable
  std::uint16_t priority = 0;
  std::uint8_t reason = 0;  // how the director made the assignment (its mode)
};

// One bot's view of the tick. Every pointer the advance fills is valid for
// the bot's advance; a layer reads only the fields it names.
struct BotTickView {
  const physical_ship_world::PhysicalPlayerShip* ship = nullptr;
  bool bound = false;  // the slot is bound to a fleet ship
  std::uint8_t fleet_handle = 0;
  qorv_simulation::Team team = qorv_simulation::Team::A;
  std::uint8_t slot = 0;
  std::optional<BotAssignment> assignment;
  const qorv_arena_data::PreparedArenaData* arena = nullptr;
  const qorv_simulation::PowerGridMatch* match = nullptr;
  const physical_ship_world::AuthoritativePhysicalShipWorld* physical = nullptr;
  const vevo_daza_dove::PreparedShip* initial_ship = nullptr;
  const AuthoritativePlayerControlWorld* player_control = nullptr;
  const AuthoritativePlasmaWeaponWorld* plasma = nullptr;
  const AuthoritativeGuidedWeaponWorld* guided = nullptr;
  std::uint64_t now = 0;           // the match's strategic tick
  std::uint64_t control_tick = 0;  // the player-control world's tick
  std::uint64_t navigation_revision = 0;
  AnchorFlows* anchor_flows = nullptr;  // the bot world's shared answers; none: computed each time
  BotMuzzleFrames* muzzle_frames = nullptr;  // the bot's muzzle frames kept between calls; none: made each time
};

// Where a bot plans its way this tick: the checked navigation view its
// navigator works on, and the bot's planar position.
struct RouteContext {
  const qorv_simulation_ai::NavigationView* view = nullptr;
  qorv_simulation_ai::NavigationPoint position{};
};

}  // namespace qorv_runtime
