// The server's power-grid AI soak: the scenario, the headless publisher's
// emulated lobby and its publication, the soak's log lines and errors.
#include "qorv_server/power_grid_ai_acceptance.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "qorv_host_api/host_text_values.h"
#include "qorv_host_api/product_host.h"
#include "qorv_runtime/qorv_runtime.h"
#include "veva_varu/int_math.h"
#include "veva_varu/utf8.h"

namespace qorv_server::power_grid_ai_acceptance {

using acceptance_scenarios::PowerGridAiScenario;
using acceptance_scenarios::PowerGridAiScenarioError;
using qorv_runtime::PowerGridAiCheckpoint;
using Kind = PowerGridAiPublisherError::Kind;

namespace {

// One or more decimal digits, optionally after one "+", within the type.
template <typename T>
std::optional<T> parse_unsigned(std::string_view text) {
  // std::from_chars accepts no plus sign, so one is removed here: "+7" gives 7, while "++7" fails
  // the digit check.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  // Signs, spaces and letters are refused before conversion, and so is an empty text or a lone "+"
  // above.
  for (const char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // With digits alone left, this catches overflow: for a 32-bit type 4294967295 passes and
  // 4294967296 gives nullopt instead of a wrapped value.
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::string> read(const acceptance_scenarios::EnvironmentLookup& environment, const char* name) {
  return read_environment(environment, name);
}

// Stores the host's error next to the kind; message() reads host_log when the kind is HostLog, so
// the two must be set together.
PowerGridAiPublisherError log_error(qorv_host_api::HostLogWriteError error) {
  PowerGridAiPublisherError e = PowerGridAiPublisherError::of(Kind::HostLog);
  e.host_log = error;
  return e;
}

// Key=value pairs appended to a line.
class Line {
 public:
  // The capacity is reserved at once because a checkpoint or completion line takes many small
  // appends, which would otherwise regrow the string several times.
  explicit Line(std::string_view head) { text_.reserve(4096); text_ += head; }
  template <typename N>
  Line& num(std::string_view key, N value) {
    key_(key);
    append(value);
    return *this;
  }
  Line& str(std::string_view key, std::string_view value) {
    key_(key);
    text_ += value;
    return *this;
  }
  template <typename N>
  void append(N value) {
    // A 64-bit integer needs at most 20 characters, sign included, so to_chars has room and its
    // error code is not looked at.
    char buffer[32];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    text_.append(buffer, end);
  }
  void fixed3(float value) {
    // The largest finite float takes 39 integer digits; with sign, point and three decimals that
    // is 44 characters, which fits. 12.5 is written as 12.500.
    char buffer[64];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 3).ptr;
    text_.append(buffer, end);
  }
  // Gives out the string itself, so callers can append rows that are not plain key=value pairs and
  // can move the result out when the line is done. The Line is not to be used after that move.
  std::string& text() { return text_; }

 private:
  // The space goes in front of the key, so a head needs none at its end: "[power-grid-ai] sample"
  // continues as " tick=600". Values follow without quoting or escaping.
  void key_(std::string_view key) {
    text_ += ' ';
    text_ += key;
    text_ += '=';
  }
  std::string text_;
};

// A director's cut target: the socket index when present, -1 when absent.
std::int32_t cut_target(const std::array<std::uint16_t, 2>& target) {
  // Bit 0 of the first element marks presence and the second holds the index: {1, 5} gives 5, {0,
  // 5} gives -1. Widening to 32 bits keeps an index of 65535 distinct from -1.
  return (target[0] & 1u) != 0 ? static_cast<std::int32_t>(target[1]) : -1;
}

// Shared by the checkpoint and completion lines, so both print these keys with the same names and
// in the same order.
void deployable_part(Line& line, const qorv_runtime::PowerGridAiDeployableEvidence& d) {
  line.num("deployableCapacity", unsigned{d.capacity})
      .num("deployableActiveHighWater", unsigned{d.active_high_water})
      .num("deployableTeamAHighWater", unsigned{d.team_a_high_water})
      .num("deployableTeamBHighWater", unsigned{d.team_b_high_water})
      .num("deployableServiceSampleHighWater", unsigned{d.service_sample_high_water})
      .num("deployableOperationalHighWater", unsigned{d.operational_high_water})
      .num("deployableTargetedHighWater", unsigned{d.targeted_high_water})
      .num("deployableTargetCandidateHighWater", unsigned{d.target_candidate_high_water})
      .num("deployableConfigurationMask", unsigned{d.configuration_mask})
      .num("deployableFireSequenceHighWater", d.fire_sequence_high_water);
}

}  // namespace

std::optional<std::string> read_environment(const acceptance_scenarios::EnvironmentLookup& environment,
                                            const char* name) {
  auto value = environment(name);
  // Text that is not valid UTF-8 is treated like an unset variable. In parse_scenario a malformed
  // seed therefore keeps the default, and a malformed scenario name means no soak.
  if (value && !veva_varu::utf8::is_valid(*value)) return std::nullopt;
  return value;
}

// Has three outcomes: an empty optional when the soak is not asked for, an error when it is asked
// for with unsuitable settings, and otherwise the scenario with its seed and tick count. A caller
// must tell the empty optional from the error.
std::expected<std::optional<PowerGridAiScenario>, PowerGridAiScenarioError> parse_scenario(
    const acceptance_scenarios::EnvironmentLookup& environment) {
  using E = PowerGridAiScenarioError;
  const auto stress = read(environment, "QORV_COMBAT_STRESS");
  const auto bot_only = read(environment, "QORV_BOT_ONLY");
  const auto players = read(environment, "QORV_PLAYERS_PER_TEAM");
  const auto seed = read(environment, "QORV_COMBAT_STRESS_SEED");
  const auto ticks = read(environment, "QORV_COMBAT_STRESS_TICKS");
  // This test comes first, so without the scenario name the other variables can hold anything and
  // raise no error. An unset variable compares unequal as well.
  if (stress != kScenario) return std::nullopt;
  // These two compare text, not numbers: an unset variable, "01" or "+12" is refused.
  if (bot_only != "1") return std::unexpected(E::RequiresBotOnly);
  if (players != "12") return std::unexpected(E::RequiresTwelvePerTeam);
  PowerGridAiScenario scenario;
  // An unset seed keeps the scenario's own default; a seed that is set but unreadable is an error
  // instead of falling back.
  if (seed) {
    const auto parsed = parse_unsigned<std::uint64_t>(*seed);
    if (!parsed) return std::unexpected(E::SeedNotUnsigned);
    scenario.seed = *parsed;
  }
  if (ticks) {
    const auto parsed = parse_unsigned<std::uint32_t>(*ticks);
    // Accepts 1200, 1800 and so on up to 7200, both ends included. 1500 lies in the range but is
    // no multiple of 600, so it is refused with the same error as unreadable text.
    if (!parsed || *parsed < 1200 || *parsed > 7200 || *parsed % 600 != 0) {
      return std::unexpected(E::TicksOutOfCadence);
    }
    scenario.ticks = *parsed;
  }
  return scenario;
}

// Each kind with details reads its own member of the error, so the code that builds an error must
// fill the member belonging to its kind.
std::string message(const PowerGridAiPublisherError& error) {
  switch (error.kind) {
    case Kind::RuntimeUpdate: return error.runtime.text;
    case Kind::ArenaMissing: return "power-grid AI arena identity is missing";
    case Kind::LifecycleUnavailable: return "power-grid AI headless lifecycle is unavailable";
    case Kind::RowsExceeded: return "power-grid AI publication rows exceeded bounded capacity";
    case Kind::TerminationRefused: return "power-grid AI rendered host cannot request orderly termination";
    case Kind::Acceptance: return qorv_runtime::message(error.acceptance);
    case Kind::Mapping: return error.mapping;
    case Kind::AudioGate: return "power-grid AI audio gate failed: " + text(error.audio_gate);
    case Kind::PresentationGate: return "power-grid AI presentation gate failed: " + text(error.presentation_gate);
    case Kind::NetworkGate: return "power-grid AI network gate failed: " + text(error.network_gate);
    case Kind::HostLog:
      switch (error.host_log.kind) {
        case qorv_host_api::HostLogWriteError::Kind::InvalidCategory: return "host log category is invalid";
        case qorv_host_api::HostLogWriteError::Kind::InvalidMessage: return "host log message is invalid";
        case qorv_host_api::HostLogWriteError::Kind::Host:
          // The status number is quoted when the host answered and refused; when logging is
          // unavailable there is no refusal to quote, so a fixed text is returned.
          if (error.host_log.host.kind == qorv_host_api::HostLogError::Kind::Unavailable) {
            return "host logging is unavailable";
          }
          return "host rejected the log record with status " +
                 std::to_string(static_cast<std::int32_t>(error.host_log.host.status));
      }
      // Reached when host_log.kind matches no case above; the general text at the end then stands
      // in.
      break;
  }
  return "power-grid AI publication failed";
}

// A failed runtime update passes on the runtime's own code. Of the publisher's own failures, an
// unavailable lifecycle and a mapping error give 88; the gates, the log and the other kinds share
// 87, as would any kind added without a case here.
std::uint32_t update_code(const PowerGridAiPublisherError& error) {
  switch (error.kind) {
    case Kind::RuntimeUpdate: return runtime_error_code(error.runtime.kind);
    case Kind::LifecycleUnavailable:
    case Kind::Mapping: return 88;
    default: return 87;
  }
}

namespace format {

std::string hex(const qorv_runtime::PowerGridAiDigest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  // Two characters per byte, so the fixed length of 64 holds a digest of 32 bytes; a longer one
  // would write past the end of the string.
  std::string out(64, '0');
  for (std::size_t i = 0; i < digest.size(); ++i) {
    // The high half of the byte comes first: 0xAF becomes "af", and 0x05 keeps its leading zero as
    // "05".
    out[2 * i] = kDigits[digest[i] >> 4];
    out[2 * i + 1] = kDigits[digest[i] & 0xF];
  }
  return out;
}

std::string armed(const qorv_runtime::PowerGridAiEvidence& armed, std::string_view arena_id) {
  Line line("[power-grid-ai] armed");
  // The bot count is the sum of both teams, 12 and 12 giving 24, and stops at 255 instead of
  // wrapping. controllerMode, organic and interventions are fixed texts, not measurements.
  line.str("scenario", kScenario)
      .num("seed", armed.seed)
      .str("arena", arena_id)
      .num("ticks", armed.duration_ticks)
      .num("teamA", unsigned{armed.team_a_players})
      .num("teamB", unsigned{armed.team_b_players})
      .num("bots", unsigned{veva_varu::saturating_add<std::uint8_t>(armed.team_a_players, armed.team_b_players)})
      .str("controllerMode", "production")
      .str("organic", "1")
      .str("interventions", "0");
  // text() returns a reference to an lvalue, so without std::move the whole line would be copied
  // into the result.
  return std::move(line.text());
}

std::string checkpoint(const PowerGridAiCheckpoint& c) {
  Line line("[power-grid-ai] checkpoint");
  // The order of this chain is the order of the keys on the line. The final flag is turned into 1
  // or 0 because std::to_chars refuses bool, and both hashes are written as hex.
  line.str("schema", kSchema)
      .num("tick", c.tick)
      .num("final", c.final ? 1 : 0)
      .num("bots", unsigned{c.updated_bots})
      .num("completedFixedTick", c.completed_fixed_tick)
      .num("strategicTick", c.strategic_tick)
      .num("activeProjectiles", unsigned{c.active_projectiles})
      .str("baseStateHash", hex(c.base_state_hash))
      .str("stateHash", hex(c.state_hash))
      .num("updatedBots", unsigned{c.updated_bots})
      .num("movedBots", unsigned{c.moved_bots})
      .num("teamAObjectiveMask", unsigned{c.team_a.objective_mask})
      .num("teamBObjectiveMask", unsigned{c.team_b.objective_mask})
      .num("teamASocketDamage", c.team_a.socket_damage)
      .num("teamBSocketDamage", c.team_b.socket_damage)
      .num("teamASocketsDestroyed", c.team_a.sockets_destroyed)
      .num("teamBSocketsDestroyed", c.team_b.sockets_destroyed)
      .num("teamADirectorExecutionCapacitySignature", c.team_a.director_execution_capacity_signature)
      .num("teamBDirectorExecutionCapacitySignature", c.team_b.director_execution_capacity_signature)
      .num("teamADirectorCutTarget", cut_target(c.team_a.director_cut_target))
      .num("teamBDirectorCutTarget", cut_target(c.team_b.director_cut_target))
      .num("teamADirectorCutProgressUnits", c.team_a.director_cut_progress_units)
      .num("teamBDirectorCutProgressUnits", c.team_b.director_cut_progress_units)
      .num("teamADirectorCutAcceptedDamage", unsigned{c.team_a.director_cut_accepted_damage})
      .num("teamBDirectorCutAcceptedDamage", unsigned{c.team_b.director_cut_accepted_damage})
      .num("teamADirectorCutStalledTarget", cut_target(c.team_a.director_cut_stalled_target))
      .num("teamBDirectorCutStalledTarget", cut_target(c.team_b.director_cut_stalled_target))
      .num("attackBudgetEvaluations", c.attack_budget_evaluations)
      .num("attackBudgetWithdrawals", c.attack_budget_withdrawals)
      .num("attackBudgetResumes", c.attack_budget_resumes)
      .num("attackSquadStageTicks", c.attack_squad_stage_ticks)
      .num("structureStandoffTicks", c.structure_standoff_ticks)
      .num("hostilePressureTicks", c.hostile_pressure_ticks)
      .num("validFireOpportunityTicks", c.valid_fire_opportunity_ticks)
      .num("primaryFireRequestTicks", c.primary_fire_request_ticks)
      .num("powerStarvedAttackTicks", c.power_starved_attack_ticks)
      .num("plasmaLaunches", c.plasma_launches)
      .num("projectileHits", c.projectile_hits);
  deployable_part(line, c.deployable);
  // One row per bot, rows parted by commas and fields by colons: ship slot, mission kind, mission
  // parameter, tactical mode, tactical flag, opportunity ticks, request ticks, spendable energy.
  // With no bots the key stays with an empty value.
  line.text() += " botAttackRows=";
  for (std::size_t i = 0; i < c.bots.size(); ++i) {
    const auto& b = c.bots[i];
    if (i != 0) line.text() += ',';
    line.append(unsigned{b.ship_slot});
    line.text() += ':';
    line.append(unsigned{b.mission_kind});
    line.text() += ':';
    line.append(static_cast<std::int32_t>(b.mission_parameter));
    line.text() += ':';
    // Going through a signed byte makes a stored 255 print as -1; widening it directly would print
    // 255.
    line.append(int{static_cast<std::int8_t>(b.tactical_mode)});
    line.text() += ':';
    line.append(unsigned{b.tactical_flag});
    line.text() += ':';
    line.append(b.valid_fire_opportunity_ticks);
    line.text() += ':';
    line.append(b.primary_fire_request_ticks);
    line.text() += ':';
    line.append(b.spendable_energy_milli);
  }
  line.text() += " botPositionRows=";
  // A second pass over the same bots in the same order. Each row starts with the ship slot again,
  // so a position can be matched to its attack row, followed by the position's components with
  // three decimals.
  for (std::size_t i = 0; i < c.bots.size(); ++i) {
    const auto& b = c.bots[i];
    if (i != 0) line.text() += ',';
    line.append(unsigned{b.ship_slot});
    for (const float v : b.position) {
      line.text() += ':';
      line.fixed3(v);
    }
  }
  return std::move(line.text());
}

// The short companion of a non-final checkpoint: it repeats that checkpoint's tick and state hash,
// so the two lines can be paired.
std::string sample(const PowerGridAiCheckpoint& c) {
  Line line("[power-grid-ai] sample");
  line.num("tick", c.tick).str("stateHash", hex(c.state_hash));
  return std::move(line.text());
}

// Builds the closing line from the final checkpoint and up to three ledgers. A null ledger does
// not shorten the line: its keys are still printed, which keeps the set of keys the same for
// headless and rendered runs.
std::string complete(const PowerGridAiCheckpoint& c, const PowerGridAiAudioLedger* audio,
                     const PowerGridAiPresentationLedger* presentation, const PowerGridAiNetworkLedger* network) {
  Line line("[power-grid-ai] complete");
  line.num("tick", c.tick)
      .str("stateHash", hex(c.state_hash))
      .num("bots", unsigned{c.updated_bots})
      .str("organic", "1")
      .str("interventions", "0");
  // Prints one value for both teams, A before B, through the same selector: "Deaths" would give
  // teamADeaths and teamBDeaths. Sharing the selector keeps the two sides from reading different
  // fields.
  const auto team = [&](std::string_view key, auto field) {
    std::string a = "teamA";
    std::string b = "teamB";
    a += key;
    b += key;
    line.num(a, field(c.team_a));
    line.num(b, field(c.team_b));
  };
  line.num("updatedBots", unsigned{c.updated_bots})
      .num("movedBots", unsigned{c.moved_bots})
      .num("minUpdates", c.min_updates)
      .num("minMovementTicks", c.min_movement_ticks);
  // Selectors for narrow fields widen with unsigned{}, whose braces reject a narrowing conversion
  // at compile time. The order of these calls is the order of the keys.
  team("ObjectiveMask", [](const auto& t) { return unsigned{t.objective_mask}; });
  team("Constructions", [](const auto& t) { return t.constructions; });
  team("SocketDamage", [](const auto& t) { return t.socket_damage; });
  team("SocketsDestroyed", [](const auto& t) { return t.sockets_destroyed; });
  team("HangarDamage", [](const auto& t) { return t.hangar_damage; });
  team("HangarsDisabled", [](const auto& t) { return t.hangars_disabled; });
  team("CaptureStarts", [](const auto& t) { return t.capture_starts; });
  team("MaxCapturePermille", [](const auto& t) { return unsigned{t.max_capture_permille}; });
  team("CapturesCompleted", [](const auto& t) { return t.captures_completed; });
  team("TargetAcquisitions", [](const auto& t) { return t.target_acquisitions; });
  team("RaiderTargetAcquisitions", [](const auto& t) { return t.raider_target_acquisitions; });
  team("DirectorPlans", [](const auto& t) { return t.director_plans; });
  team("DirectorAssignments", [](const auto& t) { return unsigned{t.director_assignments}; });
  team("DirectorExecutionCapacitySignature", [](const auto& t) { return t.director_execution_capacity_signature; });
  team("DirectorCutTarget", [](const auto& t) { return cut_target(t.director_cut_target); });
  team("DirectorCutProgressUnits", [](const auto& t) { return t.director_cut_progress_units; });
  team("DirectorCutAcceptedDamage", [](const auto& t) { return unsigned{t.director_cut_accepted_damage}; });
  team("DirectorCutStalledTarget", [](const auto& t) { return cut_target(t.director_cut_stalled_target); });
  // These values cover the match as a whole, so they are printed once and not through the team
  // helper.
  line.num("directorCapacityViolations", unsigned{c.director_capacity_violations})
      .num("plasmaLaunches", c.plasma_launches)
      .num("projectileHits", c.projectile_hits)
      .num("deaths", c.deaths)
      .num("respawns", c.respawns)
      .num("peakProjectiles", unsigned{c.peak_projectiles})
      .num("peakWeaponFx", unsigned{c.peak_weapon_fx})
      .num("safetyRecoveries", c.safety_recoveries)
      .num("safetyPlayerMask", c.safety_player_mask)
      .num("stuckRecoveries", c.stuck_recoveries)
      .num("routeInvalidations", c.route_invalidations)
      .num("missionRecoveryReplans", c.mission_recovery_replans)
      .num("unexplainedStationaryEvents", c.unexplained_stationary_events)
      .num("maximumUnexplainedStationaryTicks", c.maximum_unexplained_stationary_ticks)
      .num("energyRecoveryStarts", c.energy_recovery_starts)
      .num("energyRecoveryCompletes", c.energy_recovery_completes)
      .num("objectiveChanges", c.objective_changes)
      .num("tacticalDiversions", c.tactical_diversions)
      .num("tacticalResumes", c.tactical_resumes)
      .num("combatTargetChanges", c.combat_target_changes)
      .num("attackBudgetEvaluations", c.attack_budget_evaluations)
      .num("attackBudgetWithdrawals", c.attack_budget_withdrawals)
      .num("attackBudgetResumes", c.attack_budget_resumes)
      .num("attackSquadStageTicks", c.attack_squad_stage_ticks)
      .num("structureStandoffTicks", c.structure_standoff_ticks)
      .num("hostilePressureTicks", c.hostile_pressure_ticks)
      .num("validFireOpportunityTicks", c.valid_fire_opportunity_ticks)
      .num("primaryFireRequestTicks", c.primary_fire_request_ticks)
      .num("powerStarvedAttackTicks", c.power_starved_attack_ticks)
      .num("minimumAttackRetreatEnergyMilli", c.minimum_attack_retreat_energy_milli)
      .num("poolCapacity", unsigned{c.pool_capacity})
      .num("poolActiveHighWater", unsigned{c.pool_active_high_water})
      .num("poolExhaustions", c.pool_exhaustions);
  deployable_part(line, c.deployable);
  // Without a ledger its part prints 0 throughout.
  const PowerGridAiAudioLedger no_audio{};
  // Binds to the caller's ledger or the empty one without copying; no_audio has to outlive the
  // reference, which is why it is a named local.
  const PowerGridAiAudioLedger& a = audio != nullptr ? *audio : no_audio;
  // The first key tells a missing ledger from one that is present but counted nothing, since the
  // zeros after it look alike in both cases.
  line.num("audioAvailable", audio != nullptr ? 1 : 0)
      .num("audioObservedFrames", a.observed_frames)
      .num("audioFrameCapacity", a.frame_capacity)
      .num("audioFrameSourcesHighWater", a.frame_sources_high_water)
      .num("audioPendingCapacity", a.pending_capacity)
      .num("audioOneShotCapacity", a.one_shot_capacity)
      .num("audioSemanticVoiceCapacity", a.semantic_voice_capacity)
      .num("audioCueAttempts", a.cue_attempts)
      .num("audioCueAdmissions", a.cue_admissions)
      .num("audioPendingEvictions", a.pending_evictions)
      .num("audioVoiceSteals", a.voice_steals)
      .num("audioPlasmaCueAttempts", a.plasma_cue_attempts)
      .num("audioPlasmaCueAdmissions", a.plasma_cue_admissions)
      .num("audioExplosionCueAttempts", a.explosion_cue_attempts)
      .num("audioExplosionCueAdmissions", a.explosion_cue_admissions)
      .num("audioSonicCueAttempts", a.sonic_cue_attempts)
      .num("audioSonicCueAdmissions", a.sonic_cue_admissions)
      .num("audioSemanticAttempts", a.semantic_attempts)
      .num("audioSemanticAdmissions", a.semantic_admissions)
      .num("audioSemanticSuppressions", a.semantic_suppressions)
      .num("audioOneShotHighWater", a.one_shot_high_water)
      .num("audioSemanticHighWater", a.semantic_high_water);
  const PowerGridAiPresentationLedger no_presentation{};
  const PowerGridAiPresentationLedger& p = presentation != nullptr ? *presentation : no_presentation;
  // Limits stand next to the peaks measured against them, so a reader of the line can compare each
  // pair without knowing the limits in force.
  line.num("presentationAvailable", presentation != nullptr ? 1 : 0)
      .num("presentationObservedFrames", p.observed_frames)
      .num("presentationMeshCapacity", p.mesh_capacity)
      .num("presentationMeshHighWater", p.mesh_high_water)
      .num("presentationUiPaintCapacity", p.ui_paint_capacity)
      .num("presentationUiPaintHighWater", p.ui_paint_high_water)
      .num("presentationDeployableCapacity", unsigned{p.deployable_capacity})
      .num("presentationDeployableHighWater", unsigned{p.deployable_high_water})
      .num("presentationDeployableMeshCapacity", p.deployable_mesh_capacity)
      .num("presentationDeployableMeshHighWater", p.deployable_mesh_high_water)
      .num("presentationVisibleDeployableMeshHighWater", p.visible_deployable_mesh_high_water);
  // A missing network ledger prints its capacities as 0 too.
  PowerGridAiNetworkLedger no_network{};
  // Cleared one by one, so that the line cannot show a limit when there was no ledger to measure
  // against it.
  no_network.strategic_state_capacity_bytes = 0;
  no_network.datagram_capacity_bytes = 0;
  no_network.event_capacity = 0;
  no_network.strategic_chunk_capacity = 0;
  no_network.strategic_deployable_capacity = 0;
  const PowerGridAiNetworkLedger& n = network != nullptr ? *network : no_network;
  line.num("networkBudgetAvailable", network != nullptr ? 1 : 0)
      .num("networkObservedSnapshots", n.observed_snapshots)
      .num("networkDenseSnapshots", n.dense_snapshots)
      .num("networkStrategicStateCapacityBytes", n.strategic_state_capacity_bytes)
      .num("networkStrategicStateBytesHighWater", n.strategic_state_bytes_high_water)
      .num("networkDenseStrategicStateBytesHighWater", n.dense_strategic_state_bytes_high_water)
      .num("networkStrategicChunkCapacity", unsigned{n.strategic_chunk_capacity})
      .num("networkStrategicChunkHighWater", unsigned{n.strategic_chunk_high_water})
      .num("networkStrategicDeployableCapacity", unsigned{n.strategic_deployable_capacity})
      .num("networkStrategicDeployableHighWater", unsigned{n.strategic_deployable_high_water})
      .num("networkDatagramCapacityBytes", n.datagram_capacity_bytes)
      .num("networkDatagramBytesHighWater", n.datagram_bytes_high_water)
      .num("networkEventCapacity", n.event_capacity)
      .num("networkEventHighWater", n.event_high_water);
  return std::move(line.text());
}

}  // namespace format

// Stands in for the lobby, one move per call: state 0 waits, state 1 counts down and any other
// state plays. The state goes forward and is not reset here, so once a call has returned Active,
// later calls do too.
qorv_runtime::TickMode HeadlessLifecycle::step() {
  switch (state) {
    case 0:
      waiting = veva_varu::saturating_add<std::uint32_t>(waiting, 1);
      // Both counters advance on each waiting call, and whichever reaches its limit first starts
      // the countdown. Saturating addition keeps them from wrapping back to 0.
      ready = std::min<std::uint32_t>(veva_varu::saturating_add<std::uint32_t>(ready, 1), kReadyTicks);
      if (ready >= kReadyTicks || waiting >= kWaitingTicks) {
        // The call that sets the countdown still returns Halted; counting starts with the next
        // call.
        countdown = kCountdownTicks;
        state = 1;
      }
      return qorv_runtime::TickMode::Halted;
    case 1: {
      // The mode is taken from the value before the decrement. At exactly kPhysicalCountdown the
      // call is still Halted, and the following one is the first to return PhysicalOnly.
      const auto mode = countdown < kPhysicalCountdown ? qorv_runtime::TickMode::PhysicalOnly
                                                       : qorv_runtime::TickMode::Halted;
      // Tested first because an unsigned 0 would wrap. A countdown of 3 takes three calls, which
      // see 3, 2 and 1; the third moves on to state 2 and the fourth call returns Active.
      if (countdown != 0) --countdown;
      if (countdown == 0) state = 2;
      return mode;
    }
    default:
      return qorv_runtime::TickMode::Active;
  }
}

// The flag given to the constructor makes publish() write rows to the host log, and the lifecycle
// set here is what update_headless_runtime needs to run.
PowerGridAiPublisher PowerGridAiPublisher::headless(std::uint64_t seed, std::uint32_t ticks) {
  PowerGridAiPublisher publisher(seed, ticks, true);
  publisher.lifecycle_ = HeadlessLifecycle{};
  return publisher;
}

// With the flag off, publish() keeps rows in published_ and holds the completion back until both
// client ledgers have arrived. No lifecycle is set here.
PowerGridAiPublisher PowerGridAiPublisher::rendered(std::uint64_t seed, std::uint32_t ticks) {
  return PowerGridAiPublisher(seed, ticks, false);
}

void PowerGridAiPublisher::observe_strategic_network(std::uint8_t deployables, std::size_t state_bytes,
                                                     std::uint8_t chunks) {
  // Limited before narrowing: 70000 bytes are recorded as 65535, where a bare cast would give 4464
  // and hide the peak.
  const auto bytes = static_cast<std::uint16_t>(std::min<std::size_t>(state_bytes, 65'535));
  network_.observed_snapshots = veva_varu::saturating_add<std::uint64_t>(network_.observed_snapshots, 1);
  network_.strategic_state_bytes_high_water = std::max(network_.strategic_state_bytes_high_water, bytes);
  network_.strategic_chunk_high_water = std::max(network_.strategic_chunk_high_water, chunks);
  network_.strategic_deployable_high_water = std::max(network_.strategic_deployable_high_water, deployables);
  // A snapshot counts as dense when its deployables equal the capacity exactly. Its byte peak is
  // kept apart as well, because the overall peak may come from a snapshot that was not full.
  if (deployables == network_.strategic_deployable_capacity) {
    network_.dense_snapshots = veva_varu::saturating_add<std::uint64_t>(network_.dense_snapshots, 1);
    network_.dense_strategic_state_bytes_high_water =
        std::max(network_.dense_strategic_state_bytes_high_water, bytes);
  }
}

// Keeps the largest datagram and the deepest queue seen so far, each limited to 65535 as above.
// The two peaks are independent and may come from different calls.
void PowerGridAiPublisher::observe_local_queue(std::size_t bytes, std::size_t depth) {
  network_.datagram_bytes_high_water =
      std::max(network_.datagram_bytes_high_water, static_cast<std::uint16_t>(std::min<std::size_t>(bytes, 65'535)));
  network_.event_high_water =
      std::max(network_.event_high_water, static_cast<std::uint16_t>(std::min<std::size_t>(depth, 65'535)));
}

void PowerGridAiPublisher::deliver_ledgers(const std::optional<PowerGridAiAudioLedger>& audio,
                                           const std::optional<PowerGridAiPresentationLedger>& presentation) {
  // Both are replaced together, even by an empty optional. A delivery that lacks one ledger thus
  // discards the earlier one, and a pending completion goes on waiting.
  audio_ = audio;
  presentation_ = presentation;
}

std::expected<void, PowerGridAiPublisherError> PowerGridAiPublisher::update_headless_runtime(
    qorv_host_api::ProductHost& host, MatchRuntime& runtime, float delta) {
  // Checked before the runtime is touched, so a publisher without a lifecycle does not advance the
  // match at all.
  if (!lifecycle_) return std::unexpected(PowerGridAiPublisherError::of(Kind::LifecycleUnavailable));
  HeadlessLifecycle& lifecycle = *lifecycle_;
  // Captures the stored lifecycle by reference, so its progress carries over from one update to
  // the next. The lambda is a named local and lives until update_with_lobby has returned.
  auto step = [&lifecycle] { return lifecycle.step(); };
  if (auto stepped = runtime.update_with_lobby(host, delta, qorv_runtime::LobbyHook(step)); !stepped) {
    PowerGridAiPublisherError error = PowerGridAiPublisherError::of(Kind::RuntimeUpdate);
    // Moves the runtime's error in whole: message() takes its text from there and update_code()
    // its kind.
    error.runtime = std::move(stepped.error());
    return std::unexpected(std::move(error));
  }
  return {};
}

std::expected<void, PowerGridAiPublisherError> PowerGridAiPublisher::push_row(PowerGridAiPublicationRow row) {
  // A full ring refuses the row instead of overwriting the oldest one, which has not been
  // published yet.
  if (pending_count_ == kPendingCapacity) return std::unexpected(PowerGridAiPublisherError::of(Kind::RowsExceeded));
  // The free slot lies pending_count_ places after the head and wraps around: with a capacity of
  // 4, head 3 and 2 rows waiting, the new row goes to slot 1.
  pending_[(pending_head_ + pending_count_) % kPendingCapacity] = std::move(row);
  ++pending_count_;
  return {};
}

// Must be called with at least one row pending, as the count is lowered without a test. Clearing
// the slot releases its text and checkpoint now; a reference to the row sees an empty row
// afterwards.
void PowerGridAiPublisher::pop_row() {
  pending_[pending_head_] = PowerGridAiPublicationRow{};
  pending_head_ = (pending_head_ + 1) % kPendingCapacity;
  --pending_count_;
}

namespace {

// Lets convert_evidence read from a MatchRuntime by forwarding each question to it. It holds a
// reference and owns nothing, so it must not outlive the runtime; publish_runtime creates it for a
// single call.
class MatchRuntimeEvidence final : public PowerGridAiPublisher::EvidenceSource {
 public:
  explicit MatchRuntimeEvidence(MatchRuntime& runtime) : runtime_(runtime) {}
  bool installed() const override { return runtime_.has_power_grid_ai_acceptance(); }
  std::optional<qorv_runtime::PowerGridAiEvidence> take() override { return runtime_.take_power_grid_ai_evidence(); }
  std::optional<std::string> arena_id() const override { return runtime_.active_arena_id(); }

 private:
  MatchRuntime& runtime_;
};

// The same view over a QorvRuntime, where the acceptance and the arena are reached through
// pointers that may be null. A null is reported as not installed, no evidence or no arena id, not
// as a failure.
class QorvRuntimeEvidence final : public PowerGridAiPublisher::EvidenceSource {
 public:
  explicit QorvRuntimeEvidence(qorv_runtime::QorvRuntime& runtime) : runtime_(runtime) {}
  bool installed() const override { return runtime_.power_grid_ai_acceptance() != nullptr; }
  std::optional<qorv_runtime::PowerGridAiEvidence> take() override {
    auto* acceptance = runtime_.power_grid_ai_acceptance();
    // An empty result ends the loop in convert_evidence just as a drained queue does.
    if (acceptance == nullptr) return std::nullopt;
    return acceptance->take();
  }
  std::optional<std::string> arena_id() const override {
    const auto* arena = runtime_.arena();
    if (arena == nullptr) return std::nullopt;
    return arena->arena_id;
  }

 private:
  qorv_runtime::QorvRuntime& runtime_;
};

}  // namespace

// Both overloads wrap their runtime in an adapter on the stack and share publish(), so the order
// of publication does not depend on the kind of runtime.
std::expected<void, PowerGridAiPublisherError> PowerGridAiPublisher::publish_runtime(qorv_host_api::ProductHost& host,
                                                                                     MatchRuntime& runtime) {
  MatchRuntimeEvidence source(runtime);
  return publish(host, source);
}

std::expected<void, PowerGridAiPublisherError> PowerGridAiPublisher::publish_runtime(qorv_host_api::ProductHost& host,
                                                                                     qorv_runtime::QorvRuntime& runtime) {
  QorvRuntimeEvidence source(runtime);
  return publish(host, source);
}

// Handles at most one pending row per call, then takes in new evidence. The order matters:
// convert_evidence refuses a checkpoint while a row is pending, so the row has to leave first. A
// checkpoint adds two rows, which need two later calls. If the first step fails, no evidence is
// taken in this call.
std::expected<void, PowerGridAiPublisherError> PowerGridAiPublisher::publish(qorv_host_api::ProductHost& host,
                                                                             EvidenceSource& runtime) {
  // A: the oldest pending row.
  if (auto published = headless_ ? publish_headless_row(host) : publish_rendered_row(host); !published) {
    return published;
  }
  // B: the evidence the runtime queued, oldest first.
  return convert_evidence(host, runtime);
}

// Writes the oldest pending row; it stays when it cannot be written. The
// completion carries no ledger, and the server runs on after it.
std::expected<void, PowerGridAiPublisherError> PowerGridAiPublisher::publish_headless_row(
    qorv_host_api::ProductHost& host) {
  if (pending_count_ == 0) return {};
  PowerGridAiPublicationRow& row = pending_[pending_head_];
  // A row with a completion is formatted here, when its turn comes, and its text is ignored; other
  // rows were formatted when they were queued.
  const std::string line = row.completion ? format::complete(*row.completion) : row.text;
  if (auto written = write_line(host, line); !written) return std::unexpected(log_error(written.error()));
  pop_row();
  return {};
}

// Keeps the oldest pending row among the published ones. The completion
// waits for both ledgers, then passes the gates or ends the soak with the
// first that fails. A completed soak publishes nothing more: its rows are
// whole, and the host may take an update or two to honour the exit.
std::expected<void, PowerGridAiPublisherError> PowerGridAiPublisher::publish_rendered_row(
    qorv_host_api::ProductHost& host) {
  if (completed_ || pending_count_ == 0) return {};
  // Tested before the row is touched, so a full list leaves the row pending.
  if (published_.size() >= kPublishedCapacity) {
    return std::unexpected(PowerGridAiPublisherError::of(Kind::RowsExceeded));
  }
  PowerGridAiPublicationRow& row = pending_[pending_head_];
  if (!row.completion) {
    // The text is moved out before pop_row clears the slot that row refers to.
    published_.push_back(std::move(row.text));
    pop_row();
    return {};
  }
  // Waiting is no error: the row stays and a later call tries again. Until then it counts as
  // pending, so a further checkpoint would be refused.
  if (!audio_ || !presentation_) return {};
  // Ownership is taken before pop_row, which would otherwise destroy the checkpoint along with the
  // slot. From here on the completion is out of the queue, so a failed gate or a refused exit is
  // not tried again by the next call.
  const std::unique_ptr<PowerGridAiCheckpoint> final = std::move(row.completion);
  pop_row();
  // A gate returns a value when it fails and nothing when it passes. Audio is judged before
  // presentation and network, so one error is reported even if several gates would fail.
  if (const auto failed = validate_rendered_audio(*audio_, *final)) {
    PowerGridAiPublisherError error = PowerGridAiPublisherError::of(Kind::AudioGate);
    error.audio_gate = *failed;
    return std::unexpected(std::move(error));
  }
  if (const auto failed = validate_rendered_presentation(*presentation_, *final)) {
    PowerGridAiPublisherError error = PowerGridAiPublisherError::of(Kind::PresentationGate);
    error.presentation_gate = *failed;
    return std::unexpected(std::move(error));
  }
  // Judges the ledger this publisher filled through its observe calls, and also passes the
  // deployable peak that the client's presentation ledger reported.
  if (const auto failed = validate_rendered_network(network_, presentation_->deployable_high_water)) {
    PowerGridAiPublisherError error = PowerGridAiPublisherError::of(Kind::NetworkGate);
    error.network_gate = *failed;
    return std::unexpected(std::move(error));
  }
  // The line is stored before the exit is requested and taken back if the host refuses, so
  // published_ ends with a completion only when the exit was accepted.
  published_.push_back(format::complete(*final, &*audio_, &*presentation_, &network_));
  if (!host.request_exit()) {
    published_.pop_back();
    return std::unexpected(PowerGridAiPublisherError::of(Kind::TerminationRefused));
  }
  completed_ = true;
  return {};
}

std::expected<void, PowerGridAiPublisherError> PowerGridAiPublisher::convert_evidence(qorv_host_api::ProductHost& host,
                                                                                      EvidenceSource& runtime) {
  // Without an installed acceptance there is nothing to collect, and the call succeeds.
  if (!runtime.installed()) return {};
  while (auto evidence = runtime.take()) {
    // The armed line goes straight to the host log and skips the pending rows, for rendered
    // publishers too. It therefore needs no free slot and is written in the same call.
    if (evidence->kind == qorv_runtime::PowerGridAiEvidence::Kind::Armed) {
      const auto arena = runtime.arena_id();
      // The armed line names the arena, so evidence that comes while no arena is active ends the
      // call with an error instead of a line with a gap.
      if (!arena) return std::unexpected(PowerGridAiPublisherError::of(Kind::ArenaMissing));
      if (auto written = write_line(host, format::armed(*evidence, *arena)); !written) {
        return std::unexpected(log_error(written.error()));
      }
      continue;
    }
    // Evidence that is not Armed and carries no checkpoint is passed over, and the loop goes on
    // with the next item.
    if (!evidence->checkpoint) continue;
    // The rows of one checkpoint must be gone before the next is accepted. Two checkpoints in one
    // drain fail here, because the first has just queued two rows, even if the ring still has
    // room.
    if (pending_count_ != 0) return std::unexpected(PowerGridAiPublisherError::of(Kind::RowsExceeded));
    const PowerGridAiCheckpoint& checkpoint = *evidence->checkpoint;
    // Formatted before the branch below, because the final case moves the checkpoint into its own
    // row and this text must be made while the evidence still owns it.
    if (auto pushed = push_row({format::checkpoint(checkpoint), nullptr}); !pushed) return pushed;
    if (checkpoint.final) {
      // The completion waits for ledgers the client delivers from here on.
      if (!headless_) {
        audio_.reset();
        presentation_.reset();
      }
      // Queued behind its checkpoint row as data, not text, because in a rendered run the ledgers
      // it prints are not there yet.
      if (auto pushed = push_row({std::string(), std::move(evidence->checkpoint)}); !pushed) return pushed;
    } else {
      if (auto pushed = push_row({format::sample(checkpoint), nullptr}); !pushed) return pushed;
    }
  }
  return {};
}

// Gives the soak's lines to the host log at info level under one category. The host's error is
// returned as it is; the callers here wrap it with log_error.
std::expected<void, qorv_host_api::HostLogWriteError> write_line(qorv_host_api::ProductHost& host,
                                                                 std::string_view message) {
  return qorv_host_api::log(host, qorv_host_api::kLogInfo, kCategory, message);
}

}  // namespace qorv_server::power_grid_ai_acceptance
