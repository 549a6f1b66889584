// The read-only views of the bot world: a pilot's snapshot, its liveness
// words and log line, and the summary of both team directors.
#include <algorithm>
#include <array>
#include <charconv>
#include <initializer_list>
#include <limits>

#include "qorv_runtime/bot_attack_line.h"
#include "qorv_runtime/bot_world/bot_world.h"
#include "veva_varu/int_math.h"

namespace qorv_runtime {
namespace {

using qorv_simulation::ObjectiveDirectiveKind;
namespace ai = qorv_simulation_ai;

// Indexed by the numeric value of StationaryReason, so the words must stay in the order of that
// enum. The array size comes from kStationaryReasons: a surplus word does not compile, but a
// missing one leaves an empty word at the end without any error.
constexpr std::array<std::string_view, kStationaryReasons> kReasonWords{
    "inactive_round",      "destroyed",          "launch_clearance", "stuck_recovery",  "energy_recovery",
    "projectile_evasion",  "mission_hold",       "tactical_engagement", "home_reserve_patrol", "defence_patrol",
    "attack_staging",      "strategic_action",   "strategic_travel", "no_assignment_no_target"};
// Looked up with an assignment's reason number by BotLivenessSnapshot::from. Numbers past the end
// of the table are not clamped there; they leave the word at "none".
constexpr std::array<std::string_view, 5> kReasons{"mandatory_coverage", "best_bounded_bid", "retained_useful_work",
                                                   "player_designation", "home_reserve_patrol"};
// Looked up with the raw engagement mode; anything past the end reads as "rejoin". Places 1 and 2
// are also the modes that `from` tests for the combat reservation flag, so a change of order here
// has to be carried over to that test.
constexpr std::array<std::string_view, 5> kEngagements{"strategic", "favourable_duel", "defensive_intercept",
                                                       "disengage", "rejoin"};
// The place is the attack's decision number. Since larger numbers are clamped to the last entry,
// "withdraw" must stay last or the fallback word changes.
constexpr std::array<std::string_view, 4> kDecisions{"stage", "approach", "fire", "withdraw"};
// Read with a modulo, not a clamp: a value of 5 would give "local_manoeuvre", because 5 % 4 is 1.
constexpr std::array<std::string_view, 4> kStuckActions{"none", "local_manoeuvre", "route_invalidation",
                                                        "mission_replan"};

// Both defend kinds share one word, so the word alone does not tell whether the target number
// beside it is a socket or a hangar side. The switch has no default, which lets compilers warn
// about a new kind; a value outside the enum falls through to "none".
std::string_view objective_word(ObjectiveDirectiveKind kind) {
  switch (kind) {
    case ObjectiveDirectiveKind::Expand:
      return "expand";
    case ObjectiveDirectiveKind::DefendStructure:
    case ObjectiveDirectiveKind::DefendHangar:
      return "defend";
    case ObjectiveDirectiveKind::Cut:
      return "cut";
    case ObjectiveDirectiveKind::Recover:
      return "recover";
    case ObjectiveDirectiveKind::AttackHangar:
      return "attack-hangar";
    case ObjectiveDirectiveKind::ReservePatrol:
      return "reserve-patrol";
  }
  return "none";
}

// The mission coordinator's phase in the liveness words: travel, execute,
// secure, complete; a bot without a mission counts as complete.
std::string_view mission_phase_word(std::uint8_t phase) {
  switch (phase) {
    case ai::kPhaseTravel:
      return "travel";
    case ai::kPhaseExecute:
      return "execute";
    case ai::kPhaseSecure:
      return "secure";
    default:
      return "complete";
  }
}

// Sockets and sides share one number range in the result: a target with socket 1 and a socketless
// target on side 1 both give 1. The number has meaning only together with the objective.
std::int32_t target_index(const ai::ObjectiveTarget& target) {
  if (target.has_socket()) return target.socket;
  return static_cast<std::int32_t>(target.side);
}

// Folds each entry's key and limit into one running 64-bit number, relying on unsigned wraparound.
// The result depends on the order of the entries, so equal capacities listed in another order give
// another signature. An empty list returns the starting value unchanged.
std::uint64_t capacity_signature(std::span<const ai::ExecutionCapacity> entries) {
  constexpr std::uint64_t kPrime = 0x100000001B3ull;
  std::uint64_t h = 0x14650FB0739D0383ull;
  for (const auto& entry : entries) {
    const auto side = static_cast<std::uint64_t>(entry.target.side);
    std::uint64_t key = 0;
    // The kind decides which part of the target identifies it: the socket, the side, or both.
    switch (entry.target.kind) {
      case ai::ObjectiveTargetKind::Expand:
      case ai::ObjectiveTargetKind::DefendStructure:
      case ai::ObjectiveTargetKind::Cut:
        key = entry.target.socket;
        break;
      case ai::ObjectiveTargetKind::Recover:
        // The side is placed above the low 16 bits so that one socket gives a different key for
        // each side: socket 5 on side 1 becomes 5 + 65536 = 65541. This holds apart as long as
        // sockets stay below 65536.
        key = entry.target.socket + 65536 * side;
        break;
      case ai::ObjectiveTargetKind::DefendHangar:
      case ai::ObjectiveTargetKind::AttackHangar:
      case ai::ObjectiveTargetKind::ReservePatrol:
        key = side;
        break;
    }
    // The key is multiplied once more than the limit, so swapping the two values changes the
    // result: key 1 with limit 2 does not hash like key 2 with limit 1.
    h = (h * kPrime + key) * kPrime + entry.limit;
  }
  return h;
}

// A squad's identifier: its team, its target's kind and the target's socket
// or hangar side.
std::uint32_t attack_squad_id(std::uint32_t team, const ai::ObjectiveTarget& target) {
  const std::uint32_t index = target.has_socket() ? target.socket : static_cast<std::uint32_t>(target.side);
  // The index takes bits 0 to 15, the kind starts at bit 16 and the team at bit 20. Team 1, kind
  // value 2 and socket 5 give 1048576 + 131072 + 5 = 1179653. The mask keeps the index out of the
  // kind's bits; kind values must stay below 16 to keep clear of the team.
  return (team << 20) | (static_cast<std::uint32_t>(target.kind) << 16) | (index & 0xFFFFu);
}

BotTeamSnapshot team_snapshot(const ai::TeamDirector& director) {
  BotTeamSnapshot out;
  const ai::CutLease& lease = director.current_lease();
  out.cut_target = lease.leased_socket;
  // Without a ban the field keeps its default, so a reader can tell that no socket is being held
  // back.
  if (lease.ban) out.cut_stalled_target = lease.ban->socket;
  out.cut_accepted_damage = lease.progress;
  out.cut_progress = lease.confirmed ? 1 : 0;
  out.plans = director.plan_revision();
  out.execution_capacity_signature = capacity_signature(director.execution_capacities());
  // The count is narrowed to eight bits; 256 assignments read as 255 instead of wrapping to 0.
  out.assignments = veva_varu::saturating_cast<std::uint8_t>(director.assignment_count());
  return out;
}

// Each pair brings its own leading space, so callers start with the bracketed tag and append pairs
// in any number. The value is written as it stands, without quotes or escapes, so it must contain
// no spaces if the line is to be split into fields again.
void put(std::string& out, std::string_view key, std::string_view value) {
  out += ' ';
  out += key;
  out += '=';
  out += value;
}

template <typename Number>
void put_number(std::string& out, std::string_view key, Number value) {
  // A 64-bit integer needs at most 20 characters, sign included, so the conversion cannot run out
  // of room and its error code is not examined.
  char text[24];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  // to_chars writes no terminating zero, so the length has to come from the returned end pointer.
  put(out, key, std::string_view(text, static_cast<std::size_t>(end - text)));
}

// `bit` is a mask from liveness_flag, not a bit position. The overload below serves values that
// are already bool.
void put_flag(std::string& out, std::string_view key, std::uint8_t flags, std::uint8_t bit) {
  put(out, key, (flags & bit) != 0 ? "true" : "false");
}

void put_flag(std::string& out, std::string_view key, bool value) { put(out, key, value ? "true" : "false"); }

// `values` with three decimals, separated by commas.
void put_decimals(std::string& out, std::string_view key, std::initializer_list<float> values) {
  // The prefix is written by hand because the value is built piece by piece; put() would need it
  // complete. The values 1.5 and -2 under the key "lane" come out as " lane=1.500,-2.000".
  out += ' ';
  out += key;
  out += '=';
  bool first = true;
  for (const float value : values) {
    if (!first) out += ',';
    first = false;
    // Fixed notation spells out every integer digit: the largest float has 39 of them, and with
    // sign, point and three decimals that makes 44 characters, which fits.
    char text[64];
    const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 3).ptr;
    out.append(text, static_cast<std::size_t>(end - text));
  }
}

}  // namespace

