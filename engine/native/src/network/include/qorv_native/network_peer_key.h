#pragma once
// The comparison key of a socket address for peer equivalence: family,
// address bytes and IPv6 scope, never the port. An IPv4-mapped IPv6 address
// (::ffff:a.b.c.d) keys as the IPv4 address.
#include <array>
#include <cstdint>
#include <optional>

struct sockaddr;

namespace qorv_native {

struct NetworkPeerKey {
  std::uint32_t family = 0;                // AF_INET or AF_INET6
  std::array<std::uint8_t, 16> address{};  // the first 4 bytes for IPv4, the rest zero
  std::uint32_t scope_id = 0;              // IPv6 only
  friend bool operator==(const NetworkPeerKey&, const NetworkPeerKey&) = default;
};

// Nothing for null, another family, an IPv4 address shorter than 16 bytes or
// an IPv6 one shorter than 28.
std::optional<NetworkPeerKey> network_peer_key(const sockaddr* address, std::uint32_t length);

// A datagram sender as numeric text (at most 63 bytes, cut there) and a
// non-zero port; nothing when the address cannot be converted or its port
// is 0, which leaves it no usable endpoint.
struct NetworkSenderText {
  char host[64] = {};
  std::uint16_t port = 0;
};
std::optional<NetworkSenderText> network_sender_text(const sockaddr* address, std::uint32_t length);

}  // namespace qorv_native
