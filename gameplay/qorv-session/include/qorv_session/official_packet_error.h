#pragma once
// The error of sealing and opening official packets.
#include <cstdint>
#include <string>

#include "qorv_host_api/packet_crypto_error.h"

namespace qorv_session {

struct OfficialPacketError {
  enum class Kind : std::uint8_t {
    Crypto,             // the host's packet crypto failed (a tag that does not verify included)
    EmptyPlaintext,     // nothing to seal
    PlaintextTooLarge,  // more than 1,120 bytes to seal
    InvalidBinding,     // a session token of 16 zero bytes
    MalformedPacket,    // not a datagram of this envelope
    KindMismatch,       // a packet of another kind than expected
    BindingMismatch,    // bound to another session token
    KeyMismatch,        // a bootstrap packet of another sender key
    Replayed,           // the sequence was accepted before or is too old
    SequenceExhausted,  // the send counter has run out
  };
  Kind kind = Kind::MalformedPacket;
  qorv_host_api::PacketCryptoError crypto{qorv_host_api::PacketCryptoError::Kind::Unavailable};  // for Crypto only

  friend bool operator==(const OfficialPacketError& a, const OfficialPacketError& b) {
    return a.kind == b.kind && (a.kind != Kind::Crypto || a.crypto == b.crypto);
  }

  static constexpr OfficialPacketError of(Kind kind) { return {kind, {}}; }
  static constexpr OfficialPacketError from_host(qorv_host_api::PacketCryptoError error) {
    return {Kind::Crypto, error};
  }
};

// The fixed English text ("official packet was replayed", ...; a host failure
// appends the host error's own text).
std::string error_text(const OfficialPacketError& error);

// The debug form: "Replayed", ..., "Crypto(AuthenticationFailed)".
std::string debug_string(const OfficialPacketError& error);

}  // namespace qorv_session