std::string_view stationary_reason_word(StationaryReason reason) {
  // The modulo keeps the index within the table for whatever value arrives; one equal to
  // kStationaryReasons reads as the first word.
  return kReasonWords[static_cast<std::size_t>(reason) % kStationaryReasons];
}

std::optional<BotPilotSnapshot> AuthoritativeBotWorld::pilot_snapshot(std::uint8_t slot) const {
  // The range test must come first, as it guards the array access after it. An empty slot gives
  // the same empty result as a slot outside the roster.
  if (slot >= kRosterSlots || !pilots_[slot]) return std::nullopt;
  const BotPilot& pilot = *pilots_[slot];
  BotPilotSnapshot out;
  out.mission = pilot.mission;
  out.safety = pilot.safety;
  out.organic = pilot.organic;
  out.launch_cleared = pilot.safety.launch_cleared();
  out.projectile_evasion_active = pilot.tactical.evasion.dodge_side != kNoDodge;
  out.structure_attack = pilot.tactical.structure_attack;
  // The kind is published only while recovery is active, so BotLivenessSnapshot::from can treat
  // the mere presence of a value as the flag.
  if (pilot.energy_recovery.active) out.energy_recovery = pilot.energy_recovery.kind;

  const ai::TeamDirector* holder = nullptr;
  std::uint32_t holder_team = 0;
  // Finds the first team whose director has a live assignment for this pilot. holder_team counts
  // the teams passed over, so a match in the second team leaves it at 1. Without a match holder
  // stays null and the count is not used.
  for (const BotTeam& team : teams_) {
    // Directors index their published slots by the pilot's roster_slot, not by the `slot` argument
    // that selected the pilot.
    const ai::AssignmentSlot& assigned = team.director.published()[pilot.roster_slot];
    if (!assigned.empty() && assigned.mode != ai::kModeNone) {
      holder = &team.director;
      break;
    }
    // Reached only after a miss; the break above skips it, which keeps the count equal to the
    // index of the holding team.
    ++holder_team;
  }
  if (holder != nullptr) {
    const ai::AssignmentSlot& assigned = holder->published()[pilot.roster_slot];
    const auto directive = assigned.candidate.directive();
    // A slot can be occupied and still yield no directive; the pilot is then reported without
    // assignment and without squad.
    if (directive) {
      // The slot's mode is passed on as the assignment reason, the number that later selects a
      // word from kReasons.
      out.assignment = BotAssignmentSnapshot{ai::ObjectiveTarget::from(*directive), directive->kind, assigned.mode};
      // Squads are looked up for these two kinds alone, so a pilot on any other objective is
      // reported without one.
      if (directive->kind == ObjectiveDirectiveKind::Cut || directive->kind == ObjectiveDirectiveKind::AttackHangar) {
        if (const auto squad = holder->attack_squad(pilot.roster_slot)) {
          BotAttackSquadSnapshot squad_snapshot;
          squad_snapshot.target = squad->target();
          squad_snapshot.id = attack_squad_id(holder_team, squad->target());
          // The local variable keeps the member list alive for the whole loop; a view taken from a
          // temporary could dangle.
          const auto members = squad->members();
          for (const auto& member : members.view()) {
            squad_snapshot.members = veva_varu::saturating_add<std::uint8_t>(squad_snapshot.members, 1);
            // One bit for each role present, however many members share it: roles 0, 2 and 2 give
            // a count of 3 and a mask of 1 + 4 = 5. The mask has eight bits, so only roles 0 to 7
            // can show up in it.
            squad_snapshot.role_mask |= static_cast<std::uint8_t>(1u << static_cast<unsigned>(member.role));
          }
          out.attack_squad = squad_snapshot;
        }
      }
    }
  }
  // target_slot is read only when the decision says it has a target; otherwise the field stays
  // empty.
  if (pilot.engagement.decision.has_target) out.combat_target = pilot.engagement.decision.target_slot;
  out.final_hangar_finisher = pilot.final_hangar_finisher;
  out.role = pilot.role;
  out.engagement_mode = static_cast<std::uint8_t>(pilot.engagement.doctrine.mode);
  out.slot = pilot.pilot_slot;
  out.decision_sequence = pilot.frame_sequence();
  if (pilot.decoy_reaction) {
    out.flare_observation = BotThreatObservation{pilot.decoy_reaction->threat, pilot.decoy_reaction->delay,
                                                 pilot.decoy_reaction->start};
  }
  const BotEvasionState& evasion = pilot.tactical.evasion;
  // A pending threat and a running dodge are recorded independently, so a snapshot may carry both,
  // for instance a new threat noticed during a dodge.
  if (evasion.pending_threat) {
    out.evasion_observation = BotThreatObservation{*evasion.pending_threat, evasion.reaction_delay,
                                                   evasion.detection_tick};
  }
  if (evasion.dodge_side != kNoDodge) out.active_evasion = BotActiveEvasion{evasion.dodged_threat, evasion.dodge_end_tick};
  out.last_mission_execution = pilot.strategic_action;
  return out;
}

