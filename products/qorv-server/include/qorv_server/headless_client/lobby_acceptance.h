#pragma once
// HeadlessLobbyAcceptance: the four scripted lobby scenarios a headless
// client can play (QORV_LOBBY_SCENARIO). Each update it decides which lobby
// command to send, repeats it until the replicated lobby shows it applied,
// and logs one-line verdicts under "network".
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "qorv_server/headless_client/error.h"
#include "qorv_server/launch.h"

namespace qorv_host_api {
class LogSink;
}
namespace qorv_protocol {
class LobbyState;
class ServerConfig;
struct LobbySlot;
}  // namespace qorv_protocol

namespace qorv_server::headless_client {

// Command phases.
namespace lobby_phase {
inline constexpr std::uint8_t kInitial = 0;
inline constexpr std::uint8_t kReconnect = 1;
inline constexpr std::uint8_t kForcedStartReclaim = 2;
inline constexpr std::uint8_t kNone = 255;
}  // namespace lobby_phase

// Wanted teams.
namespace lobby_team {
inline constexpr std::uint8_t kNone = 0;
inline constexpr std::uint8_t kTeamA = 1;
inline constexpr std::uint8_t kTeamB = 2;
inline constexpr std::uint8_t kUnset = 255;
}  // namespace lobby_team

// What goes out in a "lobby-command": always ready; a team text only for
// scenario 0's initial command towards team-a or team-b.
struct HeadlessLobbyCommand {
  bool ready = true;
  std::uint8_t team = lobby_team::kUnset;  // kTeamA or kTeamB when carried, else kUnset
  std::uint8_t phase = lobby_phase::kInitial;
  bool operator==(const HeadlessLobbyCommand&) const = default;
};

namespace lobby_acceptance {
// The command of `scenario` in `phase` towards `wanted_team`;
// InvalidConfiguration when the phase or the team is 255.
std::expected<HeadlessLobbyCommand, HeadlessClientError> command(launch::HeadlessLobbyScenario scenario,
                                                                  std::uint8_t phase, std::uint8_t wanted_team);
// "none", "team-a", "team-b" (anything else is none).
std::string_view team_name(std::uint8_t team);
// "lobby", "playing", "game-over", "deploying" by index.
std::string_view lobby_phase_name(std::uint8_t phase);
// The first slot of `lobby` that carries `player`, or none.
const qorv_protocol::LobbySlot* own_slot(const qorv_protocol::LobbyState& lobby, std::uint8_t player);
}  // namespace lobby_acceptance

class HeadlessLobbyAcceptance {
 public:
  HeadlessLobbyAcceptance() = default;
  explicit HeadlessLobbyAcceptance(std::optional<launch::HeadlessLobbyScenario> scenario) : scenario_(scenario) {}

  // Nothing to send, a command, or an error.
  std::expected<std::optional<HeadlessLobbyCommand>, HeadlessClientError> prepare(
      qorv_host_api::LogSink& log, std::uint64_t generation, const qorv_protocol::ServerConfig* configuration,
      const qorv_protocol::LobbyState* lobby);

  std::optional<launch::HeadlessLobbyScenario> scenario() const { return scenario_; }
  std::optional<std::uint64_t> armed_generation() const { return armed_generation_; }
  bool reconnect() const { return reconnect_; }
  bool completion_reported() const { return completion_reported_; }
  std::uint8_t command_phase() const { return command_phase_; }
  std::uint8_t wanted_team() const { return wanted_team_; }

 private:
  std::optional<launch::HeadlessLobbyScenario> scenario_;
  std::optional<std::uint64_t> armed_generation_;
  bool reconnect_ = false;
  bool completion_reported_ = false;
  bool bot_held_logged_ = false;
  std::uint8_t command_phase_ = lobby_phase::kNone;
  std::uint8_t wanted_team_ = lobby_team::kUnset;
};

}  // namespace qorv_server::headless_client
