#pragma once
// The official "handshake" a client sends to open a session: its X25519 key
// share and the proof of its packet key, travelling as a plain datagram.
//
// Keys in order: "sequence", "buildId", "sc" (when held), "hn",
// "requestedSession" (when requested), "protocolVersion" (only when not 19),
// "reconnectToken" (a reconnect), "preferredTeam" (when chosen), "jt" (an
// admission ticket), "pp", "ck", "ap", "ac" (when the client holds a cookie).
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "qorv_protocol/cbor_constants.h"
#include "qorv_protocol/encoder.h"
#include "qorv_protocol/handshake_identity.h"
#include "qorv_protocol/hex_text.h"
#include "qorv_protocol/protocol_text.h"
#include "qorv_protocol/protocol_version.h"
#include "qorv_protocol/ship_catalogue_identity.h"

namespace qorv_protocol {

struct OfficialHandshakePacket {
  ClientKeyShareText client_key_share;                   // "ck": the client's X25519 public key
  PacketProofText proof;                                 // "ap": the client hello proof
  HandshakeNonce nonce;                                  // "hn"
  HandshakeIdentity identity;                            // "jt" or "reconnectToken", by its kind
  std::optional<ShipCatalogueIdentity> ship_catalogue;   // "sc", a 12-byte byte string
  std::optional<RequestedSession> requested_session;     // "requestedSession"
  std::int32_t protocol_version = kProtocolVersion;      // "protocolVersion", a signed integer
  std::uint32_t sequence = 1;                            // "sequence", 1..4,294,967,295
  ProtocolText<64> build_id;                             // "buildId"
  std::optional<ProtocolText<32>> preferred_team;        // "preferredTeam"
  std::optional<AddressCookieText> address_cookie;       // "ac", echoed from an address challenge
};

// The hello as the server decodes it: every field validated, every text held
// inline (identity 768 bytes, requested session 128, the others 64 or 32), so
// decoding allocates nothing. The packet profile is checked, not kept.
struct OfficialHandshakeMessage {
  ClientKeyShareText client_key_share;                  // "ck"
  PacketProofText admission_proof;                      // "ap"
  HandshakeNonce nonce;                                 // "hn"
  HandshakeIdentity identity;                           // "jt" or "reconnectToken"
  std::int32_t protocol_version = kProtocolVersion;     // "protocolVersion", 19 when absent
  std::uint32_t sequence = 1;                           // "sequence", 1..4,294,967,295
  ProtocolText<64> build_id;                            // "buildId"
  std::optional<RequestedSession> requested_session;    // "requestedSession", 0..128 bytes
  std::optional<AddressCookieText> address_cookie;      // "ac"
  std::optional<ProtocolText<32>> preferred_team;       // "preferredTeam"
  std::optional<ShipCatalogueIdentity> ship_catalogue;  // "sc", exactly 12 bytes
};

struct OfficialHandshakePacketCodec {
  // The indefinite frame of "handshake" with the pairs in the order above.
  // Capacity when it passes 1,200 bytes (long tickets, sessions and texts
  // together can); nothing partial is returned.
  static CodecResult<Encoder<kDatagramCapacity>> encode(const OfficialHandshakePacket& packet);

  // The server's strict reading of a hello of at most 1,200 bytes: the frame
  // and body (keys of at most 32 bytes; "sc" a definite byte string of
  // exactly 12 bytes, once), then the checks in order: packet profile
  // "official-aead-v1", identity (exactly one of "jt" and "reconnectToken"),
  // sequence, build id, nonce, requested session, preferred team, client key
  // share, admission proof, address cookie. The first failure is the error.
  static CodecResult<OfficialHandshakeMessage> decode(std::span<const std::uint8_t> packet);
};

namespace handshake_codec {

// An optional text as an optional ProtocolText of at most 32 bytes: no text
// gives no value; a text ProtocolText refuses is InvalidField "preferred team".
CodecResult<std::optional<ProtocolText<32>>> optional_protocol_text(std::optional<std::string_view> text);

}  // namespace handshake_codec

}  // namespace qorv_protocol
