#pragma once
// The client's cosmetic debris world in network play: the arena's static
// bodies and terrain in the host's physics world, with inactive pools of
// hero-debris bodies that destroyed towers, deployables and ships throw.
// The world presentation builds it once per arena, triggers its pools from
// the strategic explosions and eliminations of the frame, steps it at a
// fixed 1/60 s and reads its debris lists back; every launch is the
// authority's own deterministic operation, so each client throws the same
// pieces. Main thread only; nothing allocates once it is built.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <vector>

#include "qorv_game_product/world/cosmetic_state.h"
#include "qorv_game_product/world/presented_effects.h"
#include "qorv_host_api/physics_error.h"
#include "qorv_runtime/physical_ship_world/hero_debris.h"
#include "qorv_runtime/physical_ship_world/static_arena.h"
#include "qorv_runtime/physical_world_errors.h"

namespace qorv_arena_data {
struct PreparedArena;
}
namespace qorv_host_api {
class PhysicsWorld;
}
namespace vevo_daza_dove {
class PreparedShip;
}

namespace qorv_game_product::world {

// The cosmetic world's fixed step and the most steps one frame runs.
inline constexpr float kCosmeticStep = 1.0f / 60.0f;
inline constexpr std::uint32_t kCosmeticStepsPerFrame = 4;
// The accumulator's cap: four steps' worth.
inline constexpr float kCosmeticAccumulatorCap = 0.0666667f;
// Tower pools of more towers than this do not fit bodies 429..464.
inline constexpr std::size_t kCosmeticDebrisTowers = 3;
// Gravity of the cosmetic world, metres per second squared.
inline constexpr float kCosmeticGravityY = -10.5f;

class RenderedCosmeticDestructionPhysics {
 public:
  using HostResult = std::expected<void, qorv_host_api::HostPhysicsError>;

  // Creates the host world (gravity (0, -10.5, 0)) and fills it in order:
  // the arena's static compounds and terrain (identifiers 49..256 shared),
  // the tower pool (at most three towers carry debris), the deployable pool
  // and, when `ship` has destruction components, its sixteen wrecks and
  // component bodies, every pool body inactive. On an error after the host
  // world was created, the caller destroys it; `created` says whether it was.
  static std::expected<std::unique_ptr<RenderedCosmeticDestructionPhysics>,
                       qorv_runtime::PhysicalArenaMaterializationError>
  build(qorv_host_api::PhysicsWorld& host, const qorv_arena_data::PreparedArena& arena,
        const vevo_daza_dove::PreparedShip* ship, bool& created);

  // Throws the pieces of the tower at `socket`; refused (counted) when all
  // four tower slots or every tier of its product are busy.
  HostResult trigger_tower(qorv_host_api::PhysicsWorld& host, const qorv_arena_data::PreparedArena& arena,
                           std::uint32_t socket);
  // Throws the three pieces of a destroyed deployable from its replicated
  // pose, once while its slot lives; refused (counted) without a free slot.
  HostResult trigger_deployable(qorv_host_api::PhysicsWorld& host, const StrategicExplosion& explosion);
  // Throws the wreck and components of `victim` from its presented pose.
  // The seed is `event_seed`, or the victim's own when that is 0. A ship
  // other than the one the pools were built for, or another than the debris
  // ship, is refused as InvalidArgument.
  HostResult trigger_ship(qorv_host_api::PhysicsWorld& host, const vevo_daza_dove::PreparedShip& ship,
                          std::uint8_t victim, std::uint32_t event_seed,
                          const std::optional<qorv_runtime::physical_ship_debris::ShipDestructionImpact>& impact,
                          const qorv_host_api::PhysicsTransform& pose, float cannon_pitch);
  // The frame's fixed steps: lifetimes and settling, then the host step,
  // at most four per frame; a delta that is not positive and finite adds
  // nothing.
  HostResult step(qorv_host_api::PhysicsWorld& host, float frame_delta);
  // The four debris lists from the active bodies of active slots, in body
  // order, each cut at its list's capacity.
  void read_debris(std::vector<AuthorityDebrisBody>& tower_fragments, std::vector<AuthorityDebrisBody>& deployables,
                   std::vector<AuthorityDebrisBody>& components, std::vector<AuthorityDebrisBody>& wrecks) const;

  // Whether the pools of each family exist.
  bool has_tower_debris() const { return !pools.tower.bodies.empty(); }
  bool has_deployable_debris() const { return !pools.deployable.bodies.empty(); }
  bool has_ship_debris() const { return !pools.ship.wrecks.empty() && !pools.ship.components.empty(); }

  std::vector<qorv_runtime::physical_ship_world::PhysicalArenaCollisionBody> static_compounds;
  std::uint32_t terrain_bodies = 0;
  // Tower pieces (429..464), deployable pieces (529..636), the local ship's
  // wrecks (513..528) and components, with their slots and refusal counters.
  qorv_runtime::physical_ship_world::HeroDebrisPools pools;
  float accumulator = 0.0f;  // seconds not yet stepped
};

}  // namespace qorv_game_product::world
