#pragma once
// The error of the handshake computations: the length-framed proofs, the key
// transcript, the session key schedule, the key agreement and the key checks.
// Each kind stays distinct; a host failure carries the host's error unchanged.
#include <cstdint>
#include <string>

#include "qorv_host_api/packet_crypto_error.h"

namespace qorv_session {

struct HandshakeCryptoError {
  enum class Kind : std::uint8_t {
    MessageTooLarge,    // a framed proof message would pass 1,280 bytes (no host call was made)
    TranscriptTooLong,  // a key transcript would pass 1,024 bytes
    InvalidPublicKey,   // an X25519 public key of 32 zero bytes, or a wire form that is not 64 lower-case hex
    Crypto,             // the host's packet crypto failed; `crypto` says how
    InvalidKeyMaterial,      // an all-zero private key or address cookie key
    DegenerateSharedSecret,  // the key agreement gave 32 zero bytes (a degenerate peer key)
  };
  Kind kind = Kind::Crypto;
  qorv_host_api::PacketCryptoError crypto{qorv_host_api::PacketCryptoError::Kind::Unavailable};  // for Crypto only

  friend bool operator==(const HandshakeCryptoError& a, const HandshakeCryptoError& b) {
    return a.kind == b.kind && (a.kind != Kind::Crypto || a.crypto == b.crypto);
  }

  static constexpr HandshakeCryptoError of(Kind kind) { return {kind, {}}; }
  static constexpr HandshakeCryptoError from_host(qorv_host_api::PacketCryptoError error) {
    return {Kind::Crypto, error};
  }
};

// The fixed English text ("handshake proof message exceeds 1280 bytes", ...;
// a host failure appends the host error's own text).
std::string error_text(const HandshakeCryptoError& error);

// The debug form: "MessageTooLarge", ..., "Crypto(AuthenticationFailed)".
std::string debug_string(const HandshakeCryptoError& error);

}  // namespace qorv_session
