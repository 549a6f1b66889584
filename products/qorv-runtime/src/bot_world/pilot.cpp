// A bot's bookkeeping: its liveness record, the recovery the safety layer
// chose, whether it works as a deployable operator, and its organic
// acceptance record.
#include "qorv_runtime/bot_world/pilot.h"

#include <algorithm>
#include <cmath>

#include "qorv_runtime/physical_ship_world/world.h"
#include "qorv_simulation/power_grid_match.h"
#include "qorv_simulation_ai/team_director.h"
#include "veva_varu/int_math.h"
#include "veva_varu/numeric.h"

namespace qorv_runtime {
namespace {

using qorv_simulation::ObjectiveDirectiveKind;
using qorv_simulation_ai::ObjectiveTarget;
using veva_varu::saturating_add;

// Planar speed (squared, metres per second) up to which an operator counts
// as holding still.
constexpr float kOperatorStillSpeedSquared = 1225.0f;
// Metres beyond the placement reach within which an operator looks for a
// friendly structure to build beside.
constexpr double kOperatorStructureMargin = 216.0;

// A structure's health in permille of its kind's full hull.
std::uint32_t structure_health(const qorv_simulation::PowerGridMatch& match, const qorv_simulation::SocketState& state) {
  // Stays at zero for a kind without a hull rule, which then reports health 0 and avoids the
  // division.
  const auto& rules = match.rules();
  std::uint32_t full = 0;
  if (state.structure == qorv_simulation::PowerGridStructureKind::Relay) full = rules.relay_hull;
  if (state.structure == qorv_simulation::PowerGridStructureKind::PowerCore) full = rules.power_core_hull;
  if (full == 0) return 0;
  // Multiplied in 64 bits before dividing, rounded down and capped at 1000. A hull of 450 out of
  // 600 gives 750; 5999 out of 6000 gives 999, so 1000 is reached only with a full hull.
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{state.hull} * 1000 / full, 1000));
}

// Demands an undamaged structure: the slightest loss of hull makes it unfit as a place to build
// beside.
bool sound_structure(const qorv_simulation::PowerGridMatch& match, const qorv_simulation::SocketState& state,
                     qorv_simulation::Team team) {
  return state.owner == team && state.structure != qorv_simulation::PowerGridStructureKind::None &&
         state.operational() && structure_health(match, state) == 1000;
}

// The objective key the organic record compares: the directive's kind, a
// flag (the side, or the urgency of a cut) and an index (the socket).
struct ObjectiveKey {
  // 255 marks the absence of an assignment, the same value forget_last_values puts into the
  // record.
  std::uint8_t kind = 255;
  std::uint8_t flag = 0;
  std::uint16_t index = 0;
  bool operator==(const ObjectiveKey&) const = default;
};

ObjectiveKey objective_key(const std::optional<BotAssignment>& assignment) {
  if (!assignment) return {};
  const auto& d = assignment->directive;
  ObjectiveKey key;
  key.kind = static_cast<std::uint8_t>(d.kind);
  // Only the fields that matter for a kind are copied; the others stay zero. A change in a field
  // the kind does not use therefore does not count as a new objective.
  switch (d.kind) {
    case ObjectiveDirectiveKind::Expand:
    case ObjectiveDirectiveKind::DefendStructure:
      key.index = d.socket;
      break;
    case ObjectiveDirectiveKind::Cut:
      key.flag = d.urgent ? 1 : 0;
      key.index = d.socket;
      break;
    case ObjectiveDirectiveKind::Recover:
      key.flag = static_cast<std::uint8_t>(d.side);
      key.index = d.socket;
      break;
    case ObjectiveDirectiveKind::AttackHangar:
    case ObjectiveDirectiveKind::DefendHangar:
    case ObjectiveDirectiveKind::ReservePatrol:
      key.flag = static_cast<std::uint8_t>(d.side);
      break;
  }
  return key;
}

// Gives each kind its bit in the record's objective mask. Both kinds of defence share one bit, so
// the mask cannot tell them apart.
std::uint8_t objective_bit(ObjectiveDirectiveKind kind) {
  switch (kind) {
    case ObjectiveDirectiveKind::Expand:
      return 1u << 0;
    case ObjectiveDirectiveKind::DefendStructure:
    case ObjectiveDirectiveKind::DefendHangar:
      return 1u << 1;
    case ObjectiveDirectiveKind::Cut:
      return 1u << 2;
    case ObjectiveDirectiveKind::Recover:
      return 1u << 3;
    case ObjectiveDirectiveKind::AttackHangar:
      return 1u << 4;
    case ObjectiveDirectiveKind::ReservePatrol:
      return 1u << 5;
  }
  return 0;
}

}  // namespace

