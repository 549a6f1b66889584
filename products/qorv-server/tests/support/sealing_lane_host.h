#pragma once
// The lane host with real packet crypto: datagrams, sends, clock and log as
// LaneHost keeps them, every crypto operation handed to the native host
// functions (OpenSSL underneath), or through a recording wrapper while
// `recording_on` is set. For the official lane's publishers and pump, whose
// packets are sealed and opened for real. A test may refuse its seals, act
// just before each send (to change the world mid-publication), or
// (benchmarks) drop accepted sends unrecorded.
#include <functional>

#include "lane_host.h"
#include "session_test_support.h"

namespace server_test {

namespace sealing_detail {
// Built before the forwarding base that refers to it.
struct NativeCrypto {
  qorv_entry_abi::RawProductHost real = session_test::real_host();
};
}  // namespace sealing_detail

class SealingLaneHost : public sealing_detail::NativeCrypto,
                        public session_test::ForwardingCryptoOver<LaneHost> {
 public:
  SealingLaneHost() : ForwardingCryptoOver(real) {}

  session_test::RecordingCrypto recording{real};
  bool recording_on = false;
  bool refuse_seals = false;
  // Off: accepted sends are dropped unrecorded (for benchmarks).
  bool record_sends = true;
  // Called with the destination port before each send is recorded.
  std::function<void(std::uint16_t port)> before_send;

  std::expected<void, qorv_host_api::PacketCryptoError> aead_seal(std::span<const std::uint8_t, 32> key,
                                                                  std::span<const std::uint8_t, 12> nonce,
                                                                  std::span<const std::uint8_t> associated_data,
                                                                  std::span<const std::uint8_t> plaintext,
                                                                  std::span<std::uint8_t> ciphertext_out,
                                                                  std::span<std::uint8_t, 16> tag_out) override {
    if (refuse_seals) {
      return std::unexpected(qorv_host_api::PacketCryptoError{qorv_host_api::PacketCryptoError::Kind::HostRejected, 5});
    }
    return ForwardingCryptoOver::aead_seal(key, nonce, associated_data, plaintext, ciphertext_out, tag_out);
  }

  std::expected<void, qorv_host_api::HostNetworkError> send_datagram(const qorv_host_api::DatagramEndpoint& endpoint,
                                                                     std::span<const std::uint8_t> payload) override {
    if (before_send) before_send(endpoint.port());
    if (!record_sends && refuse_sends_to != endpoint.port()) return {};
    return LaneHost::send_datagram(endpoint, payload);
  }

 protected:
  qorv_host_api::PacketCrypto& forwarded() override {
    if (recording_on) return recording;
    return real;
  }
};

}  // namespace server_test
