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

class SealingLaneHost : public LaneHost {
 public:
  using PacketCryptoError = qorv_host_api::PacketCryptoError;

  // Called with the destination port before each send is recorded.
  std::function<void(std::uint16_t port)> before_send;

  std::expected<void, qorv_host_api::HostNetworkError> send_datagram(const qorv_host_api::DatagramEndpoint& endpoint,
                                                                     std::span<const std::uint8_t> payload) override {
    if (before_send) before_send(endpoint.port());
    return LaneHost::send_datagram(endpoint, payload);
  }

  bool packet_crypto_available() override { return crypto_.packet_crypto_available(); }
  std::expected<void, PacketCryptoError> hmac_sha256(std::span<const std::uint8_t> key,
                                                     std::span<const std::uint8_t> message,
                                                     std::span<std::uint8_t, 32> out) override {
    return crypto_.hmac_sha256(key, message, out);
  }
  std::expected<void, PacketCryptoError> hkdf_sha256(std::span<const std::uint8_t> key_material,
                                                     std::span<const std::uint8_t> salt,
                                                     std::span<const std::uint8_t> info,
                                                     std::span<std::uint8_t> out) override {
    return crypto_.hkdf_sha256(key_material, salt, info, out);
  }
  std::expected<void, PacketCryptoError> generate_x25519_key_pair(std::span<std::uint8_t, 32> private_key_out,
                                                                  std::span<std::uint8_t, 32> public_key_out) override {
    return crypto_.generate_x25519_key_pair(private_key_out, public_key_out);
  }
  std::expected<void, PacketCryptoError> x25519(std::span<const std::uint8_t, 32> private_key,
                                                std::span<const std::uint8_t, 32> peer_public_key,
                                                std::span<std::uint8_t, 32> shared_out) override {
    return crypto_.x25519(private_key, peer_public_key, shared_out);
  }
  std::expected<void, PacketCryptoError> aead_seal(std::span<const std::uint8_t, 32> key,
                                                   std::span<const std::uint8_t, 12> nonce,
                                                   std::span<const std::uint8_t> associated_data,
                                                   std::span<const std::uint8_t> plaintext,
                                                   std::span<std::uint8_t> ciphertext_out,
                                                   std::span<std::uint8_t, 16> tag_out) override {
    return crypto_.aead_seal(key, nonce, associated_data, plaintext, ciphertext_out, tag_out);
  }
  std::expected<void, PacketCryptoError> aead_open(std::span<const std::uint8_t, 32> key,
                                                   std::span<const std::uint8_t, 12> nonce,
                                                   std::span<const std::uint8_t> associated_data,
                                                   std::span<const std::uint8_t> ciphertext,
                                                   std::span<const std::uint8_t, 16> tag,
                                                   std::span<std::uint8_t> plaintext_out) override {
    return crypto_.aead_open(key, nonce, associated_data, ciphertext, tag, plaintext_out);
  }
  std::expected<bool, PacketCryptoError> constant_time_equal(std::span<const std::uint8_t> first,
                                                             std::span<const std::uint8_t> second) override {
    return crypto_.constant_time_equal(first, second);
  }
  void cleanse_secret(std::span<std::uint8_t> buffer) override { crypto_.cleanse_secret(buffer); }

 private:
  qorv_entry_abi::RawProductHost crypto_ = session_test::real_host();
};

}  // namespace server_test