// The first matching test wins, so the order is the priority: a bot that is being steered by the
// safety layer during an energy trip reports the safety reason.
StationaryReason stationary_reason(const StationaryFacts& f) {
  if (f.round_complete) return StationaryReason::InactiveRound;
  if (f.safety_steering == 1) return StationaryReason::StuckRecovery;
  // Every value other than 0 and 1 is reported as launch clearance.
  if (f.safety_steering != 0) return StationaryReason::LaunchClearance;
  if (f.energy_trip) return StationaryReason::EnergyRecovery;
  if (f.dodging) return StationaryReason::ProjectileEvasion;
  if (f.strategic_action) return StationaryReason::StrategicAction;
  if (f.mission_hold) return StationaryReason::MissionHold;
  // A bot holding its firing position shoots at its structure target: it
  // stands still on purpose, like a bot in a fight.
  if (f.engaged || f.fire_corridor_hold) return StationaryReason::TacticalEngagement;
  if (f.attack_staging) return StationaryReason::AttackStaging;
  // An assignment of another kind without a target point falls through and is reported like a bot
  // that has no assignment at all.
  if (f.has_assignment) {
    if (f.assignment_kind == ObjectiveDirectiveKind::ReservePatrol) return StationaryReason::HomeReservePatrol;
    if (f.assignment_kind == ObjectiveDirectiveKind::DefendStructure ||
        f.assignment_kind == ObjectiveDirectiveKind::DefendHangar) {
      return StationaryReason::DefencePatrol;
    }
    if (f.target_point) return StationaryReason::StrategicTravel;
  }
  return StationaryReason::NoAssignmentNoTarget;
}

// These two reasons say that the bot ought to be under way. Stuck recovery is not among them,
// although the safety layer steers then too.
bool reason_wants_motion(StationaryReason reason) {
  return reason == StationaryReason::StrategicTravel || reason == StationaryReason::LaunchClearance;
}

// Meant for one call per tick, since each call adds one to the running counts. The report sequence
// rises only on the first observation, on a change of reason and on an unexplained event, so it
// shows that there is something new to report.
void BotLivenessRecord::observe(StationaryReason reason, std::uint64_t tick, bool still, bool motion_wanted) {
  if (!observed) {
    // The first observation has no earlier reason, so it leaves no transition.
    observed = true;
    stationary_reason = reason;
    duration_ticks = 0;
    report_sequence = saturating_add<std::uint64_t>(report_sequence, 1);
  } else if (reason != stationary_reason) {
    // Takes the old reason before it is overwritten. Only the latest change is kept; the organic
    // record recognises it by its tick.
    transition = ReasonTransition{stationary_reason, reason, tick};
    stationary_reason = reason;
    duration_ticks = 0;
    report_sequence = saturating_add<std::uint64_t>(report_sequence, 1);
  }
  // Added after the reset above, so the tick on which a reason begins already counts as 1.
  duration_ticks = saturating_add<std::uint64_t>(duration_ticks, 1);
  // Runs on through changes of reason; only movement sets it back.
  stationary_ticks = still ? saturating_add<std::uint64_t>(stationary_ticks, 1) : 0;
  if (still && motion_wanted) {
    unexplained_ticks = saturating_add<std::uint64_t>(unexplained_ticks, 1);
    maximum_unexplained_ticks = std::max(maximum_unexplained_ticks, unexplained_ticks);
    // Tested for equality, so a long standstill raises one event. The next needs the count to fall
    // back to zero and climb again.
    if (unexplained_ticks == kUnexplainedEventTicks) {
      unexplained_events = saturating_add<std::uint64_t>(unexplained_events, 1);
      report_sequence = saturating_add<std::uint64_t>(report_sequence, 1);
    }
  } else {
    // Moving, or a reason to stand still, ends the streak; the maximum and the number of events
    // remain.
    unexplained_ticks = 0;
  }
}

// Clears only the values used for comparison; the totals, the first position and the last stuck
// episode stay. The next record then takes its current values as the baseline, so a reset does not
// show up as changes.
void OrganicAcceptanceRecord::forget_last_values() {
  last_objective_kind = 255;
  last_objective_flag = 0;
  last_objective_index = 0;
  last_has_target = false;
  last_target = 0;
  energy_trip_active = false;
  last_attack_decision = 255;
  baseline_taken = false;
}

