// The round lifecycle scenarios: the teammate-label ready and label line,
// the round reset's team switch and the post-round check.
#include "qorv_game_product/scenarios/round_lifecycle.h"

#include "../application_steps.h"
#include "qorv_game_product/game_application.h"
#include "qorv_game_product/match_ui/match_ui.h"
#include "qorv_game_product/scenarios/scenario_switchboard.h"
#include "qorv_protocol/lobby_state.h"
#include "qorv_protocol/strategic_state.h"
#include "qorv_server/headless_client/lobby_acceptance.h"
#include "qorv_server/rendered_authority/rendered_server_authority.h"
#include "qorv_server/trusted_lan/trusted_lan.h"

namespace qorv_game_product::round_lifecycle {
namespace {

using qorv_protocol::LobbyPhase;
using qorv_protocol::ReplicatedTeam;
using qorv_protocol::StrategicFinishCause;

// Compared with the numeric value of the replicated team that local_entry casts, so renumbering
// that enum would break the switch steps without a compile error.
constexpr std::uint8_t kCrownTeam = 1;
constexpr std::uint8_t kRootsTeam = 2;
// The team the round reset's switch asks for.
constexpr std::string_view kSwitchTeam = "team-b";

// The lines of the switch carry this scenario name for both kinds.
constexpr std::string_view kSwitchSubmittedLine =
    "[visual-scenario] scenario=local-deployment-round-reset-v1 event=post-round-team-switch-submitted "
    "sideAssignment=swapped logicalFaction=crown targetFaction=roots playerId=";
// The fixed words hold because of the checks made before writing: the swapped sides come from the
// guard in the command step, the roots team, ready and human from the Confirm condition.
constexpr std::string_view kSwitchConfirmedLine =
    "[visual-scenario] scenario=local-deployment-round-reset-v1 event=post-round-team-switch-confirmed "
    "sideAssignment=swapped logicalFaction=roots physicalSlot=team-a playerId=";

std::optional<LocalEntry> local_entry(const qorv_protocol::LobbyState& lobby, std::uint8_t player) {
  const qorv_protocol::LobbySlot* slot = qorv_server::headless_client::lobby_acceptance::own_slot(lobby, player);
  // A player without a slot in the lobby gives no entry, and the switch then waits.
  if (slot == nullptr) return std::nullopt;
  return LocalEntry{static_cast<std::uint8_t>(slot->team), slot->ready,
                    slot->controller == qorv_protocol::LobbyController::Human};
}

// The match is over: the state says so.
const qorv_protocol::StrategicState* finished(const std::optional<qorv_protocol::StrategicState>& state) {
  // The pointer leads into the caller's optional, so it is valid only while that optional lives
  // unchanged; never pass a temporary.
  return state && state->finished() ? &*state : nullptr;
}

}  // namespace

// ---- teammate labels ----

std::expected<void, std::uint32_t> prepare_teammate_label_ready(GameApplication& app,
                                                                qorv_host_api::ProductHost& host,
                                                                LiveCommand& command, bool& ready_submitted) {
  if (!app.teammate_label) return {};
  // The tracking layer writes its label summary only when asked to.
  if (app.teammate_label_armed && app.parts.match_ui != nullptr) {
    // Arming is used up by the first call that finds the interface. Until then the flag stays set
    // and a later call tries again.
    app.parts.match_ui->tracking.teammate_telemetry = true;
    app.teammate_label_armed = false;
  }
  // The line below is written only on the call that actually submits the ready, not on calls
  // before or after it.
  if (!submit_playtest_ready(app, command, ready_submitted)) return {};
  if (!write_line(host, qorv_host_api::kLogInfo, kTeammateCategory, "[teammate-labels] acceptance-ready submitted=true")) {
    return fail(kScenarioFailed);
  }
  return {};
}

std::optional<std::string> take_teammate_label_line(GameApplication& app) {
  if (!app.teammate_label || app.parts.match_ui == nullptr) return std::nullopt;
  return app.parts.match_ui->tracking.take_teammate_telemetry_line();
}

// ---- round team switch ----

SwitchStep round_switch_step(std::uint8_t state, const LocalEntry& entry) {
  // The switch moves one way: a crown player submits, and the same player seen in roots, ready and
  // human confirms. A player who starts in roots never submits, and the confirmed state matches
  // neither test, so each line is written at most once.
  if (state == kSwitchNotStarted && entry.team == kCrownTeam) return SwitchStep::Submit;
  if (state == kSwitchSubmitted && entry.team == kRootsTeam && entry.ready && entry.human) return SwitchStep::Confirm;
  return SwitchStep::None;
}

std::expected<void, std::uint32_t> prepare_round_team_switch_command(GameApplication& app,
                                                                     qorv_host_api::ProductHost& host,
                                                                     RoundLifecycleState& state, LiveCommand& command) {
  const auto player = local_lobby_player(app);
  const qorv_protocol::LobbyState* lobby = app.parts.relay->lobby_state();
  if (!player || lobby == nullptr) return {};
  const auto entry = local_entry(*lobby, *player);
  // Swapped sides in the lobby phase mark the time after a round, so the switch is not asked for
  // in the first lobby or during play.
  if (!entry || lobby->phase() != LobbyPhase::Lobby || lobby->side() != qorv_protocol::SideAssignment::Swapped) {
    return {};
  }
  switch (round_switch_step(state.team_switch, *entry)) {
    case SwitchStep::None:
      return {};
    case SwitchStep::Submit: {
      const auto team = qorv_protocol::lobby_team_from(kSwitchTeam);
      // Ruling out None here lets the next line treat everything that is not A as B.
      if (!team || *team == ReplicatedTeam::None) return fail(kScenarioFailed);
      command.preferred_team = *team == ReplicatedTeam::A ? 0 : 1;
      command.lobby_ready = true;
      // The state advances before the line is written, so a failed write reports an error but does
      // not submit the switch a second time.
      state.team_switch = kSwitchSubmitted;
      const std::string line = std::string(kSwitchSubmittedLine) + std::to_string(*player) + " ready=true";
      if (!write_line(host, qorv_host_api::kLogInfo, kVisualCategory, line)) return fail(kScenarioFailed);
      return {};
    }
    case SwitchStep::Confirm: {
      // Confirming leaves the command alone, since the lobby already shows the new team.
      state.team_switch = kSwitchConfirmed;
      const std::string line =
          std::string(kSwitchConfirmedLine) + std::to_string(*player) + " ready=true controller=human";
      if (!write_line(host, qorv_host_api::kLogInfo, kVisualCategory, line)) return fail(kScenarioFailed);
      return {};
    }
  }
  return {};
}

// ---- post-round lifecycle ----

std::optional<TerminalResult> after_action_result(const MatchUi& ui) {
  // The latch: the result the interface held on from the game-over, else a
  // finished state still shown live.
  const qorv_protocol::StrategicState* terminal = finished(ui.result_state);
  // The held result wins over the live state, so a live state that has since been replaced or
  // cleared does not hide the finished match.
  if (terminal == nullptr) terminal = finished(ui.strategic_state);
  if (terminal == nullptr) return std::nullopt;
  const bool strategic_scene = ui.strategic_state.has_value() || ui.result_state.has_value();
  const bool after_action_view = ui.match_view == match_ui::kViewResult && strategic_scene;
  // A launch status or a visible countdown means the player is being launched, which rules out the
  // live scoreboard route below.
  const bool materializing = ui.tracking.launch_status().has_value() || ui.tracking.launch_countdown_visible();
  // The live view counts only with the scoreboard requested and a live strategic state present. A
  // held result alone, seen in the live view, is not enough.
  const bool live_scoreboard = ui.match_view == match_ui::kViewLive && ui.scoreboard_requested && !materializing &&
                               ui.strategic_state.has_value();
  // A finished match yields nothing until one of the two surfaces shows it, so the caller keeps
  // polling.
  if (!after_action_view && !live_scoreboard) return std::nullopt;
  return TerminalResult{terminal->tick(), terminal->winner(), terminal->finish_cause()};
}

// None and any value outside the enum end up as "neutral". Leaving out a default case lets the
// compiler warn when a team is added.
std::string_view winner_text(ReplicatedTeam winner) {
  switch (winner) {
    case ReplicatedTeam::A: return "crown";
    case ReplicatedTeam::B: return "roots";
    case ReplicatedTeam::None: break;
  }
  return "neutral";
}

std::string_view reason_text(StrategicFinishCause reason) {
  switch (reason) {
    case StrategicFinishCause::HangarCapture: return "hangar-capture";
    case StrategicFinishCause::Timeout: return "timeout";
    case StrategicFinishCause::None: break;
  }
  return "none";
}

// Only tick, winner and reason vary: tick 1200 won by B on timeout gives "tick=1200 winner=roots
// reason=timeout". The closing flags are fixed text, so the line may be written only once the
// caller has met them.
std::string post_round_line(const TerminalResult& result) {
  return "[post-round-lifecycle-v1] presentation=after-action-report strategic=post-battle tick=" +
         std::to_string(result.tick) + " winner=" + std::string(winner_text(result.winner)) +
         " reason=" + std::string(reason_text(result.reason)) +
         " terminalLatch=true scoreboardSurface=true materializationSurface=false retainedRotationEnabled=true";
}

std::expected<void, std::uint32_t> advance_post_round_lifecycle_acceptance(GameApplication& app,
                                                                           qorv_host_api::ProductHost& host,
                                                                           RoundLifecycleState& state) {
  // The written flag limits the check to one pass, and the remembered scenario is tested for
  // presence before its value is read.
  if (state.post_round_written || !app.remembered_scenario ||
      app.remembered_scenario->value != game_launch::scenario::kPostRoundLifecycle) {
    return {};
  }
  if (app.parts.match_ui == nullptr) return {};
  const auto result = after_action_result(*app.parts.match_ui);
  // No result yet means waiting, not failure.
  if (!result) return {};
  // The retained rotation lives in the authority this client runs.
  auto* server = app.authority ? app.authority->server() : nullptr;
  // From here on a missing server is an error, because the result is already on show and the
  // rotation cannot be enabled without it.
  if (server == nullptr || server->stopped()) return fail(kScenarioFailed);
  // Must succeed before the line is written, since that line states retainedRotationEnabled=true.
  if (!server->lane().enable_rotation_acceptance(host, kRotationPlayingTicks, "quick-play", "explicit-quick-play")) {
    return fail(kScenarioFailed);
  }
  // Set after the rotation is enabled and before the write, so a failed write does not enable the
  // rotation again on the next call.
  state.post_round_written = true;
  if (!write_line(host, qorv_host_api::kLogInfo, kVisualCategory, post_round_line(*result))) {
    return fail(kScenarioFailed);
  }
  return {};
}

}  // namespace qorv_game_product::round_lifecycle
