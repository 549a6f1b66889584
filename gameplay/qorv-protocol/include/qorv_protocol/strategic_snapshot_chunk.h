#pragma once
// The "strategic-snapshot-chunk" packet: one 768-byte piece of an encoded
// strategic state with its coordinates (document_chunk.h), under the common
// replication header:
//   0x9F, "strategic-snapshot-chunk", 0xBF, "sequence" u, "ack" u,
//   "ackBits" u, "frame" map, "st" token, 0xFF, 0xFF
// with the frame map "e" match epoch, "t" the state's tick, "c" index, "n"
// count, "p" the piece. At most 1,120 bytes; a full piece takes under 920.
#include <cstdint>
#include <span>

#include "qorv_protocol/document_chunk.h"
#include "qorv_protocol/replication_framing.h"

namespace qorv_protocol {

// One piece of a strategic publication: the epoch is the runtime's match
// epoch (one more for each match started), the timeline the state's tick.
using StrategicSnapshotChunk = DocumentChunk<StrategicStateDocumentTag>;

struct StrategicSnapshotChunkPacket {
  ReplicationHeader header;
  StrategicSnapshotChunk chunk;
  bool operator==(const StrategicSnapshotChunkPacket&) const = default;
};

struct StrategicSnapshotChunkPacketCodec {
  // Written in a 1,200-byte encoder; Capacity when the packet passes it or
  // 1,120 bytes.
  static CodecResult<EncodedSnapshotPacket> encode(const StrategicSnapshotChunkPacket& packet);

  // Reads a datagram plaintext: over 1,120 bytes Capacity, empty
  // UnexpectedEnd, not an array Malformed, another kind WrongMessageKind, no
  // body MissingField "message body". The frame is read and checked where it
  // stands (a "p" over 768 bytes Capacity, then the frame's own checks); then
  // the end of the array and input (Malformed), the header checks, and a
  // missing "frame".
  static CodecResult<StrategicSnapshotChunkPacket> decode(std::span<const std::uint8_t> packet);
};

}  // namespace qorv_protocol