// Returns true only when the mission was dropped for a new plan, false for no effect or a milder
// one. The caller must act on the true result, as target and engagement are gone by then.
std::expected<bool, BotWorldUpdateError> BotPilot::apply_safety_recovery(
    const std::optional<qorv_simulation_ai::RecoveryEffect>& effect, qorv_simulation_ai::TeamDirector& director) {
  if (!effect) return false;
  const auto outcome =
      qorv_simulation_ai::RecoveryEffectApplier::apply(*effect, roster_slot, safety.recovery, navigator, director);
  if (!outcome) {
    qorv_simulation_ai::BotSafetyError error;
    error.kind = qorv_simulation_ai::BotSafetyErrorKind::Recovery;
    error.recovery = outcome.error();
    return std::unexpected(BotWorldUpdateError::of(error));
  }
  // Comes after the error return, so a recovery that failed is not counted as an episode. The
  // count stops at 255 and does not wrap.
  safety.stuck_episode = saturating_add<std::uint8_t>(safety.stuck_episode, 1);
  switch (*outcome) {
    case qorv_simulation_ai::kRecoverySearchRestarted:
      safety.stuck_action = StuckAction::RouteInvalidation;
      safety.route_invalidations = saturating_add<std::uint64_t>(safety.route_invalidations, 1);
      break;
    case qorv_simulation_ai::kRecoveryReplanRequested:
      safety.stuck_action = StuckAction::MissionReplan;
      safety.mission_replans = saturating_add<std::uint64_t>(safety.mission_replans, 1);
      break;
    // Every other outcome is a local manoeuvre, which has no counter of its own.
    default:
      safety.stuck_action = StuckAction::LocalManoeuvre;
      break;
  }
  // A restarted search or a local manoeuvre keeps the mission and the target.
  if (*outcome != qorv_simulation_ai::kRecoveryReplanRequested) return false;
  mission = qorv_simulation_ai::BotMissionCoordinator(roster_slot);
  // The director and the bot both hold the engagement. Both sides are cleared here, otherwise the
  // director would still list this slot on a target the bot has given up.
  director.release_engagement(roster_slot);
  engagement.reset();
  tactical.structure_attack.reset();
  tactical.combat_has_target = false;
  tactical.combat_target = 0;
  plasma_cadence.reset();
  return true;
}

