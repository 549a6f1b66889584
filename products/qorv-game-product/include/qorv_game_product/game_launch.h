#pragma once
// The launch plan as the client reads it: how the player asked the game to
// start (offline, a remote server, official play, LAN discovery), the
// frontend scenario to open and the switches of the network verification
// scenarios. The plan is taken whole or refused whole with code 81.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qorv_client_network/rendered_network_config.h"
#include "qorv_game_product/direct_endpoint.h"
#include "qorv_host_api/product_host.h"

namespace qorv_game_product::game_launch {

// The one error code of every refusal of the plan.
inline constexpr std::uint32_t kLaunchPlanError = 81;
// The largest plan read (content kind 2), in bytes.
inline constexpr std::size_t kMaxPlanBytes = 4096;
inline constexpr std::uint32_t kLaunchPlanContentKind = 2;

enum class CommunityLaunchSource : std::uint8_t { ExplicitCurrentLaunch = 0, PackagedProduction = 1 };

// Where official play is reached from the title screen.
struct CommunityLaunch {
  std::string base_url;  // 1 to 1,024 bytes, no control characters
  std::uint32_t schema_version = 1;
  CommunityLaunchSource source = CommunityLaunchSource::PackagedProduction;
  friend bool operator==(const CommunityLaunch&, const CommunityLaunch&) = default;
};

// An offline launch that stages a match on a runtime arena.
struct LocalLaunchSetup {
  qorv_client_network::PlayerName player_name;  // may be empty
  std::uint8_t players_per_team = 1;             // 1 to 12
  std::string runtime_arena_path;                // 1 to 4,096 bytes
  std::string server_name;                       // 1 to 128 bytes
};

enum class LobbyAcceptanceKind : std::uint8_t {
  None = 0,
  PfV2Fleet = 1,
  ReadyTeam = 2,
  ReadyStay = 3,
  BlackoutReconnectReady = 4,
  AfkReclaim = 5,
};

// Bits 0-15 the lobby activation delay in milliseconds (0 none), 16-23 the
// lobby acceptance kind, 24 the teammate-label switch; 25-31 zero.
struct NetworkLaunchFlags {
  std::uint32_t bits = 0;
  std::uint16_t delay_ms() const { return static_cast<std::uint16_t>(bits & 0xFFFFu); }
  LobbyAcceptanceKind lobby_kind() const { return static_cast<LobbyAcceptanceKind>((bits >> 16) & 0xFFu); }
  bool teammate_label() const { return ((bits >> 24) & 1u) != 0; }
  static NetworkLaunchFlags of(std::uint16_t delay_ms, LobbyAcceptanceKind kind, bool teammate) {
    return {static_cast<std::uint32_t>(delay_ms) | static_cast<std::uint32_t>(kind) << 16 |
            static_cast<std::uint32_t>(teammate) << 24};
  }
};

// A systems-archive subject (catalogue index), its focus part and product
// state (indices into the subject's lists) and the clean-capture flag.
struct ArchiveScenario {
  std::uint8_t subject = 0;
  std::uint8_t focus = 0;
  std::uint8_t state = 0;
  bool clean_capture = false;
  friend bool operator==(const ArchiveScenario&, const ArchiveScenario&) = default;
};

struct TitleCinematicScenario {
  float time_scale = 1.0f;  // 1.0 to 4.0
  bool reduced = false;     // only with a time scale of exactly 1.0
  friend bool operator==(const TitleCinematicScenario&, const TitleCinematicScenario&) = default;
};

// Frontend scenario values 0 to 26.
namespace scenario {
inline constexpr std::uint8_t kCommunityScreen = 0;
inline constexpr std::uint8_t kCommunityPartyCode = 5;
inline constexpr std::uint8_t kDirectScreen = 6;
inline constexpr std::uint8_t kDirectConnect = 7;
inline constexpr std::uint8_t kSystemsArchive = 8;
inline constexpr std::uint8_t kTitleCinematic = 9;
inline constexpr std::uint8_t kSettingsScreen = 10;
inline constexpr std::uint8_t kSettingsAudioLive = 11;
inline constexpr std::uint8_t kLocalLobby = 12;
inline constexpr std::uint8_t kLocalDeployment = 13;
inline constexpr std::uint8_t kRoundReset = 14;
inline constexpr std::uint8_t kPostRoundLifecycle = 15;
inline constexpr std::uint8_t kLocalGameplay = 16;
inline constexpr std::uint8_t kCameraRigSuite = 17;
inline constexpr std::uint8_t kUnderpassCamera = 18;
inline constexpr std::uint8_t kBotParity = 19;
inline constexpr std::uint8_t kCombatFeel = 20;
inline constexpr std::uint8_t kCockpitLifecycle = 21;
inline constexpr std::uint8_t kWallImpact = 22;
inline constexpr std::uint8_t kTerrainMetalSeam = 23;
inline constexpr std::uint8_t kHoverGlide = 24;
inline constexpr std::uint8_t kShipSurfaceAttitude = 25;
inline constexpr std::uint8_t kPowerGridLiveCombat = 26;
inline constexpr std::uint8_t kLast = 26;
}  // namespace scenario

// The frontend screen or verification scenario a launch opens. Only the
// payload of the scenario's own value is meaningful: the direct endpoint (6,
// 7), the archive (8), the title cinematic (9), or `choice`: the settings
// page 0 to 8 (10), the gameplay view (16) or the wall-impact case (22).
struct FrontendScenario {
  std::uint8_t value = 0;
  std::optional<direct_endpoint::Endpoint> endpoint;
  ArchiveScenario archive;
  TitleCinematicScenario cinematic;
  std::uint8_t choice = 0;
};

// The text that identifies the scenario in logs and to the observers.
std::string_view wire_value(const FrontendScenario& scenario);

// An offline launch; all three absent when no plan was offered.
struct LocalLaunch {
  std::optional<LocalLaunchSetup> setup;
  std::optional<FrontendScenario> scenario;
  std::optional<CommunityLaunch> community;
};

// A launch that configures the client endpoint.
struct NetworkLaunch {
  std::unique_ptr<qorv_client_network::RenderedNetworkConfig> config;
  std::optional<FrontendScenario> scenario;
  NetworkLaunchFlags flags;
};

using GameNetworkLaunch = std::variant<LocalLaunch, NetworkLaunch>;

// The same-process match a local launch stages (mode 4): its player, team
// size, server name and runtime arena; none when the configuration refuses
// them.
std::optional<qorv_client_network::RenderedNetworkConfig> local_match_config(const LocalLaunchSetup& launch);

// Reads the plan (content kind 2) and, for official play, the join ticket and
// packet key; `fallback_player_name` names the player of a direct-connect
// launch whose plan names none. Both secret buffers are zero when released,
// on every path. A refusal (81) writes why into `why` when given: the plan
// could not be read, the server's address, port or player name is not
// valid, the official secrets could not be read, or the plan breaks a rule.
std::expected<GameNetworkLaunch, std::uint32_t> load_network(qorv_host_api::ContentSource& content,
                                                             qorv_host_api::SecretSource& secrets,
                                                             std::string_view fallback_player_name,
                                                             std::string* why = nullptr);

namespace network_credentials {

// True when `version` is an unsigned 32-bit decimal (an optional leading
// '+'), `base_url` is at most 1,024 bytes without control characters, and the
// URL is empty exactly when the version is 0.
bool validate_community(std::string_view base_url, std::string_view version);
// The community fields, absent for version 0 (the source must then be
// empty); otherwise the source must be "packaged-production" or
// "explicit-current-launch". 81 for anything else.
std::expected<std::optional<CommunityLaunch>, std::uint32_t> parse_community(std::string_view base_url,
                                                                            std::string_view version,
                                                                            std::string_view source);

}  // namespace network_credentials

namespace parsing {

// `text` cut at every `separator`, nothing trimmed: n separators give n + 1
// pieces.
std::vector<std::string_view> split(std::string_view text, char separator);
// The plan's version, 3 to 6, when the tag on line 1 matches the number of
// lines; 0 otherwise.
int plan_version(std::span<const std::string_view> lines);

struct RemoteIdentity {
  std::uint16_t port = 0;
  qorv_host_api::NetworkAddress host;
  qorv_client_network::PlayerName player_name;
};

// Port (line 13, 1 to 65,535), host (line 12) and player name (line 14, at
// most 128 bytes) of a plan split into lines; 81 otherwise.
std::expected<RemoteIdentity, std::uint32_t> remote_identity(std::span<const std::string_view> lines);
// A catalogue subject with its focus part and state; an empty focus selects
// the first part, an empty state the default one. 81 otherwise.
std::expected<ArchiveScenario, std::uint32_t> archive_scenario(std::string_view subject, std::string_view focus,
                                                               std::string_view state, bool clean_capture);
struct LobbyAcceptance {
  LobbyAcceptanceKind kind = LobbyAcceptanceKind::None;
  std::uint16_t delay_ms = 0;
};
// The lobby scenario of line 22 with its optional "|" delay (1 to 20,000 ms,
// only after "ready-team-v1" and "ready-stay-v1"); 81 otherwise.
std::expected<LobbyAcceptance, std::uint32_t> parse_lobby_acceptance(std::string_view text);
// Line 17 empty, line 18 exactly "0" and line 19 empty.
bool validate_authority_fields_empty(std::span<const std::string_view> lines);
// The official configuration (mode 3) with the ticket and packet key read
// from the host's secrets; 81 when either is missing or refused.
std::expected<qorv_client_network::RenderedNetworkConfig, std::uint32_t> read_official_network(
    qorv_host_api::SecretSource& secrets, const qorv_host_api::NetworkAddress& host, std::uint16_t port,
    const qorv_client_network::PlayerName& player_name, bool no_lobby);

}  // namespace parsing

}  // namespace qorv_game_product::game_launch
