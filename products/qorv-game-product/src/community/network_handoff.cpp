// CommunityLobby::take_network_config_for_attempt: the held placement becomes
// the official network configuration this player joins with.
#include <algorithm>
#include <utility>

#include "lobby_state.h"
#include "qorv_client_network/rendered_network_config.h"
#include "qorv_game_product/community/community_lobby.h"
#include "qorv_host_api/network_values.h"
#include "qorv_host_api/secret_values.h"

namespace qorv_game_product {
namespace {

namespace cn = qorv_client_network;

constexpr std::uint8_t kBadEndpoint = 0;
constexpr std::uint8_t kBadTicket = 1;

// The value of one lower-case hexadecimal digit, or nothing.
std::optional<std::uint8_t> hex_digit(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
  return std::nullopt;
}

// 64 lower-case hexadecimal digits into `key`, the first of each pair the
// high four bits.
bool decode_packet_key(std::string_view text, cn::PacketKey& key) {
  if (text.size() != 2 * key.size()) return false;
  for (std::size_t i = 0; i < key.size(); ++i) {
    const auto high = hex_digit(text[2 * i]);
    const auto low = hex_digit(text[2 * i + 1]);
    if (!high || !low) return false;
    key[i] = static_cast<std::uint8_t>((*high << 4) | *low);
  }
  return true;
}

}  // namespace

NetworkHandoff CommunityLobby::take_network_config_for_attempt(std::optional<std::uint64_t> quick_play_attempt) {
  (void)quick_play_attempt;  // the caller keeps it beside the configuration
  State& s = *state_;
  // Taken out whatever follows; its ticket and key are wiped when it goes.
  const std::optional<community::Placement> placement = std::exchange(s.placement, std::nullopt);
  if (!placement || !s.session) return NothingToJoin{};

  const auto ticket = std::ranges::find_if(placement->tickets, [&](const community::MemberTicket& t) {
    return t.operator_id == s.session->operator_id;
  });
  if (ticket == placement->tickets.end()) return HandoffRefusal{kBadTicket};

  const community::Endpoint& endpoint = placement->server.endpoint;
  const std::optional<qorv_host_api::NetworkAddress> address = qorv_host_api::NetworkAddress::try_new(endpoint.host);
  if (!address || endpoint.port == 0 || s.session->handle.size() > cn::PlayerName::kCapacity) {
    return HandoffRefusal{kBadEndpoint};
  }
  const auto name = cn::PlayerName::from_str(s.session->handle);
  if (!name) return HandoffRefusal{kBadEndpoint};

  cn::PacketKey key{};
  if (!decode_packet_key(community::secret_text(ticket->packet_key), key)) {
    qorv_host_api::wipe(key);
    return HandoffRefusal{kBadTicket};
  }
  auto config = cn::RenderedNetworkConfig::official(*address, endpoint.port, std::nullopt,
                                                    community::secret_text(ticket->ticket), key, false, *name);
  qorv_host_api::wipe(key);
  if (!config) return HandoffRefusal{static_cast<std::uint8_t>(config.error())};
  return std::make_unique<cn::RenderedNetworkConfig>(std::move(*config));
}

}  // namespace qorv_game_product
