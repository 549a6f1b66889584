/*
 * Runs one tick of turret fire. For each operational turret, step finds a target, lets the match
 * decide whether a shot happens, and then launches a plasma round, fires the beam or launches a
 * guided rocket. The match rules on the shot before anything is launched, and muzzle and launch
 * data come from the shot it returns, not from the request. Turrets run in slot order and share
 * the match and the projectile pools, so an earlier turret's shot can change what a later one may
 * do. The first error ends the step, and shots already launched stay launched.
 */
#include "qorv_runtime/weapon_worlds/deployable_weapon_world.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "qorv_runtime/physical_ship_world/world.h"
#include "qorv_runtime/weapon_worlds/guided_weapon_world.h"
#include "qorv_runtime/weapon_worlds/deployable_targeting.h"
#include "qorv_simulation/power_grid_match.h"
#include "veva_varu/numeric.h"
#include "veva_varu/panic.h"

namespace qorv_runtime {
namespace {

using Error = DeployableWeaponWorldUpdateError;
using qorv_simulation::DeployableConfiguration;
using qorv_simulation::DeployableTargetTag;
using qorv_simulation::DeployableWeaponRejection;
using qorv_simulation::SimulationInputError;

// The pools' capacities a turret shot needs room in.
constexpr std::uint64_t kPlasmaPoolCapacity = 100;
constexpr std::uint64_t kGuidedPoolCapacity = 72;
// A cannon shot's charge and price (milli-units).
constexpr std::uint32_t kBaseShotCost = 1000;
constexpr std::uint32_t kLargestShotCost = 15000;
constexpr std::uint32_t kChargePriceStep = 14;
constexpr std::uint32_t kChargeCostLimit = 917503;
constexpr std::uint16_t kHeavyCharge = 750;
constexpr double kRadiansPerThousandthDegree = 0.017453292519943295;

// The payload type must match the error's kind. A mismatch is a programming error, so it panics
// instead of returning a wrong message.
template <typename T>
const T& carried(const Error& error) {
  const T* value = std::get_if<T>(&error.payload);
  if (value == nullptr) veva_varu::panic("deployable weapon error carries a value of the wrong kind");
  return *value;
}

std::unexpected<Error> fail(Error::Kind kind) { return std::unexpected(Error::of(kind)); }
std::unexpected<Error> plasma(PlasmaWeaponWorldUpdateError e) { return std::unexpected(Error::of(std::move(e))); }
std::unexpected<Error> guided(GuidedWeaponWorldUpdateError e) { return std::unexpected(Error::of(std::move(e))); }

bool finite(const std::array<float, 3>& v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

// Checks the shot, fills in the launch and hands it to the plasma world. Both checks come first,
// so a refused shot launches nothing.
deployable_weapon_world::DeployableWeaponResult fire_cannon(deployable_weapon_world::DeployableWeaponStepContext& context,
                                                            const qorv_simulation::DeployableWeaponShot& shot,
                                                            std::uint8_t operator_id, const PlasmaMuzzleFrame& muzzle) {
  using PlasmaKind = PlasmaWeaponWorldUpdateError::Kind;
  // The step gave the match this same comparison as its capacity flag, so a full pool here is
  // reported as an error rather than quietly skipped.
  if (context.launches.live_plasma_projectiles() >= kPlasmaPoolCapacity) {
    return plasma(PlasmaWeaponWorldUpdateError::of(PlasmaKind::PoolExhausted));
  }
  // deployable_cannon_shot would treat a cost below the base as charge 0, so it has to be caught
  // before that call.
  if (shot.cost_milli < kBaseShotCost) {
    return plasma(PlasmaWeaponWorldUpdateError::of(SimulationInputError::out_of_range("deployable cannon fire cost")));
  }
  PendingPlasmaLaunch launch;
  // A sequence beyond the signed 32-bit maximum stays at that maximum instead of wrapping round to
  // small numbers.
  launch.shot_sequence = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(shot.fire_sequence, std::numeric_limits<std::int32_t>::max()));
  launch.shot = deployable_weapon_world::deployable_cannon_shot(shot.cost_milli);
  launch.energy_before_milli = shot.energy_before_milli;
  // The constant converts whole degrees, and the division by 1000 accounts for the thousandths: an
  // aim pitch of 30000 becomes about 0.5236 radians.
  launch.cannon_pitch_radians = veva_varu::numeric::f64_to_f32(
      veva_varu::numeric::i64_to_f64(shot.aim_pitch) * kRadiansPerThousandthDegree / 1000.0);
  launch.muzzle = muzzle;
  // cannon_lead solves for a round with no added velocity, so anything but zero here would spoil
  // the lead.
  launch.inherited_velocity = {0.0f, 0.0f, 0.0f};
  // Two identities travel with the round: the player id looked up in the roster, and the
  // operator's fleet handle as the actor.
  launch.player_id = operator_id;
  launch.actor = shot.operator_index;
  launch.source = PlasmaProjectileSource::DeployableCannon;
  launch.team = shot.team;
  if (auto r = context.launches.launch_deployable_plasma(context.host, context.server_tick, launch, shot.cost_milli);
      !r) {
    return plasma(r.error());
  }
  return {};
}

// Serves both Missile and Emp turrets, which differ here only in the payload. All checks run
// before the launch is built.
deployable_weapon_world::DeployableWeaponResult fire_guided(deployable_weapon_world::DeployableWeaponStepContext& context,
                                                            const qorv_simulation::DeployableWeaponShot& shot,
                                                            const PlasmaMuzzleFrame& muzzle) {
  using GuidedKind = GuidedWeaponWorldUpdateError::Kind;
  // A full rocket pool is reported under the InvalidProjectileBody kind.
  if (context.launches.live_guided_rockets() >= kGuidedPoolCapacity) {
    return guided(GuidedWeaponWorldUpdateError::of(GuidedKind::InvalidProjectileBody));
  }
  // The launch identity names its target by ship handle, so a deployable cannot be followed. The
  // targeting code offers these two configurations ships only.
  if (shot.target.tag != DeployableTargetTag::Ship) {
    return guided(GuidedWeaponWorldUpdateError::of(SimulationInputError::out_of_range("deployable guided target")));
  }
  if (!finite(muzzle.position) || !finite(muzzle.forward)) {
    return guided(GuidedWeaponWorldUpdateError::of(SimulationInputError::non_finite("plasma projectile vector")));
  }
  const auto& rules = context.match.rules();
  // Speed, lifetime, range, turn rate and tick rate must all be non-zero before a rocket may use
  // them.
  if (rules.speed_world_per_second == 0 || rules.guided_lifetime_ticks == 0 || rules.maximum_range_world == 0 ||
      rules.maximum_turn_milliradians_per_second == 0 || rules.strategic_ticks_per_second == 0) {
    return guided(GuidedWeaponWorldUpdateError::of(SimulationInputError::out_of_range("guided projectile rules")));
  }
  qorv_simulation::GuidedProjectileLaunch launch;
  launch.position = muzzle.position;
  launch.direction = muzzle.forward;
  launch.inherited_velocity = {0.0f, 0.0f, 0.0f};
  launch.rules = {rules.lock_range_world,
                  rules.speed_world_per_second,
                  rules.guided_lifetime_ticks,
                  rules.maximum_range_world,
                  rules.maximum_turn_milliradians_per_second,
                  rules.strategic_ticks_per_second};
  // Operator handle, target handle, team and payload. Any configuration other than Emp gets the
  // kinetic payload.
  launch.identity = {shot.operator_index, shot.target.ship, static_cast<std::uint8_t>(shot.team),
                     static_cast<std::uint8_t>(shot.configuration == DeployableConfiguration::Emp
                                                   ? qorv_simulation::GuidedPayload::Emp
                                                   : qorv_simulation::GuidedPayload::Kinetic)};
  if (auto r = context.launches.launch_deployable_guided(context.host, launch, muzzle); !r) return guided(r.error());
  return {};
}

}  // namespace

std::string message(const DeployableWeaponWorldUpdateError& error) {
  using Kind = DeployableWeaponWorldUpdateError::Kind;
  switch (error.kind) {
    case Kind::MissingOperator: return "deployable weapon Operator is missing from the physical roster";
    case Kind::InvalidMuzzleFrame: return "deployable weapon muzzle frame is invalid";
    case Kind::Arena:
      return qorv_arena_data::collision_query::message(
          carried<qorv_arena_data::collision_query::ArenaCollisionQueryError>(error));
    case Kind::Rejected: return std::string(qorv_simulation::message(carried<DeployableWeaponRejection>(error)));
    case Kind::Plasma: return message(carried<PlasmaWeaponWorldUpdateError>(error));
    case Kind::Beam: return message(carried<SustainedBeamWorldUpdateError>(error));
    case Kind::Guided: return message(carried<GuidedWeaponWorldUpdateError>(error));
  }
  // Reached only if kind holds a value outside the enumeration; it repeats the MissingOperator
  // text.
  return "deployable weapon Operator is missing from the physical roster";
}

namespace deployable_weapon_world {

// Derives a cannon shot from its cost alone: each 14 milli-units above the base add one step of
// charge, rounded down and capped at 1000. A cost of 8000 gives charge 500, third value 28000 and
// last value 1; a cost of 11500 gives charge 750, 35000 and 2. Full charge is reached at a cost of
// 15000, the same point at which the cost is capped.
qorv_simulation::PlasmaChargeShot deployable_cannon_shot(std::uint32_t cost_milli) {
  // Guards the unsigned subtraction: a cost below the base gives 0 instead of wrapping to a huge
  // excess and a full charge.
  const std::uint32_t above_base = cost_milli > kBaseShotCost ? cost_milli - kBaseShotCost : 0;
  const std::uint16_t charge = above_base > kChargeCostLimit
                                   ? 1000
                                   : static_cast<std::uint16_t>(std::min<std::uint32_t>(above_base / kChargePriceStep, 1000));
  return {charge, std::min(cost_milli, kLargestShotCost), 14000u + 28u * charge,
          static_cast<std::uint8_t>(charge < kHeavyCharge ? 1 : 2)};
}

// Maps a fleet handle to its player through the first occupied slot that carries it. An empty
// result means the operator is not in the roster, which step reports as MissingOperator.
std::optional<std::uint8_t> player_for_actor(const physical_ship_world::AuthoritativePhysicalShipWorld& physical,
                                             std::uint8_t handle) {
  for (const auto& slot : physical.ships) {
    if (slot && slot->fleet_handle == handle) return slot->player_id;
  }
  return std::nullopt;
}

DeployableWeaponResult step(DeployableWeaponStepContext& context) {
  auto& match = context.match;
  const auto& tuning = match.deployables().tuning();
  // Taken once: turrets choose targets as the tick began, while the match
  // sees deployables destroyed by earlier turrets of the tick.
  const auto snapshots = deployable_targeting::deployable_snapshots(match.deployables());
  for (const qorv_simulation::DeployableSnapshot& turret : snapshots) {
    // The snapshots are packed at the front, so the first Empty entry ends the list.
    if (turret.occupancy == qorv_simulation::DeployableOccupancy::Empty) break;
    // This phase dates from the start of the tick. A turret that an earlier one has since knocked
    // out still passes here and is skipped further down, when the match answers
    // EntityNotOperational.
    if (turret.phase != qorv_simulation::DeployablePhase::Operational) continue;
    const auto solution = deployable_targeting::solution(turret, tuning, context.physical, context.arena, snapshots);
    if (!solution) return std::unexpected(Error::of(solution.error()));
    // Read afresh for each turret, because earlier shots in this loop use up room: with 99 live
    // plasma rounds the first cannon may fire and the next finds the pool full. A Laser needs no
    // pool and keeps true.
    bool capacity = true;
    switch (turret.configuration) {
      case DeployableConfiguration::Cannon:
        capacity = context.launches.live_plasma_projectiles() < kPlasmaPoolCapacity;
        break;
      case DeployableConfiguration::Missile:
      case DeployableConfiguration::Emp: capacity = context.launches.live_guided_rockets() < kGuidedPoolCapacity; break;
      case DeployableConfiguration::Laser: break;
    }
    qorv_simulation::DeployableWeaponRequest request{solution->target, solution->aim_yaw, solution->aim_pitch,
                                                     solution->line_of_sight, solution->in_range, capacity};
    // Called for each operational turret, even one with no target or no room in its pool, so the
    // match hears from it on every tick.
    auto shot = match.resolve_deployable_weapon(turret.id, request);
    if (!shot && shot.error() == DeployableWeaponRejection::EntityNotOperational) continue;
    if (!shot && shot.error() == DeployableWeaponRejection::TargetInactive) {
      // The target left play after the solution: re-aim without it.
      request.target = {};
      request.line_of_sight = false;
      request.in_range = false;
      // Asked once more only. If this second answer is also a rejection, whatever its kind, the
      // check below ends the step with it.
      shot = match.resolve_deployable_weapon(turret.id, request);
    }
    if (!shot) return std::unexpected(Error::of(shot.error()));
    // The match accepted the request but there is nothing to shoot at, so the turret is done for
    // this tick.
    if (shot->target.tag == DeployableTargetTag::None) continue;

    const auto operator_id = player_for_actor(context.physical, shot->operator_index);
    if (!operator_id) return fail(Error::Kind::MissingOperator);
    // Uses the pose and angles in the shot, since those are what the match ruled on; the snapshot
    // may be older.
    const auto muzzle = deployable_targeting::muzzle_frame({shot->pose.x, shot->pose.y, shot->pose.z}, shot->pose.yaw,
                                                           shot->configuration, shot->aim_yaw, shot->aim_pitch, tuning);
    if (!muzzle) return fail(Error::Kind::InvalidMuzzleFrame);
    // Starts as success. The Laser case assigns it only on failure, so a beam that fires leaves it
    // as it is.
    DeployableWeaponResult fired;
    switch (shot->configuration) {
      case DeployableConfiguration::Cannon: fired = fire_cannon(context, *shot, *operator_id, *muzzle); break;
      case DeployableConfiguration::Laser:
        if (auto r = context.beam.fire_deployable(*shot, context.physical, match, context.combat, *muzzle); !r) {
          fired = std::unexpected(Error::of(r.error()));
        }
        break;
      case DeployableConfiguration::Missile:
      case DeployableConfiguration::Emp: fired = fire_guided(context, *shot, *muzzle); break;
    }
    if (!fired) return fired;
  }
  return {};
}

}  // namespace deployable_weapon_world
// Both counts are asked of the pools on every call and not kept here, so step sees the effect of
// launches it has just made.
std::uint64_t WeaponWorldLaunches::live_plasma_projectiles() const { return plasma_.live_projectiles(); }
std::uint64_t WeaponWorldLaunches::live_guided_rockets() const { return guided_.pool().live_count(); }

// Lets the turret code launch without holding the plasma and guided worlds itself; errors from
// those worlds pass through unchanged.
std::expected<void, PlasmaWeaponWorldUpdateError> WeaponWorldLaunches::launch_deployable_plasma(
    qorv_host_api::PhysicsWorld& host, std::uint64_t server_tick, const PendingPlasmaLaunch& launch,
    std::uint32_t cost_milli) {
  return plasma_.launch_deployable_plasma(host, server_tick, launch, cost_milli);
}

std::expected<void, GuidedWeaponWorldUpdateError> WeaponWorldLaunches::launch_deployable_guided(
    qorv_host_api::PhysicsWorld& host, const qorv_simulation::GuidedProjectileLaunch& launch,
    const PlasmaMuzzleFrame& muzzle) {
  // Rebuilds the muzzle from its position, forward and up vectors in the form the guided world
  // takes.
  return guided_.launch_deployable_guided(host, launch, {muzzle.position, muzzle.forward, muzzle.up});
}

}  // namespace qorv_runtime
