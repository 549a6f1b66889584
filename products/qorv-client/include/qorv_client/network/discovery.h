#pragma once
// LAN discovery: the servers that answered the client's broadcast and
// loopback queries, each kept while it keeps answering.
#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "qorv_host_api/datagram_values.h"
#include "qorv_protocol/discovery_packet.h"

namespace qorv_client::network {

// One server heard in discovery.
struct RenderedLanServer {
  // Seconds since its last accepted advertisement, never above 3.5.
  float age = 0.0f;
  qorv_protocol::DiscoveryAdvertisement advertisement;
  // The advertised join port at the address the answer came from.
  qorv_host_api::DatagramEndpoint join;
};

struct LanDiscovery {
  static constexpr std::size_t kMaxServers = 64;
  static constexpr std::size_t kRecentNonces = 4;
  static constexpr float kServerLifetimeSeconds = 3.5f;

  std::array<std::uint32_t, kRecentNonces> nonces{};
  std::size_t nonce_count = 0;
  // In order of first discovery; room for 64 is reserved at the start.
  std::vector<RenderedLanServer> servers;
  std::uint32_t next_query_sequence = 1;
  float query_seconds = 1.0f;
  qorv_host_api::DatagramEndpoint broadcast;
  qorv_host_api::DatagramEndpoint loopback;

  void remember_nonce(std::uint32_t nonce);
  bool recent_nonce(std::uint32_t nonce) const;
};

// "::1", or text of at least 4 bytes beginning "127.".
bool is_loopback_address(std::string_view address);

}  // namespace qorv_client::network
