/*
 * Keeps one bot bound to its current mission target and follows its progress there.
 * sync_assignment stores an assignment and binds, refreshes or clears the tracker; observe then
 * turns distance and sight readings into a phase, an arrival flag and diversion timing;
 * request_tactical_diversion starts or extends a diversion that later observe calls count down. A
 * mode_ of 0xFF means nothing is stored, and observe and the diversion request then fail. Failed
 * calls leave the stored state as it was, because counters are checked before edits or the edits
 * go to a copy.
 */
#include "qorv_simulation_ai/bot_mission_coordinator.h"

#include "veva_varu/int_math.h"

namespace qorv_simulation_ai {
namespace {

using u128 = unsigned __int128;

// Hysteresis of the inside test: once inside, a bot stays inside up to
// 1.15 x the radius (13,225 / 10,000 = 1.15²).
constexpr u128 kStayInsideNumerator = 13225;
constexpr u128 kStayInsideDenominator = 10000;

BotMissionCoordinatorError tracker_error(MissionTrackerError e) {
  return BotMissionCoordinatorError{BotMissionCoordinatorErrorKind::Tracker, e};
}

// Kinds for which being inside the radius can count as arrival; for the others observe never
// reports arrived, so they do not enter the secure phase.
bool arrival_kind(ObjectiveTargetKind kind) {
  return kind == ObjectiveTargetKind::Expand || kind == ObjectiveTargetKind::Cut ||
         kind == ObjectiveTargetKind::Recover || kind == ObjectiveTargetKind::AttackHangar;
}

// These kinds also need sight, or unspent sight time, before being inside counts as arrival.
bool sight_kind(ObjectiveTargetKind kind) {
  return kind == ObjectiveTargetKind::Cut || kind == ObjectiveTargetKind::AttackHangar;
}

// Same target and, for cuts, the same urgency, weight and class.
bool same_details(const qorv_simulation::PowerGridObjective& a, const qorv_simulation::PowerGridObjective& b) {
  const auto ta = ObjectiveTarget::of(a);
  const auto tb = ObjectiveTarget::of(b);
  if (!ta || !tb || !(*ta == *tb)) return false;
  return !a.is_cut() || (a.kind == b.kind && a.cut_weight == b.cut_weight && a.cut_class == b.cut_class);
}

// The zero sight countdown makes a new cut or hangar target need real line of sight before its
// first arrival.
void clear_observation(MissionTracker& t) {
  t.last_observation = false;
  t.last_distance_squared = 0;
  t.sight_countdown = 0;
  t.sight_clear = false;
  t.inside = false;
  t.arrived = false;
}

}  // namespace

std::string_view phase_name(std::uint8_t phase) {
  switch (phase) {
    case kPhaseTravel: return "travel";
    case kPhaseExecute: return "execute";
    case kPhaseSecure: return "secure";
    case kPhaseComplete: return "complete";
    default: return "none";
  }
}

std::string message(const BotMissionCoordinatorError& error) {
  switch (error.kind) {
    case BotMissionCoordinatorErrorKind::Tracker:
      if (error.tracker == MissionTrackerError::ProgressTooLarge) {
        return "mission progress " + std::to_string(error.value) + " exceeds 1000 permille";
      }
      return "mission counter overflowed";
    case BotMissionCoordinatorErrorKind::WrongBot:
      return "mission coordinator for bot " + std::to_string(error.coordinator) + " received assignment for bot " +
             std::to_string(error.assignment);
    case BotMissionCoordinatorErrorKind::NoAssignment: break;
  }
  return "mission coordinator has no assignment";
}

std::expected<bool, MissionTrackerError> MissionTracker::bind(const ObjectiveTarget& target, std::uint8_t why) {
  if (bound && *bound == target) return false;
  // Both counters are tested before either moves, so an overflow leaves the tracker untouched.
  if (mission_counter == UINT64_MAX || epoch == UINT64_MAX) return std::unexpected(MissionTrackerError::CounterOverflow);
  ++mission_counter;
  ++epoch;
  bound = target;
  phase = kPhaseTravel;
  reason = why;
  clear_observation(*this);
  return true;
}

// Dropping observed makes the next observe treat the target as newly seen and restart its
// diversion state. The diversion counter goes back to 0 here, while epoch is left alone.
void MissionTracker::reset_diversion() {
  diversion_countdown = 0;
  observed.reset();
  diversion_reason = kReasonNone;
  diversion_state = kDiversionNone;
  awaiting_arrival = false;
  diversion_used = false;
  diversion_counter = 0;
}

std::expected<SyncOutcome, BotMissionCoordinatorError> BotMissionCoordinator::sync_assignment(const AssignmentView& view) {
  const bool stored = mode_ != 0xFF;
  // A clearing view is handled before the bot check, so it is accepted whatever slot it names.
  if (view.mode == 0xFF || view.candidate.empty()) {
    if (!stored) return SyncOutcome{};
    MissionTracker t = tracker_;
    if (t.bound) {
      if (t.mission_counter == UINT64_MAX || t.epoch == UINT64_MAX) {
        return std::unexpected(tracker_error(MissionTrackerError::CounterOverflow));
      }
      ++t.mission_counter;
      ++t.epoch;
      t.bound.reset();
      t.phase = kPhaseNoMission;
      t.reason = kReasonRebind;
      clear_observation(t);
    }
    t.reset_diversion();
    tracker_ = t;
    mode_ = 0xFF;
    // candidate_ is kept on clearing, so the outcome can still name the dropped target.
    return SyncOutcome{SyncOutcomeKind::Cleared, ObjectiveTarget::of(candidate_)};
  }
  if (view.bot != slot_) {
    return std::unexpected(
        BotMissionCoordinatorError{BotMissionCoordinatorErrorKind::WrongBot, {}, 0, slot_, view.bot});
  }
  if (stored && revision_ == view.revision && candidate_.priority == view.candidate.priority &&
      same_details(candidate_, view.candidate) && mode_ == view.mode) {
    return SyncOutcome{};
  }
  const ObjectiveTarget target = *ObjectiveTarget::of(view.candidate);
  const auto previous = stored ? ObjectiveTarget::of(candidate_) : std::nullopt;
  // Same target with a new revision, priority, mode or cut detail: only the stored assignment
  // changes, so phase, epoch and a running diversion carry on.
  if (previous && *previous == target) {
    candidate_ = view.candidate;
    revision_ = view.revision;
    mode_ = view.mode;
    return SyncOutcome{SyncOutcomeKind::Refreshed, target};
  }
  // Binding comes before the stores, so a counter overflow keeps the old assignment and tracker
  // paired.
  const auto bound = tracker_.bind(target, stored ? kReasonRebind : kReasonFirstBind);
  if (!bound) return std::unexpected(tracker_error(bound.error()));
  tracker_.reset_diversion();
  candidate_ = view.candidate;
  revision_ = view.revision;
  mode_ = view.mode;
  return SyncOutcome{SyncOutcomeKind::Rebound, target, candidate_, revision_, mode_};
}

std::expected<ObserveOutcome, BotMissionCoordinatorError> BotMissionCoordinator::observe(const MissionObservation& o) {
  if (mode_ == 0xFF || !tracker_.bound) {
    return std::unexpected(BotMissionCoordinatorError{BotMissionCoordinatorErrorKind::NoAssignment});
  }
  MissionTracker t = tracker_;
  const ObjectiveTarget bound = *t.bound;
  const ObjectiveTargetKind kind = bound.kind;
  const u128 radius_squared = u128{o.arrival_radius} * o.arrival_radius;
  const u128 distance_squared = o.distance_squared;
  // With a radius of 100, a bot gets inside at a squared distance of 10,000 or less and then stays
  // inside up to 13,225, a distance of 115.
  const bool inside = t.inside ? radius_squared * kStayInsideNumerator >= distance_squared * kStayInsideDenominator
                               : radius_squared >= distance_squared;

  bool budget = true;
  std::uint32_t sight = 0;
  if (sight_kind(kind)) {
    const std::uint32_t before = t.sight_countdown;
    if (o.line_of_sight) {
      // Seeing the target from inside refills the countdown; seeing it from outside still spends
      // it.
      sight = inside ? kSightMilliseconds : veva_varu::saturating_sub(before, o.elapsed_ms);
    } else {
      sight = veva_varu::saturating_sub(before, o.elapsed_ms);
      // Without sight, arrival needs time left over: with 500 ms remaining, a 200 ms step leaves
      // 300 and passes, while a 500 ms step fails.
      budget = before > o.elapsed_ms;
    }
  }
  const bool arrived = arrival_kind(kind) && budget && inside;
  std::uint8_t phase = kPhaseTravel;
  // Complete is sticky here; a new bind or a clear replaces it.
  if (t.phase == kPhaseComplete) {
    phase = kPhaseComplete;
  } else if (arrived) {
    phase = kPhaseSecure;
  } else if (radius_squared * 9 >= distance_squared * 4) {
    // The test is 1.5 x the radius without a square root: radius 100 gives 90,000 >= 4 x 22,500,
    // so it holds up to distance 150.
    phase = kPhaseExecute;
  }

  bool ended = false;
  // On the first observation of a target, diversion state set before it is discarded.
  if (!t.observed || !(*t.observed == bound)) {
    t.observed = bound;
    t.diversion_state = kDiversionNone;
    t.diversion_countdown = 0;
    t.diversion_reason = kReasonNone;
    t.diversion_used = false;
    t.awaiting_arrival = arrival_kind(kind) && !arrived;
  } else if (!arrival_kind(kind)) {
    t.diversion_state = kDiversionNone;
    t.diversion_countdown = 0;
    t.awaiting_arrival = false;
  } else if (t.diversion_state == kDiverted) {
    // Time must strictly remain, so a step equal to the countdown ends the diversion. Overshoot is
    // not taken off the cool-down.
    if (t.diversion_countdown > o.elapsed_ms) {
      t.diversion_countdown -= o.elapsed_ms;
      t.awaiting_arrival = false;
    } else {
      if (t.epoch == UINT64_MAX || t.diversion_counter == UINT64_MAX) {
        return std::unexpected(tracker_error(MissionTrackerError::CounterOverflow));
      }
      // Ending a diversion advances epoch just as a new binding does.
      ++t.epoch;
      ++t.diversion_counter;
      t.diversion_state = kDiversionCoolDown;
      t.diversion_countdown = kCoolDownMilliseconds;
      t.diversion_reason = kReasonCoolDown;
      t.reason = kReasonCoolDown;
      t.awaiting_arrival = !arrived;
      ended = true;
    }
  } else if (t.diversion_state == kDiversionCoolDown) {
    t.diversion_countdown = veva_varu::saturating_sub(t.diversion_countdown, o.elapsed_ms);
    if (t.diversion_countdown == 0) {
      t.diversion_state = kDiversionNone;
      t.diversion_used = false;
    }
    t.awaiting_arrival = !arrived;
  } else {
    t.awaiting_arrival = !arrived;
  }

  t.last_observation = true;
  t.last_distance_squared = o.distance_squared;
  t.arrival_radius = o.arrival_radius;
  t.sight_countdown = sight;
  t.sight_clear = o.line_of_sight;
  t.inside = inside;
  t.arrived = arrived;
  t.phase = phase;
  tracker_ = t;
  return ObserveOutcome{arrived, ended};
}

std::expected<bool, BotMissionCoordinatorError> BotMissionCoordinator::request_tactical_diversion() {
  if (mode_ == 0xFF) return std::unexpected(BotMissionCoordinatorError{BotMissionCoordinatorErrorKind::NoAssignment});
  MissionTracker& t = tracker_;
  if (t.diversion_state == kDiverted) {
    // Asking again while diverted restarts the full time without touching the counter.
    t.diversion_countdown = kDiversionMilliseconds;
    return true;
  }
  // This refusal applies after observe has cancelled a diversion for a target outside
  // arrival_kind, which leaves diversion_used set until a rebind or clear.
  if (t.diversion_state == kDiversionNone && t.diversion_used) return false;
  if (t.diversion_counter == UINT64_MAX) return std::unexpected(tracker_error(MissionTrackerError::CounterOverflow));
  ++t.diversion_counter;
  t.diversion_countdown = kDiversionMilliseconds;
  t.diversion_reason = kReasonDiversionRequested;
  t.diversion_state = kDiverted;
  t.awaiting_arrival = false;
  t.diversion_used = true;
  return true;
}

}  // namespace qorv_simulation_ai
