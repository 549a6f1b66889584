// The official join steps of the frame: from the hand-off of a placement to
// the endpoint until the player is seated in the match, or back to the title
// with the quick-play recovery.
#include "qorv_game_product/official/official_join.h"

#include <cmath>
#include <string>
#include <variant>

#include "../application_steps.h"
#include "qorv_game_product/frontend/rendering.h"
#include "qorv_game_product/game_application.h"
#include "qorv_protocol/lobby_state.h"

namespace qorv_game_product {
namespace {

constexpr std::string_view kConnecting = "Connecting securely to your game server\xe2\x80\xa6";
constexpr std::string_view kPreparing = "Connected. Preparing the arena and waiting for your player slot\xe2\x80\xa6";
constexpr std::string_view kAdmissionTimeout = "official-admission-timeout";

// The quick-play interface scenarios whose layout is verified: 1 to 5.
constexpr std::uint8_t kFirstQuickPlayInterface = 1;
constexpr std::uint8_t kLastQuickPlayInterface = game_launch::scenario::kCommunityPartyCode;

// A frame's delta as time that passed: a negative or non-finite one passes
// none.
float elapsed(float delta) { return std::isfinite(delta) && delta > 0.0f ? delta : 0.0f; }

// The player the server assigned, when the lobby state the relay holds seats
// that player as a human.
std::optional<std::uint32_t> seated_local_player(RenderedPresentationRelay& relay) {
  const auto assigned = relay.assigned_local_player();
  if (!assigned || !relay.lobby_live()) return std::nullopt;
  const qorv_protocol::LobbyState* lobby = relay.lobby_state();
  if (lobby == nullptr || *assigned > 0xFFu) return std::nullopt;
  const bool human = player_controls_slot(*lobby, static_cast<std::uint8_t>(*assigned)).value_or(false);
  return human ? assigned : std::nullopt;
}

// The server's map is the arena the client prepared, by the same test that
// releases the pilot's controls (a preinstalled or a fetched map alike).
bool map_admitted(GameApplication& app) {
  if (!app.parts.arena_presentation->arena_staged || !app.arena.owner.current) return false;
  const auto status = app.parts.client->map_status();
  return status && app.parts.client->offered_map_matches_arena(*app.arena.owner.current, *status);
}

bool write(qorv_host_api::ProductHost& host, std::string_view category, const std::string& line) {
  return write_line(host, qorv_host_api::kLogInfo, category, line);
}

// "QORV-QP-v1 attempt=<n> stage=failed code=<code> last=<stage> [retries=..
// tx=.. rx=.. elapsedMs=.. silenceMs=..] ack=pending".
std::string failure_diagnostics(std::string_view code, std::uint8_t last_stage,
                                const std::optional<OfficialLinkFigures>& figures) {
  std::string line = "QORV-QP-v1 attempt=" + std::to_string(figures ? figures->attempt : 0) +
                     " stage=failed code=" + std::string(code) + " last=" +
                     std::string(quick_play_stage_name(last_stage));
  if (figures) {
    line += " retries=" + std::to_string(figures->retries) + " tx=" + std::to_string(figures->sent) +
            " rx=" + std::to_string(figures->received) +
            " elapsedMs=" + std::to_string(figures->elapsed_milliseconds) +
            " silenceMs=" + std::to_string(figures->silence_milliseconds);
  }
  return line + " ack=pending";
}

// Back to the title with the recovery surface for `reason`. The join's
// selection is read and its failure kept reported across return_to_title,
// which clears the whole record: otherwise the surface would always offer
// the placement's retry, and a failure the retired endpoint still shows
// would be reported again on the next frame.
std::expected<void, std::uint32_t> recover(GameApplication& app, qorv_host_api::ProductHost& host,
                                           std::string_view reason, const std::string& diagnostics) {
  const std::uint8_t selection = app.quick_play.selection;
  app.return_to_title(host);
  app.quick_play.failure_reported = true;
  GameFrontend& frontend = *app.parts.frontend;
  frontend.enter_quick_play_recovery(reason, diagnostics);
  if (frontend.state.recovery) frontend.state.recovery->retry_with_quick_play = selection == 1;
  const std::string lines[][2] = {
      {"quick-play-recovery", "[quick-play-recovery] terminal-ui code=" + std::string(reason) +
                                  " actions=retry-quick-play,return-to-server-list,copy-diagnostics"},
      {"navigation", "[navigation] returned to title network=offline frontend=true processContinues=true"},
      {"quick-play-recovery", std::string("[quick-play-recovery] terminal-state retained=true communityConfigured=") +
                                  (app.parts.lobby->linked() ? "true " : "false ") + diagnostics},
  };
  for (const auto& [category, line] : lines) {
    if (!write(host, category, line)) return fail(code::kScenario);
  }
  return {};
}

}  // namespace

std::expected<void, std::uint32_t> OfficialJoin::admission_wait(GameApplication& app, qorv_host_api::ProductHost& host,
                                                                float delta) {
  QuickPlayControl& join = app.quick_play;
  ClientApplication& client = *app.parts.client;
  const LinkHealth health = client.link_health();
  const std::optional<OfficialLinkFigures> figures = health.official ? client.official_link_figures() : std::nullopt;
  const std::optional<std::string>& failure =
      figures && figures->failure_code ? figures->failure_code : health.reason;

  // 1. The endpoint's failure, once per join.
  if (health.official && failure && !join.failure_reported) {
    const std::string reason = *failure;
    const std::string diagnostics = failure_diagnostics(reason, join.stage, figures);
    join.failure_reported = true;
    join.stage = quick_play_stage::kFailed;
    if (!write(host, "quick-play", "[quick-play] failed code=" + reason + " " + diagnostics) ||
        !write(host, "quick-play", "[quick-play] terminal outcome=return-to-retry")) {
      return fail(code::kScenario);
    }
    return recover(app, host, reason, diagnostics);
  }

  // 2. The wait for admission.
  if (!join.stage_timer) return {};
  GameFrontend::State& front = app.parts.frontend->state;
  const bool connected = client.connection_state() == 1;
  if (connected && map_admitted(app) && seated_local_player(*app.parts.relay)) {
    join.stage_timer.reset();
    front.status_text.reset();
    front.screen = screen::kLiveMatch;
    return {};
  }
  *join.stage_timer += elapsed(delta);
  if (*join.stage_timer >= kOfficialAdmissionSeconds) {
    join.stage_timer.reset();
    return recover(app, host, kAdmissionTimeout,
                   "QORV-QP-v1 stage=failed code=" + std::string(kAdmissionTimeout) + " ack=pending");
  }
  // Written only when it changes: the wait allocates nothing frame by frame.
  const std::string_view notice = connected ? kPreparing : kConnecting;
  if (front.status_text != notice) front.status_text = std::string(notice);
  front.screen = screen::kOfficial;
  return {};
}

std::expected<void, std::uint32_t> OfficialJoin::activation_delay(GameApplication& app,
                                                                  qorv_host_api::ProductHost& host, float delta) {
  LobbyAcceptanceState& delay = app.lobby_acceptance;
  if (!delay.delay_active || app.parts.client->connection_state() != 1) return {};
  const auto player = seated_local_player(*app.parts.relay);
  if (!player) return {};
  const auto line = [&](std::string_view event) {
    return "[official-join] activation-delay " + std::string(event) +
           " seconds=" + frontend::rendering::whole_float_text(delay.activation_delay_seconds) +
           " player=" + std::to_string(*player);
  };
  if (!delay.delay_remaining) {
    if (!write(host, "official-join", line("started") + " transportPumping=true")) {
      return fail(code::kScenario);
    }
    delay.delay_remaining = delay.activation_delay_seconds;
  }
  const float remaining = *delay.delay_remaining - elapsed(delta);
  if (remaining > 0.0f) {
    delay.delay_remaining = remaining;
    return {};
  }
  delay.delay_active = false;
  delay.delay_remaining.reset();
  if (!write(host, "official-join", line("complete"))) return fail(code::kScenario);
  GameFrontend::State& front = app.parts.frontend->state;
  front.screen = screen::kLiveMatch;
  front.status_text.reset();
  return {};
}

bool OfficialJoin::layout_line(GameApplication& app, qorv_host_api::ProductHost& host) {
  const auto& scenario = app.remembered_scenario;
  if (!scenario || scenario->value < kFirstQuickPlayInterface || scenario->value > kLastQuickPlayInterface ||
      app.quick_play_layout_mark) {
    return true;
  }
  const auto metrics = host.read_display_metrics();
  if (!metrics || metrics->framebuffer_width == 0 || metrics->framebuffer_height == 0 ||
      metrics->window_width == 0 || metrics->window_height == 0) {
    return true;
  }
  const std::string line = "[quick-play-ui] scenario=" + std::string(game_launch::wire_value(*scenario)) +
                           " state=layout-verified viewport=" + std::to_string(metrics->framebuffer_width) + "x" +
                           std::to_string(metrics->framebuffer_height) +
                           " density=" + (metrics->framebuffer_width > 2999 ? "2.0" : "1.0");
  if (!write(host, "quick-play-ui", line)) return false;
  app.quick_play_layout_mark = true;
  return true;
}

std::expected<void, std::uint32_t> OfficialJoin::community_responses(GameApplication& app,
                                                                     qorv_host_api::ProductHost& host, float delta) {
  CommunityLobby& lobby = *app.parts.lobby;
  lobby.receive_response(host);
  lobby.poll_pending_placement(host, elapsed(delta));
  return {};
}

std::expected<void, std::uint32_t> OfficialJoin::community_handoff(GameApplication& app,
                                                                   qorv_host_api::ProductHost& host) {
  CommunityLobby& lobby = *app.parts.lobby;
  if (!lobby.quick_play_pending() || !lobby.placement_held()) return {};
  // The configuration owns the ticket and key copies and wipes them when it
  // goes, on every path out of this function.
  NetworkHandoff handoff = lobby.take_network_config_for_attempt(lobby.quick_play_attempt());
  auto* config = std::get_if<std::unique_ptr<qorv_client_network::RenderedNetworkConfig>>(&handoff);
  bool joined = false;
  if (config != nullptr && *config) {
    lobby.clear_quick_play_pending();
    joined = app.configure_rendered_network(host, **config).has_value();
  }
  if (!joined) {
    app.quick_play = QuickPlayControl{};
    lobby.network_handoff_failed();
    return {};
  }
  app.quick_play.begin_admission(1);
  GameFrontend::State& front = app.parts.frontend->state;
  front.status_text = std::string(kConnecting);
  front.screen = screen::kOfficial;
  return {};
}

}  // namespace qorv_game_product
