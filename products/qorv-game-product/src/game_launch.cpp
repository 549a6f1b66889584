/*
 * Turns the host's text plan into either a local launch or a network launch with a rendered
 * configuration. load_network reads the bytes, splits them into lines and picks a version from the
 * tag and the line count. It then checks the community, label, lobby, scenario and mode fields in
 * that order, as later steps use what earlier ones found. The mode digit and its fields give a
 * LaunchKind, which the closing cross-field rules test. A broken rule ends the parse with one
 * shared error, so no partial launch gets out. wire_value goes the other way, from a scenario to
 * its text.
 */
#include "qorv_game_product/game_launch.h"

#include <array>
#include <charconv>
#include <cmath>

#include "qorv_game_product/frontend/systems_archive_catalogue.h"
#include "veva_varu/bounded_vec.h"
#include "veva_varu/utf8.h"

namespace qorv_game_product::game_launch {
namespace {

// Every refusal returns this one value, so callers can't tell the reasons apart by the code;
// load_network reports them through its text argument instead.
const std::unexpected<std::uint32_t> kRefused{kLaunchPlanError};

constexpr std::string_view kTeammateLabel = "teammate-label-acceptance-v1";
constexpr std::string_view kDirectScreen = "direct-screen-v1";
constexpr std::string_view kDirectConnect = "direct-connect-v1";

// Scenario texts of line 20 that name one scenario without parameters.
struct NamedScenario {
  // The whole line must equal this text. Two texts may share one scenario:
  // settings-graphics-screen-v1 and graphics-screen-v1 both give value 10 and choice 8, and
  // wire_value turns that pair back into the first of them.
  std::string_view text;
  // Also the index into kWireValues, so a new scenario needs the same number in both tables.
  std::uint8_t value;
  // Tells apart variants that share a value, such as the settings page or the gameplay view; 0
  // where there is just one variant.
  std::uint8_t choice;
};
constexpr std::array<NamedScenario, 36> kNamedScenarios = {{
    {"community-screen-v1", 0, 0},
    {"community-quick-progress-v1", 1, 0},
    {"community-quick-error-v1", 2, 0},
    {"community-team-party-v1", 3, 0},
    {"community-device-code-v1", 4, 0},
    {"community-party-code-v1", 5, 0},
    {"settings-hub-screen-v1", 10, 0},
    {"settings-profile-screen-v1", 10, 1},
    {"settings-audio-screen-v1", 10, 2},
    {"settings-music-screen-v1", 10, 3},
    {"settings-recording-screen-v1", 10, 4},
    {"settings-clips-screen-v1", 10, 5},
    {"settings-keyboard-screen-v1", 10, 6},
    {"settings-controller-screen-v1", 10, 7},
    {"settings-graphics-screen-v1", 10, 8},
    {"graphics-screen-v1", 10, 8},
    {"settings-audio-live-v1", 11, 2},  // the audio page, opened over the live match
    {"local-lobby-v1", 12, 0},
    {"local-deployment-v1", 13, 0},
    {"local-deployment-round-reset-v1", 14, 0},
    {"post-round-lifecycle-v1", 15, 0},
    {"local-gameplay-player-v1", 16, 0},
    {"local-gameplay-close-v1", 16, 1},
    {"local-gameplay-target-v1", 16, 2},
    {"local-gameplay-tactical-v1", 16, 3},
    {"camera-rig-suite-v3", 17, 0},
    {"underpass-camera-view-suite-v2", 18, 0},
    {"bot-parity-v1", 19, 0},
    {"combat-feel-v1", 20, 0},
    {"cockpit-lifecycle-v1", 21, 0},
    {"wall-impact-straight-boost-v1", 22, 0},
    {"wall-impact-rift-south-wall-slope-v1", 22, 1},
    {"terrain-metal-seam-v1", 23, 0},
    {"hover-glide-v1", 24, 0},
    {"ship-surface-attitude-ramp-traversal-v1", 25, 0},
    {"power-grid-live-combat-v1", 26, 0},
}};

// Archive shortcuts: subject, focus part and state identifiers (empty: the
// defaults).
struct ArchiveShortcut {
  // Matched as a whole before the line is split at '|', so a shortcut takes no parameters.
  std::string_view text;
  std::string_view subject;
  std::string_view focus;
  std::string_view state;
};
constexpr std::array<ArchiveShortcut, 12> kArchiveShortcuts = {{
    {"systems-archive-v1", "re-d2-erozivadev", "overview", ""},
    {"systems-archive-fleet-v1", "re-d2-erozivadev", "overview", ""},
    {"systems-archive-cannon-v1", "plasma-cannon-left", "overview", ""},
    {"systems-archive-hangar-v1", "spawn-hangar-complex", "overview", ""},
    {"systems-archive-launcher-v1", "three-cell-guided-rocket-launcher", "overview", ""},
    {"systems-archive-junction-v1", "power-junction", "overview", ""},
    {"systems-archive-platform-v1", "platform-4x4", "overview", ""},
    {"systems-archive-conduit-v1", "power-conduit", "overview", ""},
    {"systems-archive-structures-v1", "fab-barrier-short", "overview", ""},
    {"systems-archive-guided-round-v1", "guided-rocket-v1", "overview", ""},
    {"systems-archive-infrastructure-v1", "relay-deployment-system", "hatch", "sealed"},
    {"systems-archive-deployment-open-v1", "relay-deployment-system", "hatch", "hatch-open"},
}};

// Indexed by the scenario value, so the order is part of the meaning and an entry can't be moved
// or dropped. The three empty entries, at 10, 16 and 22, hold the place of values whose text also
// depends on the choice; wire_value picks those from its own tables.
constexpr std::array<std::string_view, 27> kWireValues = {
    "community-screen-v1",
    "community-quick-progress-v1",
    "community-quick-error-v1",
    "community-team-party-v1",
    "community-device-code-v1",
    "community-party-code-v1",
    "direct-screen-v1",
    "direct-connect-v1",
    "systems-archive-v1",
    "title-cinematic-showcase-v1",
    "",  // settings: by page
    "settings-audio-live-v1",
    "local-lobby-v1",
    "local-deployment-v1",
    "local-deployment-round-reset-v1",
    "post-round-lifecycle-v1",
    "",  // local gameplay: by view
    "camera-rig-suite-v3",
    "underpass-camera-view-suite-v2",
    "bot-parity-v1",
    "combat-feel-v1",
    "cockpit-lifecycle-v1",
    "",  // wall impact: by case
    "terrain-metal-seam-v1",
    "hover-glide-v1",
    "ship-surface-attitude-ramp-traversal-v1",
    "power-grid-live-combat-v1",
};

// Reads a whole decimal number that fits a byte. from_chars takes no plus sign, so one is stripped
// first: "+5" gives 5, while "+", "++5", "-1", "5 " and "256" all give nothing. Zero passes here,
// so a limit on the team size has to come from the code that uses the number.
std::optional<std::uint8_t> players_per_team(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint8_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "title-cinematic-showcase-v1|SCALE|R".
std::optional<TitleCinematicScenario> title_cinematic(std::string_view scale_text, std::string_view reduced_text) {
  if (scale_text.empty()) return std::nullopt;
  float scale = 0.0f;
  // from_chars ignores the locale and skips no leading blanks. The end check then refuses trailing
  // text, so "2x" fails although 2 was read.
  const auto [end, error] = std::from_chars(scale_text.data(), scale_text.data() + scale_text.size(), scale);
  if (error != std::errc() || end != scale_text.data() + scale_text.size()) return std::nullopt;
  // from_chars also accepts "nan" and "inf". NaN compares false with both limits and would slip
  // through the range test, which is why the finite check is there.
  if (!std::isfinite(scale) || scale < 1.0f || scale > 4.0f) return std::nullopt;
  if (reduced_text != "0" && reduced_text != "1") return std::nullopt;
  const bool reduced = reduced_text == "1";
  // Reduced goes only with a scale of exactly 1: "2.5" with "0" gives {2.5, false}, "1" with "1"
  // gives {1, true}, and "2" with "1" is refused.
  if (reduced && scale != 1.0f) return std::nullopt;
  return TitleCinematicScenario{scale, reduced};
}

// The scenario of line 20 (not the direct-endpoint ones), or 81.
std::expected<std::optional<FrontendScenario>, std::uint32_t> frontend_scenario(std::string_view text) {
  // No scenario is a success that holds an empty optional; a text that matches nothing is an
  // error. Callers have to test both layers.
  if (text.empty()) return std::optional<FrontendScenario>();
  for (const NamedScenario& named : kNamedScenarios) {
    if (named.text == text) {
      FrontendScenario scenario;
      scenario.value = named.value;
      scenario.choice = named.choice;
      return std::optional<FrontendScenario>(scenario);
    }
  }
  for (const ArchiveShortcut& shortcut : kArchiveShortcuts) {
    if (shortcut.text != text) continue;
    const auto archive = parsing::archive_scenario(shortcut.subject, shortcut.focus, shortcut.state, false);
    if (!archive) return kRefused;
    FrontendScenario scenario;
    scenario.value = scenario::kSystemsArchive;
    scenario.archive = *archive;
    return std::optional<FrontendScenario>(scenario);
  }
  // split returns at least one piece even for empty text, so pieces[0] exists. The piece count is
  // part of each match: "title-cinematic-showcase-v1|2.5|0" has three pieces, and the same name
  // with a fourth falls through to the refusal at the end.
  const auto pieces = parsing::split(text, '|');
  if (pieces[0] == "title-cinematic-showcase-v1" && pieces.size() == 3) {
    const auto cinematic = title_cinematic(pieces[1], pieces[2]);
    if (!cinematic) return kRefused;
    FrontendScenario scenario;
    scenario.value = scenario::kTitleCinematic;
    scenario.cinematic = *cinematic;
    return std::optional<FrontendScenario>(scenario);
  }
  if (pieces[0] == "systems-archive-subject-v1" && pieces.size() == 5) {
    // The flag must be exactly "0" or "1". Other spellings are refused rather than read as false.
    if (pieces[4] != "0" && pieces[4] != "1") return kRefused;
    const auto archive = parsing::archive_scenario(pieces[1], pieces[2], pieces[3], pieces[4] == "1");
    if (!archive) return kRefused;
    FrontendScenario scenario;
    scenario.value = scenario::kSystemsArchive;
    scenario.archive = *archive;
    return std::optional<FrontendScenario>(scenario);
  }
  return kRefused;
}

// The trusted-LAN rules of a staged local match; the configuration is only a
// check.
bool staging_fields_valid(std::span<const std::string_view> lines, std::optional<std::uint8_t>& per_team) {
  // The number goes out through per_team, so the caller can build its setup without parsing the
  // line again. It can be set even when the result is false, so use it only after a true result.
  per_team = players_per_team(lines[17]);
  if (!per_team) return false;
  qorv_client_network::AuthorityRequest request;
  request.players_per_team = *per_team;
  request.arena_path = lines[16];
  request.server_name = lines[18];
  // The rendered configuration is thrown away; only whether rendering works counts. The request
  // has neither mode nor player name here, and local_match_config fills in both when it builds the
  // real one.
  return qorv_client_network::RenderedNetworkConfig::authority(request).has_value();
}

// Mode digit '0' leads to the first three kinds, chosen by the scenario and by whether lines[16]
// is empty. Digits '1', '2' and '3' give Client, Official and LanDiscovery.
enum class LaunchKind : std::uint8_t { PlainLocal, LocalWithSpec, DirectConnect, Client, Official, LanDiscovery };

}  // namespace

namespace parsing {

// Keeps empty pieces, so "a||b" gives three, empty text gives one, and text that ends in the
// separator gives an empty last piece. The pieces are views into the given text, which must
// outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

// Returns 0 unless tag and count agree, and so guards all later indexing: lines[0] to lines[19]
// exist in every version, lines[20] and lines[21] from 4, lines[22] from 5 and lines[23] in 6. The
// count is exact, so a QRN3 plan with a final newline splits into 21 pieces and is refused.
int plan_version(std::span<const std::string_view> lines) {
  if (lines.size() == 20 && lines[0] == "QRN3") return 3;
  if (lines.size() == 22 && lines[0] == "QRN4") return 4;
  if (lines.size() == 23 && lines[0] == "QRN5") return 5;
  if (lines.size() == 24 && lines[0] == "QRN6") return 6;
  return 0;
}

}  // namespace parsing

// Returns views of string literals, which stay valid for the whole run. Parameters are not written
// back: an archive scenario comes out as "systems-archive-v1" whatever its subject, and a title
// cinematic loses its scale. A value past the table gives an empty view.
std::string_view wire_value(const FrontendScenario& scenario) {
  static constexpr std::array<std::string_view, 9> kSettingsPages = {
      "settings-hub-screen-v1",      "settings-profile-screen-v1",   "settings-audio-screen-v1",
      "settings-music-screen-v1",    "settings-recording-screen-v1", "settings-clips-screen-v1",
      "settings-keyboard-screen-v1", "settings-controller-screen-v1", "settings-graphics-screen-v1"};
  static constexpr std::array<std::string_view, 4> kGameplayViews = {
      "local-gameplay-player-v1", "local-gameplay-close-v1", "local-gameplay-target-v1",
      "local-gameplay-tactical-v1"};
  switch (scenario.value) {
    case scenario::kSettingsScreen:
      // An out-of-range page falls back to the hub instead of reading past the array.
      return scenario.choice < kSettingsPages.size() ? kSettingsPages[scenario.choice] : kSettingsPages[0];
    case scenario::kLocalGameplay:
      return scenario.choice < kGameplayViews.size() ? kGameplayViews[scenario.choice] : "local-gameplay-v1";
    case scenario::kWallImpact:
      return scenario.choice == 0 ? "wall-impact-straight-boost-v1" : "wall-impact-rift-south-wall-slope-v1";
    default:
      return scenario.value < kWireValues.size() ? kWireValues[scenario.value] : std::string_view();
  }
}

// Renders the configuration for a local match from a setup that load_network accepted earlier. The
// result is empty when the network library refuses the request, so check it before use.
std::optional<qorv_client_network::RenderedNetworkConfig> local_match_config(const LocalLaunchSetup& launch) {
  qorv_client_network::AuthorityRequest request;
  request.mode = qorv_client_network::mode::kLocalMatch;
  request.players_per_team = launch.players_per_team;
  request.server_name = launch.server_name;
  request.arena_path = launch.runtime_arena_path;
  request.player_name = launch.player_name;
  return qorv_client_network::RenderedNetworkConfig::authority(request);
}

// Returns a default local launch when the host offers no plan, and an error when the plan can't be
// read or breaks a rule. The optional why text is filled with a general reason before any check
// and stays there on success, so read it only after an error. The fallback name is used by a
// direct connect whose own name line is empty.
std::expected<GameNetworkLaunch, std::uint32_t> load_network(qorv_host_api::ContentSource& content,
                                                             qorv_host_api::SecretSource& secrets,
                                                             std::string_view fallback_player_name,
                                                             std::string* why) {
  // Every other refusal is a plan that breaks a rule.
  if (why != nullptr) *why = "the launch plan breaks a rule of its network half";
  // Replaces the general reason with a more exact one. Steps that return kRefused directly leave
  // the general text in place.
  const auto refused = [why](std::string reason) {
    if (why != nullptr) *why = std::move(reason);
    return kRefused;
  };

  // 1. The plan, when the host offers one.
  auto buffer = veva_varu::BoundedVec<std::uint8_t>::with_capacity(kMaxPlanBytes);
  const auto read = content.read_content(kLaunchPlanContentKind, buffer);
  if (!read) return refused("the launch plan could not be read");
  // An absent plan is a normal start. A plan that is present but empty is different: it splits
  // into one empty line, matches no version and is refused.
  if (*read == qorv_host_api::ContentRead::Absent) return LocalLaunch{};
  if (buffer.size() > kMaxPlanBytes) return kRefused;

  // 2-3. UTF-8 lines; the count must match the tag.
  const std::string_view text(reinterpret_cast<const char*>(buffer.data()), buffer.size());
  if (!veva_varu::utf8::is_valid(text)) return kRefused;
  // These views point into buffer, so anything that has to live past this function must be copied
  // out of them.
  const std::vector<std::string_view> lines = parsing::split(text, '\n');
  const int version = parsing::plan_version(lines);
  if (version == 0) return kRefused;

  // 4. Community fields.
  if (!network_credentials::validate_community(lines[14], lines[15])) return kRefused;
  // Only version 6 names the source itself. For older plans it follows from lines[14]:
  // "packaged-production" when that line is filled, empty when it is empty.
  const std::string_view community_source =
      version == 6 ? lines[23] : (lines[14].empty() ? std::string_view() : "packaged-production");
  // The parsed value is dropped here. Checking it this early makes bad community fields refuse
  // network launches too, although only local ones carry the result, which step 12 parses again.
  if (!network_credentials::parse_community(lines[14], lines[15], community_source)) return kRefused;

  // 5. Teammate-label switch.
  bool teammate = false;
  // In version 3 lines[19] holds either the label switch or a scenario. This flag keeps the label
  // from reaching the scenario parser, which would refuse it as unknown.
  bool teammate_from_scenario_line = false;
  if (version == 3) {
    teammate = lines[19] == kTeammateLabel;
    teammate_from_scenario_line = teammate;
  } else {
    // From version 4 the switch has its own line, which must be empty or the exact label.
    if (!lines[20].empty() && lines[20] != kTeammateLabel) return kRefused;
    teammate = !lines[20].empty();
  }

  // 6. Lobby scenario.
  parsing::LobbyAcceptance lobby;
  if (version >= 4) {
    const auto parsed = parsing::parse_lobby_acceptance(lines[21]);
    if (!parsed) return kRefused;
    lobby = *parsed;
  }

  // 7-8. Direct endpoint and frontend scenario.
  const std::string_view endpoint_text = version >= 5 ? lines[22] : std::string_view();
  std::optional<FrontendScenario> frontend;
  if (!teammate_from_scenario_line) {
    const std::string_view line = lines[19];
    if (line == kDirectConnect || line == kDirectScreen) {
      const auto endpoint = direct_endpoint::validate(endpoint_text);
      if (!endpoint) return kRefused;
      FrontendScenario scenario;
      scenario.value = line == kDirectConnect ? scenario::kDirectConnect : scenario::kDirectScreen;
      scenario.endpoint = *endpoint;
      frontend = scenario;
    } else {
      // An endpoint belongs to the two direct scenarios alone; with any other scenario line, even
      // an empty one, it is refused rather than ignored.
      if (!endpoint_text.empty()) return kRefused;
      auto parsed = frontend_scenario(line);
      if (!parsed) return kRefused;
      frontend = *parsed;
    }
  }

  // 9. Network mode.
  if (lines[10].size() != 1 || lines[10][0] < '0' || lines[10][0] > '3') return kRefused;
  const char network_mode = lines[10][0];

  // 10. Per mode.
  const bool direct_connect = frontend && frontend->value == scenario::kDirectConnect;
  LaunchKind kind = LaunchKind::PlainLocal;
  std::optional<LocalLaunchSetup> setup;
  std::unique_ptr<qorv_client_network::RenderedNetworkConfig> config;
  std::optional<std::uint8_t> per_team;
  switch (network_mode) {
    case '0':
      // Mode '0' names no remote server in these lines. A direct connect also runs under this
      // mode, but takes its address from the scenario's endpoint.
      if (!lines[11].empty() || lines[12] != "0") return kRefused;
      if (direct_connect) {
        if (lines[13].size() > 128) return kRefused;
        // A direct connect may carry the fields of a staged match. They are checked like a local
        // one, yet setup stays empty, so nothing of them reaches the result.
        if (lines[16].empty()) {
          if (lines[17] != "0" || !lines[18].empty()) return kRefused;
        } else if (!staging_fields_valid(lines, per_team)) {
          return kRefused;
        }
        const std::string_view name = lines[13].empty() ? fallback_player_name : lines[13];
        const auto player = qorv_client_network::PlayerName::from_str(name);
        if (!player) return kRefused;
        config = std::make_unique<qorv_client_network::RenderedNetworkConfig>(
            qorv_client_network::RenderedNetworkConfig::trusted_direct(frontend->endpoint->host,
                                                                       frontend->endpoint->port, *player));
        kind = LaunchKind::DirectConnect;
      } else if (lines[16].empty()) {
        // Without an arena path the name, team size and server name must be at their empty values,
        // so a half-filled match is refused instead of starting as a plain local one.
        if (!lines[13].empty() || lines[17] != "0" || !lines[18].empty()) return kRefused;
        kind = LaunchKind::PlainLocal;
      } else {
        if (lines[13].size() > 128 || lines[17].empty()) return kRefused;
        if (!staging_fields_valid(lines, per_team)) return kRefused;
        const auto player = qorv_client_network::PlayerName::from_str(lines[13]);
        if (!player) return kRefused;
        // Copies the path and server name into strings, as the plan buffer is gone once this
        // function returns.
        setup = LocalLaunchSetup{*player, *per_team, std::string(lines[16]), std::string(lines[18])};
        kind = LaunchKind::LocalWithSpec;
      }
      break;
    case '1':
    case '2': {
      if (!parsing::validate_authority_fields_empty(lines)) return kRefused;
      const auto identity = parsing::remote_identity(lines);
      if (!identity) {
        return refused("the server \"" + std::string(lines[11]) + "\" port " + std::string(lines[12]) +
                       " or the player name \"" + std::string(lines[13]) + "\" is not valid");
      }
      if (network_mode == '1') {
        config = std::make_unique<qorv_client_network::RenderedNetworkConfig>(
            qorv_client_network::RenderedNetworkConfig::trusted_direct(identity->host, identity->port,
                                                                       identity->player_name));
        kind = LaunchKind::Client;
      } else {
        // The secret source is used in this branch alone. The last argument is true when the plan
        // asks for no lobby acceptance.
        auto official = parsing::read_official_network(secrets, identity->host, identity->port,
                                                       identity->player_name, lobby.kind == LobbyAcceptanceKind::None);
        if (!official) return refused("the official join ticket or packet key could not be read or is not valid");
        config = std::make_unique<qorv_client_network::RenderedNetworkConfig>(std::move(*official));
        kind = LaunchKind::Official;
      }
      break;
    }
    default:
      if (!lines[11].empty() || lines[12] != "0" || !lines[13].empty()) return kRefused;
      if (!parsing::validate_authority_fields_empty(lines)) return kRefused;
      config = std::make_unique<qorv_client_network::RenderedNetworkConfig>(
          qorv_client_network::RenderedNetworkConfig::lan_discovery());
      kind = LaunchKind::LanDiscovery;
      break;
  }

  // 11. Cross-field rules.
  if (teammate && kind != LaunchKind::Official) return kRefused;
  if (lobby.delay_ms != 0 && kind != LaunchKind::Official) return kRefused;
  if (lobby.kind != LobbyAcceptanceKind::None &&
      (kind == LaunchKind::PlainLocal || kind == LaunchKind::LocalWithSpec || kind == LaunchKind::LanDiscovery)) {
    return kRefused;
  }
  // Scenarios need mode '0', so among network launches only a direct connect can carry one. A
  // version 3 plan with mode '2' and the label in lines[19] still passes, because step 7-8 left
  // frontend empty for it.
  if (frontend && network_mode != '0') return kRefused;

  // 12. Result.
  if (kind == LaunchKind::PlainLocal || kind == LaunchKind::LocalWithSpec) {
    auto community = network_credentials::parse_community(lines[14], lines[15], community_source);
    if (!community) return kRefused;
    return LocalLaunch{std::move(setup), frontend, std::move(*community)};
  }
  // Each kind that gets here has set config in its branch above, so the receiver may dereference
  // it without a test.
  return NetworkLaunch{std::move(config), frontend, NetworkLaunchFlags::of(lobby.delay_ms, lobby.kind, teammate)};
}

}  // namespace qorv_game_product::game_launch
