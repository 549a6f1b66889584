#pragma once
// The error of the packet-crypto service and the fixed sizes of its
// primitives (X25519, HMAC-SHA-256, HKDF-SHA-256, ChaCha20-Poly1305).
#include <cstddef>
#include <cstdint>
#include <string>

namespace qorv_host_api {

// X25519 private and public keys, shared secrets, HMAC outputs and AEAD keys.
inline constexpr std::size_t kCryptoKeyBytes = 32;
inline constexpr std::size_t kAeadNonceBytes = 12;
inline constexpr std::size_t kAeadTagBytes = 16;
// The most bytes of any variable-length crypto input or output.
inline constexpr std::size_t kCryptoMaxInputBytes = 4096;

// Error of every PacketCrypto operation.
struct PacketCryptoError {
  enum class Kind : std::uint8_t {
    Unavailable = 0,           // no crypto group, or the library refused or failed
    InvalidArgument = 1,       // refused before or by the host
    AuthenticationFailed = 2,  // an AEAD tag did not verify
    Capacity = 3,              // an input or output above 4,096 bytes
    HostRejected = 4,          // carries the host's status
  };
  Kind kind;
  std::int32_t status = 0;  // the host's status; meaningful for HostRejected only
  friend bool operator==(const PacketCryptoError&, const PacketCryptoError&) = default;
};

// The error for a crypto status other than 0: -1 and -3 Unavailable, -2
// InvalidArgument, -4 AuthenticationFailed, anything else HostRejected.
PacketCryptoError packet_crypto_error_from_status(std::int32_t status);

// The fixed English text ("packet crypto host rejected status 7").
std::string error_text(const PacketCryptoError& error);

// The debug form: the variant's name ("AuthenticationFailed"), or
// "HostRejected { status: 7 }".
std::string debug_string(const PacketCryptoError& error);

}  // namespace qorv_host_api
