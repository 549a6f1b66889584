#pragma once
// The deployable turrets' fixed tick: for every operational turret, in slot
// order, the targeting's solution, the match's decision to fire and charge
// the shot, and the shot itself in the operator's name: a plasma round in the
// shared plasma pool (cannon), a paid beam pulse (laser) or a guided rocket
// in the shared guided pool (missile, EMP). Keeps no state between ticks;
// allocates nothing.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "qorv_arena_data/collision_query/query_error.h"
#include "qorv_runtime/weapon_worlds/weapon_world_errors.h"
#include "qorv_runtime/weapon_worlds/plasma_weapon_world.h"
#include "qorv_runtime/weapon_worlds/sustained_beam_world.h"
#include "qorv_simulation/deployable_weapon.h"
#include "qorv_simulation/guided_projectile_pool.h"

namespace qorv_arena_data {
struct PreparedArenaData;
}
namespace qorv_host_api {
class PhysicsWorld;
}
namespace qorv_simulation {
class PowerGridMatch;
}
namespace qorv_runtime::physical_ship_world {
struct AuthoritativePhysicalShipWorld;
}

namespace qorv_runtime {

// The error of the deployable weapon step. The variants that carry a value
// print the carried value's own text.
struct DeployableWeaponWorldUpdateError {
  enum class Kind : std::uint8_t {
    MissingOperator = 0,     // "deployable weapon Operator is missing from the physical roster"
    InvalidMuzzleFrame = 1,  // "deployable weapon muzzle frame is invalid"
    Arena = 2,               // carries an ArenaCollisionQueryError
    Rejected = 3,            // carries the match's DeployableWeaponRejection
    Plasma = 4,              // carries a PlasmaWeaponWorldUpdateError
    Beam = 5,                // carries a SustainedBeamWorldUpdateError
    Guided = 6,              // carries a GuidedWeaponWorldUpdateError
  };
  using Payload = std::variant<std::monostate, qorv_arena_data::collision_query::ArenaCollisionQueryError,
                               qorv_simulation::DeployableWeaponRejection, PlasmaWeaponWorldUpdateError,
                               SustainedBeamWorldUpdateError, GuidedWeaponWorldUpdateError>;

  Kind kind = Kind::MissingOperator;
  Payload payload;

  static DeployableWeaponWorldUpdateError of(Kind kind) { return {kind, std::monostate{}}; }
  static DeployableWeaponWorldUpdateError of(qorv_arena_data::collision_query::ArenaCollisionQueryError e) {
    return {Kind::Arena, e};
  }
  static DeployableWeaponWorldUpdateError of(qorv_simulation::DeployableWeaponRejection e) {
    return {Kind::Rejected, e};
  }
  static DeployableWeaponWorldUpdateError of(PlasmaWeaponWorldUpdateError e) { return {Kind::Plasma, std::move(e)}; }
  static DeployableWeaponWorldUpdateError of(SustainedBeamWorldUpdateError e) { return {Kind::Beam, std::move(e)}; }
  static DeployableWeaponWorldUpdateError of(GuidedWeaponWorldUpdateError e) { return {Kind::Guided, std::move(e)}; }

  friend bool operator==(const DeployableWeaponWorldUpdateError&, const DeployableWeaponWorldUpdateError&) = default;
};

std::string message(const DeployableWeaponWorldUpdateError& error);

// The turrets' way into the shared projectile pools: the plasma world's and
// the guided world's launch of a turret shot, and their live counts. The
// runtime's adapter forwards to the two worlds.
class DeployableProjectileLaunches {
 public:
  virtual ~DeployableProjectileLaunches() = default;

  // Rounds in flight in the plasma pool (100 at most) and rockets in the
  // guided pool (72 at most).
  virtual std::uint64_t live_plasma_projectiles() const = 0;
  virtual std::uint64_t live_guided_rockets() const = 0;

