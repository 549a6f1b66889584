/*
 * Joins the numbered pieces of one payload into a single document. Pieces are kept by index for
 * one ordering pair at a time, and a newer pair discards an unfinished one. The last missing piece
 * triggers the copy into document_, and the completed pair then makes later pieces of the same or
 * an older pair stale.
 */
#include "qorv_client_network/replication/payload.h"

#include <cstring>

namespace qorv_client_network::replication {

// Leaves the published document and its pair alone, and the old slot bytes too, which are
// unreadable while length is 0.
void SnapshotPayloadAssembler::clear_assembly() {
  assembling_ = false;
  expected_chunks_ = 0;
  filled_ = 0;
  stored_bytes_ = 0;
  for (auto& slot : slots_) {
    slot.filled = false;
    slot.length = 0;
  }
}

std::uint8_t SnapshotPayloadAssembler::offer(const PayloadPiece& piece) {
  if ((completed_ && !(piece.pair > completed_pair_)) || (assembling_ && piece.pair < assembling_pair_)) {
    ++counters_.stale;
    return outcome::kStale;
  }
  if (!assembling_ || piece.pair > assembling_pair_) {
    clear_assembly();
    assembling_ = true;
    assembling_pair_ = piece.pair;
    expected_chunks_ = piece.count;
  } else if (piece.count != expected_chunks_) {
    ++counters_.chunk_count_mismatch;
    return outcome::kCountMismatch;
  }
  if (piece.index >= kMaxChunks || piece.index >= expected_chunks_ || piece.bytes.size() > kChunkBytes) {
    // The codec never lets such a piece through.
    ++counters_.chunk_count_mismatch;
    return outcome::kCountMismatch;
  }
  Slot& slot = slots_[piece.index];
  if (slot.filled) {
    ++counters_.duplicate_chunk;
    return outcome::kDuplicate;
  }
  if (stored_bytes_ + piece.bytes.size() > kMaxPayloadBytes) {
    ++counters_.overflow;
    clear_assembly();
    return outcome::kTooLarge;
  }
  // memcpy must not be given a null pointer even for zero bytes, and an empty span may hold one.
  if (!piece.bytes.empty()) std::memcpy(slot.bytes.data(), piece.bytes.data(), piece.bytes.size());
  slot.length = static_cast<std::uint16_t>(piece.bytes.size());
  slot.filled = true;
  ++filled_;
  stored_bytes_ += piece.bytes.size();
  if (filled_ < expected_chunks_) return outcome::kStored;

  std::size_t length = 0;
  // Joining by index makes arrival order irrelevant: piece 1 may come before piece 0.
  for (std::uint8_t i = 0; i < expected_chunks_; ++i) {
    std::memcpy(document_.data() + length, slots_[i].bytes.data(), slots_[i].length);
    length += slots_[i].length;
  }
  completed_length_ = static_cast<std::uint16_t>(length);
  // Must be read before clear_assembly() sets expected_chunks_ to 0.
  completed_chunks_ = expected_chunks_;
  completed_pair_ = assembling_pair_;
  completed_ = true;
  ready_ = true;
  clear_assembly();
  return outcome::kPublished;
}

}  // namespace qorv_client_network::replication
