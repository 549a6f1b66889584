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

struct OfficialHandshakePacketCodec {
  // The indefinite frame of "handshake" with the pairs in the order above.
  // Capacity when it passes 1,200 bytes (long tickets, sessions and texts
  // together can); nothing partial is returned.
  static CodecResult<Encoder<kDatagramCapacity>> encode(const OfficialHandshakePacket& packet);
};

}  // namespace qorv_protocol
