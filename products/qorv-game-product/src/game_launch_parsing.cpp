/*
 * Converts the text fields of a launch plan into typed values. The parsers refuse with one shared
 * error code, so a caller learns that a field was bad but not which one. Numbers go through
 * unsigned_decimal first and then through the range checks of each parser. The functions given the
 * whole list of lines read fixed positions: remote_identity needs at least 14 lines and
 * validate_authority_fields_empty at least 19. read_official_network takes the host, port and
 * player name in the types remote_identity yields, and adds the two secrets it reads itself.
 */
#include <array>
#include <charconv>

#include "qorv_game_product/frontend/systems_archive_catalogue.h"
#include "qorv_game_product/game_launch.h"
#include "qorv_host_api/secret_values.h"
#include "veva_varu/unicode.h"
#include "veva_varu/utf8.h"

namespace qorv_game_product::game_launch {
namespace {

const std::unexpected<std::uint32_t> kRefused{kLaunchPlanError};

constexpr std::string_view kPackagedProduction = "packaged-production";
constexpr std::string_view kExplicitCurrentLaunch = "explicit-current-launch";

// An unsigned decimal with an optional leading '+' that fits `T`.
template <typename T>
std::optional<T> unsigned_decimal(std::string_view text) {
  // One '+' is dropped because from_chars does not accept it; "++5" still fails, and a lone "+" is
  // caught by the empty check.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  T value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Trailing text as in "12x" leaves end short of the last character, and "65536" sets the range
  // error for a 16-bit T. Leading zeros pass, so "007" is 7.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Takes lower-case digits only: 'f' gives 15, while 'F' gives -1 like any other character.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

namespace network_credentials {

bool validate_community(std::string_view base_url, std::string_view version) {
  const auto number = unsigned_decimal<std::uint32_t>(version);
  if (!number) return false;
  if (base_url.size() > 1024) return false;
  if (!veva_varu::utf8::none_of(base_url, [](char32_t c) { return veva_varu::unicode::is_control(c); })) {
    return false;
  }
  // The address and the version come together or not at all: empty with 0 and non-empty with 3
  // pass, empty with 3 and non-empty with 0 do not.
  return base_url.empty() == (*number == 0);
}

std::expected<std::optional<CommunityLaunch>, std::uint32_t> parse_community(std::string_view base_url,
                                                                            std::string_view version,
                                                                            std::string_view source) {
  if (!validate_community(base_url, version)) return kRefused;
  // The dereference relies on validate_community having parsed the same text just above.
  const std::uint32_t number = *unsigned_decimal<std::uint32_t>(version);
  if (number == 0) {
    // Version 0 means no community launch, which is a success holding an empty optional, so a
    // leftover source contradicts it.
    if (!source.empty()) return kRefused;
    return std::optional<CommunityLaunch>();
  }
  CommunityLaunchSource kind;
  if (source == kPackagedProduction) {
    kind = CommunityLaunchSource::PackagedProduction;
  } else if (source == kExplicitCurrentLaunch) {
    kind = CommunityLaunchSource::ExplicitCurrentLaunch;
  } else {
    return kRefused;
  }
  return std::optional<CommunityLaunch>(CommunityLaunch{std::string(base_url), number, kind});
}

}  // namespace network_credentials

namespace parsing {

std::expected<RemoteIdentity, std::uint32_t> remote_identity(std::span<const std::string_view> lines) {
  const auto port = unsigned_decimal<std::uint16_t>(lines[12]);
  if (!port || *port == 0) return kRefused;
  auto host = qorv_host_api::NetworkAddress::try_new(lines[11]);
  if (!host) return kRefused;
  auto name = qorv_client_network::PlayerName::from_str(lines[13]);
  if (!name) return kRefused;
  return RemoteIdentity{*port, *host, *name};
}

// Looks names up in the catalogue and stores their positions. An empty focus or state is not an
// error, but a name the subject does not list is.
std::expected<ArchiveScenario, std::uint32_t> archive_scenario(std::string_view subject, std::string_view focus,
                                                               std::string_view state, bool clean_capture) {
  const auto index = frontend::archive_subject_index(subject);
  if (!index) return kRefused;
  const frontend::ArchiveSubject& entry = frontend::archive_subjects()[*index];
  ArchiveScenario result;
  result.subject = static_cast<std::uint8_t>(*index);
  result.clean_capture = clean_capture;
  if (!focus.empty()) {
    bool found = false;
    for (std::size_t i = 0; i < entry.parts.size(); ++i) {
      if (entry.parts[i].id == focus) {
        result.focus = static_cast<std::uint8_t>(i);
        found = true;
        break;
      }
    }
    if (!found) return kRefused;
  }
  if (!state.empty()) {
    bool found = false;
    for (std::size_t i = 0; i < entry.states.size(); ++i) {
      if (entry.states[i] == state) {
        result.state = static_cast<std::uint8_t>(i);
        found = true;
        break;
      }
    }
    if (!found) return kRefused;
  } else if (result.focus < entry.parts.size() && entry.parts[result.focus].preferred_state) {
    // The focus part's preferred state when the subject lists it, else the
    // first state.
    for (std::size_t i = 0; i < entry.states.size(); ++i) {
      // When the preferred state is not in the subject's list, the loop ends without a match and
      // result.state keeps its initial value.
      if (entry.states[i] == *entry.parts[result.focus].preferred_state) {
        result.state = static_cast<std::uint8_t>(i);
        break;
      }
    }
  }
  return result;
}

// Reads "name" or "name|delay", split at the first bar. "ready-team-v1|250" gives ReadyTeam with
// 250, and empty text gives None with 0. A bar after a kind that allows no delay is refused,
// whatever follows it.
std::expected<LobbyAcceptance, std::uint32_t> parse_lobby_acceptance(std::string_view text) {
  struct Kind {
    std::string_view text;
    LobbyAcceptanceKind kind;
    bool delay_allowed;
  };
  static constexpr std::array<Kind, 6> kKinds = {{
      {"", LobbyAcceptanceKind::None, false},
      {"pf-v2-fleet", LobbyAcceptanceKind::PfV2Fleet, false},
      {"ready-team-v1", LobbyAcceptanceKind::ReadyTeam, true},
      {"ready-stay-v1", LobbyAcceptanceKind::ReadyStay, true},
      {"blackout-reconnect-ready-v1", LobbyAcceptanceKind::BlackoutReconnectReady, false},
      {"afk-reclaim-v1", LobbyAcceptanceKind::AfkReclaim, false},
  }};
  const std::size_t bar = text.find('|');
  const std::string_view name = text.substr(0, bar);
  for (const Kind& kind : kKinds) {
    if (kind.text != name) continue;
    if (bar == std::string_view::npos) return LobbyAcceptance{kind.kind, 0};
    if (!kind.delay_allowed) return kRefused;
    const std::string_view digits = text.substr(bar + 1);
    // The first character must be a digit because unsigned_decimal would otherwise let "+250"
    // through.
    if (digits.empty() || digits.front() < '0' || digits.front() > '9') return kRefused;
    const auto delay = unsigned_decimal<std::uint16_t>(digits);
    // A written delay runs from 1 to 20000; 0 is left to mean that none was given.
    if (!delay || *delay < 1 || *delay > 20'000) return kRefused;
    return LobbyAcceptance{kind.kind, *delay};
  }
  return kRefused;
}

// The middle field is compared as text, so "00" or "+0" does not count as empty here.
bool validate_authority_fields_empty(std::span<const std::string_view> lines) {
  return lines[16].empty() && lines[17] == "0" && lines[18].empty();
}

std::expected<qorv_client_network::RenderedNetworkConfig, std::uint32_t> read_official_network(
    qorv_host_api::SecretSource& secrets, const qorv_host_api::NetworkAddress& host, std::uint16_t port,
    const qorv_client_network::PlayerName& player_name, bool no_lobby) {
  // Both secrets are SecretValues: their buffers are wiped when they go out
  // of scope, whichever path leaves this function.
  const auto ticket =
      secrets.read_secret({"env:QORV_NETWORK_JOIN_TICKET", qorv_host_api::SecretKind::JoinTicket});
  if (!ticket) return kRefused;
  const auto key_text = secrets.read_secret({"env:QORV_NETWORK_PACKET_KEY", qorv_host_api::SecretKind::PacketKey});
  if (!key_text) return kRefused;
  const auto hex = key_text->bytes();
  // Two hex characters make one key byte, so this exact length keeps the reads at 2 * i and 2 * i
  // + 1 inside the text.
  if (hex.size() != 2 * qorv_client_network::kPacketKeyBytes) return kRefused;
  qorv_client_network::PacketKey key{};
  bool valid = true;
  for (std::size_t i = 0; i < key.size(); ++i) {
    const int high = hex_value(static_cast<char>(hex[2 * i]));
    const int low = hex_value(static_cast<char>(hex[2 * i + 1]));
    if (high < 0 || low < 0) {
      // A bad digit sets a flag and breaks instead of returning, so that the partly filled key
      // still reaches the wipe below.
      valid = false;
      break;
    }
    // The first character is the high half: "3f" gives 3 << 4 | 15, which is 63.
    key[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  // Starts as a refusal and is replaced only when official() accepts the values, so a failure
  // there also comes out as kRefused.
  std::expected<qorv_client_network::RenderedNetworkConfig, std::uint32_t> result = kRefused;
  if (valid) {
    const std::string_view ticket_text(reinterpret_cast<const char*>(ticket->bytes().data()), ticket->size());
    auto config = qorv_client_network::RenderedNetworkConfig::official(host, port, std::nullopt, ticket_text, key,
                                                                        no_lobby, player_name);
    if (config) result = std::move(*config);
  }
  // PacketKey is a plain local here, unlike the SecretValues, and has to be wiped by hand before
  // returning.
  qorv_host_api::wipe(key);
  return result;
}

}  // namespace parsing

}  // namespace qorv_game_product::game_launch
