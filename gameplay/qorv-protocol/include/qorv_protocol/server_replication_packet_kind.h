#pragma once
// The seven kinds of packet a server replicates to a client, told apart
// before any decoder runs.
#include <cstdint>
#include <span>
#include <string_view>

#include "qorv_protocol/protocol_codec_error.h"

namespace qorv_protocol {

// The value is the wire order of the kinds.
enum class ServerReplicationPacketKind : std::uint8_t {
  WorldFrame = 0,              // "world-frame"
  WorldFrameChunk = 1,         // "world-frame-chunk"
  ProjectileFrame = 2,         // "projectile-frame"
  ProjectileEvents = 3,        // "projectile-events"
  StrategicSnapshotChunk = 4,  // "strategic-snapshot-chunk"
  LobbyStateChunk = 5,         // "lobby-state-chunk"
  EliminationEvents = 6,       // "elimination-events"
};

// The kind text that opens a packet of this kind.
std::string_view kind_text(ServerReplicationPacketKind kind);

namespace server_replication_packet_kind {

// The kind of a replication packet from its outer array head and kind text
// alone; the body is not examined. Over 1,120 bytes: Capacity (before any
// byte is read); empty: UnexpectedEnd; not an array, an array of no items,
// an indefinite array closed at once or a reserved length form: Malformed; a
// kind text over 32 bytes: Capacity; any other text: WrongMessageKind.
CodecResult<ServerReplicationPacketKind> inspect(std::span<const std::uint8_t> packet);

}  // namespace server_replication_packet_kind

}  // namespace qorv_protocol
