#pragma once
// RenderedNetworkConfig: the validated description of how the client's
// network endpoint is to run, built by the launch-plan reader, official play
// and the local-match start-up. Move-only: the join ticket and the packet key
// live in owned buffers that are overwritten with zeros whenever the
// configuration is dropped or replaced.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "qorv_host_api/network_values.h"
#include "qorv_protocol/handshake_identity.h"
#include "veva_varu/inline_text.h"

namespace qorv_client_network {

// Network modes: 0 offline, 1 LAN discovery, 2 trusted direct or LAN, 3
// official, 4 local match in process, 5 LAN host in process.
namespace mode {
inline constexpr std::uint8_t kOffline = 0;
inline constexpr std::uint8_t kLanDiscovery = 1;
inline constexpr std::uint8_t kTrusted = 2;
inline constexpr std::uint8_t kOfficial = 3;
inline constexpr std::uint8_t kLocalMatch = 4;
inline constexpr std::uint8_t kLanHost = 5;
}  // namespace mode

inline constexpr std::size_t kPacketKeyBytes = 32;
inline constexpr std::size_t kMaxJoinTicketBytes = 768;
using PacketKey = std::array<std::uint8_t, kPacketKeyBytes>;
using PlayerName = veva_varu::InlineText<128>;

// Why `official` refused: 0 a ticket not 1 to 768 bytes long, 1 a ticket that
// is not ASCII without white space.
enum class OfficialConfigError : std::uint8_t { TicketLength = 0, TicketCharacters = 1 };

// The part of an in-process configuration that says where the authority is
// reached by LAN peers. Presence 1 is a hosting endpoint, 2 none.
struct AuthorityEndpoint {
  std::uint8_t presence = 2;
  std::uint32_t identifier = 0;
  std::uint16_t word = 0;
  std::array<std::uint8_t, 64> block{};

  // Presence 1, the word 0 and the block's closing byte 1.
  bool is_hosting() const { return presence == 1 && word == 0 && block[63] == 1; }
  friend bool operator==(const AuthorityEndpoint&, const AuthorityEndpoint&) = default;
};

// Request of a trusted-mode configuration (`authority`). `endpoint_kind`
// decides which numeric fields must be set: 0 none of them, 1 an identifier
// from 1 to 16,777,216 with the second text present exactly when the port is
// 0, any other value none of them either.
struct AuthorityRequest {
  std::uint8_t mode = mode::kLocalMatch;
  std::uint8_t endpoint_kind = 2;
  std::uint8_t players_per_team = 0;
  std::string_view server_name;
  // The runtime arena path (1 to 4,096 bytes).
  std::string_view arena_path;
  // An optional second address text (at most 4,096 bytes).
  std::optional<std::string_view> second_text;
  std::uint16_t port = 0;
  std::optional<std::uint32_t> identifier;
  std::uint32_t value = 0;
  std::array<std::uint8_t, 64> block{};
  std::uint16_t word = 0;
  std::optional<qorv_protocol::RequestedSession> requested_session;
  PlayerName player_name;
};

class RenderedNetworkConfig {
 public:
  // Mode 0: no endpoint traffic.
  static RenderedNetworkConfig offline();
  // Mode 1: the endpoint listens for LAN servers.
  static RenderedNetworkConfig lan_discovery();
  // Mode 2 to a trusted server at `address`:`port` under `player_name`.
  static RenderedNetworkConfig trusted_direct(const qorv_host_api::NetworkAddress& address, std::uint16_t port,
                                              const PlayerName& player_name);
  // Mode 3. The ticket is copied; `no_lobby` is on when the launch names no
  // lobby scenario. Nothing is allocated on a refusal.
  static std::expected<RenderedNetworkConfig, OfficialConfigError> official(
      const qorv_host_api::NetworkAddress& address, std::uint16_t port,
      std::optional<qorv_protocol::RequestedSession> requested_session, std::string_view join_ticket,
      const PacketKey& packet_key, bool no_lobby, const PlayerName& player_name);
  // A trusted-mode configuration in the request's mode; refused (no detail)
  // unless players per team is 1 to 12, the server name 1 to 128 bytes, the
  // arena path 1 to 4,096 bytes and the second text at most 4,096 bytes, all
  // without control characters, and the numeric fields fit the endpoint kind.
  static std::optional<RenderedNetworkConfig> authority(const AuthorityRequest& request);

