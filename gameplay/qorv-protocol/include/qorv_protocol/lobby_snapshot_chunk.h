#pragma once
// The "lobby-state-chunk" packet: one 768-byte piece of an encoded lobby
// state with its coordinates (document_chunk.h). Unlike the other
// replication packets its body has no "ack" and no "ackBits":
//   0x9F, "lobby-state-chunk", 0xBF, "sequence" u, "frame" map, "st" token,
//   0xFF, 0xFF
// with the frame map "e" epoch, "t" timeline, "c" index, "n" count, "p" the
// piece. At most 1,120 bytes; a full piece with the largest numbers takes
// about 860.
#include <cstdint>
#include <span>

#include "qorv_protocol/document_chunk.h"
#include "qorv_protocol/hex_text.h"
#include "qorv_protocol/replication_framing.h"

namespace qorv_protocol {

// One piece of a lobby publication. The trusted-LAN server passes the arena
// epoch of the running match and a counter of lobby publications.
using LobbySnapshotChunk = DocumentChunk<LobbyStateDocumentTag>;

struct LobbySnapshotChunkPacket {
  // The sender's packet number for this peer, shared with every replication
  // kind, 1..=4,294,967,295.
  std::uint32_t sequence = 1;
  // The token the receiving peer was given in its server configuration.
  SessionToken session_token;
  LobbySnapshotChunk chunk;
  bool operator==(const LobbySnapshotChunkPacket&) const = default;
};

struct LobbySnapshotChunkPacketCodec {
  // Written in a 1,200-byte encoder; Capacity when the packet passes it or
  // 1,120 bytes.
  static CodecResult<EncodedSnapshotPacket> encode(const LobbySnapshotChunkPacket& packet);

  // Reads a packet after the common message framing (over 1,120 bytes
  // Capacity; kind read as a text of at most 32 bytes). Body keys are texts
  // of at most 16 bytes; unknown keys ("ack" and "ackBits" among them) are
  // skipped; a repeated "sequence", "frame" or "st" is InvalidField naming
  // it; the frame is read and checked where it stands (read_chunk_frame).
  // After the body: "sequence" missing, or (as a CBOR unsigned integer) 0 or
  // above 32 bits invalid; "frame" missing; "st" missing or not a
  // SessionToken invalid.
  static CodecResult<LobbySnapshotChunkPacket> decode(std::span<const std::uint8_t> packet);
};

}  // namespace qorv_protocol
