/*
 * Follows the weapon launches of one ship and logs where and how fast each reported round starts.
 * Once the owner's ship flies, advance() arms a single time, choosing an opposing target and
 * holding the other bot ships on neutral input. Each later step depends on that: refresh()
 * rebuilds the telemetry from the runtime, then log_spawns() writes a line for a launch it has not
 * logged yet. The last logged sequence numbers prevent repeats, and the first error ends the call
 * and is returned.
 */
#include "qorv_server/rendered_authority/acceptance/weapon_launch_origin.h"

#include <cmath>

#include "../../trusted_lan/log_text.h"
#include "qorv_host_api/product_host.h"
#include "qorv_runtime/physical_ship_world/shields.h"
#include "qorv_runtime/physical_ship_world/world.h"
#include "qorv_runtime/qorv_runtime.h"
#include "ship_flies.h"

namespace qorv_server::rendered_authority {
namespace weapon_launch_origin {
namespace {

using trusted_lan::decimal;

std::unexpected<Error> fail(Error::Kind kind, std::string detail = {}) {
  return std::unexpected(Error{kind, std::move(detail)});
}

// No spaces between the values, so a vector stays one word in a line of key=value fields.
std::string triple(const std::array<float, 3>& v) { return decimal(v[0]) + "," + decimal(v[1]) + "," + decimal(v[2]); }

// What a plasma round leaves the muzzle with: forward x 400 + the ship's velocity, fused per axis as the pool
// launches it.
std::array<float, 3> plasma_velocity(const qorv_runtime::PlasmaLaunchEvent& event) {
  std::array<float, 3> velocity{};
  for (std::size_t axis = 0; axis < 3; ++axis) {
    // With forward (0, 0, 1) and an inherited velocity of (10, 0, 30) the round leaves at (10, 0,
    // 430).
    velocity[axis] =
        std::fma(event.muzzle.forward[axis], qorv_simulation::kPlasmaLaunchSpeed, event.inherited_velocity[axis]);
  }
  return velocity;
}

// Logs at level 1. Logging that the host does not offer counts as written.
Result write(qorv_host_api::ProductHost& host, std::string_view category, const std::string& line) {
  const auto written = qorv_host_api::log(host, qorv_host_api::kLogInfo, category, line);
  if (written) return {};
  const auto& error = written.error();
  // Only this one kind of host error is forgiven. Any other becomes a Log error carrying the
  // host's text, and the caller does not mark the launch as logged.
  if (error.kind == qorv_host_api::HostLogWriteError::Kind::Host &&
      error.host.kind == qorv_host_api::HostLogError::Kind::Unavailable) {
    return {};
  }
  return fail(Error::Kind::Log, std::string(qorv_host_api::error_text(error)));
}

}  // namespace

std::string debug_string(const Error& error) {
  // Indexed by the numeric value of Error::Kind, so the names must stay in the order of its
  // enumerators; at() throws for a value past the end.
  static constexpr std::array<std::string_view, 14> kNames = {
      "NotEnabled",      "NoPlayerControl", "OwnerMissing", "SlotMissing", "NoTarget", "InputRejected", "Unarmed",
      "Snapshot",        "EntryMissing",    "Launch",       "Log",         "Staging",  "NoPhysicalWorld", "NonFiniteYaw"};
  std::string text(kNames.at(static_cast<std::size_t>(error.kind)));
  if (error.detail.empty()) return text;
  // A detail made only of digits is printed bare and anything else in quotes: slot 3 gives
  // OwnerMissing(3), while a message gives Launch("...").
  const bool number = error.detail.find_first_not_of("0123456789") == std::string::npos;
  return text + (number ? "(" + error.detail + ")" : "(\"" + error.detail + "\")");
}

// The velocity is worked out from the event, not read from the flying round, so it stays the
// launch value however late the line is written. The controller field is fixed text.
std::string plasma_spawn_line(const qorv_runtime::PlasmaLaunchEvent& event) {
  return "[weapon-event] phase=authority-spawn kind=plasma owner=" + std::to_string(event.player_id) +
         " controller=human eventSequence=" + std::to_string(event.event_sequence) +
         " shotSequence=" + std::to_string(event.shot_sequence) +
         " projectile=" + std::to_string(event.projectile_id) +
         " chargePermille=" + std::to_string(event.shot.charge_permille) +
         " damageMilli=" + std::to_string(event.shot.damage_milli) +
         " energyCostMilli=" + std::to_string(event.shot.energy_cost_milli) +
         " energyBeforeMilli=" + std::to_string(event.energy_before_milli) +
         " energyAfterMilli=" + std::to_string(event.energy_after_milli) +
         " cannonPitchRadians=" + decimal(event.cannon_pitch_radians) + " position=" + triple(event.muzzle.position) +
         " velocity=" + triple(plasma_velocity(event)) + " inheritedVelocity=" + triple(event.inherited_velocity);
}

// The velocity is passed in because composing it can fail, and log_spawns() has to handle that
// before a line is built.
std::string rocket_spawn_line(const qorv_runtime::GuidedLaunchEvent& event, const std::array<float, 3>& velocity) {
  return "[weapon-event] phase=authority-spawn kind=kinetic-rocket owner=" + std::to_string(event.player_slot) +
         " controller=human eventSequence=" + std::to_string(event.event_sequence) +
         " transactionSequence=" + std::to_string(event.transaction_sequence) +
         " projectile=" + std::to_string(event.projectile_id) + " cell=" + std::to_string(event.cell_index) +
         " spentEnergyMilli=" + std::to_string(event.reserved_energy_milli) +
         " target=" + std::to_string(event.target_player_slot) + " position=" + triple(event.position) +
         " velocity=" + triple(velocity) + " inheritedVelocity=" + triple(event.inherited_velocity);
}

}  // namespace weapon_launch_origin

namespace {

namespace wlo = weapon_launch_origin;
using wlo::Error;
using wlo::Result;

std::unexpected<Error> fail(Error::Kind kind, std::string detail = {}) {
  return std::unexpected(Error{kind, std::move(detail)});
}

// The neutral input that holds a bot-flown ship still: owner and tick 1, no control pressed, no target.
constexpr std::uint64_t kNeutralOwner = 1;
constexpr std::uint64_t kNeutralTick = 1;

}  // namespace

WeaponLaunchOriginAcceptance::WeaponLaunchOriginAcceptance(std::uint8_t owner) : owner_(owner) {}

Result WeaponLaunchOriginAcceptance::advance(qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime) {
  const auto* world = runtime.physical_world();
  // A missing world or a ship that does not fly is no error: the call succeeds without doing
  // anything, and an armed run simply pauses until the ship flies again.
  if (world == nullptr) return {};
  const auto ship = qorv_runtime::physical_ship_world::snapshot(*world, owner_);
  if (!ship || !ship_flies(*ship)) return {};
  if (!armed_) {
    if (auto armed = arm(host, runtime); !armed) return armed;
  }
  // Runs in the arming call too, and comes before the logging, so a failed refresh also holds back
  // the spawn lines of that update.
  if (auto refreshed = refresh(runtime); !refreshed) return refreshed;
  return log_spawns(host, runtime);
}

Result WeaponLaunchOriginAcceptance::arm(qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime) {
  const auto* controls = runtime.player_control();
  if (controls == nullptr || controls->players_per_team() == 0) return fail(Error::Kind::NoPlayerControl);
  // The range test comes first, so slot() is not asked for an owner outside the roster.
  if (owner_ >= qorv_runtime::kRosterSlots || !controls->slot(owner_)) {
    return fail(Error::Kind::OwnerMissing, std::to_string(owner_));
  }
  const auto* world = runtime.physical_world();
  if (world == nullptr) return fail(Error::Kind::NoPhysicalWorld);
  // Two teams, capped by the roster size: 3 players per team give 6 slots to search.
  const std::size_t slots = std::min<std::size_t>(2u * controls->players_per_team(), qorv_runtime::kRosterSlots);
  const auto& owner_ship = world->ships.at(owner_);
  if (!owner_ship) return fail(Error::Kind::SlotMissing, std::to_string(owner_));
  std::optional<std::uint8_t> target;
  // Takes the lowest slot that holds a live ship of the other team. The search stops there, so a
  // slot with no control or ship is an error only if it comes before the target.
  for (std::size_t slot = 0; slot < slots && !target; ++slot) {
    const auto& ship = world->ships[slot];
    if (!controls->slot(slot) || !ship) return fail(Error::Kind::SlotMissing, std::to_string(slot));
    if (slot != owner_ && ship->team_b != owner_ship->team_b && ship->active && ship->armor > 0.0f) {
      target = static_cast<std::uint8_t>(slot);
    }
  }
  // Up to here arm() has only read state, so with no target the bots keep flying and the next call
  // can search again.
  if (!target) return fail(Error::Kind::NoTarget);

  runtime.set_bots_suspended(true);
  for (std::size_t slot = 0; slot < controls->ship_count() && slot < qorv_runtime::kRosterSlots; ++slot) {
    const auto& control = controls->slot(slot);
    // The owner and ships that are not under bot control keep their own input.
    if (slot == owner_ || !control || control->authority != qorv_runtime::PlayerControlAuthority::Bot) continue;
    const auto index = static_cast<std::uint8_t>(slot);
    // One neutral frame is sent for each bot slot. If one is rejected, armed_ stays false and the
    // next call goes through all the slots again.
    if (auto held = runtime.apply_player_control(qorv_runtime::RemoteControlFrame{kNeutralOwner, kNeutralTick, {}, index});
        !held) {
      return fail(Error::Kind::InputRejected, std::to_string(slot));
    }
    isolated_[slot] = true;
  }
  // Set before the line is written, so a logging error is returned once and does not cause a
  // second arming.
  armed_ = true;
  target_ = *target;
  return wlo::write(host, wlo::kCategory,
                    "[weapon-launch-origin] armed isolatedActors=true inputOwner=scenario owner=" +
                        std::to_string(owner_) + " target=" + std::to_string(target_));
}

Result WeaponLaunchOriginAcceptance::refresh(const qorv_runtime::QorvRuntime& runtime) {
  // target_ has no meaning before arm() has chosen it.
  if (!armed_) return fail(Error::Kind::Unarmed);
  const auto snapshot = runtime.capture_replication_snapshot();
  if (!snapshot) return fail(Error::Kind::Snapshot, qorv_runtime::message(snapshot.error()));
  // Both slots are tested against the size of this snapshot, because they index its ships below.
  if (owner_ >= snapshot->ship_count) return fail(Error::Kind::EntryMissing, std::to_string(owner_));
  if (target_ >= snapshot->ship_count) return fail(Error::Kind::EntryMissing, std::to_string(target_));

  wlo::Telemetry telemetry;
  telemetry.plasma_launch = runtime.latest_plasma_launch();
  telemetry.guided_launch = runtime.latest_guided_launch();
  telemetry.plasma_impact = runtime.latest_plasma_impact();
  // Round data needs both a plasma world and a launch; otherwise the field is left unset.
  if (const auto* plasma = runtime.plasma_world(); plasma != nullptr && telemetry.plasma_launch) {
    const std::uint8_t index = telemetry.plasma_launch->projectile_id;
    wlo::PlasmaRound round;
    round.projectile = index;
    if (index < qorv_simulation::kPlasmaProjectileCapacity) {
      // The stored slot is read whether or not the round still flies; the live flag says which of
      // the two it is.
      round.slot = plasma->pool().stored(index);
      round.live = plasma->pool().projectile(index).has_value();
    }
    // Distances are worked out only for a live round.
    if (round.live) {
      const auto& now = round.slot.position;
      const auto& from = round.slot.origin;
      const float dx = now[0] - from[0];
      const float dy = now[1] - from[1];
      const float dz = now[2] - from[2];
      round.travel_distance = std::sqrt(dx * dx + dy * dy + dz * dz);
      // Capped at 1: a round at half of kFullTravel gives 0.5, and one beyond it still gives 1.
      round.travel_ratio = std::min(round.travel_distance / wlo::kFullTravel, 1.0f);
    }
    telemetry.plasma_round = round;
  }
  if (const auto* guided = runtime.guided_world(); guided != nullptr && telemetry.guided_launch) {
    const std::uint8_t index = telemetry.guided_launch->projectile_id;
    if (index < qorv_simulation::kGuidedProjectileCapacity) telemetry.guided_projectile = guided->pool().projectile(index);
  }
  telemetry.owner_entry = snapshot->ships[owner_];
  telemetry.target_shield = snapshot->ships[target_].physical.shield;
  telemetry.owner = owner_;
  telemetry.target = target_;
  // Replaced as a whole at the end, so an early error return leaves the previous telemetry in
  // place.
  telemetry_ = telemetry;
  return {};
}

Result WeaponLaunchOriginAcceptance::log_spawns(qorv_host_api::ProductHost& host,
                                                const qorv_runtime::QorvRuntime& runtime) {
  if (runtime.plasma_world() != nullptr) {
    // Only the latest launch is looked at, and only a higher sequence is new: after logging 5, the
    // same event is skipped because 5 > 5 is false.
    if (const auto launch = runtime.latest_plasma_launch(); launch && launch->event_sequence > last_logged_plasma_) {
      if (auto written = wlo::write(host, wlo::kEventCategory, wlo::plasma_spawn_line(*launch)); !written) {
        return written;
      }
      // Moved on only after a successful write, so a launch whose line failed is tried again on
      // the next call while it is still the latest.
      last_logged_plasma_ = launch->event_sequence;
    }
  }
  if (runtime.guided_world() != nullptr) {
    if (const auto launch = runtime.latest_guided_launch(); launch && launch->event_sequence > last_logged_rocket_) {
      // The rules of a running match take precedence over the runtime's own when the launch speed
      // is chosen.
      const std::uint32_t speed = runtime.match() != nullptr ? runtime.match()->rules().speed_world_per_second
                                                             : runtime.rules().speed_world_per_second;
      const auto velocity = qorv_runtime::composed_launch_velocity(launch->direction, launch->inherited_velocity, speed);
      // A velocity that cannot be composed ends the call before the rocket is marked as logged. A
      // plasma launch logged above stays marked and is not repeated.
      if (!velocity) return fail(Error::Kind::Launch, qorv_runtime::message(velocity.error()));
      if (auto written = wlo::write(host, wlo::kEventCategory, wlo::rocket_spawn_line(*launch, *velocity)); !written) {
        return written;
      }
      last_logged_rocket_ = launch->event_sequence;
    }
  }
  return {};
}

}  // namespace qorv_server::rendered_authority
