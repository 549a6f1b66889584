#pragma once
// The four small control messages a client sends besides its handshake and
// its input: map status, heartbeat, lobby command and elimination
// acknowledgement. They share one header and one key reader, so a key is
// spelled, typed and checked the same way in every kind.
#include <cstdint>
#include <optional>
#include <span>
#include <variant>

#include "qorv_protocol/cbor_constants.h"
#include "qorv_protocol/encoder.h"
#include "qorv_protocol/hex_text.h"
#include "qorv_protocol/map_status.h"
#include "qorv_protocol/protocol_text.h"

namespace qorv_protocol {

// Present in every control packet.
struct ControlHeader {
  std::uint32_t sequence = 1;  // "sequence", 1..4,294,967,295 (0 is invalid on the wire)
  ClientId client_id;          // "clientId"
  SessionToken session_token;  // "st"
  bool operator==(const ControlHeader&) const = default;
};

struct ClientControlPacket {
  // "map-status": the client's verdict on the offered map and the two
  // digests it compared.
  struct MapStatus {
    Sha256Digest gameplay_digest;  // "gameplaySha256"
    Sha256Digest artifact_digest;  // "artifactSha256"
    MapStatusKind status = MapStatusKind::Verified;
    MapStatusReason reason = MapStatusReason::None;  // not sent when None
    bool operator==(const MapStatus&) const = default;
  };
  // "heartbeat": proof of life while nothing else is sent.
  struct Heartbeat {
    bool operator==(const Heartbeat&) const = default;
  };
  // "lobby-command": readiness and preferences in the lobby.
  struct LobbyCommand {
    std::optional<bool> ready;                         // "ready", sent only when set
    std::optional<ProtocolText<32>> preferred_team;    // "preferredTeam", free text the server interprets
    bool preferred_ship_frame = false;                 // "preferredShipFrame": 1 when set
    bool operator==(const LobbyCommand&) const = default;
  };
  // "elimination-ack": the elimination epoch followed and the last event
  // sequence applied in it.
  struct EliminationAcknowledgement {
    std::uint64_t epoch = 1;     // "e", at least 1
    std::uint64_t sequence = 0;  // "q"
    bool operator==(const EliminationAcknowledgement&) const = default;
  };
  // In this order; the tag is not sent, the kind text is.
  using Body = std::variant<MapStatus, Heartbeat, LobbyCommand, EliminationAcknowledgement>;

  ControlHeader header;
  Body body;
  bool operator==(const ClientControlPacket&) const = default;
};

struct ClientControlPacketCodec {
  // Writes the indefinite frame of the packet's kind with the header pairs and
  // the variant's pairs, leaving out what is at its default. Capacity when it
  // passes 1,120 bytes; nothing partial is returned.
  static CodecResult<Encoder<kMessageCapacity>> encode(const ClientControlPacket& packet);

  // Reads a packet of one of the four control kinds (any other kind, "input"
  // and "handshake" included, is WrongMessageKind). A repeated known key is
  // InvalidField naming the key; unknown keys are skipped. The kind's checks
  // run before the frame is closed and the trailing bytes are judged.
  static CodecResult<ClientControlPacket> decode(std::span<const std::uint8_t> packet);
};

}  // namespace qorv_protocol