// Decides whether the bot works as an operator this tick and counts how long it has held still; it
// places nothing itself. True means that an intent is held, even on a tick when the bot is still
// too fast.
bool BotPilot::prepare_deployable_operator(const BotTickView& view, bool recovery_reset, bool safety_claim,
                                           bool engagement_target, bool threat) {
  DeployableOperatorState& op = deployable_operator;
  // Leaving the role clears the intent and the stillness together, so a later start has to hold
  // still for the full time again.
  const auto stop = [&op] {
    op.intent.reset();
    op.still_ticks = 0;
    return false;
  };
  if (!view.bound) return stop();
  // Only gathered here and applied with the capacity checks further down.
  const bool blocked = recovery_reset || safety_claim || energy_recovery.active || engagement_target || threat;
  const qorv_simulation::PowerGridMatch& match = *view.match;
  const auto& ship = view.ship->transform;
  const auto& states = match.network().sockets();
  const auto& tuning = match.deployables().tuning();

  std::optional<ObjectiveTarget> candidate;
  const auto& tracker = mission.tracker();
  // The tracker's phase and inside flag describe its bound target. If the assignment has moved on
  // to another one, they say nothing about it.
  if (view.assignment && tracker.bound && view.assignment->target == *tracker.bound) {
    const auto& directive = view.assignment->directive;
    // The coordinator's readiness is its inside flag: arrival is only ever
    // reported for the kinds that act on their target, so a guard post would
    // never count as reached.
    bool ready = false;
    switch (directive.kind) {
      case ObjectiveDirectiveKind::DefendStructure:
      case ObjectiveDirectiveKind::DefendHangar:
      case ObjectiveDirectiveKind::ReservePatrol:
        ready = tracker.inside;
        break;
      case ObjectiveDirectiveKind::Expand:
      case ObjectiveDirectiveKind::Recover:
        // After building or recovering, the bot waits until the structure is complete and at full
        // hull. The index is checked before the state is read.
        ready = tracker.phase == qorv_simulation_ai::kPhaseSecure && directive.socket < states.size() &&
                sound_structure(match, states[directive.socket], view.team);
        break;
      case ObjectiveDirectiveKind::Cut:
      case ObjectiveDirectiveKind::AttackHangar:
        // An attacker takes the role only while staging, not while it approaches, fires or
        // withdraws.
        ready = tracker.inside && tactical.structure_attack && tactical.structure_attack->decision == kAttackStage;
        break;
    }
    if (ready && std::isfinite(ship.position.x) && std::isfinite(ship.position.z)) {
      // An operator range of 84 gives 84 + 216 = 300, so a structure 180 and 240 away on the two
      // axes is just within reach.
      const double reach = veva_varu::numeric::usize_to_f64(tuning.operator_range_metres) + kOperatorStructureMargin;
      const auto sockets = match.network().topology().sockets();
      bool beside = false;
      // One structure in reach is enough, so the search ends at the first and does not look for
      // the nearest.
      for (std::size_t i = 0; i < sockets.size() && i < states.size() && !beside; ++i) {
        if (!sound_structure(match, states[i], view.team)) continue;
        const double dx = veva_varu::numeric::i64_to_f64(sockets[i].position.x) - static_cast<double>(ship.position.x);
        const double dz = veva_varu::numeric::i64_to_f64(sockets[i].position.y) - static_cast<double>(ship.position.z);
        beside = std::fma(dx, dx, dz * dz) <= reach * reach;
      }
      // The intent names the assignment's target, not the structure found beside the ship.
      if (beside) candidate = view.assignment->target;
    }
  }

  const auto fleet_ship = match.fleet().ship_by_handle(view.fleet_handle);
  std::size_t own = 0;
  std::size_t team_owned = 0;
  bool own_live = false;
  // Counts the occupied slots of the team and of this bot. A slot of the bot that also yields a
  // snapshot counts as live.
  for (const auto& slot : match.deployables().slots()) {
    if (!slot.occupied()) continue;
    if (slot.team == view.team) ++team_owned;
    if (slot.operator_index != view.fleet_handle) continue;
    ++own;
    if (slot.snapshot(tuning)) own_live = true;
  }
  // A live deployable of its own stops the bot even when its personal capacity would allow
  // another.
  if (op.pending || !fleet_ship || !fleet_ship->active || own >= tuning.personal_capacity || own_live ||
      team_owned >= tuning.team_capacity || blocked) {
    return stop();
  }

  // Once the bot has begun to hold still, its intent survives a candidate that disappears or
  // changes, so a brief flicker does not cost the ticks already gained. With no still ticks the
  // intent follows the candidate at once.
  if (!op.intent) {
    if (!candidate) return false;
    op.intent = candidate;
  } else if (!candidate) {
    if (op.still_ticks == 0) {
      op.intent.reset();
      return false;
    }
  } else if (!(*op.intent == *candidate)) {
    if (op.still_ticks == 0) op.intent = candidate;
  }
  const float vx = ship.linear_velocity.x;
  const float vz = ship.linear_velocity.z;
  // Vertical speed is left out. Speeds of 21 and 28 give 441 + 784 = 1225 and still count;
  // anything faster, or NaN, starts the count again from zero.
  op.still_ticks = vx * vx + vz * vz <= kOperatorStillSpeedSquared ? saturating_add<std::uint16_t>(op.still_ticks, 1)
                                                                    : std::uint16_t{0};
  return true;
}