// Turns the numbers of a pilot snapshot into the words and flag bits that liveness_line prints.
// The words taken from the tables above are views of string literals, so they stay valid after the
// snapshot `s` is gone.
BotLivenessSnapshot BotLivenessSnapshot::from(BotPilotSnapshot s) {
  BotLivenessSnapshot out;
  const BotLivenessRecord& liveness = s.safety.liveness;
  out.role = ai::name(s.role);
  out.assignment_reason = "none";
  out.objective = "none";
  if (s.assignment) {
    // An unknown reason leaves "none" in place, while the objective and target of the same
    // assignment are still filled in.
    if (s.assignment->assignment_reason < kReasons.size()) out.assignment_reason = kReasons[s.assignment->assignment_reason];
    out.objective = objective_word(s.assignment->objective_kind);
    out.target = target_index(s.assignment->target);
  }
  if (s.combat_target) out.combat_target = *s.combat_target;
  out.engagement = kEngagements[std::min<std::size_t>(s.engagement_mode, kEngagements.size() - 1)];
  out.attack_decision =
      s.structure_attack ? kDecisions[std::min<std::size_t>(s.structure_attack->decision, 3)] : std::string_view("none");
  out.mission_phase = mission_phase_word(s.mission.tracker().phase);
  out.stuck_action = kStuckActions[static_cast<std::size_t>(s.safety.stuck_action) % kStuckActions.size()];
  out.stationary_reason = stationary_reason_word(liveness.stationary_reason);
  out.transition_from = "none";
  out.transition_to = "none";
  // Without a recorded transition both words stay "none" and the tick stays empty, which
  // liveness_line prints as -1.
  if (liveness.transition) {
    out.transition_from = stationary_reason_word(liveness.transition->from);
    out.transition_to = stationary_reason_word(liveness.transition->to);
    out.transition_tick = liveness.transition->tick;
  }
  out.report_sequence = liveness.report_sequence;
  out.route_invalidations = s.safety.route_invalidations;
  out.mission_replans = s.safety.mission_replans;
  out.duration_ticks = liveness.duration_ticks;
  out.stationary_ticks = liveness.stationary_ticks;
  out.unexplained_ticks = liveness.unexplained_ticks;
  out.maximum_unexplained_ticks = liveness.maximum_unexplained_ticks;
  out.unexplained_events = liveness.unexplained_events;
  // Eight conditions feed this eight-bit value. A further flag would need a wider type here, in
  // the snapshot and in put_flag.
  std::uint8_t flags = 0;
  // Modes 1 and 2 are "favourable_duel" and "defensive_intercept" in kEngagements.
  if (s.engagement_mode == 1 || s.engagement_mode == 2) flags |= liveness_flag::kCombatReservation;
  if (s.energy_recovery) flags |= liveness_flag::kEnergyRecovery;
  if (s.projectile_evasion_active) flags |= liveness_flag::kProjectileEvasion;
  if (s.attack_squad) flags |= liveness_flag::kAttackSquad;
  if (s.structure_attack && s.structure_attack->fire_corridor_hold) flags |= liveness_flag::kFireCorridorHold;
  if (s.final_hangar_finisher) flags |= liveness_flag::kFinalHangarFinisher;
  // The sense is inverted: the flag is set while the pilot has not yet been cleared from launch.
  if (!s.launch_cleared) flags |= liveness_flag::kLaunch;
  if (liveness.movement_requested) flags |= liveness_flag::kMovementRequested;
  out.flags = flags;
  out.stuck_episode = s.safety.stuck_episode;
  out.slot = s.slot;
  return out;
}

