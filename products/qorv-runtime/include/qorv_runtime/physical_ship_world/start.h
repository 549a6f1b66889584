#pragma once
// Starting the physical world of a round: the weapon worlds, the host world
// with every body of the match (ships, arena, terrain, structures,
// projectiles) and the 24 ship slots, from the runtime's explicit inputs.
// Nothing is installed on failure, and no host world is left behind.
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>

#include "qorv_arena_data/arena.h"
#include "qorv_runtime/combat_world.h"
#include "qorv_runtime/physical_ship_world/start_error.h"
#include "qorv_runtime/physical_ship_world/world.h"
#include "qorv_runtime/player_roster.h"
#include "qorv_runtime/runtime_phase.h"
#include "qorv_runtime/ship_product_view.h"
#include "qorv_runtime/weapon_worlds/decoy_flare_world.h"
#include "qorv_runtime/weapon_worlds/guided_weapon_world.h"
#include "qorv_runtime/weapon_worlds/plasma_weapon_world.h"
#include "qorv_runtime/weapon_worlds/sustained_beam_world.h"

namespace qorv_host_api {
class PhysicsWorld;
}
namespace qorv_simulation {
class PowerGridMatch;
}

namespace qorv_runtime {

// What the start reads of the runtime. Pointers are borrowed for the call;
// null means absent.
struct PhysicalWorldStartInputs {
  RuntimePhase phase = RuntimePhase::Created;
  bool world_present = false;  // the runtime already holds a physical world
  const PlayerRoster* roster = nullptr;
  const qorv_simulation::PowerGridMatch* match = nullptr;
  const qorv_arena_data::PreparedArenaData* arena = nullptr;
  const ShipProductView* ships = nullptr;  // null: the runtime has no ship product view
  bool hero_debris = false;
};

// The worlds a successful start hands to the runtime, to be installed in
// this order.
struct StartedPhysicalWorlds {
  std::unique_ptr<physical_ship_world::AuthoritativePhysicalShipWorld> physical;
  std::unique_ptr<AuthoritativePlasmaWeaponWorld> plasma;
  std::unique_ptr<AuthoritativeGuidedWeaponWorld> guided;
  std::unique_ptr<AuthoritativeDecoyFlareWorld> decoy_flares;
  std::unique_ptr<AuthoritativeSustainedBeamWorld> beam;
  std::unique_ptr<AuthoritativeCombatWorld> combat;
};

// Started worlds, nothing to start (neither roster nor match: no call is
// made), or the first failure.
std::expected<std::optional<StartedPhysicalWorlds>, PhysicalShipWorldStartError> start_physical_ship_world(
    const PhysicalWorldStartInputs& inputs, qorv_host_api::PhysicsWorld& host);

namespace physical_ship_profiles {
// Every slot of the ship count needs a player, and a player needs the
// admitted ship. More than 24 ships is InvalidPlayerIdentity.
std::expected<void, PhysicalShipWorldStartError> validate_roster_products(const ShipProductView& ships,
                                                                          const PlayerRoster& roster);
}  // namespace physical_ship_profiles

namespace physical_ship_world {

// The ship's collision profile (empty without a ship) and the arena scratch.
std::expected<PhysicalWorldResources, PhysicalShipWorldStartError> physical_world_resources(
    const vevo_daza_dove::PreparedShip* ship, const qorv_arena_data::PreparedArenaData& arena);

// Creates every body of the match in a created host world and fills the
// slots. The resources' scratch moves into the world.
std::expected<std::unique_ptr<AuthoritativePhysicalShipWorld>, PhysicalShipWorldStartError> materialize_world(
    qorv_host_api::PhysicsWorld& host, const qorv_arena_data::PreparedArenaData& arena, const PlayerRoster& roster,
    const qorv_simulation::PowerGridMatch& match, const vevo_daza_dove::PreparedShip* ship,
    PhysicalWorldResources&& resources, bool hero_debris);

namespace spawn {

// A spawn pose's orientation (w, 0, y, 0) and yaw in degrees.
struct SpawnFacing {
  qorv_host_api::PhysicsOrientation orientation;
  float yaw_degrees = 0.0f;
};

// 2.5 + 3.5 above the highest support (category mask 3, 5 x 5 footprint)
// under the pad. MissingSpawnHeight without one or for a pad beyond +-2^24;
// ArenaQuery for a failed query.
std::expected<std::array<float, 3>, PhysicalShipWorldStartError> spawn_position(
    const qorv_arena_data::PreparedArenaData& arena,
    qorv_arena_data::collision_query::ArenaCollisionQueryScratch& scratch, const qorv_arena_data::ArenaSpawnPad& pad);

// Facing (1, 0) yaw 90, (-1, 0) -90, (0, 1) 0, (0, -1) 180; anything else
// InvalidSpawnFacing.
std::expected<SpawnFacing, PhysicalShipWorldStartError> spawn_orientation(std::int32_t facing_x,
                                                                         std::int32_t facing_z);

// The first pad (hangars in order, pads in order) at integer (x, z).
const qorv_arena_data::ArenaSpawnPad* find_pad(const qorv_arena_data::PreparedArenaData& arena, std::int32_t x,
                                               std::int32_t z);

}  // namespace spawn
}  // namespace physical_ship_world
}  // namespace qorv_runtime
