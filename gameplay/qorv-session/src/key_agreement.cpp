/*
 * Runs one X25519 exchange and keeps its secrets from outliving their use. A key pair is generated
 * through the host, agrees once with a peer's public key, which uses up the private key, and
 * yields a shared secret for the key schedule. Both secret types move by copying the bytes and
 * zeroing the source, and both end in retire(), which wipes the bytes and then settles the
 * retirement state.
 */
#include "qorv_session/key_agreement.h"

#include <algorithm>
#include <utility>

namespace qorv_session {

namespace {

bool is_all_zero_key(std::span<const std::uint8_t> bytes) {
  return std::ranges::all_of(bytes, [](std::uint8_t b) { return b == 0; });
}

}  // namespace

// The bytes sit in an array, so a move is really a copy; zeroing the source leaves one holder of
// the secret.
SharedSecret::SharedSecret(SharedSecret&& other) noexcept
    : bytes_(other.bytes_), retirement_(std::move(other.retirement_)) {
  veva_varu::zero_secret_bytes(other.bytes_);
}

SharedSecret& SharedSecret::operator=(SharedSecret&& other) noexcept {
  // Without this test a self-assignment would zero the secret it is meant to keep.
  if (this != &other) {
    bytes_ = other.bytes_;
    retirement_ = std::move(other.retirement_);
    veva_varu::zero_secret_bytes(other.bytes_);
  }
  return *this;
}

void SharedSecret::retire(qorv_host_api::PacketCrypto& host) {
  host.cleanse_secret(bytes_);
  retirement_.retired();
}

EphemeralX25519KeyPair::EphemeralX25519KeyPair(std::span<const std::uint8_t, 32> private_key,
                                               X25519PublicKey public_key)
    : public_key_(public_key) {
  std::ranges::copy(private_key, private_key_.begin());
}

// The host writes into local arrays, so each exit, failed or not, has to wipe the local private
// key before returning.
std::expected<EphemeralX25519KeyPair, HandshakeCryptoError> EphemeralX25519KeyPair::generate(
    qorv_host_api::PacketCrypto& host) {
  std::array<std::uint8_t, 32> private_key{};
  std::array<std::uint8_t, X25519PublicKey::kBytes> public_bytes{};
  const auto status = host.generate_x25519_key_pair(private_key, public_bytes);
  if (!status) {
    host.cleanse_secret(private_key);
    return std::unexpected(HandshakeCryptoError::from_host(status.error()));
  }
  // A host that reports success but leaves the buffer zero is caught here, before the key is put
  // to use.
  if (is_all_zero_key(private_key)) {
    host.cleanse_secret(private_key);
    return std::unexpected(HandshakeCryptoError::of(HandshakeCryptoError::Kind::InvalidKeyMaterial));
  }
  const auto public_key = X25519PublicKey::try_from_bytes(public_bytes);
  if (!public_key) {
    host.cleanse_secret(private_key);
    return std::unexpected(public_key.error());
  }
  // The constructor copies the private key, so the pair is built first and the local array wiped
  // after. The other order would store a wiped key.
  std::expected<EphemeralX25519KeyPair, HandshakeCryptoError> pair(EphemeralX25519KeyPair(private_key, *public_key));
  host.cleanse_secret(private_key);
  return pair;
}

EphemeralX25519KeyPair::EphemeralX25519KeyPair(EphemeralX25519KeyPair&& other) noexcept
    : private_key_(other.private_key_), public_key_(other.public_key_), retirement_(std::move(other.retirement_)) {
  veva_varu::zero_secret_bytes(other.private_key_);
}

EphemeralX25519KeyPair& EphemeralX25519KeyPair::operator=(EphemeralX25519KeyPair&& other) noexcept {
  if (this != &other) {
    private_key_ = other.private_key_;
    public_key_ = other.public_key_;
    retirement_ = std::move(other.retirement_);
    veva_varu::zero_secret_bytes(other.private_key_);
  }
  return *this;
}

std::expected<SharedSecret, HandshakeCryptoError> EphemeralX25519KeyPair::agree(qorv_host_api::PacketCrypto& host,
                                                                                 const X25519PublicKey& peer) {
  // A pair whose private key is gone (agreed already, retired or moved
  // from) has nothing to agree with.
  if (!retirement_.held()) {
    return std::unexpected(HandshakeCryptoError::of(HandshakeCryptoError::Kind::InvalidKeyMaterial));
  }
  SharedSecret secret;
  const auto status = host.x25519(private_key_, peer.bytes(), secret.bytes_);
  // Retired before the status is looked at, so a failed agreement uses up the pair too and a
  // second call gets InvalidKeyMaterial.
  retire(host);
  if (!status) {
    secret.retire(host);
    return std::unexpected(HandshakeCryptoError::from_host(status.error()));
  }
  // X25519 gives an all-zero result for peer keys of small order, whatever the private key is.
  // Such a secret would be known to everyone, so it is refused.
  if (is_all_zero_key(secret.bytes_)) {
    secret.retire(host);
    return std::unexpected(HandshakeCryptoError::of(HandshakeCryptoError::Kind::DegenerateSharedSecret));
  }
  return secret;
}

void EphemeralX25519KeyPair::retire(qorv_host_api::PacketCrypto& host) {
  // Makes a second call harmless: agree() retires the pair itself, and its owner may still call
  // this afterwards.
  if (!retirement_.held()) return;
  host.cleanse_secret(private_key_);
  retirement_.retired();
}

}  // namespace qorv_session