  // A deployable cannon's round, validated by `PendingPlasmaLaunch::projectile_spec`:
  // into the lowest free pool slot, its host body placed at
  // the muzzle with zero inherited velocity and switched on, the slot's
  // bookkeeping (shield pass mark clear, remaining damage = the shot's,
  // source DeployableCannon), and a launch event at `server_tick` whose
  // energy after is the launch's energy before less min(`cost_milli`,
  // 15,000).
  virtual std::expected<void, PlasmaWeaponWorldUpdateError> launch_deployable_plasma(
      qorv_host_api::PhysicsWorld& host, std::uint64_t server_tick, const PendingPlasmaLaunch& launch,
      std::uint32_t cost_milli) = 0;

  // A missile or EMP turret's rocket: into the lowest free guided slot, its
  // host body placed at the muzzle (oriented by its forward and up) with the
  // composed launch velocity and switched on, and that slot's
  // body-deactivation mark cleared. No launch event.
  virtual std::expected<void, GuidedWeaponWorldUpdateError> launch_deployable_guided(
      qorv_host_api::PhysicsWorld& host, const qorv_simulation::GuidedProjectileLaunch& launch,
      const PlasmaMuzzleFrame& muzzle) = 0;
};

class AuthoritativeGuidedWeaponWorld;

// The turrets' launches into the match's own plasma and guided worlds.
// Borrows both for one step.
class WeaponWorldLaunches final : public DeployableProjectileLaunches {
 public:
  WeaponWorldLaunches(AuthoritativePlasmaWeaponWorld& plasma, AuthoritativeGuidedWeaponWorld& guided)
      : plasma_(plasma), guided_(guided) {}

  std::uint64_t live_plasma_projectiles() const override;
  std::uint64_t live_guided_rockets() const override;
  std::expected<void, PlasmaWeaponWorldUpdateError> launch_deployable_plasma(qorv_host_api::PhysicsWorld& host,
                                                                           std::uint64_t server_tick,
                                                                           const PendingPlasmaLaunch& launch,
                                                                           std::uint32_t cost_milli) override;
  std::expected<void, GuidedWeaponWorldUpdateError> launch_deployable_guided(
      qorv_host_api::PhysicsWorld& host, const qorv_simulation::GuidedProjectileLaunch& launch,
      const PlasmaMuzzleFrame& muzzle) override;

 private:
  AuthoritativePlasmaWeaponWorld& plasma_;
  AuthoritativeGuidedWeaponWorld& guided_;
};

namespace deployable_weapon_world {

// What one deployable weapon step works on. Borrowed for the step only.
struct DeployableWeaponStepContext {
  qorv_host_api::PhysicsWorld& host;
  physical_ship_world::AuthoritativePhysicalShipWorld& physical;
  qorv_simulation::PowerGridMatch& match;
  const qorv_arena_data::PreparedArenaData& arena;
  DeployableProjectileLaunches& launches;  // the plasma and guided worlds
  AuthoritativeSustainedBeamWorld& beam;
  AuthoritativeCombatWorld& combat;
  std::uint64_t server_tick = 0;
};

using DeployableWeaponResult = std::expected<void, DeployableWeaponWorldUpdateError>;

// One fixed tick of every operational turret, in slot order. The first
// error ends the step; turrets already processed keep their shots.
DeployableWeaponResult step(DeployableWeaponStepContext& context);

// The player id of the first ship slot whose fleet handle is `handle`.
std::optional<std::uint8_t> player_for_actor(const physical_ship_world::AuthoritativePhysicalShipWorld& physical,
                                             std::uint8_t handle);

// The charge of a deployable cannon's round that `cost_milli` pays for, and
// the shot: {charge, min(cost, 15,000), 14,000 + 28 x charge, 1 below 750
// permille else 2}. The shipped cost 2,000 gives {71, 2,000, 15,988, 1}.
qorv_simulation::PlasmaChargeShot deployable_cannon_shot(std::uint32_t cost_milli);

}  // namespace deployable_weapon_world
}  // namespace qorv_runtime
