#pragma once
// BotPilot: the planning state of one bot, changed only by the bot world's
// advance and the pilot's own operations. Besides the planner's parts
// (mission coordinator, navigator, safety) it keeps the bot's liveness
// record, the organic acceptance record that acceptance checks read, the
// deployable operator, the decoy reaction, the energy recovery trip, the
// tactical layer, the plasma cadence and the command frame's sequence.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>

#include "qorv_runtime/bot_world/engagement.h"
#include "qorv_runtime/bot_world/tactical_records.h"
#include "qorv_runtime/bot_world/tick_view.h"
#include "qorv_runtime/bot_world/update_error.h"
#include "qorv_runtime/deployable_control_world.h"
#include "qorv_simulation/deployable_field.h"
#include "qorv_simulation/match_command.h"
#include "qorv_simulation_ai/bot_command.h"
#include "qorv_simulation_ai/bot_mission_coordinator.h"
#include "qorv_simulation_ai/bot_role.h"
#include "qorv_simulation_ai/bot_safety.h"
#include "qorv_simulation_ai/navigator.h"
#include "qorv_simulation_ai/objective_target.h"
#include "qorv_simulation_ai/recovery_effect_applier.h"

namespace qorv_simulation_ai {
class TeamDirector;
}

namespace qorv_runtime {

// Why a bot is where it is, in the liveness vocabulary's order.
enum class StationaryReason : std::uint8_t {
  InactiveRound = 0,
  Destroyed = 1,
  LaunchClearance = 2,
  StuckRecovery = 3,
  EnergyRecovery = 4,
  ProjectileEvasion = 5,
  MissionHold = 6,
  TacticalEngagement = 7,
  HomeReservePatrol = 8,
  DefencePatrol = 9,
  AttackStaging = 10,
  StrategicAction = 11,
  StrategicTravel = 12,
  NoAssignmentNoTarget = 13,
};
inline constexpr std::size_t kStationaryReasons = 14;

// What the last stuck recovery did.
enum class StuckAction : std::uint8_t { None = 0, LocalManoeuvre = 1, RouteInvalidation = 2, MissionReplan = 3 };

struct ReasonTransition {
  StationaryReason from = StationaryReason::NoAssignmentNoTarget;
  StationaryReason to = StationaryReason::NoAssignmentNoTarget;
  std::uint64_t tick = 0;  // match tick
  bool operator==(const ReasonTransition&) const = default;
};

// Ticks a bot may stand still while it should be moving before the standstill
// counts as an unexplained event.
inline constexpr std::uint64_t kUnexplainedEventTicks = 120;

// What a bot's tick did, as the liveness ladder reads it.
struct StationaryFacts {
  bool round_complete = false;
  std::uint8_t safety_steering = 0;  // the safety report's source: 0 none, 1 collision lease, 2 launch corridor
  bool energy_trip = false;
  bool dodging = false;
  bool strategic_action = false;       // the command carries a mission action
  bool mission_hold = false;           // the deployable operator holds, or the mission is secured
  bool engaged = false;                // the engagement decision has a ship target
  bool fire_corridor_hold = false;     // the structure attack holds its firing position and shoots
  bool attack_staging = false;         // the structure attack's decision is stage
  bool has_assignment = false;
  qorv_simulation::ObjectiveDirectiveKind assignment_kind = qorv_simulation::ObjectiveDirectiveKind::Expand;
  bool target_point = false;  // the assignment's target point resolved
};

// The first reason that explains the bot's tick, in the ladder's order of
// precedence.
StationaryReason stationary_reason(const StationaryFacts& facts);

// Whether a reason wants the ship to move (travel and launch clearance):
// standing still in it is unexplained.
bool reason_wants_motion(StationaryReason reason);

// The liveness tracking of one bot: why it is where it is, since when, how
// long it has stood still, and how long without a reason that explains
// standing still. `report_sequence` grows with every report that falls due:
// the first observation, each change of reason and each unexplained event.
struct BotLivenessRecord {
  std::optional<ReasonTransition> transition;
  std::uint64_t duration_ticks = 0;    // ticks in the current reason
  std::uint64_t stationary_ticks = 0;  // consecutive ticks without planar motion
  std::uint64_t unexplained_ticks = 0;  // consecutive still ticks whose reason wants motion
  std::uint64_t maximum_unexplained_ticks = 0;
  std::uint64_t unexplained_events = 0;
  std::uint64_t report_sequence = 0;
  bool movement_requested = false;  // the last command moves or turns the ship
  bool moved = false;               // some command since the record began translated the ship
  bool observed = false;            // a reason was recorded
  StationaryReason stationary_reason = StationaryReason::NoAssignmentNoTarget;

