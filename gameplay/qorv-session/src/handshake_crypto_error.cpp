/*
 * Turns a handshake crypto error into text, once as a sentence for people and once as the bare
 * name of its kind. Both functions switch on the kind, and only the Crypto kind reads the nested
 * host error, whose own text follows a colon or sits in brackets.
 */
#include "qorv_session/handshake_crypto_error.h"

namespace qorv_session {

std::string error_text(const HandshakeCryptoError& error) {
  using K = HandshakeCryptoError::Kind;
  switch (error.kind) {
    case K::MessageTooLarge: return "handshake proof message exceeds 1280 bytes";
    case K::TranscriptTooLong: return "key transcript exceeds 1024 bytes";
    case K::InvalidPublicKey: return "X25519 public key is all zero";
    case K::Crypto: return "handshake crypto failed: " + qorv_host_api::error_text(error.crypto);
    case K::InvalidKeyMaterial: return "handshake key material is all zero";
    case K::DegenerateSharedSecret: return "X25519 shared secret is all zero";
  }
  // Reached only when kind holds a value outside the cases above, so the caller still gets a
  // string.
  return "handshake crypto failed";
}

std::string debug_string(const HandshakeCryptoError& error) {
  using K = HandshakeCryptoError::Kind;
  switch (error.kind) {
    case K::MessageTooLarge: return "MessageTooLarge";
    case K::TranscriptTooLong: return "TranscriptTooLong";
    case K::InvalidPublicKey: return "InvalidPublicKey";
    case K::Crypto: return "Crypto(" + qorv_host_api::debug_string(error.crypto) + ")";
    case K::InvalidKeyMaterial: return "InvalidKeyMaterial";
    case K::DegenerateSharedSecret: return "DegenerateSharedSecret";
  }
  return "Crypto";
}

}  // namespace qorv_session
