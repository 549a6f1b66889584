#pragma once
// The "address-challenge" an official server answers a handshake with when
// the client has not yet proved it receives at its address: a cookie to echo
// and the server's proof over it. A plain datagram of at most 1,200 bytes.
//
// Keys, all required: "sequence", "hn", "ac", "sp".
#include <cstdint>
#include <span>

#include "qorv_protocol/cbor_constants.h"
#include "qorv_protocol/encoder.h"
#include "qorv_protocol/hex_text.h"
#include "qorv_protocol/protocol_codec_error.h"

namespace qorv_protocol {

struct AddressChallengePacket {
  std::uint32_t sequence = 1;        // "sequence", 1..4,294,967,295
  HandshakeNonce nonce;              // "hn": the nonce of the handshake answered
  AddressCookieText address_cookie;  // "ac": echoed in the next handshake
  PacketProofText server_proof;      // "sp"
  bool operator==(const AddressChallengePacket&) const = default;
};

// The server's name for the challenge it sends.
using AddressChallengeMessage = AddressChallengePacket;

struct AddressChallengePacketCodec {
  // Into a 1,200-byte encoder: 0x9F, "address-challenge", 0xBF, the pairs
  // "sequence", "hn", "ac", "sp" in that order, 0xFF 0xFF. Capacity only if
  // the buffer overflowed, which the fixed field sizes never let happen.
  static CodecResult<Encoder<kDatagramCapacity>> encode(const AddressChallengeMessage& message);

  // Reads the message ("hn" a text of at most 32 bytes, "ac" and "sp" of at
  // most 64, so a longer one is Capacity), then checks in order: "sequence",
  // "handshake nonce", "address cookie", "server proof" (each missing is
  // MissingField, a bad value InvalidField).
  static CodecResult<AddressChallengePacket> decode(std::span<const std::uint8_t> packet);
};

}  // namespace qorv_protocol
