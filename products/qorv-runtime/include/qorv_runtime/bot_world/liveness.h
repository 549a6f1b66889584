#pragma once
// Read-only views of the bot world for acceptance, checkpoint hashing and
// liveness telemetry: one bot's state (BotPilotSnapshot), its short liveness
// words (BotLivenessSnapshot) with the log line that prints them, and a
// summary of both team directors (BotWorldSnapshot).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qorv_runtime/bot_world/pilot.h"
#include "qorv_runtime/bot_world/tactical_records.h"
#include "qorv_simulation/team.h"
#include "qorv_simulation_ai/bot_mission_coordinator.h"
#include "qorv_simulation_ai/bot_role.h"
#include "qorv_simulation_ai/objective_target.h"

namespace qorv_runtime {

// A bot's assignment as its team director holds it.
struct BotAssignmentSnapshot {
  qorv_simulation_ai::ObjectiveTarget target{};
  qorv_simulation::ObjectiveDirectiveKind objective_kind = qorv_simulation::ObjectiveDirectiveKind::Expand;
  std::uint8_t assignment_reason = 0;  // the director's mode: 0 mandatory coverage .. 4 home reserve patrol
};

// The squad of a Cut or AttackHangar assignment.
struct BotAttackSquadSnapshot {
  qorv_simulation_ai::ObjectiveTarget target{};
  std::uint32_t id = 0;        // the team (bit 20), the target's kind (bits 16..19) and socket or side (bits 0..15)
  std::uint8_t members = 0;    // saturating
  std::uint8_t role_mask = 0;  // bit r: a member of role r
};

// A threat a bot has seen and the delay it answers after: a guided rocket
// for the decoy flare (threat 1000 + the rocket's slot), an incoming
// projectile for the dodge.
struct BotThreatObservation {
  std::uint32_t threat = 0;
  std::uint32_t reaction_ticks = 0;
  std::uint64_t tick = 0;  // match tick of the observation
  bool operator==(const BotThreatObservation&) const = default;
};

// A dodge under way.
struct BotActiveEvasion {
  std::uint32_t threat = 0;
  std::uint64_t until_tick = 0;  // match tick the dodge ends
  bool operator==(const BotActiveEvasion&) const = default;
};

struct BotPilotSnapshot {
  qorv_simulation_ai::BotMissionCoordinator mission{0};
  BotSafetyRecord safety;
  OrganicAcceptanceRecord organic{};
  bool launch_cleared = false;
  bool projectile_evasion_active = false;
  std::optional<BotStructureAttackSnapshot> structure_attack;
  std::optional<std::uint8_t> energy_recovery;  // the trip's kind while a trip is active
  std::optional<BotAssignmentSnapshot> assignment;
  std::optional<BotAttackSquadSnapshot> attack_squad;
  std::optional<std::uint8_t> combat_target;
  bool final_hangar_finisher = false;
  qorv_simulation_ai::BotRole role = qorv_simulation_ai::BotRole::Builder;
  std::uint8_t engagement_mode = 0;
  std::uint8_t slot = 0;
  // The sequence of the bot's last command frame: it grows by one at each
  // decision step and survives a relocation.
  std::uint64_t decision_sequence = 0;
  std::optional<BotThreatObservation> flare_observation;    // the decoy reaction waiting or due
  std::optional<BotThreatObservation> evasion_observation;  // a projectile seen, the dodge not begun
  std::optional<BotActiveEvasion> active_evasion;
  StrategicActionOutcome last_mission_execution{};  // the last strategic action of a mission
};

// Bits of the liveness flag byte.
namespace liveness_flag {
inline constexpr std::uint8_t kCombatReservation = 1u << 0;
inline constexpr std::uint8_t kEnergyRecovery = 1u << 1;
inline constexpr std::uint8_t kProjectileEvasion = 1u << 2;
inline constexpr std::uint8_t kAttackSquad = 1u << 3;
inline constexpr std::uint8_t kFireCorridorHold = 1u << 4;
inline constexpr std::uint8_t kFinalHangarFinisher = 1u << 5;
inline constexpr std::uint8_t kLaunch = 1u << 6;
inline constexpr std::uint8_t kMovementRequested = 1u << 7;
}  // namespace liveness_flag

// One bot in the liveness vocabulary: words for the states, the counters,
// -1 for a missing target.
struct BotLivenessSnapshot {
  std::optional<std::uint64_t> transition_tick;
  std::string_view role;
  std::string_view assignment_reason;
  std::string_view objective;
  std::string_view engagement;
  std::string_view attack_decision;
  std::string_view mission_phase;
  std::string_view stuck_action;
  std::string_view stationary_reason;
  std::string_view transition_from;
  std::string_view transition_to;
  std::uint64_t report_sequence = 0;
  std::uint64_t route_invalidations = 0;
  std::uint64_t mission_replans = 0;
  std::uint64_t duration_ticks = 0;
  std::uint64_t stationary_ticks = 0;
  std::uint64_t unexplained_ticks = 0;
  std::uint64_t maximum_unexplained_ticks = 0;
  std::uint64_t unexplained_events = 0;
  std::int32_t target = -1;
  std::int32_t combat_target = -1;
  std::uint8_t flags = 0;
  std::uint8_t stuck_episode = 0;
  std::uint8_t slot = 0;

  static BotLivenessSnapshot from(BotPilotSnapshot snapshot);
  bool operator==(const BotLivenessSnapshot&) const = default;
};

// The word of a stationary reason ("inactive_round" .. "no_assignment_no_target").
std::string_view stationary_reason_word(StationaryReason reason);

// The liveness log line of one bot: "[power-grid-bot-liveness] player=3
// team=a phase=playing tick=... arena=... role=... ... transition=a->b
// transitionTick=...". `tick` is the match's tick, `arena` the arena's id.
std::string liveness_line(const BotLivenessSnapshot& snapshot, std::uint8_t player, qorv_simulation::Team team,
                          std::uint64_t tick, std::string_view arena);

// One team director summarised.
struct BotTeamSnapshot {
  std::optional<std::uint16_t> cut_target;
  std::optional<std::uint16_t> cut_stalled_target;
  std::uint64_t cut_accepted_damage = 0;
  std::uint8_t cut_progress = 0;
  std::uint64_t plans = 0;
  std::uint64_t execution_capacity_signature = 0;
  std::uint8_t assignments = 0;
  bool operator==(const BotTeamSnapshot&) const = default;
};

struct BotWorldSnapshot {
  BotTeamSnapshot team_a;
  BotTeamSnapshot team_b;
  std::uint8_t capacity_violations = 0;  // both teams, saturating
  std::uint64_t commands_applied = 0;
  std::uint8_t bots_advanced = 0;
  std::uint64_t seed = 0;
  bool operator==(const BotWorldSnapshot&) const = default;
};

}  // namespace qorv_runtime
