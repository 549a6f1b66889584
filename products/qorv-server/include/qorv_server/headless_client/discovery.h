#pragma once
// HeadlessDiscovery: the LAN discovery probe of `Skelvarn --discover`. It
// broadcasts a "discovery-query" every second and logs each server whose
// advertisement echoes its nonce; it keeps no list of servers.
#include <cstdint>
#include <expected>

#include "qorv_server/headless_client/error.h"

namespace qorv_host_api {
class ProductHost;
}

namespace qorv_server::headless_client {

inline constexpr std::uint16_t kDiscoveryPort = 47070;

class HeadlessDiscovery {
 public:
  // A probe with `nonce` (drawn by the caller from 4 secure random bytes)
  // whose first query carries `sequence` (0 counts as 1).
  explicit HeadlessDiscovery(std::uint32_t nonce, std::uint32_t sequence = 1)
      : sequence_(sequence == 0 ? 1 : sequence), nonce_(nonce) {}
  // Draws the nonce; a failed draw is Network.
  static std::expected<HeadlessDiscovery, HeadlessClientError> try_new(qorv_host_api::ProductHost& host);

  // Sends the query when a second has gathered (at once on the first
  // update), then logs each advertisement among up to 64 waiting datagrams
  // that echoes the nonce. A failed send or poll is Network, a refused line
  // Logging or InvalidConfiguration.
  HeadlessResult update(qorv_host_api::ProductHost& host, float dt);

  std::uint32_t sequence() const { return sequence_; }
  std::uint32_t nonce() const { return nonce_; }
  float accumulator() const { return accumulator_; }

 private:
  std::uint32_t sequence_ = 1;
  std::uint32_t nonce_ = 0;
  float accumulator_ = 1.0f;
};

}  // namespace qorv_server::headless_client
