/*
 * Splits a document into pieces of a fixed size and writes and reads the frame map that carries
 * one piece. chunk_count_of() and piece_of() do the cutting, write_chunk_frame() encodes a piece
 * with its coordinates, and read_chunk_frame() collects the keys in any order before checking
 * them. check_chunk() holds the rules that tie index, count and payload size together.
 */
#include "qorv_protocol/document_chunk.h"

#include <array>
#include <limits>
#include <optional>
#include <string_view>

#include "document_chunk_frame.h"
#include "field_reading.h"
#include "qorv_protocol/message_frame.h"
#include "qorv_protocol/pair_writers.h"
#include "qorv_protocol/replication_framing.h"

namespace qorv_protocol {

namespace {

using Error = ProtocolCodecError;

// Frame keys, the names of their errors, and the order of their checks.
constexpr std::array<std::string_view, 4> kCoordinateKeys = {"e", "t", "c", "n"};
// Parallel to kCoordinateKeys. The values written, the limits and the checked results below use
// the same positions, so a change of order must be made in all of them.
constexpr std::array<std::string_view, 4> kCoordinateFields = {"frame.e", "frame.t", "frame.c", "frame.n"};
constexpr std::string_view kPayloadKey = "p";
constexpr std::string_view kPayloadField = "frame.p";

}  // namespace

std::expected<ChunkCoordinates, SnapshotValueError> check_chunk(std::int64_t epoch, std::int64_t timeline,
                                                                std::uint8_t index, std::uint8_t count,
                                                                std::size_t payload_len) {
  // Also refuses a count of 0, since no index is below it.
  if (index >= count) return std::unexpected(SnapshotValueError::Chunk);
  if (epoch < 0 || timeline < 0) return std::unexpected(SnapshotValueError::Timeline);
  // The sum is computed as int, so an index of 255 does not wrap to 0. Pieces before the last must
  // be full, because piece_of() finds each start as index times the piece size.
  const bool last = index + 1 == count;
  if (payload_len < 1 || payload_len > kChunkPayloadBytes || count > kMaxDocumentChunks ||
      (!last && payload_len != kChunkPayloadBytes)) {
    return std::unexpected(SnapshotValueError::Chunk);
  }
  return ChunkCoordinates{epoch, timeline, static_cast<std::uint16_t>(payload_len), index, count};
}

std::uint8_t chunk_count_of(std::size_t length) {
  // Rounds up: with pieces of 768 bytes, 1536 bytes give 2 and 1537 give 3.
  const std::size_t count = (length + kChunkPayloadBytes - 1) / kChunkPayloadBytes;
  // A result of 0 means either an empty document or more pieces than a byte can count, so callers
  // must not take it for a usable count. The kMaxDocumentChunks limit is applied in check_chunk().
  return count > std::numeric_limits<std::uint8_t>::max() ? 0 : static_cast<std::uint8_t>(count);
}

std::span<const std::uint8_t> piece_of(std::span<const std::uint8_t> document, std::uint8_t index) {
  const std::size_t start = std::size_t{index} * kChunkPayloadBytes;
  // subspan() must not be given a start beyond the end, so an index past the document yields an
  // empty piece.
  if (start >= document.size()) return {};
  return document.subspan(start, std::min(document.size() - start, kChunkPayloadBytes));
}

CodecResult<void> write_chunk_frame(Encoder<kDatagramCapacity>& out, const ChunkCoordinates& coordinates,
                                    std::span<const std::uint8_t> payload) {
  // The casts expect non-negative values, as check_chunk() ensures; a negative epoch would be
  // written as a huge number.
  const std::array<std::uint64_t, 4> values = {static_cast<std::uint64_t>(coordinates.epoch),
                                               static_cast<std::uint64_t>(coordinates.timeline), coordinates.index,
                                               coordinates.count};
  if (auto r = out.begin_indefinite(cbor::kMap); !r) return r;
  for (std::size_t k = 0; k < values.size(); ++k) {
    if (auto r = pair_unsigned(out, kCoordinateKeys[k], values[k]); !r) return r;
  }
  if (auto r = pair_bytes(out, kPayloadKey, payload); !r) return r;
  return out.end_indefinite();
}

CodecResult<ChunkFrame> read_chunk_frame(Decoder& decoder) {
  std::array<std::optional<std::int64_t>, 4> coordinates;
  std::optional<std::span<const std::uint8_t>> payload;
  auto on_key = [&](std::string_view key, Decoder& d) -> CodecResult<bool> {
    if (key == kPayloadKey)
      return read_once(payload, kPayloadField, [&d] { return d.byte_string(kChunkPayloadBytes); });
    return read_integer_key(key, d, kCoordinateKeys, kCoordinateFields, coordinates);
  };
  if (auto r = read_map(decoder, kReplicationKeyBytes, on_key); !r) return std::unexpected(r.error());
  constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kByteMax = std::numeric_limits<std::uint8_t>::max();
  // The limit of 255 for index and count makes the later narrowing exact; without it 256 would
  // become 0.
  const std::array<std::int64_t, 4> highest = {kI64Max, kI64Max, kByteMax, kByteMax};
  std::array<std::int64_t, 4> checked{};
  for (std::size_t k = 0; k < checked.size(); ++k) {
    const auto value = required(coordinates[k], kCoordinateFields[k], 0, highest[k]);
    if (!value) return std::unexpected(value.error());
    checked[k] = *value;
  }
  if (!payload) return std::unexpected(Error::missing_field(kPayloadField));
  const auto valid = check_chunk(checked[0], checked[1], static_cast<std::uint8_t>(checked[2]),
                                 static_cast<std::uint8_t>(checked[3]), payload->size());
  if (!valid) return std::unexpected(Error::invalid_field(kFrameKey));
  return ChunkFrame{*valid, *payload};
}

}  // namespace qorv_protocol
