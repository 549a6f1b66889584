// Launch-time network and frontend configuration.
#include <cctype>

#include "application_steps.h"
#include "qorv_game_product/frontend/systems_archive.h"
#include "qorv_game_product/frontend/systems_archive_catalogue.h"
#include "qorv_game_product/game_application.h"

namespace qorv_game_product {
namespace {

namespace gl = game_launch;

constexpr int kOk = 0;
constexpr int kFailed = 1;

// The cast to unsigned char matters because toupper is undefined for negative values, which bytes
// above 127 become where char is signed. It works byte by byte, and is used for the status text on
// screen, while the log line keeps the host as given.
std::string upper_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

// Both kinds of launch call this before setting anything, so no delay or command from an earlier
// launch carries over.
void GameApplication::reset_lobby_acceptance() {
  lobby_acceptance = LobbyAcceptanceState{};
}

// Applies a parsed launch to the application and the frontend. It owns the launch and moves parts
// out of it. State is changed step by step and not rolled back, so after kFailed some fields
// already belong to the new launch. remembered_scenario is written last in both branches and keeps
// its old value on failure.
int GameApplication::configure_game_network_launch(qorv_host_api::ProductHost& host, gl::GameNetworkLaunch launch) {
  GameFrontend::State& front = parts.frontend->state;
  if (auto* local = std::get_if<gl::LocalLaunch>(&launch)) {
    // Must come before the scenario is configured: the community screen opens the lobby and fails
    // when no configuration is there.
    parts.lobby->configuration = std::move(local->community);
    reset_lobby_acceptance();
    teammate_label = false;
    teammate_label_armed = false;
    // The title is the starting point, and a scenario may replace it, so this has to run before
    // configure_frontend_scenario.
    front.screen = screen::kTitle;
    if (local->setup) {
      if (player_name.size() > 128) return kFailed;
      // The pilot name comes from the application's own player name, not from the one in the
      // setup.
      local_pilot_name = player_name;
      local_launch_present = true;
    } else {
      local_launch_present = false;
    }
    if (configure_frontend_scenario(host, local->scenario) != kOk) return kFailed;
    if (local->scenario && local->scenario->value == gl::scenario::kDirectScreen &&
        report_direct_screen_ready(host) != kOk) {
      return kFailed;
    }
    // Moved only after the scenario steps have succeeded. From here on local->setup must not be
    // read, which is why the lines below use the member.
    local_launch_setup = std::move(local->setup);
    // QUICK WAR and HOST LAN WAR play the local launch, at its team size.
    front.local_play_available = local_launch_setup.has_value();
    if (local_launch_setup) front.team_size = local_launch_setup->players_per_team;
    remembered_scenario = local->scenario;
    return kOk;
  }

  // A network launch; its configuration (and the secrets it holds) is
  // released on every path when `launch` goes.
  auto& network = std::get<gl::NetworkLaunch>(launch);
  const auto& config = *network.config;
  reset_lobby_acceptance();
  lobby_acceptance.kind = network.flags.lobby_kind();
  lobby_acceptance.armed = lobby_acceptance.kind == gl::LobbyAcceptanceKind::PfV2Fleet;
  // Milliseconds become seconds: 1500 gives 1.5 and makes the delay active, 0 leaves it off.
  lobby_acceptance.activation_delay_seconds = static_cast<float>(network.flags.delay_ms()) / 1000.0f;
  lobby_acceptance.delay_active = lobby_acceptance.activation_delay_seconds > 0.0f;
  if (config.mode() == qorv_client_network::mode::kOfficial) {
    const auto kind = lobby_acceptance.kind;
    // Set only for official launches, either because the acceptance kind asks for it or because
    // the configuration has no lobby.
    lobby_acceptance.auto_command = kind == gl::LobbyAcceptanceKind::ReadyTeam ||
                                    kind == gl::LobbyAcceptanceKind::ReadyStay ||
                                    kind == gl::LobbyAcceptanceKind::BlackoutReconnectReady || config.no_lobby();
  }
  teammate_label = network.flags.teammate_label();
  teammate_label_armed = teammate_label;
  local_launch_present = false;
  front.local_play_available = false;
  front.screen = screen::kTitle;

  if (configure_frontend_scenario(host, network.scenario) != kOk) return kFailed;
  if (network.scenario && network.scenario->value == gl::scenario::kDirectConnect && network.scenario->endpoint) {
    // configure_frontend_scenario has just switched to the direct endpoint screen and filled in
    // its text, so this writes the ready line. Reported any earlier, it would return without
    // writing.
    if (report_direct_screen_ready(host) != kOk) return kFailed;
    const auto& endpoint = *network.scenario->endpoint;
    const std::string port = std::to_string(endpoint.port);
    // Replaces the prompt to type an address, which the scenario step set a moment ago.
    front.status_copy = "CONNECTING TO " + upper_ascii(endpoint.host.as_str()) + ":" + port;
    front.status_text.reset();
    if (!write_line(host, qorv_host_api::kLogInfo, "frontend",
                    "[frontend] direct connect accepted endpoint=" + std::string(endpoint.host.as_str()) + ":" + port)) {
      return kFailed;
    }
  }
  // The only failure in this method that records a startup refusal; the others return kFailed
  // alone.
  if (auto configured = configure_rendered_network(host, config); !configured) {
    startup_refusal = StartupRefusal{"network-launch", "the client network could not be set up for the launch: " +
                                                           std::string(debug_string(configured.error()))};
    return kFailed;
  }
  // Without a delay the live match replaces whatever screen was set above, including the direct
  // endpoint one. With a delay that screen stays.
  if (!lobby_acceptance.delay_active) front.screen = screen::kLiveMatch;
  remembered_scenario = network.scenario;
  return kOk;
}

// Puts the frontend into the state a scenario names. No scenario, or one without a case here,
// succeeds and changes nothing; kFailed means missing or out-of-range data, or a log line that
// could not be written.
int GameApplication::configure_frontend_scenario(qorv_host_api::ProductHost& host,
                                                 const std::optional<gl::FrontendScenario>& scenario) {
  if (!scenario) return kOk;
  GameFrontend& frontend = *parts.frontend;
  GameFrontend::State& front = frontend.state;
  const std::uint8_t value = scenario->value;
  // The community scenarios are the lowest values, 0 to 5, so one comparison catches them all and
  // they share the screen and status set here.
  if (value <= gl::scenario::kCommunityPartyCode) {
    front.screen = screen::kOfficial;
    front.status_copy = "OPENING OFFICIAL ONLINE PLAY";
    front.status_text.reset();
    switch (value) {
      case 0: {
        // The lobby is opened first so that the snapshot handed to the frontend shows it open.
        parts.lobby->open(host);
        const bool supported = host.community_http_supported();
        frontend.synchronize_community(parts.lobby->snapshot(supported));
        const auto& community = parts.lobby->configuration;
        // Tested before the log line below, which reads the source and address through this
        // optional.
        if (!community) return kFailed;
        const std::string line =
            std::string("[community-lobby] opened configured=true mode=official-control-plane httpSupported=") +
            (supported ? "true" : "false") + " configurationSource=" +
            (community->source == gl::CommunityLaunchSource::PackagedProduction ? "packaged-production"
                                                                                : "explicit") +
            " origin=" + community->base_url;
        if (!write_line(host, qorv_host_api::kLogInfo, "community-lobby", line)) return kFailed;
        break;
      }
      case 1:
        front.status_message = "Connecting securely to your game server\xe2\x80\xa6";
        front.status_text = front.status_message;
        front.community_visual_state = 0;
        break;
      case 2:
        // Shows the recovery view with fixed text; no connection is tried.
        frontend.enter_quick_play_recovery(
            "secure-bootstrap-timeout",
            "QORV-QP-v1 stage=failed code=secure-bootstrap-timeout retries=4 tx=4 rx=0");
        front.community_visual_state = 1;
        break;
      case 3: front.community_visual_state = 2; break;
      // Only 4 and 5 get here, given the range test above. They become fixture 0 for the device
      // code and 1 for the party code.
      default:
        front.code_entry_fixture = static_cast<std::uint8_t>(value - 4);
        frontend.configure_code_entry_fixture(value - 4 == 1);
        break;
    }
    return kOk;
  }
  switch (value) {
    case gl::scenario::kDirectScreen:
    case gl::scenario::kDirectConnect: {
      if (!scenario->endpoint) return kFailed;
      const std::string_view host_text = scenario->endpoint->host.as_str();
      const std::string port = std::to_string(scenario->endpoint->port);
      // A host that contains a colon is an IPv6 address and needs brackets to set its port apart:
      // "::1" with port 7000 becomes "[::1]:7000", while "myhost" becomes "myhost:7000".
      front.direct_endpoint_text = host_text.find(':') != std::string_view::npos
                                       ? "[" + std::string(host_text) + "]:" + port
                                       : std::string(host_text) + ":" + port;
      front.screen = screen::kDirectEndpoint;
      front.status_copy = "TYPE SERVER ADDRESS AND OPTIONAL PORT";
      front.status_text.reset();
      return kOk;
    }
    case gl::scenario::kSystemsArchive: {
      const auto& archive = scenario->archive;
      const auto subjects = frontend::archive_subjects();
      if (archive.subject >= subjects.size()) return kFailed;
      const auto& subject = subjects[archive.subject];
      // Any focus part of the subject; a state only for a subject that has
      // states.
      if (archive.focus >= subject.parts.size()) return kFailed;
      // A subject without states accepts only 0; one with two states accepts 0 and 1. This also
      // guards the index into the states below.
      if (subject.states.empty() ? archive.state != 0 : archive.state >= subject.states.size()) return kFailed;
      // Built on the side and assigned once complete. The view is reset after the subject is
      // chosen but before focus and state, so the reset can't undo them.
      SystemsArchive next;
      next.subject = archive.subject;
      next.reset_subject_view();
      next.focus = archive.focus;
      next.state = archive.state;
      if (!subject.states.empty()) {
        // The state's deployment shows at once, as a capture wants it.
        const float permille = frontend::archive::subject(archive.subject).states[archive.state].target_permille;
        next.target_permille = permille;
        next.presentation_permille = permille;
      }
      next.overlay_hidden = archive.clean_capture;
      front.archive = next;
      front.screen = screen::kSystemsArchive;
      front.status_copy = "LOCAL FIELD MANUAL // COMPILED PRODUCTS";
      front.status_text.reset();
      return kOk;
    }
    case gl::scenario::kTitleCinematic:
      front.title_cinematic = TitleCinematicState{scenario->cinematic.time_scale, scenario->cinematic.reduced, true};
      front.screen = screen::kTitle;
      return kOk;
    case gl::scenario::kSettingsScreen:
      // Opens settings on page 0 with the player's values, then feeds in what the host knows, and
      // only then goes to the wanted page. A host without a recording snapshot just skips that
      // step.
      frontend.open_settings(player_settings, *parts.client, 0);
      frontend.accept_graphics_settings(host.graphics_settings());
      if (const auto recording = host.gameplay_recording_snapshot()) frontend.accept_recording_snapshot(*recording, 0.0);
      frontend.open_settings(scenario->choice);
      return kOk;
    // Values without a case still count as success; the caller keeps the scenario in
    // remembered_scenario.
    default:
      return kOk;
  }
}

// Writes the ready line only while the direct endpoint screen is showing, and otherwise succeeds
// silently. Call it after configure_frontend_scenario, which sets both the screen and the endpoint
// text it logs.
int GameApplication::report_direct_screen_ready(qorv_host_api::ProductHost& host) {
  const GameFrontend::State& front = parts.frontend->state;
  if (front.screen != screen::kDirectEndpoint) return kOk;
  return write_line(host, qorv_host_api::kLogInfo, "frontend",
                    "[frontend] direct connect screen ready endpoint=" + front.direct_endpoint_text)
             ? kOk
             : kFailed;
}

}  // namespace qorv_game_product
