/*
 * Gathers numbered pieces in slots kept apart from the last completed document, and reports each
 * offer as an outcome code from ordering.h. Both offer overloads end in the one taking a
 * PayloadPiece, so strategic and lobby chunks follow the same path. All storage is of fixed size
 * inside the object, and the payload view points into it.
 */
#pragma once
// SnapshotPayloadAssembler: joins the 768-byte pieces of one strategic or
// lobby publication into the encoded document.
#include <array>
#include <cstdint>
#include <span>

#include "qorv_client_network/replication/ordering.h"
#include "qorv_protocol/document_chunk.h"

namespace qorv_client_network::replication {

struct PayloadCounters {
  std::uint64_t stale = 0;
  std::uint64_t chunk_count_mismatch = 0;
  std::uint64_t duplicate_chunk = 0;
  std::uint64_t overflow = 0;
};

// A piece as the assembler keeps it, whichever document it belongs to.
struct PayloadPiece {
  OrderingPair pair;
  std::uint8_t index = 0;
  std::uint8_t count = 1;
  // Borrowed, not owned: the memory behind it must stay valid for the whole offer call.
  std::span<const std::uint8_t> bytes;
};

class SnapshotPayloadAssembler {
 public:
  static constexpr std::uint8_t kMaxChunks = qorv_protocol::kMaxDocumentChunks;
  static constexpr std::size_t kChunkBytes = qorv_protocol::kChunkPayloadBytes;
  // Ten full pieces of 768 bytes make 7,680, so an eleventh can add at most 512.
  static constexpr std::size_t kMaxPayloadBytes = 8192;

  std::uint8_t offer(const PayloadPiece& piece);
  template <typename Tag>
  std::uint8_t offer(const qorv_protocol::DocumentChunk<Tag>& chunk) {
    // The epoch goes first because OrderingPair compares frame before tick: (3, 1) supersedes (2,
    // 900).
    return offer(PayloadPiece{{chunk.epoch(), chunk.timeline()}, chunk.index(), chunk.count(), chunk.payload()});
  }

  bool ready() const { return ready_; }
  // The last completed document.
  std::span<const std::uint8_t> payload() const { return {document_.data(), completed_length_}; }
  OrderingPair completed_pair() const { return completed_pair_; }
  std::uint8_t completed_chunks() const { return completed_chunks_; }
  const PayloadCounters& counters() const { return counters_; }

 private:
  struct Slot {
    std::array<std::uint8_t, kChunkBytes> bytes{};
    // Bytes in use, since a piece may be shorter than the array.
    std::uint16_t length = 0;
    bool filled = false;
  };
  void clear_assembly();

  bool completed_ = false;
  OrderingPair completed_pair_;
  bool assembling_ = false;
  OrderingPair assembling_pair_;
  std::uint8_t expected_chunks_ = 0;
  std::array<Slot, kMaxChunks> slots_{};
  std::uint8_t filled_ = 0;
  std::size_t stored_bytes_ = 0;
  bool ready_ = false;
  std::array<std::uint8_t, kMaxPayloadBytes> document_{};
  std::uint16_t completed_length_ = 0;
  std::uint8_t completed_chunks_ = 0;
  PayloadCounters counters_;
};

}  // namespace qorv_client_network::replication