  // One advanced tick at match tick `tick`: the reason, whether the ship
  // stood still, and whether the reason wants the ship to move.
  void observe(StationaryReason reason, std::uint64_t tick, bool still, bool motion_wanted);
  bool operator==(const BotLivenessRecord&) const = default;
};

// The pilot's safety part: the planner's safety layer and recovery record,
// the liveness tracking and the stuck bookkeeping.
struct BotSafetyRecord {
  qorv_simulation_ai::BotSafety safety;
  qorv_simulation_ai::BotRecoveryRecord recovery{};
  BotLivenessRecord liveness{};
  std::uint64_t route_invalidations = 0;
  std::uint64_t mission_replans = 0;
  std::uint8_t stuck_episode = 0;  // recoveries applied, saturating
  StuckAction stuck_action = StuckAction::None;
  std::optional<std::uint32_t> impact_sequence;  // the ship's collision count last tick

  std::uint64_t launch_clearances() const { return safety.corridor().clear_count(); }
  bool launch_cleared() const { return safety.corridor().done(); }
};

// The organic acceptance record: per-bot evidence of behaviour. Counters
// saturate.
struct OrganicAcceptanceRecord {
  std::optional<std::uint64_t> last_stuck_episode;
  std::uint64_t observed_ticks = 0;
  std::uint64_t moving_ticks = 0;
  std::uint64_t launch_clearances = 0;
  std::uint64_t stuck_episodes = 0;
  std::uint64_t route_invalidations = 0;
  std::uint64_t mission_replans = 0;
  std::uint64_t unexplained_events_seen = 0;
  std::uint64_t peak_unexplained_ticks = 0;
  std::uint64_t energy_recovery_starts = 0;
  std::uint64_t energy_recovery_ends = 0;
  std::uint64_t target_acquisitions = 0;
  std::uint64_t objective_changes = 0;
  std::uint64_t mission_progress_a = 0;
  std::uint64_t mission_progress_b = 0;
  std::uint64_t target_changes = 0;
  std::uint64_t attackBudgetEvaluations = 0;
  std::uint64_t attackBudgetWithdrawals = 0;
  std::uint64_t attackBudgetResumes = 0;
  std::uint64_t attackSquadStageTicks = 0;
  std::uint64_t structureStandoffTicks = 0;
  std::uint64_t hostilePressureTicks = 0;
  std::uint64_t validFireOpportunityTicks = 0;
  std::uint64_t primaryFireRequestTicks = 0;
  std::uint64_t powerStarvedAttackTicks = 0;
  std::uint32_t lowest_withdraw_energy = 0;  // 0: none seen
  float peak_displacement = 0.0f;            // squared planar metres from the first position
  std::uint8_t objective_mask = 0;
  // What the last call saw.
  std::array<std::uint64_t, 6> previous{};  // launch clearances, route invalidations, mission replans,
                                            // unexplained events, mission progress a and b
  bool has_first_position = false;
  float first_x = 0.0f;
  float first_z = 0.0f;
  std::uint8_t last_objective_kind = 255;  // 255: none
  std::uint8_t last_objective_flag = 0;
  std::uint16_t last_objective_index = 0;
  bool last_has_target = false;
  std::uint8_t last_target = 0;
  bool energy_trip_active = false;
  bool baseline_taken = false;
  std::uint8_t last_attack_decision = 255;  // 255: no plan

