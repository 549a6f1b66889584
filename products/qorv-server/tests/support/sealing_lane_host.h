#pragma once
// The lane tests' hosts (lane_host.h) with the real packet crypto for the
// sealed official packets. SealingLaneHost hands every crypto operation to
// the native host functions and may act before each send; SealingHost seals
// and opens for real, and a test may refuse its seals, act just before each
// send, or (benchmarks) drop accepted sends unrecorded.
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

class SealingHost final : public LaneHost {
 public:
  bool packet_crypto_available() override { return crypto.packet_crypto_available(); }
  std::expected<void, qorv_host_api::PacketCryptoError> aead_seal(std::span<const std::uint8_t, 32> key,
                                                   std::span<const std::uint8_t, 12> nonce,
                                                   std::span<const std::uint8_t> associated_data,
                                                   std::span<const std::uint8_t> plaintext,
                                                   std::span<std::uint8_t> ciphertext_out,
                                                   std::span<std::uint8_t, 16> tag_out) override {
    if (refuse_seals) return std::unexpected(
          qorv_host_api::PacketCryptoError{qorv_host_api::PacketCryptoError::Kind::HostRejected, 5});
    return crypto.aead_seal(key, nonce, associated_data, plaintext, ciphertext_out, tag_out);
  }
  std::expected<void, qorv_host_api::PacketCryptoError> aead_open(std::span<const std::uint8_t, 32> key,
                                                   std::span<const std::uint8_t, 12> nonce,
                                                   std::span<const std::uint8_t> associated_data,
                                                   std::span<const std::uint8_t> ciphertext,
                                                   std::span<const std::uint8_t, 16> tag,
                                                   std::span<std::uint8_t> plaintext_out) override {
    return crypto.aead_open(key, nonce, associated_data, ciphertext, tag, plaintext_out);
  }
  void cleanse_secret(std::span<std::uint8_t> buffer) override { crypto.cleanse_secret(buffer); }
  std::expected<void, qorv_host_api::HostNetworkError> send_datagram(const qorv_host_api::DatagramEndpoint& endpoint,
                                                                     std::span<const std::uint8_t> payload) override {
    if (before_send) before_send(endpoint.port());
    if (!record_sends && refuse_sends_to != endpoint.port()) return {};
    return LaneHost::send_datagram(endpoint, payload);
  }

  qorv_entry_abi::RawProductHost crypto = session_test::real_host();
  bool refuse_seals = false;
  // Off: accepted sends are dropped unrecorded (for benchmarks).
  bool record_sends = true;
  std::function<void(std::uint16_t port)> before_send;
};

}  // namespace server_test