// Writes one line of key=value pairs in a fixed order, without a newline at the end. Pairs that do
// not apply are still written, with "none", "false" or a default number, so every line has the
// same keys.
std::string liveness_line(const BotLivenessSnapshot& s, std::uint8_t player, qorv_simulation::Team team,
                          std::uint64_t tick, std::string_view arena) {
  namespace flag = liveness_flag;
  std::string out = "[power-grid-bot-liveness]";
  // Reserved up front to spare repeated growth while appending; a longer line still works and
  // merely reallocates.
  out.reserve(640);
  put_number(out, "player", unsigned{player});
  put(out, "team", team == qorv_simulation::Team::B ? "b" : "a");
  put(out, "phase", "playing");
  put_number(out, "tick", tick);
  put(out, "arena", arena);
  put(out, "role", s.role);
  put(out, "assignmentReason", s.assignment_reason);
  put(out, "objective", s.objective);
  put_number(out, "target", s.target);
  put_number(out, "combatTarget", s.combat_target);
  put(out, "engagement", s.engagement);
  put_flag(out, "combatReservation", s.flags, flag::kCombatReservation);
  put_flag(out, "energyRecovery", s.flags, flag::kEnergyRecovery);
  put_flag(out, "projectileEvasion", s.flags, flag::kProjectileEvasion);
  put_flag(out, "attackSquad", s.flags, flag::kAttackSquad);
  put(out, "attackDecision", s.attack_decision);
  put_flag(out, "fireCorridorHold", s.flags, flag::kFireCorridorHold);
  put_flag(out, "finalHangarFinisher", s.flags, flag::kFinalHangarFinisher);
  put_flag(out, "launch", s.flags, flag::kLaunch);
  put(out, "missionPhase", s.mission_phase);
  put_number(out, "stuckEpisode", unsigned{s.stuck_episode});
  put(out, "stuckAction", s.stuck_action);
  put_number(out, "routeInvalidations", s.route_invalidations);
  put_number(out, "missionReplans", s.mission_replans);
  put_flag(out, "movementRequested", s.flags, flag::kMovementRequested);
  put(out, "stationaryReason", s.stationary_reason);
  put_number(out, "durationTicks", s.duration_ticks);
  put_number(out, "stationaryTicks", s.stationary_ticks);
  put_number(out, "unexplainedTicks", s.unexplained_ticks);
  put_number(out, "maximumUnexplainedTicks", s.maximum_unexplained_ticks);
  put_number(out, "unexplainedEvents", s.unexplained_events);
  out += " transition=";
  out += s.transition_from;
  out += "->";
  out += s.transition_to;
  // The tick becomes signed so that -1 can stand for no transition. It is capped at the largest
  // signed value before the cast, so a huge tick cannot turn negative and be mistaken for that
  // marker.
  const std::int64_t transition_tick =
      s.transition_tick ? static_cast<std::int64_t>(std::min<std::uint64_t>(
                              *s.transition_tick, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())))
                        : -1;
  put_number(out, "transitionTick", transition_tick);
  return out;
}