  RenderedNetworkConfig(RenderedNetworkConfig&& other) noexcept;
  RenderedNetworkConfig& operator=(RenderedNetworkConfig&& other) noexcept;
  RenderedNetworkConfig(const RenderedNetworkConfig&) = delete;
  RenderedNetworkConfig& operator=(const RenderedNetworkConfig&) = delete;
  ~RenderedNetworkConfig();

  std::uint8_t mode() const { return mode_; }
  const std::optional<qorv_host_api::NetworkAddress>& address() const { return address_; }
  std::uint16_t port() const { return port_; }
  const PlayerName& player_name() const { return player_name_; }
  // The join ticket, or nothing without one (or when it is not UTF-8).
  std::optional<std::string_view> join_ticket() const;
  // The packet key's bytes, or nothing outside official play.
  std::optional<std::span<const std::uint8_t, kPacketKeyBytes>> packet_key() const;
  // Official play: on when no lobby scenario is named.
  bool no_lobby() const { return no_lobby_; }
  const std::optional<qorv_protocol::RequestedSession>& requested_session() const { return requested_session_; }

  // In-process modes: the authority part and what it serves.
  std::uint8_t players_per_team() const { return players_per_team_; }
  std::string_view server_name() const { return server_name_; }
  std::string_view arena_path() const { return arena_path_; }
  const std::optional<std::string>& second_text() const { return second_text_; }
  const AuthorityEndpoint& authority_endpoint() const { return endpoint_; }
  bool has_authority_part() const { return has_authority_part_; }
  // The authority part is complete: server name present and authority flag set.
  bool authority_complete() const { return has_authority_part_ && complete_ && !server_name_.empty(); }
  // The map package served to LAN peers (package and digest texts), if any.
  const std::optional<std::string>& served_package() const { return served_package_; }
  const std::optional<std::string>& served_digest() const { return served_digest_; }
  // Where peers fetch a missing map (at most 63 bytes), if anywhere.
  const std::optional<veva_varu::InlineText<64>>& content_transfer_address() const {
    return content_transfer_address_;
  }

  // Editors for the callers that fill these after validation.
  void set_content_transfer_address(std::optional<veva_varu::InlineText<64>> address) {
    content_transfer_address_ = std::move(address);
  }
  void set_served_package(std::string package, std::string digest) {
    served_package_ = std::move(package);
    served_digest_ = std::move(digest);
  }
  void set_authority_complete(bool complete) { complete_ = complete; }

 private:
  RenderedNetworkConfig() = default;
  void cleanse();

  std::uint8_t mode_ = mode::kOffline;
  std::optional<qorv_host_api::NetworkAddress> address_;
  std::uint16_t port_ = 0;
  PlayerName player_name_;
  std::unique_ptr<std::uint8_t[]> ticket_;
  std::size_t ticket_size_ = 0;
  std::unique_ptr<PacketKey> packet_key_;
  bool no_lobby_ = false;
  std::optional<qorv_protocol::RequestedSession> requested_session_;
  std::uint8_t players_per_team_ = 0;
  std::string server_name_;
  std::string arena_path_;
  std::optional<std::string> second_text_;
  AuthorityEndpoint endpoint_;
  std::uint32_t value_ = 0;
  bool has_authority_part_ = false;
  bool complete_ = false;
  std::optional<std::string> served_package_;
  std::optional<std::string> served_digest_;
  std::optional<veva_varu::InlineText<64>> content_transfer_address_;
};

}  // namespace qorv_client_network
