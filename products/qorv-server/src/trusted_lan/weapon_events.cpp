// The lane's "[weapon-event]" lines for acceptance tooling: charges that
// start and are cancelled, guided launches the launcher refused, plasma
// launches and rocket retirements, each read from the authoritative worlds
// after the update's ticks. Written only when weapon-event logs are on.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include "qorv_host_api/product_host.h"
#include "qorv_runtime/physical_ship_world/shields.h"
#include "qorv_runtime/physical_ship_world/world.h"
#include "qorv_runtime/qorv_runtime.h"
#include "qorv_runtime/weapon_worlds/guided_weapon_world.h"
#include "qorv_runtime/weapon_worlds/plasma_weapon_world.h"
#include "qorv_simulation/plasma_projectile_pool.h"
#include "qorv_server/trusted_lan/trusted_lan.h"

#include "log_text.h"

namespace qorv_server::trusted_lan {

namespace {

// Stands for no rejection in last_guided_rejection. It lies outside the name table, so it cannot
// be mistaken for a named code.
constexpr std::uint8_t kNoRejection = 255;

std::string triple(const std::array<float, 3>& v) { return decimal(v[0]) + "," + decimal(v[1]) + "," + decimal(v[2]); }

// The code is the index into the table, so the order of the names must follow the numbers of the
// rejection enum. Codes 0 to 14 have names and higher ones give "Unknown".
std::string_view rejection_name(std::uint8_t code) {
  static constexpr std::string_view kNames[] = {
      "ActorMissing",   "ActorTeamMismatch",  "ActorInactive", "PendingTransaction", "CadenceBlocked",
      "InsufficientEnergy", "NoChargedCell", "TransactionMismatch", "NotReady", "Expired",
      "TimelineOverflow", "StateConflict", "NoTarget", "InvalidTarget", "MatchComplete"};
  return code < std::size(kNames) ? kNames[code] : "Unknown";
}

// A value outside the listed reasons also leaves the switch and reads "Unwritten".
std::string_view retirement_name(qorv_runtime::GuidedRetirementReason reason) {
  using R = qorv_runtime::GuidedRetirementReason;
  switch (reason) {
    case R::LifetimeOrRange: return "LifetimeOrRange";
    case R::UnarmedContact: return "UnarmedContact";
    case R::ArmedContact: return "ArmedContact";
    case R::FlareIntercept: return "FlareIntercept";
    case R::Unwritten: break;
  }
  return "Unwritten";
}

// An empty slot and one past the roster both count as not human, and are logged as "bot".
bool human_flown(const qorv_runtime::AuthoritativePlayerControlWorld& controls, std::size_t slot) {
  if (slot >= qorv_runtime::kRosterSlots) return false;
  const auto& state = controls.slot(slot);
  return state && state->authority == qorv_runtime::PlayerControlAuthority::Remote;
}

std::string_view controller(bool human) { return human ? "human" : "bot"; }

// A ship's position as "[x,y,z]", or "none" without a physical snapshot.
std::string position_of(const qorv_runtime::QorvRuntime& runtime, std::uint8_t slot) {
  const auto* world = runtime.physical_world();
  const auto snap = world != nullptr ? qorv_runtime::physical_ship_world::snapshot(*world, slot) : std::nullopt;
  if (!snap) return "none";
  const auto& p = snap->transform.position;
  return "[" + triple({p.x, p.y, p.z}) + "]";
}

// Visits every record number after `cursor` up to the newest that the ring
// of `capacity` can still hold, moving the cursor past each; `write` is
// called for the records still present.
template <typename Fetch, typename Write>
std::expected<void, TrustedLanServerError> each_new_record(std::uint64_t& cursor, std::uint64_t next,
                                                           std::uint64_t capacity, Fetch fetch, Write write) {
  // Sequence numbers start at 1, so a next number of 1 means nothing has been recorded. If the
  // newest record cannot be fetched, the cursor stays and the records are tried again on the next
  // call.
  if (next <= 1 || !fetch(next - 1)) return {};
  const std::uint64_t newest = next - 1;
  std::uint64_t number = cursor + 1;
  // Skips numbers that the ring has already overwritten. With capacity 4, cursor 2 and newest 10,
  // the walk starts at 7 instead of 3. The first test keeps the subtraction from going below zero.
  if (newest >= capacity && number < newest - capacity + 1) number = newest - capacity + 1;
  for (; number <= newest; ++number) {
    if (const auto record = fetch(number)) {
      // A failed write returns before the cursor moves, so the same record is written again on the
      // next call.
      if (auto written = write(*record); !written) return written;
    }
    cursor = number;
  }
  return {};
}

}  // namespace

// Compares each slot's state with what the previous call remembered in weapon_evidence, then
// writes out the new plasma launches and rocket retirements. The first failed write ends the call,
// and what was not yet written remains due. While logging is off, neither the cursors nor the
// remembered states move.
std::expected<void, TrustedLanServerError> TrustedLanServerRuntime::write_weapon_events(
    qorv_host_api::LogSink& log, const qorv_runtime::QorvRuntime& runtime) {
  const auto* controls = runtime.player_control();
  if (!weapon_evidence.enabled || controls == nullptr) return {};
  // Text is only built for a line that is written: a frame without events
  // allocates nothing.
  const std::string_view map = runtime.arena() != nullptr ? std::string_view(runtime.arena()->arena_id) : "unknown";
  const auto* plasma = runtime.plasma_world();
  const auto* guided = runtime.guided_world();
  const auto* physical = runtime.physical_world();
  // Two teams of slots, but no more than the remembered array holds: 12 per team gives 24 if the
  // array is that long.
  const std::size_t slots = std::min<std::size_t>(2u * controls->players_per_team(), weapon_evidence.charging.size());

  for (std::size_t k = 0; k < slots; ++k) {
    const auto seat = static_cast<std::uint8_t>(k);
    // A skipped slot keeps its remembered state, so the comparison resumes from there when its
    // ship is back.
    if (!controls->slot(k) || physical == nullptr || !physical->ships[k]) continue;
    const auto prefix = [&] {
      return " map=" + std::string(map) + " owner=" + std::to_string(k) +
             " controller=" + std::string(controller(human_flown(*controls, k)));
    };
    // These defaults apply without a plasma world or player: a remembered charge is then cleared
    // below without a cancel line.
    bool active = false;
    bool cancelled = false;
    std::uint32_t revision = 0;
    if (plasma != nullptr && plasma->player(k)) {
      const auto& player = *plasma->player(k);
      active = player.transition.active || player.charge.charging;
      cancelled = player.transition.cancelled;
      revision = player.charge.control_epoch;
    }
    bool& charging = weapon_evidence.charging[k];
    // Lines are written on changes between two calls, not while a charge lasts. A charge that
    // starts and ends between calls leaves no line, and one that ends without being cancelled, as
    // when the shot is fired, only clears the flag.
    if (!charging && active) {
      if (auto written = write_info(log, "[weapon-event] phase=authority-charge-start" + prefix() +
                                             " cancellationRevision=" + std::to_string(revision) + " ");
          !written) {
        return written;
      }
    } else if (charging && cancelled) {
      if (auto written = write_info(log, "[weapon-event] phase=authority-charge-cancel" + prefix() +
                                             " wasActive=true cancellationRevision=" + std::to_string(revision) + " ");
          !written) {
        return written;
      }
    }
    // Set only after the line is out. If the write failed, the old value stands and the change is
    // reported on the next call.
    charging = active;

    std::uint8_t rejection = kNoRejection;
    if (guided != nullptr && k < qorv_runtime::kRosterSlots && guided->player(k)) {
      const auto& launcher = *guided->player(k);
      if (launcher.last_rejection) {
        rejection = static_cast<std::uint8_t>(*launcher.last_rejection);
        // A code that stays the same from call to call is logged once. Only the code is compared,
        // so a new target under the same code writes nothing.
        if (rejection != weapon_evidence.last_guided_rejection[k]) {
          const bool pending = launcher.pending_transaction.has_value();
          // The target id has meaning only while a transaction is pending, so otherwise both the
          // target and its position read "none".
          const std::string target = pending ? std::to_string(launcher.pending_target_player_id) : std::string("none");
          const std::string target_position =
              pending ? position_of(runtime, launcher.pending_target_player_id) : std::string("none");
          if (auto written = write_info(
                  log, "[weapon-event] phase=authority-guided-rejection" + prefix() +
                           " rejection=" + std::string(rejection_name(rejection)) + " target=" + target +
                           " pending=" + (pending ? "true" : "false") + " ownerPosition=" + position_of(runtime, seat) +
                           " targetPosition=" + target_position + " ");
              !written) {
            return written;
          }
        }
      }
    }
    // Without a rejection this stores the marker, so the same code is logged again if it returns
    // after a clear call.
    weapon_evidence.last_guided_rejection[k] = rejection;
  }

  if (plasma != nullptr) {
    // The cursor lives in weapon_evidence and is passed by reference, so each launch is written
    // once across calls.
    auto written = each_new_record(
        weapon_evidence.plasma_launch_log_cursor, plasma->next_launch_sequence(), qorv_runtime::kPlasmaTimelineCapacity,
        [plasma](std::uint64_t n) { return plasma->launch(n); },
        [&](const qorv_runtime::PlasmaLaunchEvent& e) {
          std::array<float, 3> velocity{};
          for (std::size_t axis = 0; axis < 3; ++axis) {
            // World velocity is the muzzle direction times the launch speed plus the velocity
            // taken over from the ship. With forward (1, 0, 0) and inherited (0, 0, 5) the result
            // is the launch speed along x and 5 along z.
            velocity[axis] = e.muzzle.forward[axis] * qorv_simulation::kPlasmaLaunchSpeed + e.inherited_velocity[axis];
          }
          return write_info(
              log, "[weapon-event] phase=authority-spawn map=" + std::string(map) + " kind=plasma owner=" +
                       std::to_string(e.player_id) + " controller=" +
                       std::string(controller(human_flown(*controls, e.player_id))) +
                       " sequence=" + std::to_string(e.shot_sequence) + " projectile=" + std::to_string(e.projectile_id) +
                       " chargePermille=" + std::to_string(e.shot.charge_permille) +
                       " damageMilli=" + std::to_string(e.shot.damage_milli) +
                       " energyCostMilli=" + std::to_string(e.shot.energy_cost_milli) +
                       " energyBeforeMilli=" + std::to_string(e.energy_before_milli) +
                       " energyAfterMilli=" + std::to_string(e.energy_after_milli) +
                       " launchPitch=" + decimal(e.cannon_pitch_radians) + " position=" + triple(e.muzzle.position) +
                       " velocity=" + triple(velocity) + " inheritedVelocity=" + triple(e.inherited_velocity) + " ");
        });
    if (!written) return written;
  }
  if (guided != nullptr) {
    // Retirements have a cursor of their own, so a failure here does not repeat the plasma lines
    // already written.
    auto written = each_new_record(
        weapon_evidence.rocket_retirement_log_cursor, guided->next_retirement_sequence(),
        qorv_runtime::kGuidedTimelineCapacity, [guided](std::uint64_t n) { return guided->retirement(n); },
        [&](const qorv_runtime::GuidedRetirementRecord& r) {
          return write_info(log, "[weapon-event] phase=authority-retire map=" + std::string(map) +
                                     " kind=rocket event=" + std::to_string(r.sequence) +
                                     " projectile=" + std::to_string(r.projectile_id) +
                                     " reason=" + std::string(retirement_name(r.reason)) +
                                     " position=" + triple(r.position) + " ");
        });
    if (!written) return written;
  }
  return {};
}

}  // namespace qorv_server::trusted_lan
