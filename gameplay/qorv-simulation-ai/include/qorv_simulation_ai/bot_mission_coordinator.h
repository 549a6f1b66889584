#pragma once
// BotMissionCoordinator: one bot's view of its team assignment. It mirrors
// the published assignment, binds it as the current mission in its
// MissionTracker, turns the observed distance to the mission target into a
// mission phase each tick, and keeps the bookkeeping of tactical diversions
// (a bounded leave from the mission, then a cool-down). Integer arithmetic
// on values the bot world supplies; times in milliseconds, distances in the
// bot world's units, squared.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "qorv_simulation/power_grid_objective.h"
#include "qorv_simulation_ai/objective_target.h"

namespace qorv_simulation_ai {

// Mission phases.
inline constexpr std::uint8_t kPhaseTravel = 0;
inline constexpr std::uint8_t kPhaseExecute = 1;
inline constexpr std::uint8_t kPhaseSecure = 2;
inline constexpr std::uint8_t kPhaseComplete = 3;
inline constexpr std::uint8_t kPhaseNoMission = 4;

// Mission reasons.
inline constexpr std::uint8_t kReasonFirstBind = 0;
inline constexpr std::uint8_t kReasonDiversionRequested = 7;
inline constexpr std::uint8_t kReasonCoolDown = 8;
inline constexpr std::uint8_t kReasonRebind = 11;
inline constexpr std::uint8_t kReasonNone = 0xFF;

// Diversion states.
inline constexpr std::uint8_t kDiversionNone = 0;
inline constexpr std::uint8_t kDiverted = 1;
inline constexpr std::uint8_t kDiversionCoolDown = 2;

// Durations of a diversion and of the cool-down after it; the sight budget
// of Cut and AttackHangar missions.
inline constexpr std::uint32_t kDiversionMilliseconds = 1500;
inline constexpr std::uint32_t kCoolDownMilliseconds = 3000;
inline constexpr std::uint32_t kSightMilliseconds = 1250;

// "travel", "execute", "secure", "complete"; "none" for phase 4.
std::string_view phase_name(std::uint8_t phase);

enum class MissionTrackerError : std::uint8_t {
  CounterOverflow = 0,
  ProgressTooLarge = 1,  // a progress value above 1000 permille
};

enum class BotMissionCoordinatorErrorKind : std::uint8_t {
  Tracker = 0,    // tracker error
  WrongBot = 1,   // coordinator, assignment
  NoAssignment = 2,
};

struct BotMissionCoordinatorError {
  BotMissionCoordinatorErrorKind kind = BotMissionCoordinatorErrorKind::NoAssignment;
  MissionTrackerError tracker = MissionTrackerError::CounterOverflow;
  std::uint32_t value = 0;  // ProgressTooLarge: the value
  std::uint8_t coordinator = 0;
  std::uint8_t assignment = 0;
  bool operator==(const BotMissionCoordinatorError&) const = default;
};

// e.g. "mission coordinator for bot 3 received assignment for bot 4".
std::string message(const BotMissionCoordinatorError& error);

// The current mission of one bot and its observation state.
struct MissionTracker {
  bool last_observation = false;
  std::uint64_t last_distance_squared = 0;
  std::uint64_t mission_counter = 0;
  std::uint64_t epoch = 0;
  std::optional<ObjectiveTarget> bound{};
  std::uint32_t arrival_radius = 0;
  std::uint32_t sight_countdown = 0;  // milliseconds
  bool sight_clear = false;
  bool inside = false;
  bool arrived = false;
  std::uint8_t phase = kPhaseNoMission;
  std::uint8_t reason = kReasonNone;
  std::uint64_t diversion_counter = 0;
  std::uint32_t diversion_countdown = 0;  // milliseconds
  std::optional<ObjectiveTarget> observed{};
  std::uint8_t diversion_reason = kReasonNone;
  std::uint8_t diversion_state = kDiversionNone;
  bool awaiting_arrival = false;
  bool diversion_used = false;

  // Binds `target` as the mission (phase travel) unless it is already bound;
  // true when it changed.
  std::expected<bool, MissionTrackerError> bind(const ObjectiveTarget& target, std::uint8_t reason);
  // Back to no diversion, no observed key and a zero diversion counter.
  void reset_diversion();
};

// One bot's published assignment as the bot world hands it over; mode 0xFF
// means no assignment.
struct AssignmentView {
  std::int64_t score = 0;
  std::uint64_t revision = 0;
  qorv_simulation::PowerGridObjective candidate{};
  std::uint8_t bot = 0;
  std::uint8_t capacity = 0;
  std::uint8_t mode = 0xFF;
};

// One tick's observation of the bot against its mission target.
struct MissionObservation {
  std::uint64_t distance_squared = 0;
  std::uint32_t elapsed_ms = 0;
  std::uint32_t arrival_radius = 0;
  bool line_of_sight = false;
};

enum class SyncOutcomeKind : std::uint8_t { Unchanged = 0, Refreshed = 1, Rebound = 2, Cleared = 3 };

struct SyncOutcome {
  SyncOutcomeKind kind = SyncOutcomeKind::Unchanged;
  std::optional<ObjectiveTarget> target{};  // Rebound: the new target; Cleared: the previous one
  qorv_simulation::PowerGridObjective candidate{};  // Rebound
  std::uint64_t revision = 0;                       // Rebound
  std::uint8_t mode = 0xFF;                         // Rebound
};

struct ObserveOutcome {
  bool arrived = false;
  bool diversion_ended = false;
  bool operator==(const ObserveOutcome&) const = default;
};

class BotMissionCoordinator {
 public:
  // The coordinator of the bot in `slot` (0..23), with no mission.
  explicit BotMissionCoordinator(std::uint8_t slot) : slot_(slot) {}

  // Mirrors the bot's published assignment.
  std::expected<SyncOutcome, BotMissionCoordinatorError> sync_assignment(const AssignmentView& view);
  // Turns the observation into the mission phase and advances a diversion.
  std::expected<ObserveOutcome, BotMissionCoordinatorError> observe(const MissionObservation& observation);
  // Takes the bot off its mission for 1,500 ms; true when something changed.
  std::expected<bool, BotMissionCoordinatorError> request_tactical_diversion();

  const MissionTracker& tracker() const { return tracker_; }
  // The layer that decides a mission is complete sets phase 3 here.
  MissionTracker& tracker_mut() { return tracker_; }
  const qorv_simulation::PowerGridObjective& candidate() const { return candidate_; }
  std::uint64_t revision() const { return revision_; }
  std::uint8_t mode() const { return mode_; }
  std::uint8_t slot() const { return slot_; }

 private:
  MissionTracker tracker_{};
  qorv_simulation::PowerGridObjective candidate_{};
  std::uint64_t revision_ = 0;
  std::uint8_t mode_ = 0xFF;
  std::uint8_t slot_ = 0;
};

}  // namespace qorv_simulation_ai
