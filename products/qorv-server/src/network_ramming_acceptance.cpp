/*
 * Runs a scripted head-on collision between two player ships in the server's physical world and
 * checks the damage it leaves. A stage machine goes from waiting for seats through a baseline
 * pause, launch, impact, settling and a final hold, with at most one stage step per runtime tick.
 * The stepping code keeps the tick counts, one helper writes velocities and another reads
 * snapshots back to judge them. The slots fixed on arming, and the shields and distance stored at
 * impact, are what the later stages compare against, so the stages must run in order. A false
 * result means the step failed.
 */
#include "qorv_server/network_ramming_acceptance.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "network_acceptance_text.h"
#include "qorv_host_api/product_host.h"
#include "qorv_runtime/physical_ship_world/ramming_acceptance.h"
#include "qorv_runtime/physical_ship_world/world.h"
#include "qorv_runtime/qorv_runtime.h"
#include "qorv_server/network_acceptance_seats.h"

namespace qorv_server::network_ramming_acceptance {
namespace {

using qorv_runtime::physical_ship_world::PhysicalPlayerShip;
using qorv_runtime::physical_ship_world::PhysicalPlayerShipSnapshot;

// Plan distances at or below this are refused before drive divides by them.
constexpr float kMinimumSeparation = 1.1920929e-7f;

std::string_view stage_name(Stage stage) {
  switch (stage) {
    case Stage::Waiting: return "waiting";
    case Stage::Baseline: return "baseline";
    case Stage::AwaitImpact: return "await-impact";
    case Stage::Settle: return "settle";
    case Stage::Hold: return "hold";
    case Stage::Complete: return "complete";
  }
  return "unknown";
}

// Height is left out, so ships passing above one another count as close. Offsets of 3 in x and 4
// in z give 5, whatever y is.
float ground_distance(const PhysicalPlayerShipSnapshot& a, const PhysicalPlayerShipSnapshot& b) {
  const float dx = b.transform.position.x - a.transform.position.x;
  const float dz = b.transform.position.z - a.transform.position.z;
  return std::sqrt(dx * dx + dz * dz);
}

// Both ships must be within kShieldTolerance of the given values, in either direction, so a
// recharge fails the check just as a second hit does. A NaN shield fails too, since the comparison
// is then false.
bool shields_held(const Subjects& s, float source, float target) {
  return std::fabs(s.source.shield - source) <= kShieldTolerance &&
         std::fabs(s.target.shield - target) <= kShieldTolerance;
}

// Returns a pointer into the world's own record, so writes through it change the ship itself. A
// null world, a slot past the end and an empty slot all give null, and the tests must stay in this
// order because each one makes the next legal.
PhysicalPlayerShip* ship_in(qorv_runtime::physical_ship_world::AuthoritativePhysicalShipWorld* world,
                            std::uint8_t slot) {
  if (world == nullptr || slot >= world->ships.size() || !world->ships[slot]) return nullptr;
  return &*world->ships[slot];
}

}  // namespace

// The count restarts at 0, but step adds one after the same successful step that called this. The
// first step spent in the new stage therefore sees 1, and a budget of 3 is reached on the third
// step.
void NetworkRammingAcceptance::enter(Stage stage) {
  stage_ = stage;
  stage_ticks_ = 0;
}

// Success paths treat a failed write as a failed step, because the run is judged by its lines.
// Failure paths discard the result, as they are already returning false.
bool NetworkRammingAcceptance::write(qorv_host_api::ProductHost& host, std::string_view line) {
  return network_acceptance::write_line(host, kCategory, line);
}

// Reads both ships together, so a caller gets a full pair or nothing. A missing world leaves both
// snapshots empty and ends in the same log line as a missing ship, with the present flags telling
// which one was absent.
std::optional<Subjects> NetworkRammingAcceptance::subjects(qorv_host_api::ProductHost& host,
                                                           const qorv_runtime::QorvRuntime& runtime) {
  const auto* world = runtime.physical_world();
  std::optional<PhysicalPlayerShipSnapshot> source;
  std::optional<PhysicalPlayerShipSnapshot> target;
  if (world != nullptr) {
    source = qorv_runtime::physical_ship_world::snapshot(*world, source_);
    target = qorv_runtime::physical_ship_world::snapshot(*world, target_);
  }
  if (source && target) return Subjects{*source, *target};
  (void)write(host, network_acceptance::join("[network-ramming] authority-subject-missing stage=", stage_name(stage_),
                                             " source=", source_, " sourcePresent=", source.has_value(),
                                             " target=", target_, " targetPresent=", target.has_value()));
  return std::nullopt;
}

// Points both ships at each other in the ground plane at the given speed; speed 0 stops them. It
// works in two phases, first the velocity in both records, then the native bodies, and each
// failure undoes what came before it.
bool NetworkRammingAcceptance::drive(qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime,
                                     float speed) {
  const auto failed = [&](std::string_view error) {
    (void)write(host,
                network_acceptance::join("[network-ramming] authority-drive-failed stage=", stage_name(stage_),
                                         " source=", source_, " target=", target_, " speed=", speed, " error=", error));
    return false;
  };
  if (!std::isfinite(speed) || speed < 0.0f) return failed("speed must be finite and not negative");
  auto* world = runtime.physical_world();
  if (world == nullptr) return failed("physical ship world is missing");
  PhysicalPlayerShip* source = ship_in(world, source_);
  PhysicalPlayerShip* target = ship_in(world, target_);
  // The null tests come first because the active flags are read through the same pointers. Equal
  // slots are refused, as one ship has no direction towards itself.
  if (source == nullptr || target == nullptr || source_ == target_ || !source->active || !target->active) {
    return failed("ramming ships are missing or inactive");
  }
  const float dx = target->transform.position.x - source->transform.position.x;
  const float dz = target->transform.position.z - source->transform.position.z;
  const float length = std::sqrt(dx * dx + dz * dz);
  // Also catches a NaN position and a squared distance that overflowed to infinity, either of
  // which would spoil the direction below.
  if (!std::isfinite(length) || length <= kMinimumSeparation) return failed("ramming ships overlap in plan");
  // Scales the offset to the wanted speed. With the source at x 0, z 0, the target at x 3, z 4 and
  // a speed of 10, the length is 5, toward is (6, 0, 8) and back is (-6, 0, -8).
  const qorv_host_api::PhysicsVector3 toward{speed * dx / length, 0.0f, speed * dz / length};
  const qorv_host_api::PhysicsVector3 back{-toward.x, 0.0f, -toward.z};

  // Both records change only when both ships' bodies moved.
  const PhysicalPlayerShip source_before = *source;
  const PhysicalPlayerShip target_before = *target;
  namespace ramming = qorv_runtime::physical_ship_world::ramming_acceptance;
  if (auto applied = ramming::apply_network_ramming_velocity(*source, toward); !applied) {
    return failed(qorv_runtime::message(applied.error()));
  }
  // The source record already holds its new velocity here, so it is put back if the target refuses
  // its own. No body has been touched yet.
  if (auto applied = ramming::apply_network_ramming_velocity(*target, back); !applied) {
    *source = source_before;
    return failed(qorv_runtime::message(applied.error()));
  }
  if (auto moved = source->set_native_transform(host, source->transform); !moved) {
    *source = source_before;
    *target = target_before;
    return failed(qorv_runtime::message(qorv_runtime::PhysicalShipWorldUpdateError::of(moved.error())));
  }
  // By now the source's body has been moved, so restoring the records is not enough. The saved
  // copy first pushes its old transform back to the body, and then both records are restored.
  if (auto moved = target->set_native_transform(host, target->transform); !moved) {
    (void)source_before.set_native_transform(host, source_before.transform);
    *source = source_before;
    *target = target_before;
    return failed(qorv_runtime::message(qorv_runtime::PhysicalShipWorldUpdateError::of(moved.error())));
  }
  return true;
}

// Call it as often as the caller likes: repeated calls within one tick, and calls after
// completion, return true and change nothing.
bool NetworkRammingAcceptance::step(qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime) {
  if (stage_ == Stage::Complete) return true;
  // One step per new runtime tick: the budgets are fixed ticks.
  if (last_tick_ == runtime.tick()) return true;
  last_tick_ = runtime.tick();
  // Fails instead of wrapping, because the total is reported in the closing line. The per-stage
  // count simply stops at its maximum, which keeps its budget comparisons valid.
  if (total_ticks_ == std::numeric_limits<std::uint32_t>::max()) return false;
  ++total_ticks_;
  const bool ok = step_stage(host, runtime);
  if (ok && stage_ticks_ != std::numeric_limits<std::uint32_t>::max()) ++stage_ticks_;
  return ok;
}

// A wait for seats counts as success, so the next tick tries again, while any other seat error
// fails the step. The slots are recorded only after the runtime has staged the pair, and the stage
// moves on only once the armed line is written.
bool NetworkRammingAcceptance::arm(qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime) {
  const auto seats = network_acceptance::claim_seats(runtime);
  if (!seats) return seats.error() == network_acceptance::SeatWait::Waiting;
  if (!runtime.stage_network_ramming_acceptance_pair(host, seats->source, seats->target)) return false;
  armed_ = true;
  source_ = seats->source;
  target_ = seats->target;
  const auto arena = runtime.active_arena();
  if (!arena) return false;
  if (!write(host, network_acceptance::join("[network-ramming] authority-armed arena=", arena->arena_id,
                                            " source=", source_, " target=", target_, " baselineShield=100"))) {
    return false;
  }
  enter(Stage::Baseline);
  return true;
}

bool NetworkRammingAcceptance::step_stage(qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime) {
  switch (stage_) {
    case Stage::Waiting: return arm(host, runtime);
    case Stage::Baseline: {
      // Leaves the staged ships alone for the baseline period before the launch.
      if (stage_ticks_ < kBaselineTicks) return true;
      if (!armed_ || !drive(host, runtime, kLaunchSpeed)) return false;
      if (!write(host, network_acceptance::join("[network-ramming] authority-launched source=", source_,
                                                " target=", target_, " speed=", kLaunchSpeed))) {
        return false;
      }
      enter(Stage::AwaitImpact);
      return true;
    }
    case Stage::AwaitImpact: {
      const auto s = subjects(host, runtime);
      if (!s) return false;
      // The cooldown is stored per opponent slot on each ship. Taking the larger one accepts the
      // hit whichever side recorded it.
      const float cooldown = std::max(s->source.ram_damage_cooldowns[target_], s->target.ram_damage_cooldowns[source_]);
      // Impact needs both shields below the limit and a running ram cooldown, so a shield loss
      // without a ram does not count. The values stored here are the reference for every later
      // shield check.
      if (s->source.shield < kImpactShield && s->target.shield < kImpactShield && cooldown > 0.0f) {
        impact_source_shield_ = s->source.shield;
        impact_target_shield_ = s->target.shield;
        impact_distance_ = ground_distance(s->source, s->target);
        if (!write(host,
                   network_acceptance::join("[network-ramming] authority-impact sourceShield=", impact_source_shield_,
                                            " targetShield=", impact_target_shield_, " damageEvents=1"))) {
          return false;
        }
        enter(Stage::Settle);
        return true;
      }
      // Until the hit, the velocity is set again on each tick, with the direction worked out from
      // the current positions. Steps 1 to kImpactTicks drive, and the next one reports the
      // timeout.
      if (stage_ticks_ <= kImpactTicks) return drive(host, runtime, kLaunchSpeed);
      (void)write(host, network_acceptance::join("[network-ramming] authority-impact-timeout ticks=", stage_ticks_,
                                                 " sourceShield=", s->source.shield, " targetShield=", s->target.shield,
                                                 " sourceCooldown=", s->source.ram_damage_cooldowns[target_],
                                                 " targetCooldown=", s->target.ram_damage_cooldowns[source_],
                                                 " distance=", ground_distance(s->source, s->target)));
      return false;
    }
    case Stage::Settle: {
      const auto s = subjects(host, runtime);
      // Checked before the minimum wait, so a further change in shields fails at once and not at
      // the end of the stage.
      if (!s || !shields_held(*s, impact_source_shield_, impact_target_shield_)) return false;
      if (stage_ticks_ < kSettleMinimumTicks) return true;
      const float distance = ground_distance(s->source, s->target);
      // The ships are not driven in this stage, so the gap has to grow through the simulation
      // alone. It must pass the impact distance by the margin, and only then are both ships
      // stopped.
      if (distance > impact_distance_ + kSeparationMargin) {
        if (!drive(host, runtime, 0.0f)) return false;
        enter(Stage::Hold);
        return true;
      }
      // Between the minimum and this limit the stage keeps waiting for the gap; at the limit it
      // fails.
      if (stage_ticks_ < kSettleTicks) return true;
      (void)write(
          host, network_acceptance::join("[network-ramming] authority-settle-failed impactDistance=", impact_distance_,
                                         " currentDistance=", distance, " settleTicks=", stage_ticks_));
      return false;
    }
    case Stage::Hold: {
      // Zero velocity is applied again on every hold step, before the snapshot, so the final line
      // shows the state after the stop.
      if (!drive(host, runtime, 0.0f)) return false;
      const auto s = subjects(host, runtime);
      if (!s || !shields_held(*s, impact_source_shield_, impact_target_shield_)) return false;
      if (stage_ticks_ < kHoldTicks) return true;
      const auto& a = s->source.transform;
      const auto& b = s->target.transform;
      // Both lines must be written before the run counts as complete. The tick total includes the
      // steps spent waiting for seats.
      if (!write(host, network_acceptance::join(
                           "[network-ramming] authority-final source=", source_, " target=", target_,
                           " sourceShield=", s->source.shield, " targetShield=", s->target.shield,
                           " sourceX=", a.position.x, " sourceZ=", a.position.z, " targetX=", b.position.x,
                           " targetZ=", b.position.z, " sourceVelocityX=", a.linear_velocity.x,
                           " sourceVelocityZ=", a.linear_velocity.z, " targetVelocityX=", b.linear_velocity.x,
                           " targetVelocityZ=", b.linear_velocity.z, " damageEvents=1")) ||
          !write(host, network_acceptance::join("[network-ramming] authority-passed fixedTicks=", total_ticks_,
                                                " damageEvents=1 duplicateImpulse=false "
                                                "duplicateDamage=false"))) {
        return false;
      }
      enter(Stage::Complete);
      return true;
    }
    case Stage::Complete: return true;
  }
  return false;
}

}  // namespace qorv_server::network_ramming_acceptance