// Adds one tick to the bot's long-term totals by comparing the current state with the values of
// the previous call. It should run once per tick, after the mission, safety and engagement state
// have been settled.
std::expected<void, BotWorldUpdateError> BotPilot::record_organic_acceptance(
    const BotTickView& view, const qorv_simulation_ai::BotCommand& command, float x, float z) {
  if (!view.bound || !view.match->fleet().ship_by_handle(view.fleet_handle)) {
    return std::unexpected(BotWorldUpdateError::composition());
  }
  OrganicAcceptanceRecord& r = organic;
  const ObjectiveKey objective = objective_key(view.assignment);
  // The order must match both the previous values and the list of sums below, as the three are
  // paired by index.
  const std::array<std::uint64_t, 6> sources{safety.launch_clearances(),
                                             safety.route_invalidations,
                                             safety.mission_replans,
                                             safety.liveness.unexplained_events,
                                             mission.tracker().mission_counter,
                                             mission.tracker().diversion_counter};
  const bool trip = energy_recovery.active;
  const EngagementDecision& decision = engagement.decision;
  const auto& attack = tactical.structure_attack;
  // An attack without a budget is treated as no planned attack.
  const bool planned_attack = attack && attack->budget;

  // On the first call after a reset the current values become the last ones, so the comparisons
  // below find no change. The tick itself is still counted.
  if (!r.baseline_taken) {
    r.last_objective_kind = objective.kind;
    r.last_objective_flag = objective.flag;
    r.last_objective_index = objective.index;
    r.last_has_target = decision.has_target;
    r.last_target = decision.target_slot;
    r.energy_trip_active = trip;
    r.last_attack_decision = planned_attack ? attack->decision : 255;
    r.previous = sources;
    // Kept apart from the baseline: the first position is set once and survives resets, so
    // displacement is measured from the same place throughout.
    if (!r.has_first_position) {
      r.has_first_position = true;
      r.first_x = x;
      r.first_z = z;
    }
    r.baseline_taken = true;
  }

  r.observed_ticks = saturating_add<std::uint64_t>(r.observed_ticks, 1);
  // Judged by the command, not by the ship: a bot pushing against a wall counts as moving.
  if (command.translation != qorv_simulation_ai::kTranslationNone || command.yaw != qorv_simulation_ai::kYawNone) {
    r.moving_ticks = saturating_add<std::uint64_t>(r.moving_ticks, 1);
  }

  const ObjectiveKey last{r.last_objective_kind, r.last_objective_flag, r.last_objective_index};
  // Set on every tick with an assignment, so the objective of the baseline tick appears in the
  // mask although it is no change.
  if (view.assignment) r.objective_mask |= objective_bit(view.assignment->directive.kind);
  if (!(objective == last)) {
    r.objective_changes = saturating_add<std::uint64_t>(r.objective_changes, 1);
    r.last_objective_kind = objective.kind;
    r.last_objective_flag = objective.flag;
    r.last_objective_index = objective.index;
  }

  std::array<std::uint64_t*, 6> sums{&r.launch_clearances,       &r.route_invalidations, &r.mission_replans,
                                     &r.unexplained_events_seen, &r.mission_progress_a,  &r.mission_progress_b};
  for (std::size_t i = 0; i < sources.size(); ++i) {
    // A source below its previous value has been restarted, as when a replan replaces the mission,
    // and its whole value is new. From 7 to 9 adds 2; from 7 to 2 also adds 2.
    const std::uint64_t increase = sources[i] >= r.previous[i] ? sources[i] - r.previous[i] : sources[i];
    *sums[i] = saturating_add<std::uint64_t>(*sums[i], increase);
    r.previous[i] = sources[i];
  }
  r.peak_unexplained_ticks = std::max(r.peak_unexplained_ticks, safety.liveness.maximum_unexplained_ticks);

  const auto& transition = safety.liveness.transition;
  // The transition stays in the liveness record long after it happened. Its tick identifies it, so
  // each entry into stuck recovery is counted once.
  if (transition && transition->to == StationaryReason::StuckRecovery &&
      (!r.last_stuck_episode || *r.last_stuck_episode != transition->tick)) {
    r.stuck_episodes = saturating_add<std::uint64_t>(r.stuck_episodes, 1);
    r.last_stuck_episode = transition->tick;
  }

  // Start and end are found by comparing with the last tick, so the flag may be updated only after
  // both tests.
  if (trip && !r.energy_trip_active) r.energy_recovery_starts = saturating_add<std::uint64_t>(r.energy_recovery_starts, 1);
  if (!trip && r.energy_trip_active) r.energy_recovery_ends = saturating_add<std::uint64_t>(r.energy_recovery_ends, 1);
  r.energy_trip_active = trip;

  // Taking a target counts as acquisition and change, losing it only as change. From none to slot
  // 3, to slot 5 and back to none makes two acquisitions and three changes.
  if (decision.has_target && (!r.last_has_target || r.last_target != decision.target_slot)) {
    r.target_acquisitions = saturating_add<std::uint64_t>(r.target_acquisitions, 1);
    r.target_changes = saturating_add<std::uint64_t>(r.target_changes, 1);
  } else if (!decision.has_target && r.last_has_target) {
    r.target_changes = saturating_add<std::uint64_t>(r.target_changes, 1);
  }
  r.last_has_target = decision.has_target;
  r.last_target = decision.target_slot;

  if (!planned_attack) {
    // An attack that ends while withdrawing closes the withdrawal, so it is counted as a resume.
    if (r.last_attack_decision == kAttackWithdraw) {
      r.attackBudgetResumes = saturating_add<std::uint64_t>(r.attackBudgetResumes, 1);
    }
    r.last_attack_decision = 255;
  } else {
    const BotAttackBudget& budget = *attack->budget;
    const std::uint8_t d = attack->decision;
    r.attackBudgetEvaluations = saturating_add<std::uint64_t>(r.attackBudgetEvaluations, 1);
    if (d == kAttackStage) r.attackSquadStageTicks = saturating_add<std::uint64_t>(r.attackSquadStageTicks, 1);
    if (budget.standoff) r.structureStandoffTicks = saturating_add<std::uint64_t>(r.structureStandoffTicks, 1);
    if (budget.hostile_count != 0 || budget.hostile_pressure) {
      r.hostilePressureTicks = saturating_add<std::uint64_t>(r.hostilePressureTicks, 1);
    }
    // Low energy counts only while the bot presses the attack; staging and withdrawing are left
    // out.
    if ((d == kAttackApproach || d == kAttackFire) && budget.available_energy <= 999) {
      r.powerStarvedAttackTicks = saturating_add<std::uint64_t>(r.powerStarvedAttackTicks, 1);
    }
    if (d == kAttackWithdraw) {
      // Zero stands for no value yet, so a reading of zero is not recorded as the lowest.
      if (budget.available_energy != 0 &&
          (r.lowest_withdraw_energy == 0 || budget.available_energy < r.lowest_withdraw_energy)) {
        r.lowest_withdraw_energy = budget.available_energy;
      }
      // Counts the start of a withdrawal, not its ticks. The last decision must therefore be
      // updated after this block.
      if (r.last_attack_decision != kAttackWithdraw) {
        r.attackBudgetWithdrawals = saturating_add<std::uint64_t>(r.attackBudgetWithdrawals, 1);
      }
    } else if (r.last_attack_decision == kAttackWithdraw) {
      r.attackBudgetResumes = saturating_add<std::uint64_t>(r.attackBudgetResumes, 1);
    }
    r.last_attack_decision = d;
  }

  if (plasma_cadence.active) {
    r.validFireOpportunityTicks = saturating_add<std::uint64_t>(r.validFireOpportunityTicks, 1);
  }
  // A held trigger is not counted as a request while the cadence is latched.
  if (command.primary_trigger == qorv_simulation_ai::PrimaryTrigger::Hold && !plasma_cadence.latched) {
    r.primaryFireRequestTicks = saturating_add<std::uint64_t>(r.primaryFireRequestTicks, 1);
  }

  const float dx = x - r.first_x;
  const float dz = z - r.first_z;
  // The square of the distance, and the peak is kept in the same form: 30 and 40 from the first
  // position give 2500.
  const float displacement = std::fma(dx, dx, dz * dz);
  if (!std::isnan(displacement)) r.peak_displacement = std::max(r.peak_displacement, displacement);
  return {};
}

