// Network mode switching and command submission.
#include "qorv_game_product/game_application.h"

namespace qorv_game_product {
namespace {

// The two values rendered_server_setup writes to transfer_policy, chosen by whether the terms hold
// a content port.
inline constexpr std::uint8_t kLanHttpPolicy = 1;
inline constexpr std::uint8_t kDisabledPolicy = 2;

}  // namespace

// Copies the configuration into the form the authority factory and reconfigure take. content_port
// is the port of a content server that is already running, or 0 when there is none to keep.
RenderedServerSetup rendered_server_setup(const qorv_client_network::RenderedNetworkConfig& config,
                                        std::uint16_t content_port) {
  RenderedServerSetup server_setup;
  server_setup.player_name = std::string(config.player_name().as_str());
  server_setup.server_name = std::string(config.server_name());
  server_setup.arena_locator = std::string(config.arena_path());
  server_setup.udp_port = config.port();
  // The bind address goes along only with a fixed port; with port 0 it keeps its initial value
  // even if the configuration names one.
  if (server_setup.udp_port != 0) {
    if (const auto& address = config.content_transfer_address()) {
      server_setup.bind_address = std::string(address->as_str());
    }
  }
  server_setup.players_per_team = config.players_per_team();
  server_setup.lan_host = config.mode() == qorv_client_network::mode::kLanHost;
  const auto& endpoint = config.authority_endpoint();
  if (endpoint.is_hosting()) {
    MapTransferTerms& terms = server_setup.map_transfer;
    const auto& digest = config.served_digest();
    // Size, digest and port are set together, so the terms never name a package by only some of
    // them.
    if (digest && !digest->empty()) {
      terms.package_bytes = endpoint.identifier;
      terms.package_sha256 = *digest;
      terms.content_port = content_port;
    }
    // Tests the port stored in the terms, not the parameter: a digest with port 8080 gives policy
    // 1, the same digest with port 0 gives policy 2.
    terms.transfer_policy = terms.content_port != 0 ? kLanHttpPolicy : kDisabledPolicy;
  }
  return server_setup;
}

void report_authority_failure(qorv_host_api::LogSink& log, std::string_view phase,
                              const RenderedServerAuthorityError& error) {
  const std::string line = "[network] rendered authority " + std::string(phase) + " failed: " + error.display;
  (void)qorv_host_api::log(log, qorv_host_api::kLogError, "network", line);
}

// Switches to the mode in config, run either by the client endpoint or by an authority in this
// process. The early steps are not undone on failure: after an error network_mode already holds
// the requested mode and content_transfer_address is empty.
std::expected<void, GameNetworkError> GameApplication::configure_rendered_network(
    qorv_host_api::ProductHost& host, const qorv_client_network::RenderedNetworkConfig& config) {
  // 1. The cosmetic destruction world goes at every switch.
  parts.world->retire_cosmetic_world(host);

  // 2. The new content-transfer address, stored only once the endpoint took
  // the configuration.
  std::optional<std::string> address;
  if (const auto& inline_address = config.content_transfer_address()) {
    address = std::string(inline_address->as_str());
  }
  content_transfer_address.reset();

  // 3. The mode and the relay state of the previous one.
  network_mode = config.mode();
  parts.arena_presentation->arena_staged = false;
  parts.relay->clear_connection_marks();

  // Depends on the numeric order of the modes: kOfficial and those below it use the endpoint,
  // those above it, such as kLanHost, run in process. A new mode's number decides its branch.
  if (config.mode() <= qorv_client_network::mode::kOfficial) {
    // 4. The endpoint runs the mode.
    parts.session->stop_content_server(*this, host);
    if (authority) {
      authority->shutdown(host);
      authority.reset();
    }
    if (!parts.client->configure_rendered_network(host, config)) return std::unexpected(GameNetworkError::Client);
    content_transfer_address = std::move(address);
  } else {
    // 5. The match runs in process.
    parts.client->retire_rendered_network(host);
    if (!config.has_authority_part()) return std::unexpected(GameNetworkError::Configuration);
    const auto& endpoint = config.authority_endpoint();
    std::optional<ContentServerSource> source;
    if (config.served_package()) {
      // A package can be served only by a LAN host whose endpoint is hosting; any other pairing is
      // refused before the authority is touched.
      if (config.mode() != qorv_client_network::mode::kLanHost || !endpoint.is_hosting()) {
        return std::unexpected(GameNetworkError::Configuration);
      }
      source = ContentServerSource{*config.served_package(), config.served_digest().value_or(std::string()),
                                   endpoint.identifier, endpoint.block};
    }
    // Three cases follow. A running server with the same source stays and lends its port; no
    // source and no server needs no work; anything else, including a server whose source has gone,
    // is replaced with kept_port left at 0.
    std::uint16_t kept_port = 0;
    bool replace_server = true;
    if (source && content_server && content_server->source == *source) {
      replace_server = false;
      kept_port = content_server->port;
    } else if (!source && !content_server) {
      replace_server = false;
    }
    if (!config.authority_complete()) return std::unexpected(GameNetworkError::Configuration);
    const RenderedServerSetup server_setup = rendered_server_setup(config, kept_port);
    // An existing authority is reconfigured in place, and prepare runs only when there is none.
    if (!authority) {
      auto prepared = parts.authority_factory->prepare(host, server_setup);
      if (!prepared) {
        report_authority_failure(host, "preparation", prepared.error());
        return std::unexpected(GameNetworkError::Authority);
      }
      authority = std::move(*prepared);
    } else if (auto r = authority->reconfigure(host, server_setup); !r) {
      report_authority_failure(host, "reconfiguration", r.error());
      // A reconfiguration that lost the match leaves an authority that can
      // run nothing: it is dropped, the others stay as they were.
      if (authority->stopped()) authority.reset();
      return std::unexpected(GameNetworkError::Authority);
    }
    // Comes after the authority has accepted the setup, so a refused setup returns with the
    // running content server untouched.
    if (replace_server) {
      if (auto r = parts.session->replace_content_server(*this, host, source); !r) return std::unexpected(r.error());
    }
  }

  // 6. The soak and the full-match runs measure what the client hears and
  // draws: the relay's audio evidence and the arena presentation's
  // observation, each switched on once.
  if (authority && (authority->has_power_grid_publisher() || authority->full_match_recording())) {
    parts.relay->enable_power_grid_audio_evidence();
    if (parts.arena_presentation->presentation_observation() == nullptr) {
      parts.arena_presentation->observe_presentation(true);
    }
  }

  // 7. The first packets of the new mode are presented this frame.
  if (!pump_presentation_relay(host, 0.0, 0.0f)) return std::unexpected(GameNetworkError::Presentation);
  return {};
}

// Mirrors the command into the match UI, merges the requests waiting there, then sends it by one
// of two routes: stored for the client endpoint when there is no authority, otherwise submitted to
// the authority in this process.
std::expected<void, GameNetworkError> GameApplication::submit_rendered_network_command(
    qorv_host_api::ProductHost& host, LiveCommand command) {
  MatchUi& ui = *parts.match_ui;
  ui.mirrored_controls = command.pilot;
  ui.mirrored_panel_open = command.operator_panel_open;
  ui.mirrored_flags = command.control_flags;
  last_submitted_controls = command.pilot;

  // Both are taken out whether or not the panel is open, so an order left when it closes is
  // dropped instead of going out with a later command.
  const std::optional<OperatorOrder> order = std::exchange(ui.pending_order, std::nullopt);
  const std::uint8_t selection = std::exchange(ui.pending_selection, kNoSelection);
  if (command.operator_panel_open) {
    if (selection != kNoSelection) command.selection = selection;
    if (order) {
      command.has_order = true;
      command.order = *order;
    }
  } else {
    ui.operator_request = false;
  }

  // The lobby requests go out once each; the endpoint keeps them until its
  // spacing lets them leave.
  const std::uint8_t ready = std::exchange(ui.pending_ready, std::uint8_t{2});
  // 2 stands for no request, so only 0 (not ready) and 1 (ready) change the command.
  if (ready <= 1) command.lobby_ready = ready == 1;
  if (const auto team = std::exchange(ui.pending_team, std::nullopt)) {
    if (*team == "team-a") command.preferred_team = 0;
    if (*team == "team-b") command.preferred_team = 1;
  }

  if (!authority) {
    if (command.map_report) parts.client->submit_map_report(*command.map_report);
    // Any status the caller put in is cleared; one goes out only when the endpoint is running and
    // a resend is due.
    command.map_status.reset();
    if (!parts.client->endpoint_suspended() && parts.client->map_resend_due()) {
      command.map_status = parts.client->map_status();
    }
    parts.client->store_outgoing_command(command);
    return {};
  }

  AuthoritySubmission submission;
  submission.control = command.control;
  submission.pilot = command.pilot;
  submission.has_order = command.has_order;
  submission.order = command.order;
  submission.selection = command.selection;
  if (command.preferred_team) {
    // The authority takes the preference as text, so the number set from the team name above is
    // turned back: 0 is team A, any other value team B.
    submission.team_preference = std::string(*command.preferred_team == 0 ? kTeamAPreference : kTeamBPreference);
  }
  submission.ready = command.lobby_ready;
  submission.admission = command.admission;
  // A tick is acknowledged only once its first part is above 0 and its second is not negative;
  // until then the field stays unset.
  if (const auto tick = parts.relay->latest_presentation_tick(); tick && tick->first > 0 && tick->second >= 0) {
    submission.acknowledgement = tick;
  }
  if (!authority->submit(host, submission)) return std::unexpected(GameNetworkError::Authority);
  return {};
}

}  // namespace qorv_game_product
