/*
 * Carries one chunk of a strategic snapshot in a replication packet. Encoding passes the header to
 * the shared packet writer and adds the chunk's coordinates and payload through a callback.
 */
#include "qorv_protocol/strategic_snapshot_chunk.h"

#include <string_view>

#include "document_chunk_frame.h"

namespace qorv_protocol {

namespace {

constexpr std::string_view kKind = "strategic-snapshot-chunk";

}  // namespace

CodecResult<EncodedSnapshotPacket> StrategicSnapshotChunkPacketCodec::encode(
    const StrategicSnapshotChunkPacket& packet) {
  return encode_replication_packet<kDatagramCapacity>(kKind, packet.header, [&packet](auto& out) {
    return write_chunk_frame(out, packet.chunk.coordinates(), packet.chunk.payload());
  });
}

CodecResult<StrategicSnapshotChunkPacket> StrategicSnapshotChunkPacketCodec::decode(
    std::span<const std::uint8_t> packet) {
  // The kind is decoded first, and the same reader then supplies the header and chunk, so these
  // two steps can't be swapped.
  auto reader = decode_kind(packet, kKind);
  if (!reader) return std::unexpected(reader.error());
  const auto decoded =
      decode_replication_body<StrategicSnapshotChunk>(*reader, read_document_chunk<StrategicStateDocumentTag>);
  if (!decoded) return std::unexpected(decoded.error());
  return StrategicSnapshotChunkPacket{decoded->header, decoded->frame};
}

}  // namespace qorv_protocol