// Clears everything the bot had planned or was carrying out and marks it parked. The totals of the
// organic record remain.
void BotPilot::reset_for_human() {
  mission = qorv_simulation_ai::BotMissionCoordinator(roster_slot);
  navigator.reset_planning();
  safety = BotSafetyRecord{};
  decoy_reaction.reset();
  energy_recovery = EnergyRecoveryState{};
  engagement.reset();
  tactical = BotTacticalLayer{};
  tactical_diversion.reset();
  strategic_action = StrategicActionOutcome{};
  plasma_cadence.reset();
  deployable_operator = DeployableOperatorState{};
  millisecond_carry = 0;
  executor = qorv_simulation_ai::BotExecutorState{};
  // The safety and mission counters restart above, so the record has to take a new baseline.
  organic.forget_last_values();
  parked = true;
}

// After a move the old mission no longer fits the position, so it goes as well; the rest is the
// same reset as for an inactive bot.
void BotPilot::reset_after_relocation() {
  mission = qorv_simulation_ai::BotMissionCoordinator(roster_slot);
  reset_while_inactive();
}

// Leaves the mission, the executor and the operator state as they are, unlike the reset for a
// human. A caller that wants the mission gone has to replace it, as the relocation does.
void BotPilot::reset_while_inactive() {
  navigator.reset_planning();
  safety = BotSafetyRecord{};
  decoy_reaction.reset();
  energy_recovery = EnergyRecoveryState{};
  engagement.reset();
  tactical = BotTacticalLayer{};
  tactical_diversion.reset();
  strategic_action = StrategicActionOutcome{};
  plasma_cadence.reset();
  final_hangar_finisher = false;
  organic.forget_last_values();
}

}  // namespace qorv_runtime
