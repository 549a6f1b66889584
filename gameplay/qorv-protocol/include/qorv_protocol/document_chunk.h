#pragma once
// Documents larger than one datagram (the lobby state and the strategic
// state) are encoded whole into at most 8,192 bytes and sent in pieces of 768
// bytes, at most 11 per document. A piece travels with two coordinates chosen
// by the publisher (an epoch and a timeline value) that tell the pieces of one
// publication from those of another, its index and the number of pieces.
// Concatenating the payloads of pieces 0..count-1 of one (epoch, timeline)
// gives the document back. Everything here is a fixed-size value.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "qorv_protocol/cbor_constants.h"
#include "qorv_protocol/encoder.h"
#include "qorv_protocol/snapshot_value_error.h"

namespace qorv_protocol {

// Bytes of every piece but the last, which holds 1..768.
inline constexpr std::size_t kChunkPayloadBytes = 768;
// Most pieces of one document: ceil(8,192 / 768).
inline constexpr std::uint8_t kMaxDocumentChunks = 11;

// Where a piece lies in its publication, once checked.
struct ChunkCoordinates {
  std::int64_t epoch = 0;         // >= 0
  std::int64_t timeline = 0;      // >= 0
  std::uint16_t payload_len = 1;  // 1..=768
  std::uint8_t index = 0;         // below count
  std::uint8_t count = 1;         // 1..=11
  bool operator==(const ChunkCoordinates&) const = default;
};

// The chunk rules, first failure wins: index not below count Chunk; epoch or
// timeline negative Timeline; payload outside 1..=768 bytes, count outside
// 1..=11, or a piece other than the last that is not exactly 768 bytes Chunk.
std::expected<ChunkCoordinates, SnapshotValueError> check_chunk(std::int64_t epoch, std::int64_t timeline,
                                                                std::uint8_t index, std::uint8_t count,
                                                                std::size_t payload_len);

// Pieces of a document of `length` bytes: ceil(length / 768), 0 for an empty
// one (and 0 should it not fit in 8 bits, which 8,192 bytes never reach).
std::uint8_t chunk_count_of(std::size_t length);

// Piece `index` of a document: bytes 768 * index up to the next 768 or the
// end; empty when the index lies past the end.
std::span<const std::uint8_t> piece_of(std::span<const std::uint8_t> document, std::uint8_t index);

// One piece of one publication. `Tag` keeps the lobby's pieces apart from the
// strategic state's.
template <typename Tag>
class DocumentChunk {
 public:
  // The piece when check_chunk accepts its coordinates; the payload is
  // copied into the zero-filled 768-byte field.
  static std::expected<DocumentChunk, SnapshotValueError> try_new(std::int64_t epoch, std::int64_t timeline,
                                                                  std::uint8_t index, std::uint8_t count,
                                                                  std::span<const std::uint8_t> payload) {
    const auto coordinates = check_chunk(epoch, timeline, index, count, payload.size());
    if (!coordinates) return std::unexpected(coordinates.error());
    DocumentChunk chunk;
    chunk.coordinates_ = *coordinates;
    std::ranges::copy(payload, chunk.payload_.begin());
    return chunk;
  }

  // The publisher's epoch (for the strategic state, the match epoch).
  std::int64_t epoch() const { return coordinates_.epoch; }
  // The publisher's timeline value (for the strategic state, its tick; for
  // the lobby, a counter of publications).
  std::int64_t timeline() const { return coordinates_.timeline; }
  std::uint8_t index() const { return coordinates_.index; }
  std::uint8_t count() const { return coordinates_.count; }
  // The piece: the first payload_len bytes of the field.
  std::span<const std::uint8_t> payload() const { return {payload_.data(), coordinates_.payload_len}; }
  const ChunkCoordinates& coordinates() const { return coordinates_; }

  bool operator==(const DocumentChunk&) const = default;

 private:
  DocumentChunk() = default;
  std::array<std::uint8_t, kChunkPayloadBytes> payload_{};  // zero past payload_len
  ChunkCoordinates coordinates_;
};

struct LobbyStateCodec;
struct StrategicStateCodec;

// An encoded document of 1..8,192 bytes, made only by its codec, and cut
// into pieces by `chunk`.
template <typename Tag>
class EncodedDocument {
 public:
  std::span<const std::uint8_t> bytes() const { return encoder_.bytes(); }
  std::size_t size() const { return encoder_.size(); }
  // ceil(size / 768): 1..=11, 0 once retired.
  std::uint8_t chunk_count() const { return chunk_count_of(encoder_.size()); }

  // Piece `index` (bytes 768 * index up to the next 768 or the end) with the
  // publisher's epoch and timeline; the errors and their order are those of
  // check_chunk, so an index at or past the count is Chunk before a negative
  // epoch or timeline is looked at.
  std::expected<DocumentChunk<Tag>, SnapshotValueError> chunk(std::int64_t epoch, std::int64_t timeline,
                                                              std::uint8_t index) const {
    const std::uint8_t count = chunk_count();
    if (index >= count) return std::unexpected(SnapshotValueError::Chunk);
    return DocumentChunk<Tag>::try_new(epoch, timeline, index, count, piece_of(bytes(), index));
  }

  // Releases the document: it holds nothing afterwards and has no pieces.
  void retire() { encoder_ = {}; }

  friend bool operator==(const EncodedDocument&, const EncodedDocument&) = default;

 private:
  friend struct LobbyStateCodec;
  friend struct StrategicStateCodec;
  explicit EncodedDocument(const Encoder<kDocumentCapacity>& encoder) : encoder_(encoder) {}
  Encoder<kDocumentCapacity> encoder_;
};

struct LobbyStateDocumentTag {};
struct StrategicStateDocumentTag {};

}  // namespace qorv_protocol
