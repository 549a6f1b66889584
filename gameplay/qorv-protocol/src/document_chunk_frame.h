#pragma once
// The "frame" map of a document piece, shared by the "lobby-state-chunk" and
// "strategic-snapshot-chunk" packets: "e" epoch, "t" timeline, "c" index,
// "n" count (unsigned), "p" the piece as a byte string, in this order,
// written indefinite.
#include <cstdint>
#include <span>

#include "qorv_protocol/decoder.h"
#include "qorv_protocol/document_chunk.h"
#include "qorv_protocol/encoder.h"

namespace qorv_protocol {

// Writes the frame map of a piece.
CodecResult<void> write_chunk_frame(Encoder<kDatagramCapacity>& out, const ChunkCoordinates& coordinates,
                                    std::span<const std::uint8_t> payload);

// A frame as read and checked; the payload is a slice of the packet.
struct ChunkFrame {
  ChunkCoordinates coordinates;
  std::span<const std::uint8_t> payload;
};

// Reads a frame map (definite or indefinite; keys are texts of at most 16
// bytes). "e", "t", "c", "n" are integers, "p" a byte string of at most 768
// bytes (a longer one is Capacity); other keys are skipped; a repeated key is
// InvalidField "frame.<key>". Then, in this order: "e" missing or negative,
// "t" missing or negative, "c" and "n" missing or outside 0..=255, "p"
// missing (MissingField / InvalidField "frame.<key>"), and coordinates
// check_chunk refuses InvalidField "frame".
CodecResult<ChunkFrame> read_chunk_frame(Decoder& decoder);

// read_chunk_frame, as the piece of a document of kind `Tag`.
template <typename Tag>
CodecResult<DocumentChunk<Tag>> read_document_chunk(Decoder& decoder) {
  const auto frame = read_chunk_frame(decoder);
  if (!frame) return std::unexpected(frame.error());
  const ChunkCoordinates& c = frame->coordinates;
  const auto chunk = DocumentChunk<Tag>::try_new(c.epoch, c.timeline, c.index, c.count, frame->payload);
  if (!chunk) return std::unexpected(ProtocolCodecError::invalid_field("frame"));
  return *chunk;
}

}  // namespace qorv_protocol
