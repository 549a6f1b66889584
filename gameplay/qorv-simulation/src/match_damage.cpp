// Damage to structures and hangars, ship destruction and elimination
// rewards, hangar captures and the timeout.
#include <algorithm>
#include <limits>

#include "qorv_simulation/power_grid_match.h"
#include "veva_varu/int_math.h"

namespace qorv_simulation {
namespace {

using Kind = MatchCommandRejectionKind;

// Score and energy credited for an elimination.
constexpr std::uint32_t kEliminationCredit = 10000;

std::unexpected<MatchCommandRejection> refuse(Kind kind) { return std::unexpected(MatchCommandRejection{kind}); }

// `a` against `b` field by field; the first difference decides.
template <typename T>
int compare(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

}  // namespace

// Events go out in a fixed order: the damage, a shield collapse, the network transitions, then the
// destruction. Credits follow only when the structure was destroyed.
std::expected<StructureDamage, MatchCommandRejection> PowerGridMatch::apply_structure_damage(ActorHandle attacker,
                                                                                            Team team,
                                                                                            SocketIndex socket,
                                                                                            std::uint32_t damage) {
  // The owner's powered structures before the hit: a destruction that leaves
  // fewer of them powered (besides the one destroyed) severed a branch.
  const Team owner = socket < network_.sockets().size() ? network_.sockets()[socket].owner : Team::None;
  const std::size_t powered_before = powered_structures(owner, socket);
  const auto hit = network_.damage_structure(socket, team, damage);
  if (!hit) return std::unexpected(rejection_for(hit.error()));
  const EventTarget target = EventTarget::at_socket(socket);
  push_event(hit->layer == StructureDamageLayer::RelayShield ? MatchEventKind::RelayShieldDamaged
                                                             : MatchEventKind::SocketDamaged,
             team, attacker, target, hit->absorbed_damage);
  if (hit->shield_collapsed) push_event(MatchEventKind::RelayShieldCollapsed, team, attacker, target);
  for (const NetworkTransition transition : hit->transitions) emit_transition(transition);
  if (hit->structure_destroyed) {
    push_event(MatchEventKind::SocketDestroyed, team, attacker, target);
    credit(attacker, &FleetShipCounters::structures_destroyed);
    // One credit for a hit, however much goes dark: with 5 other structures powered before and 3
    // after, branches_severed is credited once, not twice.
    if (powered_structures(owner, socket) < powered_before) credit(attacker, &FleetShipCounters::branches_severed);
  }
  return *hit;
}

// Shared by the sequenced command and by explosions. The order of the checks decides the
// rejection: zero damage to a friendly hangar reports FriendlyTarget, not TargetInvalid.
std::expected<HangarDamage, MatchCommandRejection> PowerGridMatch::apply_hangar_damage(ActorHandle attacker, Team team,
                                                                                      std::uint8_t hangar,
                                                                                      std::uint32_t damage) {
  if (hangar > 1) return refuse(Kind::TargetInvalid);
  if (network_.hangars()[hangar].team == team) return refuse(Kind::FriendlyTarget);
  if (network_.hangar_defence(hangar, tick_) != HangarDefence::Exposed) return refuse(Kind::HangarProtected);
  if (damage == 0) return refuse(Kind::TargetInvalid);
  const std::uint32_t before = network_.hangars()[hangar].integrity;
  // Capping at the remaining integrity keeps the unsigned subtraction from wrapping. With 300 left
  // and 500 damage, 300 is absorbed, integrity becomes 0 and the hangar counts as disabled.
  const std::uint32_t absorbed = std::min(damage, before);
  network_.set_hangar_integrity(hangar, before - absorbed);
  const bool disabled = damage >= before;
  push_event(MatchEventKind::HangarDamaged, team, attacker, EventTarget::at_hangar(hangar));
  if (disabled) {
    push_event(MatchEventKind::HangarDisabled, team, attacker, EventTarget::at_hangar(hangar));
    // A hangar already at 0 reports itself disabled again on every hit; only
    // the hit that took it there counts.
    if (before > 0) credit(attacker, &FleetShipCounters::hangars_disabled);
  }
  return HangarDamage{absorbed, hangar, disabled};
}

// Explosions carry no command sequence and do not pass through apply, so the completion, actor and
// team checks are made here. The attacker need not be active: a ship destroyed before its
// explosion lands still deals the damage.
std::expected<HangarDamage, MatchCommandRejection> PowerGridMatch::damage_hangar_from_explosion(ActorHandle attacker,
                                                                                               Team team,
                                                                                               std::uint8_t hangar,
                                                                                               std::uint32_t damage) {
  if (outcome_.complete) return refuse(Kind::MatchComplete);
  const ShipState* ship = fleet_.ship_by_handle_mut(attacker);
  if (ship == nullptr) return refuse(Kind::ActorMissing);
  if (ship->team != team) return refuse(Kind::ActorTeamMismatch);
  return apply_hangar_damage(attacker, team, hangar, damage);
}

// Takes the ship out of play, starts its respawn countdown and drops its pending guided launch
// with the energy reserved for it. Its remaining energy is left alone.
std::expected<ShipDestroyed, MatchCommandRejection> PowerGridMatch::destroy_ship(std::string_view actor, Team team) {
  const auto found = fleet_.ship_for_team_mut(actor, team);
  if (!found) {
    return refuse(found.error() == ShipLookupFailure::Missing ? Kind::ActorMissing : Kind::ActorTeamMismatch);
  }
  ShipState& ship = **found;
  if (!ship.active) return refuse(Kind::ActorInactive);
  ship.active = false;
  ship.respawn_countdown = rules_.respawn_ticks;
  ship.reserved_energy = 0;
  ship.guided_launch.reset();
  // Captures led by this ship end at once, without waiting for advance_captures, and their events
  // come before ShipDestroyed. Comparing the capturer leaves captures led by team-mates running.
  for (std::size_t h = 0; h < 2; ++h) {
    if (!captures_[h].active || captures_[h].capturer != ship.handle) continue;
    reset_capture(h);
    push_event(MatchEventKind::CaptureInterrupted, Team::None, ship.handle,
               EventTarget::at_hangar(static_cast<std::uint8_t>(h)));
  }
  push_event(MatchEventKind::ShipDestroyed, ship.team, ship.handle, EventTarget::none());
  return ShipDestroyed{};
}

// Passes the ship's own id and team on, so the team check in destroy_ship cannot fail here; an
// inactive ship is still refused.
std::expected<ShipDestroyed, MatchCommandRejection> PowerGridMatch::destroy_physical_ship(ActorHandle handle) {
  const ShipState* ship = fleet_.ship_by_handle_mut(handle);
  if (ship == nullptr) return refuse(Kind::ActorMissing);
  return destroy_ship(ship->actor_id, ship->team);
}

// The handle names the ship that receives the reward. An inactive ship still earns the score for
// its team but keeps its energy unchanged.
std::expected<EliminationReward, FleetMutationError> PowerGridMatch::reward_enemy_ship_elimination_with_inactive_credit(
    ActorHandle handle) {
  ShipState* ship = fleet_.ship_by_handle_mut(handle);
  if (ship == nullptr) return std::unexpected(FleetMutationError{FleetMutationErrorKind::ActorMissing});
  if (ship->team != Team::A && ship->team != Team::B) {
    return std::unexpected(FleetMutationError{FleetMutationErrorKind::StateConflict});
  }
  const std::uint32_t energy = ship->energy;
  // The saturating sum cannot wrap before the cap applies. With a cap of 100000, a ship at 95000
  // ends at 100000, not 105000.
  const std::uint32_t new_energy =
      ship->active ? std::min(rules_.max_energy_milli, veva_varu::saturating_add(energy, kEliminationCredit)) : energy;
  std::uint64_t& score = team_scores_[static_cast<std::size_t>(ship->team)];
  std::uint64_t new_score = 0;
  // Tested before anything is written, so on overflow both score and energy keep their old values.
  if (__builtin_add_overflow(score, std::uint64_t{kEliminationCredit}, &new_score)) {
    return std::unexpected(FleetMutationError{FleetMutationErrorKind::StateConflict});
  }
  const EliminationReward reward{score, new_score, energy, new_energy, ship->handle, ship->team};
  score = new_score;
  ship->energy = new_energy;
  return reward;
}

CaptureView PowerGridMatch::capture(PhysicalSide hangar) const {
  const HangarCapture& c = captures_[static_cast<std::size_t>(hangar)];
  // The product is formed in 64 bits, and a duration of 0 is treated as 1 to avoid dividing by
  // zero. 45 of 300 ticks give 150 permille; the cap below holds the result at 1000.
  const std::uint64_t progress = std::uint64_t{c.ticks} * 1000 / std::max(rules_.capture_duration_ticks, 1u);
  return CaptureView{.ticks = c.ticks,
                     .progress_permille = static_cast<std::uint16_t>(std::min<std::uint64_t>(1000, progress)),
                     .team = c.team,
                     .active = c.active,
                     .capturer = c.capturer,
                     .hangar = hangar};
}

// Clears team, ticks and capturer together, so the next capture of this hangar starts from
// nothing.
void PowerGridMatch::reset_capture(std::size_t hangar) { captures_[hangar] = HangarCapture{}; }

// Runs on both endings of the match, capture and timeout, so that no launch, reservation or flare
// outlives it.
void PowerGridMatch::clear_launches() {
  for (ShipState& ship : fleet_.ships_mut()) {
    ship.guided_launch.reset();
    ship.reserved_energy = 0;
    ship.active_flare.reset();
  }
}

// One step for both hangars: start a capture by presence, drop it if its capturer is gone, hold it
// while contested, otherwise add a tick and finish when full. The loop stops once the match is
// complete, so a win at hangar 0 leaves hangar 1 untouched.
std::expected<void, MatchTickError> PowerGridMatch::advance_captures() {
  const auto& topology = network_.topology();
  const __int128 reach = squared_radius(rules_.capture_radius);
  for (std::size_t h = 0; h < 2 && !outcome_.complete; ++h) {
    const SocketIndex root = topology.hangars()[h].root;
    if (root >= topology.sockets().size()) return std::unexpected(MatchTickError::InvariantViolation);
    const PlanarPosition centre = topology.sockets()[root].position;
    const auto in_range = [&](const ShipState& ship) { return squared_distance(ship.position, centre) <= reach; };
    const EventTarget target = EventTarget::at_hangar(static_cast<std::uint8_t>(h));
    HangarCapture& capture = captures_[h];

    // A disabled hangar nobody is capturing is claimed when the active ships in range all belong
    // to one team; the first in fleet order becomes the capturer. That team may be the owner,
    // which leads to a reclaim. The new capture goes on below and can gain its first tick in this
    // same call.
    if (capture.team == Team::None && network_.hangars()[h].integrity == 0) {
      const ShipState* first = nullptr;
      bool mixed = false;
      for (const ShipState& ship : fleet_.ships()) {
        if (!ship.active || !in_range(ship)) continue;
        if (first == nullptr) {
          first = &ship;
        } else if (ship.team != first->team) {
          mixed = true;
        }
      }
      if (first != nullptr && !mixed) {
        capture = HangarCapture{.ticks = capture.ticks, .team = first->team, .active = true, .capturer = first->handle};
        push_event(MatchEventKind::CaptureStarted, first->team, first->handle, target);
      }
    }
    if (capture.team == Team::None) continue;
    if (!capture.active) {
      reset_capture(h);
      push_event(MatchEventKind::CaptureInterrupted, Team::None, std::nullopt, target);
      continue;
    }
    // The capture hangs on this one ship. If it is gone, inactive or out of range, all progress is
    // lost, even with team-mates still in range; they can start afresh in a later call.
    const ShipState* capturer = fleet_.ship_by_handle_mut(capture.capturer);
    if (capturer == nullptr || !capturer->active || capturer->team != capture.team || !in_range(*capturer)) {
      reset_capture(h);
      push_event(MatchEventKind::CaptureInterrupted, Team::None, std::nullopt, target);
      continue;
    }
    const auto ships = fleet_.ships();
    const bool contested = std::any_of(ships.begin(), ships.end(), [&](const ShipState& ship) {
      return ship.active && ship.team != capture.team && in_range(ship);
    });
    // An enemy in range freezes the count without resetting it.
    if (contested) continue;
    capture.ticks = veva_varu::saturating_add(capture.ticks, 1u);
    if (capture.ticks < rules_.capture_duration_ticks) continue;
    if (network_.hangars()[h].integrity != 0) return std::unexpected(MatchTickError::InvariantViolation);
    // Copied because reset_capture wipes the entry while the event still needs its team and
    // capturer.
    const HangarCapture done = capture;
    // The owner finishing a capture of its own hangar restores it to full integrity, and the match
    // goes on.
    if (network_.hangars()[h].team == done.team) {
      network_.set_hangar_integrity(h, rules_.hangar_integrity);
      reset_capture(h);
      push_event(MatchEventKind::HangarReclaimed, done.team, done.capturer, target);
      continue;
    }
    // Capture by the other team ends the match: the hangar changes hands, the outcome is stored,
    // and only then are launches cleared and the event pushed.
    network_.transfer_hangar(h, done.team);
    outcome_ = MatchOutcome{.complete = true,
                            .winner = done.team,
                            .end_reason = MatchEndReason::HangarCaptured,
                            .captured_by = done.team};
    clear_launches();
    push_event(MatchEventKind::BattleComplete, done.team, done.capturer, target);
    credit(done.capturer, &FleetShipCounters::hangars_captured);
  }
  return {};
}

TimeoutStanding PowerGridMatch::timeout_standing(Team team) const {
  TimeoutStanding standing;
  for (std::size_t h = 0; h < 2; ++h) {
    if (network_.hangars()[h].team != team) continue;
    standing.hangar_integrity += network_.hangars()[h].integrity;
    // A lower HangarDefence value adds more, and the hangars a team holds are summed. The
    // subtraction is unsigned, so the enum values must stay within 0 to 2.
    standing.hangar_defence += 2u - static_cast<std::uint32_t>(network_.hangar_defence(h, tick_));
  }
  for (const SocketState& s : network_.sockets()) {
    if (s.owner != team || !s.powered) continue;
    ++standing.powered_sockets;
    // The comparison adds 0 or 1. A PowerCore counts here only when its progress is complete,
    // whereas powered_sockets takes each powered socket of the team.
    standing.powered_power_cores += s.structure == PowerGridStructureKind::PowerCore && s.progress_permille == 1000;
  }
  if (team == Team::A || team == Team::B) {
    standing.score = static_cast<std::int64_t>(team_scores_[static_cast<std::size_t>(team)]);
  }
  for (const ShipState& ship : fleet_.ships()) standing.active_ships += ship.active && ship.team == team;
  return standing;
}

void PowerGridMatch::resolve_timeout() {
  const TimeoutStanding a = timeout_standing(Team::A), b = timeout_standing(Team::B);
  // The position in the array is the priority: the first unequal entry settles the match. With
  // equal integrity and defence of 2 against 1, A wins even if B has the higher score.
  const int order[] = {compare(a.hangar_integrity, b.hangar_integrity), compare(a.hangar_defence, b.hangar_defence),
                       compare(a.powered_power_cores, b.powered_power_cores),
                       compare(a.powered_sockets, b.powered_sockets), compare(a.score, b.score),
                       compare(a.active_ships, b.active_ships)};
  const auto decided = std::find_if(std::begin(order), std::end(order), [](int c) { return c != 0; });
  // When all entries are equal the match ends as a draw, with Team::None as winner.
  const Team winner = decided == std::end(order) ? Team::None : (*decided > 0 ? Team::A : Team::B);
  outcome_ = MatchOutcome{.complete = true,
                          .winner = winner,
                          .end_reason = MatchEndReason::TimeRanOut,
                          .captured_by = outcome_.captured_by};
  clear_launches();
  push_event(MatchEventKind::MatchTimedOut, winner, std::nullopt, EventTarget::none());
  push_event(MatchEventKind::BattleComplete, winner, std::nullopt, EventTarget::none());
}

}  // namespace qorv_simulation
