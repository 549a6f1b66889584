#pragma once
// The world's hero-debris pools: tower pieces, deployable pieces, and ship
// wrecks with their components. Built inactive with the world when hero
// debris is on (empty otherwise, and then nothing is ever thrown); the
// physical step runs their lifetimes first, hands them the host's body
// reports before any ship does, and the structure synchronisation and the
// ship synchronisation launch from them.
#include <expected>

#include "qorv_arena_data/prepared_arena.h"
#include "qorv_host_api/physics_error.h"
#include "qorv_host_api/physics_events.h"
#include "qorv_runtime/physical_ship_world/ship_debris.h"
#include "qorv_runtime/physical_ship_world/structure_debris.h"
#include "qorv_runtime/physical_world_errors.h"

namespace qorv_host_api {
class PhysicsWorld;
}
namespace vevo_daza_dove {
class PreparedShip;
}

namespace qorv_runtime::physical_ship_world {

struct HeroDebrisPools {
  physical_tower_debris::PhysicalTowerHeroDebris tower;
  physical_deployable_debris::PhysicalDeployableHeroDebris deployable;
  physical_ship_debris::PhysicalShipHeroDebris ship;

  // The first stage of a physical step: tower groups, then deployable
  // groups, then wreck slots count down, settle and expire. A host refusal
  // ends the stage.
  std::expected<void, qorv_host_api::HostPhysicsError> step_lifetimes(qorv_host_api::PhysicsWorld& host);

  // Offers a host body report to the ship debris, then the tower pieces,
  // then the deployable pieces; whether one of them claimed the body (the
  // ships must then not see it).
  bool body_updated(const qorv_host_api::PhysicsBodyUpdate& update);
};

// The pools of a world started with hero debris, created in the body plan's
// order: tower pieces (429 on), deployable pieces (529..636), the sixteen
// wrecks (513..528) from the ship's gameplay boxes, then the ship's
// components (465 on). Without a ship the ship pools stay empty.
std::expected<HeroDebrisPools, PhysicalArenaMaterializationError> materialize_hero_debris(
    qorv_host_api::PhysicsWorld& host, const qorv_arena_data::PreparedArenaData& arena,
    const vevo_daza_dove::PreparedShip* ship);

}  // namespace qorv_runtime::physical_ship_world
