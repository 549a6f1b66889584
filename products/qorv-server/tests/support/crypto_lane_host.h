/*
 * Gives a test one host object whose network, clock and log are simulated while its keys, tags and
 * ciphertext are actually computed. Each crypto override asks the virtual crypto() for its target
 * at the moment of the call and returns that target's result unchanged. A derived host therefore
 * picks the destination in one place and may change it between two calls.
 */
#pragma once
// The lane host (queued datagrams, recorded sends, a clock that moves only
// when told) with real packet crypto: every PacketCrypto operation goes to
// the native host functions, or through a recording wrapper while
// `recording_on` is set. PacketCryptoForwardingHost gives any test host the
// crypto of another PacketCrypto.
#include "lane_host.h"
#include "session_test_support.h"

namespace server_test {

// A test host `Base` whose PacketCrypto operations all go to crypto().
template <typename Base>
class PacketCryptoForwardingHost : public Base {
 public:
  // Asked again for every operation, so the reference need only stay valid for that call. It must
  // not refer to this host itself: the overrides below would then call themselves without end.
  virtual qorv_host_api::PacketCrypto& crypto() = 0;

  bool packet_crypto_available() override { return crypto().packet_crypto_available(); }
  std::expected<void, qorv_host_api::PacketCryptoError> hmac_sha256(std::span<const std::uint8_t> key,
                                                                    std::span<const std::uint8_t> message,
                                                                    std::span<std::uint8_t, 32> out) override {
    return crypto().hmac_sha256(key, message, out);
  }
  std::expected<void, qorv_host_api::PacketCryptoError> hkdf_sha256(std::span<const std::uint8_t> key_material,
                                                                    std::span<const std::uint8_t> salt,
                                                                    std::span<const std::uint8_t> info,
                                                                    std::span<std::uint8_t> out) override {
    return crypto().hkdf_sha256(key_material, salt, info, out);
  }
  // The pair is made by the crypto() target, which is not handed this host, so a scripted
  // secure_random in Base does not make the keys repeatable.
  std::expected<void, qorv_host_api::PacketCryptoError> generate_x25519_key_pair(
      std::span<std::uint8_t, 32> private_key_out, std::span<std::uint8_t, 32> public_key_out) override {
    return crypto().generate_x25519_key_pair(private_key_out, public_key_out);
  }
  std::expected<void, qorv_host_api::PacketCryptoError> x25519(std::span<const std::uint8_t, 32> private_key,
                                                               std::span<const std::uint8_t, 32> peer_public_key,
                                                               std::span<std::uint8_t, 32> shared_out) override {
    return crypto().x25519(private_key, peer_public_key, shared_out);
  }
  // Buffer lengths are not compared here; a ciphertext_out that does not fit the plaintext is for
  // the target to judge.
  std::expected<void, qorv_host_api::PacketCryptoError> aead_seal(std::span<const std::uint8_t, 32> key,
                                                                  std::span<const std::uint8_t, 12> nonce,
                                                                  std::span<const std::uint8_t> associated_data,
                                                                  std::span<const std::uint8_t> plaintext,
                                                                  std::span<std::uint8_t> ciphertext_out,
                                                                  std::span<std::uint8_t, 16> tag_out) override {
    return crypto().aead_seal(key, nonce, associated_data, plaintext, ciphertext_out, tag_out);
  }
  std::expected<void, qorv_host_api::PacketCryptoError> aead_open(std::span<const std::uint8_t, 32> key,
                                                                  std::span<const std::uint8_t, 12> nonce,
                                                                  std::span<const std::uint8_t> associated_data,
                                                                  std::span<const std::uint8_t> ciphertext,
                                                                  std::span<const std::uint8_t, 16> tag,
                                                                  std::span<std::uint8_t> plaintext_out) override {
    return crypto().aead_open(key, nonce, associated_data, ciphertext, tag, plaintext_out);
  }
  // The result has two layers: an expected holding false means the comparison ran and found a
  // difference, so testing only the expected would take unequal bytes for equal.
  std::expected<bool, qorv_host_api::PacketCryptoError> constant_time_equal(
      std::span<const std::uint8_t> first, std::span<const std::uint8_t> second) override {
    return crypto().constant_time_equal(first, second);
  }
  void cleanse_secret(std::span<std::uint8_t> buffer) override { crypto().cleanse_secret(buffer); }
};

// Only packet crypto is redirected; secure_random, for one, remains LaneHost's counter.
class CryptoLaneHost : public PacketCryptoForwardingHost<LaneHost> {
 public:
  qorv_entry_abi::RawProductHost real = session_test::real_host();
  // Built from real, and members are initialised in declaration order, so real must stay declared
  // above it.
  session_test::RecordingCrypto recording{real};
  // Read on every operation: set after a handshake and before one seal, it sends that seal to
  // recording and leaves the handshake's calls out.
  bool recording_on = false;

  qorv_host_api::PacketCrypto& crypto() override {
    if (recording_on) return recording;
    return real;
  }
};

}  // namespace server_test
