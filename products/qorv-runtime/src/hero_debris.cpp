/*
 * Keeps the tower, deployable and ship debris pools behind one set of calls. Materialization fills
 * the pools in that order, lifetime steps visit them in the same order, and both stop at the first
 * error. Body updates go from pool to pool until one accepts them.
 */
#include "qorv_runtime/physical_ship_world/hero_debris.h"

#include "qorv_host_api/product_host.h"

namespace qorv_runtime::physical_ship_world {

// A pool's error returns at once, so the pools after it are not stepped in that call.
std::expected<void, qorv_host_api::HostPhysicsError> HeroDebrisPools::step_lifetimes(
    qorv_host_api::PhysicsWorld& host) {
  if (auto r = tower.step_lifetimes(host); !r) return r;
  if (auto r = deployable.step_lifetimes(host); !r) return r;
  return ship.step_lifetimes(host);
}

// Short-circuits: once one pool returns true, the later ones never see the update.
bool HeroDebrisPools::body_updated(const qorv_host_api::PhysicsBodyUpdate& update) {
  return ship.body_updated(update) || tower.body_updated(update) || deployable.body_updated(update);
}

std::expected<HeroDebrisPools, PhysicalArenaMaterializationError> materialize_hero_debris(
    qorv_host_api::PhysicsWorld& host, const qorv_arena_data::PreparedArenaData& arena,
    const vevo_daza_dove::PreparedShip* ship) {
  HeroDebrisPools pools;
  auto tower = physical_tower_debris::materialize_tower_debris(host, arena);
  if (!tower) return std::unexpected(tower.error());
  pools.tower = std::move(*tower);
  auto deployable = physical_deployable_debris::materialize_deployable_debris(host);
  if (!deployable) return std::unexpected(deployable.error());
  pools.deployable = std::move(*deployable);
  // A null ship is not an error: the ship pool keeps its default state.
  if (ship != nullptr) {
    auto ships = physical_ship_debris::materialization::materialize_ship_debris(host, *ship);
    if (!ships) return std::unexpected(ships.error());
    pools.ship = std::move(*ships);
  }
  return pools;
}

}  // namespace qorv_runtime::physical_ship_world
