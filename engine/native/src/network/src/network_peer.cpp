// Peer equivalence: whether a configured endpoint (a name or a number) and
// the numeric sender of a datagram are the same UDP endpoint.
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "qorv_entry_abi/network_group.h"
#include "qorv_native/network_peer_key.h"
#include "qorv_native/udp_transport.h"

namespace qorv_native {

// Reduces a socket address to family, address bytes and, for IPv6, scope. The port is not part of
// the key, so callers compare ports themselves.
std::optional<NetworkPeerKey> network_peer_key(const sockaddr* address, std::uint32_t length) {
  if (address == nullptr) return std::nullopt;
  NetworkPeerKey key;
  if (address->sa_family == AF_INET) {
    if (length < sizeof(sockaddr_in)) return std::nullopt;
    // Copied into a local of the right type, so the caller's storage needs no particular
    // alignment.
    sockaddr_in v4;
    std::memcpy(&v4, address, sizeof v4);
    key.family = AF_INET;
    std::memcpy(key.address.data(), &v4.sin_addr, 4);
    return key;
  }
  if (address->sa_family == AF_INET6) {
    if (length < sizeof(sockaddr_in6)) return std::nullopt;
    sockaddr_in6 v6;
    std::memcpy(&v6, address, sizeof v6);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&v6.sin6_addr);
    static constexpr std::uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (std::memcmp(bytes, kMappedPrefix, sizeof kMappedPrefix) == 0) {
      key.family = AF_INET;
      std::memcpy(key.address.data(), bytes + 12, 4);
      return key;
    }
    key.family = AF_INET6;
    std::memcpy(key.address.data(), bytes, 16);
    // The same link-local address can exist on several interfaces, and the scope keeps those
    // apart.
    key.scope_id = v6.sin6_scope_id;
    return key;
  }
  return std::nullopt;
}

// The numeric flags keep getnameinfo from looking up names, so no DNS traffic arises per sender.
std::optional<NetworkSenderText> network_sender_text(const sockaddr* address, std::uint32_t length) {
  if (address == nullptr) return std::nullopt;
  char host[NI_MAXHOST];
  char service[NI_MAXSERV];
  if (::getnameinfo(address, length, host, sizeof host, service, sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) !=
      0) {
    return std::nullopt;
  }
  NetworkSenderText out;
  const char* end = service + std::strlen(service);
  const auto [at, error] = std::from_chars(service, end, out.port);
  const std::size_t host_length = std::min(std::strlen(host), sizeof out.host - 1);
  if (error != std::errc() || at != end || out.port == 0 || host_length == 0) return std::nullopt;
  std::memcpy(out.host, host, host_length);
  return out;
}

}  // namespace qorv_native

namespace {

namespace net = qorv_entry_abi::network;

bool usable_host(const char* text) {
  // The terminator must lie within the field, or the resolver would read past its end.
  return text[0] != '\0' && std::memchr(text, 0, qorv_native::kNetworkHostField) != nullptr;
}

// Returns null on failure; otherwise the caller owns the list and releases it with freeaddrinfo.
addrinfo* resolve(const char* host, const char* service, int flags) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_protocol = IPPROTO_UDP;
  hints.ai_flags = flags;
  addrinfo* found = nullptr;
  return ::getaddrinfo(host, service, &hints, &found) == 0 ? found : nullptr;
}

}  // namespace

extern "C" int networkResolvePeer(qorv_native::NetworkPeerResolution* resolution) {
  if (resolution == nullptr) return net::kInvalidArgument;
  // Clearing first leaves an empty host on each failure, and the copy below adds no terminator of
  // its own but relies on these zeros.
  std::memset(resolution->canonical_host, 0, sizeof resolution->canonical_host);
  if (!usable_host(resolution->configured_host) || !usable_host(resolution->observed_host) ||
      resolution->configured_port == 0 || resolution->observed_port == 0) {
    return net::kInvalidArgument;
  }
  // Compared before any lookup, so a differing port costs no name resolution.
  if (resolution->configured_port != resolution->observed_port) return net::kMismatch;
  char service[8];
  std::snprintf(service, sizeof service, "%u", static_cast<unsigned>(resolution->observed_port));
  // The observed host must be a number, so a name in it fails at once. Only the configured host
  // may need a lookup.
  addrinfo* observed = resolve(resolution->observed_host, service, AI_NUMERICHOST | AI_NUMERICSERV);
  // A host that does not resolve counts as a different peer, not as kFailed.
  if (observed == nullptr) return net::kMismatch;
  addrinfo* configured = resolve(resolution->configured_host, service, AI_NUMERICSERV);
  if (configured == nullptr) {
    ::freeaddrinfo(observed);
    return net::kMismatch;
  }
  int result = net::kMismatch;
  for (const addrinfo* o = observed; o != nullptr && result == net::kMismatch; o = o->ai_next) {
    const auto observed_key = qorv_native::network_peer_key(o->ai_addr, o->ai_addrlen);
    if (!observed_key) continue;
    for (const addrinfo* c = configured; c != nullptr; c = c->ai_next) {
      // An address without a key gives an empty optional, which cannot equal the observed key
      // here.
      if (qorv_native::network_peer_key(c->ai_addr, c->ai_addrlen) != observed_key) continue;
      char host[NI_MAXHOST];
      // The text comes from the observed address, so the result names the actual sender even when
      // a name with several addresses was configured.
      const bool converted =
          ::getnameinfo(o->ai_addr, o->ai_addrlen, host, sizeof host, nullptr, 0, NI_NUMERICHOST) == 0;
      const std::size_t length = converted ? std::strlen(host) : 0;
      if (length >= 1 && length <= 63) {
        std::memcpy(resolution->canonical_host, host, length);
        result = net::kOk;
      } else {
        // A match that cannot be written as text is kFailed, which also ends the outer loop.
        result = net::kFailed;
      }
      break;
    }
  }
  ::freeaddrinfo(configured);
  ::freeaddrinfo(observed);
  return result;
}