std::string attack_line(const BotStructureAttackSnapshot& attack, const BotAttackSurroundings& around,
                        std::uint8_t player, std::uint64_t tick) {
  // An attack without a budget prints the values of a default one, which keeps the set of keys the
  // same on every line.
  const BotAttackBudget budget = attack.budget.value_or(BotAttackBudget{});
  std::string out = "[power-grid-bot-attack]";
  out.reserve(480);
  put_number(out, "player", unsigned{player});
  put_number(out, "tick", tick);
  put_decimals(out, "position", {around.position[0], around.position[1], around.position[2]});
  put_decimals(out, "lane", {attack.lane.x, attack.lane.z});
  // True only on the way in: the lane must be valid and not reached yet. An invalid lane and a
  // reached one both print false.
  put_flag(out, "ingress", attack.lane_valid && !attack.lane_reached);
  put_number(out, "targetDistance", budget.target_distance);
  put_number(out, "fallbackDistance", budget.fallback_distance);
  put_number(out, "energy", around.energy);
  put_decimals(out, "shield", {around.shield});
  put_decimals(out, "armor", {around.armor});
  put_flag(out, "feasible", budget.feasible);
  put_number(out, "shortfall", budget.shortfall);
  put_number(out, "commitEnergy", budget.commit_energy);
  put_number(out, "sortieEnergy", budget.sortie_energy);
  put_number(out, "retreatEnergy", budget.retreat_energy);
  put_number(out, "plannedDrain", budget.planned_drain);
  put_number(out, "outboundEnergy", budget.outbound_energy);
  put_number(out, "weaponEnergy", budget.weapon_energy);
  put_number(out, "returnEnergy", budget.return_energy);
  put_number(out, "targetHull", around.target_hull);
  put_number(out, "targetShield", around.target_shield);
  // One key carries two sorts of value: the support socket's number when hangar_defence is empty,
  // otherwise that text itself.
  if (around.hangar_defence.empty()) {
    put_number(out, "shieldSupport", around.support_socket);
  } else {
    put(out, "shieldSupport", around.hangar_defence);
  }
  return out;
}

BotWorldSnapshot AuthoritativeBotWorld::snapshot() const {
  BotWorldSnapshot out;
  out.team_a = team_snapshot(teams_[0].director);
  out.team_b = team_snapshot(teams_[1].director);
  // The sum saturates first and is narrowed afterwards, so neither step can wrap: 200 and 100
  // violations make 300 and are reported as 255.
  const std::uint64_t violations = veva_varu::saturating_add(teams_[0].director.capacity_violation_count(),
                                                             teams_[1].director.capacity_violation_count());
  out.capacity_violations = veva_varu::saturating_cast<std::uint8_t>(violations);
  out.commands_applied = commands_applied_;
  out.bots_advanced = bots_advanced_;
  out.seed = seed_;
  return out;
}

}  // namespace qorv_runtime
