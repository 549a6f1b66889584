#include "qorv_server/headless_client/lobby_acceptance.h"

// Stand-in until the scenarios land.
namespace qorv_server::headless_client {

namespace lobby_acceptance {
std::expected<HeadlessLobbyCommand, HeadlessClientError> command(launch::HeadlessLobbyScenario, std::uint8_t phase,
                                                                  std::uint8_t) {
  return HeadlessLobbyCommand{true, lobby_team::kUnset, phase};
}
std::string_view team_name(std::uint8_t) { return "none"; }
std::string_view lobby_phase_name(std::uint8_t) { return "lobby"; }
}  // namespace lobby_acceptance

std::expected<std::optional<HeadlessLobbyCommand>, HeadlessClientError> HeadlessLobbyAcceptance::prepare(
    qorv_host_api::LogSink&, std::uint64_t, const qorv_protocol::ServerConfig*, const qorv_protocol::LobbyState*) {
  return std::nullopt;
}

}  // namespace qorv_server::headless_client
