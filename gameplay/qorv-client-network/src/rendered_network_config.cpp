/*
 * Builds the network settings through one static factory per mode and owns the two secrets among
 * them, the join ticket and the packet key. The official and authority factories check their input
 * before they build anything, so a caller gets either a filled object or a refusal. Both secrets
 * sit in heap buffers with a single owner. Moves hand those buffers on, and cleanse() wipes and
 * frees them on destruction and before an assignment replaces them.
 */
#include "qorv_client_network/rendered_network_config.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "qorv_host_api/secret_values.h"
#include "veva_varu/unicode.h"
#include "veva_varu/utf8.h"

namespace qorv_client_network {
namespace {

// 1 to `max` bytes of UTF-8 (or 0 to `max` when `allow_empty`) without a
// control character.
bool plain_text(std::string_view text, std::size_t max, bool allow_empty) {
  // The limit counts bytes, not characters, so 128 two-byte characters do not fit a limit of 128.
  if (text.size() > max || (!allow_empty && text.empty())) return false;
  return veva_varu::utf8::none_of(text, [](char32_t c) { return veva_varu::unicode::is_control(c); });
}

// Accepts ASCII except the six whitespace characters. They are spelled out, so the result does not
// depend on the process locale.
bool ticket_character(unsigned char c) {
  return c < 0x80 && c != '\t' && c != '\n' && c != '\v' && c != '\f' && c != '\r' && c != ' ';
}

}  // namespace

RenderedNetworkConfig RenderedNetworkConfig::offline() { return RenderedNetworkConfig(); }

RenderedNetworkConfig RenderedNetworkConfig::lan_discovery() {
  RenderedNetworkConfig config;
  config.mode_ = mode::kLanDiscovery;
  return config;
}

// Checks nothing and stores no ticket or key, so join_ticket() and packet_key() return nullopt on
// the result.
RenderedNetworkConfig RenderedNetworkConfig::trusted_direct(const qorv_host_api::NetworkAddress& address,
                                                            std::uint16_t port, const PlayerName& player_name) {
  RenderedNetworkConfig config;
  config.mode_ = mode::kTrusted;
  config.address_ = address;
  config.port_ = port;
  config.player_name_ = player_name;
  return config;
}

std::expected<RenderedNetworkConfig, OfficialConfigError> RenderedNetworkConfig::official(
    const qorv_host_api::NetworkAddress& address, std::uint16_t port,
    std::optional<qorv_protocol::RequestedSession> requested_session, std::string_view join_ticket,
    const PacketKey& packet_key, bool no_lobby, const PlayerName& player_name) {
  // Length is tested first, so an empty ticket reports TicketLength, not TicketCharacters.
  if (join_ticket.empty() || join_ticket.size() > kMaxJoinTicketBytes) {
    return std::unexpected(OfficialConfigError::TicketLength);
  }
  if (!std::ranges::all_of(join_ticket, [](char c) { return ticket_character(static_cast<unsigned char>(c)); })) {
    return std::unexpected(OfficialConfigError::TicketCharacters);
  }
  RenderedNetworkConfig config;
  config.mode_ = mode::kOfficial;
  config.address_ = address;
  config.port_ = port;
  config.player_name_ = player_name;
  config.requested_session_ = std::move(requested_session);
  config.no_lobby_ = no_lobby;
  // The ticket is copied, so the caller's view need not outlive this call. No terminating zero is
  // added, which makes ticket_size_ the only record of where the ticket ends.
  config.ticket_ = std::make_unique<std::uint8_t[]>(join_ticket.size());
  std::memcpy(config.ticket_.get(), join_ticket.data(), join_ticket.size());
  config.ticket_size_ = join_ticket.size();
  // This is a second copy of the key. Wiping it later does not touch the caller's own.
  config.packet_key_ = std::make_unique<PacketKey>(packet_key);
  return config;
}

std::optional<RenderedNetworkConfig> RenderedNetworkConfig::authority(const AuthorityRequest& request) {
  if (request.players_per_team < 1 || request.players_per_team > 12) return std::nullopt;
  if (!plain_text(request.server_name, 128, false) || !plain_text(request.arena_path, 4096, false)) {
    return std::nullopt;
  }
  // Absent and empty are different here: an empty second text passes this check but still counts
  // as present in the endpoint rules below.
  if (request.second_text && !plain_text(*request.second_text, 4096, true)) return std::nullopt;
  switch (request.endpoint_kind) {
    case 0:
      // Kind 0 takes no endpoint details, and a stray one refuses the request instead of being
      // ignored.
      if (request.second_text || request.identifier || request.value != 0 || request.port != 0) return std::nullopt;
      break;
    case 1:
      if (!request.identifier || *request.identifier < 1 || *request.identifier > 16'777'216) return std::nullopt;
      // Exactly one of second text and a nonzero port must be given. Port 7000 without text
      // passes, as does port 0 with text, while both together or neither are refused.
      if (request.second_text.has_value() != (request.port == 0)) return std::nullopt;
      break;
    default:
      if (request.port != 0 || request.second_text || request.value != 0 || request.identifier) return std::nullopt;
      break;
  }
  RenderedNetworkConfig config;
  config.mode_ = request.mode;
  config.port_ = request.port;
  config.players_per_team_ = request.players_per_team;
  config.server_name_ = std::string(request.server_name);
  config.arena_path_ = std::string(request.arena_path);
  if (request.second_text) config.second_text_ = std::string(*request.second_text);
  config.value_ = request.value;
  // Presence is 1 with an identifier and 2 without. The switch above lets an identifier through
  // only for kind 1, which requires one, so 1 here also means kind 1.
  config.endpoint_.presence = request.identifier ? 1 : 2;
  config.endpoint_.identifier = request.identifier.value_or(0);
  config.endpoint_.word = request.word;
  config.endpoint_.block = request.block;
  config.requested_session_ = request.requested_session;
  config.player_name_ = request.player_name;
  config.has_authority_part_ = true;
  config.complete_ = true;
  return config;
}

// Written by hand so that ticket_size_ drops to 0 together with the moved ticket pointer. A new
// member has to be added both here and in the move assignment, or its value is lost in a move.
RenderedNetworkConfig::RenderedNetworkConfig(RenderedNetworkConfig&& other) noexcept
    : mode_(other.mode_),
      address_(std::move(other.address_)),
      port_(other.port_),
      player_name_(other.player_name_),
      ticket_(std::move(other.ticket_)),
      ticket_size_(std::exchange(other.ticket_size_, 0)),
      packet_key_(std::move(other.packet_key_)),
      no_lobby_(other.no_lobby_),
      requested_session_(std::move(other.requested_session_)),
      players_per_team_(other.players_per_team_),
      server_name_(std::move(other.server_name_)),
      arena_path_(std::move(other.arena_path_)),
      second_text_(std::move(other.second_text_)),
      endpoint_(other.endpoint_),
      value_(other.value_),
      has_authority_part_(other.has_authority_part_),
      complete_(other.complete_),
      served_package_(std::move(other.served_package_)),
      served_digest_(std::move(other.served_digest_)),
      content_transfer_address_(std::move(other.content_transfer_address_)) {}

RenderedNetworkConfig& RenderedNetworkConfig::operator=(RenderedNetworkConfig&& other) noexcept {
  // Without this test a self-move would reach cleanse() and destroy the object's own ticket and
  // key.
  if (this == &other) return *this;
  // The secrets being replaced are wiped before their buffers go.
  cleanse();
  mode_ = other.mode_;
  address_ = std::move(other.address_);
  port_ = other.port_;
  player_name_ = other.player_name_;
  ticket_ = std::move(other.ticket_);
  ticket_size_ = std::exchange(other.ticket_size_, 0);
  packet_key_ = std::move(other.packet_key_);
  no_lobby_ = other.no_lobby_;
  requested_session_ = std::move(other.requested_session_);
  players_per_team_ = other.players_per_team_;
  server_name_ = std::move(other.server_name_);
  arena_path_ = std::move(other.arena_path_);
  second_text_ = std::move(other.second_text_);
  endpoint_ = other.endpoint_;
  value_ = other.value_;
  has_authority_part_ = other.has_authority_part_;
  complete_ = other.complete_;
  served_package_ = std::move(other.served_package_);
  served_digest_ = std::move(other.served_digest_);
  content_transfer_address_ = std::move(other.content_transfer_address_);
  return *this;
}

RenderedNetworkConfig::~RenderedNetworkConfig() { cleanse(); }

// Can be called repeatedly, and on a moved-from object, since null buffers are skipped. The wipe
// must come before the resets: it needs both the live buffer and ticket_size_.
void RenderedNetworkConfig::cleanse() {
  if (ticket_) qorv_host_api::wipe({ticket_.get(), ticket_size_});
  if (packet_key_) qorv_host_api::wipe(*packet_key_);
  ticket_.reset();
  ticket_size_ = 0;
  packet_key_.reset();
}

// The view borrows the ticket buffer and dangles once cleanse() has freed it. Tickets stored by
// official() are pure ASCII and therefore pass the UTF-8 check.
std::optional<std::string_view> RenderedNetworkConfig::join_ticket() const {
  if (!ticket_ || ticket_size_ == 0) return std::nullopt;
  const std::string_view text(reinterpret_cast<const char*>(ticket_.get()), ticket_size_);
  if (!veva_varu::utf8::is_valid(text)) return std::nullopt;
  return text;
}

// Borrows the stored key without copying it, so the span must not be used after the key is wiped
// or replaced.
std::optional<std::span<const std::uint8_t, kPacketKeyBytes>> RenderedNetworkConfig::packet_key() const {
  if (!packet_key_) return std::nullopt;
  return std::span<const std::uint8_t, kPacketKeyBytes>(*packet_key_);
}

}  // namespace qorv_client_network
