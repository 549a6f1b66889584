#pragma once
// The lane host with real packet crypto: datagrams, sends, clock and log as
// LaneHost keeps them, every crypto operation handed to the native host
// functions (OpenSSL underneath). For the official lane's publishers and
// pump, whose packets are sealed and opened for real. An optional hook runs
// before each send, for a test that changes the world mid-publication.
#include <functional>

#include "lane_host.h"
#include "session_test_support.h"

namespace server_test {

namespace sealing_detail {
// Built before the forwarding base that refers to it.
struct NativeCrypto {
  qorv_entry_abi::RawProductHost native = session_test::real_host();
};
}  // namespace sealing_detail

class SealingLaneHost : private sealing_detail::NativeCrypto,
                        public session_test::ForwardingCryptoOver<LaneHost> {
 public:
  SealingLaneHost() : ForwardingCryptoOver(native) {}

  // Called with the destination port before each send is recorded.
  std::function<void(std::uint16_t port)> before_send;

  std::expected<void, qorv_host_api::HostNetworkError> send_datagram(const qorv_host_api::DatagramEndpoint& endpoint,
                                                                     std::span<const std::uint8_t> payload) override {
    if (before_send) before_send(endpoint.port());
    return LaneHost::send_datagram(endpoint, payload);
  }
};

}  // namespace server_test
