#pragma once
// The "handshake" a client sends to open a session on a trusted LAN (and in
// the client's own hosted game): packet profile "trusted-lan-v1", plain CBOR,
// no envelope, no key share, proof or admission ticket. 1,200-byte encoder.
//
// Keys in order: "sequence", "buildId", "sc" (when held), "hn",
// "requestedSession" (when requested), "protocolVersion" (only when not 19),
// "reconnectToken" (when reconnecting), "preferredTeam" (when chosen).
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

// The packet profile of plain LAN play; the handshake never writes it.
inline constexpr std::string_view kTrustedPacketProfile = "trusted-lan-v1";

struct TrustedHandshakePacket {
  std::uint32_t sequence = 1;                             // "sequence", 1..4,294,967,295
  ProtocolText<64> build_id;                              // "buildId"
  std::optional<ShipCatalogueIdentity> ship_catalogue{};  // "sc", a 12-byte byte string
  HandshakeNonce nonce;                                   // "hn"
  std::optional<RequestedSession> requested_session{};    // "requestedSession", 0..128 bytes
  // "protocolVersion" as received; comparing it with 19 is the server's
  // business.
  std::int32_t protocol_version = kProtocolVersion;
  std::optional<SessionToken> reconnect_token{};     // "reconnectToken", from an earlier session
  std::optional<ProtocolText<32>> preferred_team{};  // "preferredTeam"
  bool operator==(const TrustedHandshakePacket&) const = default;
};

struct TrustedHandshakePacketCodec {
  // The indefinite frame of "handshake" with the pairs in the order above; no
  // "pp". Capacity when it passes 1,200 bytes.
  static CodecResult<Encoder<kDatagramCapacity>> encode(const TrustedHandshakePacket& packet);

  // Reads a handshake of at most 1,200 bytes. The official-only keys "jt",
  // "ck", "ap" and "ac" may only be null, and "pp" only "trusted-lan-v1";
  // anything else is InvalidField "packet profile", the first check after the
  // frame is closed. A second "sc" and a "protocolVersion" outside 32 bits are
  // reported at once. A requested session is kept as received.
  static CodecResult<TrustedHandshakePacket> decode(std::span<const std::uint8_t> packet);
};

}  // namespace qorv_protocol
