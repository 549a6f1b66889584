// The quick play's automatic ready: a player whom quick play seated on an
// official server does not press ready. Once the client follows the
// server's admitted map with a live lobby that lists the player, the
// frame's command carries the ready request, once per session generation
// (a reconnect's new generation asks again), and the control confirmation
// is tried for the acknowledgement the relay stored.
#include <string>

#include "../application_steps.h"
#include "qorv_game_product/game_application.h"
#include "qorv_game_product/scenarios/scenario_switchboard.h"
#include "qorv_protocol/lobby_state.h"

namespace qorv_game_product {
namespace {

constexpr std::uint32_t kQuickPlayRefused = 65;

// The client plays on the map the server offered: the presented arena is
// active and is the offered preinstalled map.
bool on_offered_map(GameApplication& app) {
  if (!app.map_admission_ready()) return false;
  ClientApplication& client = *app.parts.client;
  const auto status = client.map_status();
  return status && app.arena.owner.current && client.preinstalled_map_matches_arena(*app.arena.owner.current, *status);
}

}  // namespace

std::string_view lobby_phase_text(qorv_protocol::LobbyPhase phase) {
  switch (phase) {
    case qorv_protocol::LobbyPhase::Lobby: return "lobby";
    case qorv_protocol::LobbyPhase::Playing: return "playing";
    case qorv_protocol::LobbyPhase::Gameover: return "game-over";
    case qorv_protocol::LobbyPhase::Deploying: return "deploying";
  }
  return "lobby";
}

std::expected<void, std::uint32_t> prepare_quick_play_ready(GameApplication& app, qorv_host_api::ProductHost& host,
                                                            LiveCommand& command) {
  QuickPlayControl& control = app.quick_play;
  // The official join's activation delay holds every automatic command.
  if (app.lobby_acceptance.delay_active || !control.follows_quick_play()) return {};
  if (!on_offered_map(app) || app.parts.client->link_health().state != 1) return {};
  RenderedPresentationRelay& relay = *app.parts.relay;
  const auto player = local_lobby_player(app);
  const std::uint64_t generation = relay.session_generation();
  const qorv_protocol::LobbyState* lobby = relay.lobby_state();
  if (!player || generation == 0 || !relay.lobby_live() || lobby == nullptr) return {};
  const std::uint8_t id = *player;
  const std::optional<bool> controls = player_controls_slot(*lobby, id);
  if (!controls) return {};

  control.arm(generation);
  if (control.ready_submitted != generation) {
    command.lobby_ready = true;
    control.ready_submitted = generation;
    const std::string line = "[quick-play] automatic ready submitted generation=" + std::to_string(generation) +
                             " player=" + std::to_string(id) + " phase=" + std::string(lobby_phase_text(lobby->phase()));
    if (!write_line(host, qorv_host_api::kLogInfo, "quick-play", line)) return fail(kQuickPlayRefused);
  }
  if (control.confirm_pending_control(host, generation, *controls, id)) return fail(kQuickPlayRefused);
  return {};
}

}  // namespace qorv_game_product
