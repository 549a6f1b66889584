#pragma once
// The launch record: the little-endian byte record in which the server host
// hands the logic what its command line and environment decided (mode,
// launch flags, ports and nine texts), and its decoded form.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

extern "C" {
// What the host encodes: mode 0..3, launch flags, ports (0 when unused) and
// nine NUL-terminated texts in record order (client host, client name, listen
// address, server name, pilot seed, pilot weapon policy, pilot start id,
// lobby scenario, players per team). Owned by the caller.
struct QorvHeadlessLaunchFieldsV1 {
  std::uint32_t mode;
  std::uint32_t flags;
  std::uint16_t client_port;
  std::uint16_t listen_port;
  const char* texts[9];
};

// Writes the record into `output`; 1 when written, else 0. Whenever the
// fields are valid the needed size goes to `out_size`, also when `output` is
// null or `capacity` too small, so a caller may ask for the size first.
int qorvHeadlessLaunchEncodeV1(const QorvHeadlessLaunchFieldsV1* fields, std::uint8_t* output,
                               std::size_t capacity, std::size_t* out_size);
}

namespace qorv_server::launch {

// How the server runs: one lane per process.
enum class HeadlessLaunchMode : std::uint8_t { Listen = 0, Client = 1, Discover = 2, Offline = 3 };

// The launch flags (bits 15..31 always clear).
namespace flags {
inline constexpr std::uint32_t kTransportExplicit = 0x1;
inline constexpr std::uint32_t kClientAdmission = 0x2;
inline constexpr std::uint32_t kNetworkPilotMetrics = 0x4;
inline constexpr std::uint32_t kTeammateLabelAcceptance = 0x8;
inline constexpr std::uint32_t kQuickPlayRotationAcceptance = 0x10;
inline constexpr std::uint32_t kCommunityConfig = 0x20;
inline constexpr std::uint32_t kSealedPackage = 0x40;
inline constexpr std::uint32_t kValidateOnly = 0x80;
inline constexpr std::uint32_t kRocketSmoke = 0x100;
inline constexpr std::uint32_t kWeaponEventLogs = 0x200;
inline constexpr std::uint32_t kScriptedPilot = 0x400;
inline constexpr std::uint32_t kScriptedPilotStart = 0x800;
inline constexpr std::uint32_t kWeaponRotationAcceptance = 0x1000;
inline constexpr std::uint32_t kBotParityAcceptance = 0x2000;
inline constexpr std::uint32_t kDeployableLifecycleAcceptance = 0x4000;
inline constexpr std::uint32_t kAll = 0x7fff;
// The flags a validate-only start forbids: 0x2, 0x4, 0x8, 0x10, 0x100,
// 0x1000, 0x2000 and 0x4000. Weapon event logs (0x200) stay allowed.
inline constexpr std::uint32_t kValidateOnlyForbidden = 0x711e;
}  // namespace flags

// What a scripted headless pilot does with its weapons.
enum class HeadlessScriptedPilotWeaponPolicy : std::uint8_t {
  MovementOnly = 0,
  PeriodicPrimaryFireOnly = 1,
  RotationWeapons = 2,
  NetworkBeamContact = 3,
  DeployableLifecycle = 4,
};

// The lobby acceptance scenario a headless client plays.
enum class HeadlessLobbyScenario : std::uint8_t {
  ReadyTeam = 0,
  ReadyStay = 1,
  BlackoutReconnectReady = 2,
  AfkReclaim = 3,
};

// The policy named exactly (case-sensitive) by `text`, or nothing.
std::optional<HeadlessScriptedPilotWeaponPolicy> decode_weapon_policy(std::string_view text);
// The scenario named exactly (case-sensitive) by `text`, or nothing.
std::optional<HeadlessLobbyScenario> decode_lobby_scenario(std::string_view text);
// The record texts of the enums ("movement-only", "ready-team-v1", ...).
std::string_view weapon_policy_text(HeadlessScriptedPilotWeaponPolicy policy);
std::string_view lobby_scenario_text(HeadlessLobbyScenario scenario);
std::string_view mode_text(HeadlessLaunchMode mode);

// Why a record was refused; the values are the start-up error codes.
enum class LaunchDecodeError : std::uint32_t {
  Malformed = 4,     // the bytes do not follow the format
  Inconsistent = 5,  // well-formed fields that contradict each other
};
std::string_view launch_decode_error_text(LaunchDecodeError error);

// Record limits in bytes.
inline constexpr std::size_t kMinRecordBytes = 20;
inline constexpr std::size_t kMaxRecordBytes = 512;
inline constexpr std::size_t kTextCount = 9;
// The longest allowed text of each record index (0-based).
inline constexpr std::size_t kTextMaxima[kTextCount] = {127, 63, 127, 95, 10, 26, 32, 32, 2};

// A scripted pilot of a headless client.
struct HeadlessScriptedPilot {
  std::uint32_t seed = 0;
  HeadlessScriptedPilotWeaponPolicy weapon_policy = HeadlessScriptedPilotWeaponPolicy::MovementOnly;
  std::optional<std::string> start_id;  // 32 lower-case hexadecimal characters
};

// The decoded launch record, owned by the application.
struct HeadlessLaunchSpec {
  HeadlessLaunchMode mode = HeadlessLaunchMode::Listen;
  std::uint32_t flags = 0;
  std::uint16_t client_port = 0;
  std::uint16_t listen_port = 0;
  std::string client_host;
  std::string client_name;
  std::string listen_address;
  std::string server_name;
  std::optional<HeadlessScriptedPilot> scripted_pilot;
  std::optional<HeadlessLobbyScenario> lobby_scenario;
  std::uint8_t players_per_team = 0;

  bool has(std::uint32_t flag) const { return (flags & flag) != 0; }

  // Checks every byte, then the relations; no part survives a failure.
  static std::expected<HeadlessLaunchSpec, LaunchDecodeError> decode(std::span<const std::uint8_t> bytes);
  // The relations between mode, flags and fields, in their fixed order.
  static std::expected<void, LaunchDecodeError> validate_relations(const HeadlessLaunchSpec& spec);
};

// True exactly for 32 characters of 0-9 and a-f.
bool valid_start_id(std::string_view text);

// Reads texts of the record one by one: a 2-byte length and that many bytes
// of UTF-8 without control characters, each within its own maximum.
class LaunchTextReader {
 public:
  explicit LaunchTextReader(std::span<const std::uint8_t> bytes, std::size_t at) : bytes_(bytes), at_(at) {}
  // The next text, or nothing when it breaks the format.
  std::optional<std::string_view> next(std::size_t maximum);
  bool at_end() const { return at_ == bytes_.size(); }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_;
};

// Players per team: text 9 when the record holds it, else the default (6 in
// offline mode and in listen mode without a configuration document, else 0).
// A present text is an unsigned 8-bit decimal with an optional leading "+".
std::expected<std::uint8_t, LaunchDecodeError> decode_players_per_team(LaunchTextReader& reader,
                                                                       std::size_t text_count,
                                                                       HeadlessLaunchMode mode,
                                                                       std::uint32_t flags);

}  // namespace qorv_server::launch
