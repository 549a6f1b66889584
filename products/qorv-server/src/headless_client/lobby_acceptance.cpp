/*
 * Plays one scripted lobby scenario for a headless client and logs how it went. prepare is called
 * repeatedly with the session generation and the newest lobby: a new generation arms the scenario
 * afresh, one command is chosen from the player's own slot, and later calls hand that command back
 * until the replicated slot shows the wanted team, ready and under human control. The chosen phase
 * and team are kept between calls, so the choice is made once per generation.
 */
#include "qorv_server/headless_client/lobby_acceptance.h"

#include <string>

#include "qorv_protocol/lobby_state.h"
#include "qorv_protocol/server_config.h"

namespace qorv_server::headless_client {

namespace lobby_acceptance {

// Builds the same command for the first submission and for its repeats, so both follow one rule. A
// missing phase or an unset team is refused rather than sent.
std::expected<HeadlessLobbyCommand, HeadlessClientError> command(launch::HeadlessLobbyScenario scenario,
                                                                  std::uint8_t phase, std::uint8_t wanted_team) {
  if (phase == lobby_phase::kNone || wanted_team == lobby_team::kUnset) {
    return std::unexpected(HeadlessClientError::invalid_configuration());
  }
  HeadlessLobbyCommand out{.ready = true, .team = lobby_team::kUnset, .phase = phase};
  // Only the team change carries a team, and only towards a real team: "none"
  // is not a team a lobby command may ask for, so a player on no team just
  // says ready.
  const bool real_team = wanted_team == lobby_team::kTeamA || wanted_team == lobby_team::kTeamB;
  if (scenario == launch::HeadlessLobbyScenario::ReadyTeam && phase == lobby_phase::kInitial && real_team) {
    out.team = wanted_team;
  }
  return out;
}

const qorv_protocol::LobbySlot* own_slot(const qorv_protocol::LobbyState& lobby, std::uint8_t player) {
  for (const qorv_protocol::LobbySlot& slot : lobby.slots()) {
    if (slot.player_id == player) return &slot;
  }
  return nullptr;
}

// team_text in the client puts these team names into the lobby command as well, so changing one
// changes what is sent, not just the log.
std::string_view team_name(std::uint8_t team) {
  switch (team) {
    case lobby_team::kTeamA: return "team-a";
    case lobby_team::kTeamB: return "team-b";
    default: return "none";
  }
}

std::string_view lobby_phase_name(std::uint8_t phase) {
  switch (phase) {
    case 1: return "playing";
    case 2: return "game-over";
    case 3: return "deploying";
    default: return "lobby";
  }
}

}  // namespace lobby_acceptance

namespace {

using Scenario = launch::HeadlessLobbyScenario;
using qorv_protocol::LobbyController;
using qorv_protocol::LobbyPhase;
using qorv_protocol::LobbySlot;
using qorv_protocol::ReplicatedTeam;

std::string_view command_phase_name(std::uint8_t phase) {
  switch (phase) {
    case lobby_phase::kReconnect: return "reconnect";
    case lobby_phase::kForcedStartReclaim: return "forced-start-reclaim";
    default: return "initial";
  }
}

std::uint8_t team_of(const LobbySlot& slot) {
  switch (slot.team) {
    case ReplicatedTeam::A: return lobby_team::kTeamA;
    case ReplicatedTeam::B: return lobby_team::kTeamB;
    default: return lobby_team::kNone;
  }
}

// A player on no team has no opposite side, so the result stays none and the command then only
// says ready.
std::uint8_t switched(std::uint8_t team) {
  if (team == lobby_team::kTeamA) return lobby_team::kTeamB;
  if (team == lobby_team::kTeamB) return lobby_team::kTeamA;
  return lobby_team::kNone;
}

bool human(const LobbySlot& slot) { return slot.controller == LobbyController::Human; }

std::string to_text(bool value) { return value ? "true" : "false"; }

// The verdict once the own slot shows the wanted team, ready and human.
// True when it was logged.
std::expected<bool, HeadlessClientError> report_completion(qorv_host_api::LogSink& log, Scenario scenario,
                                                           bool reconnect, std::uint64_t generation,
                                                           const LobbySlot& slot, std::uint8_t wanted_team) {
  // All three must hold in the same replicated slot. A ready-team player who started on team-a is
  // done once the slot shows team-b, ready and human; a bot still holding the slot keeps the
  // scenario open.
  if (team_of(slot) != wanted_team || !slot.ready || !human(slot)) return false;
  const std::string_view phase = scenario == Scenario::AfkReclaim ? "forced-start-reclaim"
                                 : reconnect                      ? "reconnect"
                                                                  : "initial";
  const auto written =
      write_info(log, "[lobby-scenario] replicated phase=" + std::string(phase) +
                          " team=" + std::string(lobby_acceptance::team_name(wanted_team)) +
                          " ready=true controller=human playerId=" + std::to_string(slot.player_id) +
                          " generation=" + std::to_string(generation));
  if (!written) return std::unexpected(written.error());
  return true;
}

}  // namespace

std::expected<std::optional<HeadlessLobbyCommand>, HeadlessClientError> HeadlessLobbyAcceptance::prepare(
    qorv_host_api::LogSink& log, std::uint64_t generation, const qorv_protocol::ServerConfig* configuration,
    const qorv_protocol::LobbyState* lobby) {
  if (!scenario_ || generation == 0) return std::nullopt;
  const Scenario scenario = *scenario_;

  // A generation other than the armed one means a new session, so everything remembered about the
  // last command is cleared. The first generation arms with reconnect false; a later one sets
  // reconnect_, which this function never clears. This runs before the null checks below, so
  // arming does not wait for a configuration or a lobby.
  if (armed_generation_ != generation) {
    if (armed_generation_) reconnect_ = true;
    armed_generation_ = generation;
    completion_reported_ = false;
    bot_held_logged_ = false;
    command_phase_ = lobby_phase::kNone;
    wanted_team_ = lobby_team::kUnset;
    const auto armed = write_info(log, "[lobby-scenario] generation armed generation=" + std::to_string(generation) +
                                           " reconnect=" + to_text(reconnect_));
    if (!armed) return std::unexpected(armed.error());
  }

  if (configuration == nullptr || lobby == nullptr) return std::nullopt;
  const auto& player = configuration->fields().assigned_player_id;
  if (!player) return std::nullopt;
  const LobbySlot* slot = lobby_acceptance::own_slot(*lobby, *player);
  if (slot == nullptr) return std::nullopt;

  const bool playing = lobby->phase() == LobbyPhase::Playing;
  const auto phase_index = static_cast<std::uint8_t>(lobby->phase());
  const bool bot_held = playing && !human(*slot);
  // Logged only on a change. The flag starts false, so a player who is human from the start logs
  // nothing, while a bot taking over and the human coming back give one line each.
  if (bot_held != bot_held_logged_) {
    bot_held_logged_ = bot_held;
    const auto written = write_info(
        log, "[network-lobby] local-control mode=" + std::string(bot_held ? "bot-held" : "human") +
                 " playerId=" + std::to_string(slot->player_id) +
                 " phase=" + std::string(lobby_acceptance::lobby_phase_name(phase_index)));
    if (!written) return std::unexpected(written.error());
  }

  const std::uint8_t current_team = team_of(*slot);
  // The choice is made once. Choosing again after the team change had replicated would take the
  // new team as current and switch the player straight back.
  if (command_phase_ == lobby_phase::kNone) {
    const bool in_lobby = lobby->phase() == LobbyPhase::Lobby;
    std::uint8_t phase = lobby_phase::kNone;
    std::uint8_t wanted = current_team;
    switch (scenario) {
      case Scenario::ReadyTeam:
        // After a reconnect the player asks only to be ready on the team the slot already shows,
        // in whatever phase the lobby is; the switch belongs to the first session.
        if (reconnect_) {
          phase = lobby_phase::kReconnect;
        } else if (in_lobby) {
          phase = lobby_phase::kInitial;
          wanted = switched(current_team);
        }
        break;
      case Scenario::ReadyStay:
        if (in_lobby) phase = lobby_phase::kInitial;
        break;
      case Scenario::BlackoutReconnectReady:
        if (in_lobby && reconnect_) phase = lobby_phase::kReconnect;
        break;
      case Scenario::AfkReclaim:
        // Waits until the match is playing with a bot in the player's slot, as there is nothing to
        // reclaim before that.
        if (bot_held) phase = lobby_phase::kForcedStartReclaim;
        break;
    }
    if (phase == lobby_phase::kNone) return std::nullopt;
    const auto chosen = lobby_acceptance::command(scenario, phase, wanted);
    if (!chosen) return std::unexpected(chosen.error());
    // Stored before the log write, so if that write fails, the next call goes on to the repeat
    // path below with the same command.
    command_phase_ = phase;
    wanted_team_ = wanted;
    const auto written =
        write_info(log, "[lobby-scenario] command submitted phase=" + std::string(command_phase_name(phase)) +
                            " from=" + std::string(lobby_acceptance::team_name(current_team)) +
                            " to=" + std::string(lobby_acceptance::team_name(wanted)) +
                            " playerId=" + std::to_string(slot->player_id) + " freshLobby=true");
    if (!written) return std::unexpected(written.error());
    return *chosen;
  }

  if (completion_reported_) return std::nullopt;
  const auto reported = report_completion(log, scenario, reconnect_, generation, *slot, wanted_team_);
  if (!reported) return std::unexpected(reported.error());
  if (*reported) {
    completion_reported_ = true;
    return std::nullopt;
  }
  // The slot does not show the result yet, so the same command is returned on each call; the
  // caller's timer decides how often it is really sent.
  const auto again = lobby_acceptance::command(scenario, command_phase_, wanted_team_);
  if (!again) return std::unexpected(again.error());
  return *again;
}

}  // namespace qorv_server::headless_client
