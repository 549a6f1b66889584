#pragma once
// The ephemeral X25519 key agreement of one official handshake, through the
// host's packet crypto. Both values here are secret and single-owner: they
// move (the source is zeroed) but do not copy, and each has retire(host).
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "qorv_host_api/product_host.h"
#include "qorv_session/handshake_crypto_error.h"
#include "qorv_session/session_identity.h"
#include "veva_varu/secret_retirement.h"

namespace qorv_session {

// The 32-byte X25519 result, never all zero. It lives from the agreement
// until the key schedule consumes it (OfficialPacketKeySchedule::derive wipes
// it on every path); a holder that does not derive retires it.
class SharedSecret {
 public:
  static constexpr std::size_t kBytes = 32;

  SharedSecret(SharedSecret&& other) noexcept;
  SharedSecret& operator=(SharedSecret&& other) noexcept;
  SharedSecret(const SharedSecret&) = delete;
  SharedSecret& operator=(const SharedSecret&) = delete;
  ~SharedSecret() = default;

  std::span<std::uint8_t, kBytes> bytes() { return bytes_; }
  std::span<const std::uint8_t, kBytes> bytes() const { return bytes_; }

  // Wipes the 32 bytes through the host's cleanse_secret.
  void retire(qorv_host_api::PacketCrypto& host);

 private:
  friend class EphemeralX25519KeyPair;
  SharedSecret() = default;
  std::array<std::uint8_t, kBytes> bytes_{};
  veva_varu::SecretRetirement retirement_{"SharedSecret"};
};

// A fresh key pair for one handshake attempt: a 32-byte private key (never all
// zero) and its public key.
class EphemeralX25519KeyPair {
 public:
  // Asks the host for a pair. A host failure is Crypto (the host's error
  // unchanged); an all-zero private key is InvalidKeyMaterial and an all-zero
  // public key InvalidPublicKey. On every failure the private key is wiped.
  static std::expected<EphemeralX25519KeyPair, HandshakeCryptoError> generate(qorv_host_api::PacketCrypto& host);

  EphemeralX25519KeyPair(EphemeralX25519KeyPair&& other) noexcept;
  EphemeralX25519KeyPair& operator=(EphemeralX25519KeyPair&& other) noexcept;
  EphemeralX25519KeyPair(const EphemeralX25519KeyPair&) = delete;
  EphemeralX25519KeyPair& operator=(const EphemeralX25519KeyPair&) = delete;
  ~EphemeralX25519KeyPair() = default;

  const X25519PublicKey& public_key() const { return public_key_; }

  // X25519 of the private key with `peer`, through the host, into a zeroed
  // buffer. A host failure is Crypto; an all-zero result is
  // DegenerateSharedSecret; either way the buffer is wiped and no secret is
  // returned. The private key is wiped through the host once the agreement
  // ran or failed, so a pair agrees once and is retired afterwards.
  std::expected<SharedSecret, HandshakeCryptoError> agree(qorv_host_api::PacketCrypto& host,
                                                          const X25519PublicKey& peer);

  // Wipes the private key (nothing more once agree() ran).
  void retire(qorv_host_api::PacketCrypto& host);

 private:
  EphemeralX25519KeyPair(std::span<const std::uint8_t, 32> private_key, X25519PublicKey public_key);
  std::array<std::uint8_t, 32> private_key_{};
  X25519PublicKey public_key_;
  veva_varu::SecretRetirement retirement_{"EphemeralX25519KeyPair"};
};

}  // namespace qorv_session
