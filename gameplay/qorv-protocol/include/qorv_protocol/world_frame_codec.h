#pragma once
// The "world-frame" and "world-frame-chunk" packets. Frame maps, keys in this
// order: world frame "t" tick, "s" ships; chunk "e" epoch, "t" tick, "c"
// chunk index, "n" chunk count, "s" ships. Maps and the ship array are
// written indefinite; every packet is at most 1,120 bytes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "qorv_protocol/replication_framing.h"
#include "qorv_protocol/world_frame.h"

namespace qorv_protocol {

struct WorldFramePacket {
  ReplicationHeader header;
  WorldFrame frame;
  bool operator==(const WorldFramePacket&) const = default;
};

struct WorldFrameChunkPacket {
  ReplicationHeader header;
  WorldFrameChunk chunk;
  bool operator==(const WorldFrameChunkPacket&) const = default;
};

struct WorldFramePacketCodec {
  // Capacity when the packet passes the 1,200-byte encoder or 1,120 bytes:
  // the sender then sends the frame's chunks instead.
  static CodecResult<EncodedSnapshotPacket> encode(const WorldFramePacket& packet);
  // Reads a "world-frame" packet. Frame errors: a 25th ship Capacity; a
  // repeated key "frame.t" or "frame.s"; then missing "frame.s", missing or
  // negative "frame.t", and a frame try_new refuses InvalidField "frame".
  static CodecResult<WorldFramePacket> decode(std::span<const std::uint8_t> packet);
};

struct WorldFrameChunkPacketCodec {
  static CodecResult<EncodedSnapshotPacket> encode(const WorldFrameChunkPacket& packet);
  // Reads a "world-frame-chunk" packet. Frame errors: an 8th ship Capacity; a
  // repeated key "frame.<key>"; then missing "frame.s", missing or negative
  // "frame.e" and "frame.t", missing or outside 0..=255 "frame.c" and
  // "frame.n", and a chunk try_new refuses InvalidField "frame".
  static CodecResult<WorldFrameChunkPacket> decode(std::span<const std::uint8_t> packet);
};

// Bytes of a "world-frame-chunk" packet written with the largest header
// (sequence, ack and ackBits 4,294,967,295, epoch and tick 2^63 - 1) and no
// ship: what the chunk cut keeps free of ships.
std::size_t world_frame_chunk_overhead();

}  // namespace qorv_protocol
