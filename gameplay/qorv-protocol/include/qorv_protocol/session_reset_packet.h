#pragma once
// The "session-reset" an official server sends when it refuses or ends a
// session: the reason, its proof when the server can give one, and a
// suggested recovery with its own proof. A plain datagram of at most 1,200
// bytes.
//
// Keys in order: "sequence", "hn", "reason", "sp" (when proved), "rh" (when a
// recovery is suggested), "rp" (only with "rh").
#include <cstdint>
#include <optional>
#include <span>

#include "qorv_protocol/cbor_constants.h"
#include "qorv_protocol/encoder.h"
#include "qorv_protocol/hex_text.h"
#include "qorv_protocol/session_reset_reason.h"

namespace qorv_protocol {

// A suggested recovery: the hint, and the proof of it when the server gives
// one. A proof cannot travel without its hint.
struct SessionRecovery {
  SessionRecoveryHint hint = SessionRecoveryHint::OperatorSessionActive;  // "rh"
  std::optional<PacketProofText> proof;                                  // "rp"
  bool operator==(const SessionRecovery&) const = default;
};

struct SessionResetPacket {
  std::uint32_t sequence = 1;                   // "sequence", 1..4,294,967,295
  HandshakeNonce nonce;                         // "hn": the handshake or session reset
  SessionResetReason reason = SessionResetReason::UnknownOrExpiredIdentity;  // "reason"
  std::optional<PacketProofText> server_proof;  // "sp"
  std::optional<SessionRecovery> recovery;      // "rh" and "rp"
  bool operator==(const SessionResetPacket&) const = default;
};

struct SessionResetPacketCodec {
  // The indefinite frame of "session-reset" with the pairs in the order
  // above. Capacity when it passes 1,200 bytes.
  static CodecResult<Encoder<kDatagramCapacity>> encode(const SessionResetPacket& packet);

  // Reads the message ("hn" a text of at most 32 bytes; "reason" of at most
  // 64; "sp", "rh" and "rp" null for absent or a text of at most 64), then
  // checks in order: "sequence", "handshake nonce", "reset reason" (missing or
  // unknown), "server proof", "recovery hint", "recovery proof", and a proof
  // without its hint ("session reset").
  static CodecResult<SessionResetPacket> decode(std::span<const std::uint8_t> packet);
};

}  // namespace qorv_protocol