  // Forgets the remembered last values (not the counters): the next call
  // takes a new baseline.
  void forget_last_values();
};

// A pending placement proposal and the sequence it carries.
struct PendingPlacementProposal {
  DeployablePlacementProposal proposal{};
  std::int32_t sequence = 0;
};

// A placement whose deployable disappeared, kept clear of until it expires.
struct RememberedPlacement {
  std::uint64_t expiry = 0;  // match tick
  MillimetrePosition position{};
};

// Match ticks a vanished deployable's place is remembered.
inline constexpr std::uint64_t kRememberedPlacementTicks = 600;

struct DeployableOperatorState {
  std::optional<qorv_simulation_ai::ObjectiveTarget> intent;
  std::uint16_t still_ticks = 0;
  std::optional<PendingPlacementProposal> pending;
  std::int32_t last_sequence = 0;
  std::array<std::optional<qorv_simulation::DeployableId>, 3> owned{};  // in slot order; empty ends the list
  std::array<MillimetrePosition, 3> owned_positions{};
  std::array<std::optional<RememberedPlacement>, 3> remembered{};
};

// A decoy flare answer waiting for its reaction delay.
struct DecoyReaction {
  std::uint32_t threat = 0;  // 1000 + rocket slot
  std::uint64_t start = 0;   // match tick
  std::uint32_t delay = 0;   // match ticks
};

// Outcomes of a strategic action.
inline constexpr std::uint8_t kActionNone = 0;
inline constexpr std::uint8_t kActionNotNeeded = 1;
inline constexpr std::uint8_t kActionApplied = 2;
inline constexpr std::uint8_t kActionRefused = 3;

struct StrategicActionOutcome {
  std::uint8_t outcome = kActionNone;
  std::uint8_t code = 0;  // refused: the rejection kind; applied: the outcome's index
  bool refused_as(qorv_simulation::MatchCommandRejectionKind kind) const {
    return outcome == kActionRefused && code == static_cast<std::uint8_t>(kind);
  }
};

struct BotPilot {
  explicit BotPilot(std::uint8_t slot) : mission(slot), pilot_slot(slot), roster_slot(slot) {}

  qorv_simulation_ai::BotMissionCoordinator mission;
  qorv_simulation_ai::Navigator navigator;
  BotSafetyRecord safety;
  OrganicAcceptanceRecord organic{};
  DeployableOperatorState deployable_operator{};
  std::optional<DecoyReaction> decoy_reaction;
  EnergyRecoveryState energy_recovery{};
  BotTacticalLayer tactical{};
  std::optional<qorv_simulation_ai::ObjectiveTarget> tactical_diversion;
  StrategicActionOutcome strategic_action{};
  PlasmaCadence plasma_cadence{};
  qorv_simulation_ai::BotExecutorState executor{};  // the last command frame's sequence
  Engagement engagement{};
  BotTemperament temperament{};
  std::uint32_t millisecond_carry = 0;  // 0..59
  bool parked = false;
  bool final_hangar_finisher = false;
  qorv_simulation_ai::BotRole role = qorv_simulation_ai::BotRole::Builder;
  std::uint8_t pilot_slot = 0;
  std::uint8_t roster_slot = 0;

  std::uint64_t frame_sequence() const { return executor.last_sequence; }

  // Carries the safety layer's recovery effect into the pilot; true when it
  // took the bot off its plan (the mission, engagement, structure attack,
  // tactical combat and cadence are then cleared).
  std::expected<bool, BotWorldUpdateError> apply_safety_recovery(
      const std::optional<qorv_simulation_ai::RecoveryEffect>& effect, qorv_simulation_ai::TeamDirector& director);

  // Whether the bot works as a deployable operator this tick (and so holds
  // still). The flags: the safety recovery reset the plan, the safety layer
  // claims the bot, the engagement has a target, a projectile threat exists.
  bool prepare_deployable_operator(const BotTickView& view, bool recovery_reset, bool safety_claim,
                                   bool engagement_target, bool threat);

  // Keeps the organic acceptance record with the tick's final command and
  // the ship's planar position.
  std::expected<void, BotWorldUpdateError> record_organic_acceptance(const BotTickView& view,
                                                                     const qorv_simulation_ai::BotCommand& command,
                                                                     float x, float z);

  // A human took the slot: everything but the temperament, role, slot and
  // organic counters back to the initial state, and parked.
  void reset_for_human();
  // The ship was moved by hand: the mission and the tick-to-tick planning
  // state back to the initial state, as a freshly started bot standing
  // there; the temperament, role, slot, deployable operator, millisecond
  // carry, frame sequence and organic counters stay.
  void reset_after_relocation();
  // The ship is missing or inactive: the tick-to-tick planning state back to
  // the initial state; the mission, the deployable operator, the millisecond
  // carry, the frame sequence and the organic counters stay.
  void reset_while_inactive();
};

}  // namespace qorv_runtime
