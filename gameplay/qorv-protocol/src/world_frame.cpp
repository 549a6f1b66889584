/*
 * Builds world frames and chunks from checked values, and cuts a frame into chunks by ship count
 * and encoded size. WorldFrame::try_new stores each ship's encoded size beside the ship, so
 * chunk_end can place the cuts without encoding again. chunk_count and chunk both walk those cuts
 * from ship 0, so the count a chunk carries agrees with the pieces handed out. Ships must come in
 * strictly ascending player_id order, which also rules out duplicates.
 */
#include "qorv_protocol/world_frame.h"

#include <algorithm>

#include "qorv_protocol/replicated_ship_codec.h"
#include "qorv_protocol/replication_framing.h"
#include "qorv_protocol/world_frame_codec.h"
#include "record_cut.h"

namespace qorv_protocol {

namespace {

bool ascending_ids(std::span<const ReplicatedShip> ships) {
  return strictly_ascending(ships, &ReplicatedShip::player_id);
}

}  // namespace

std::expected<WorldFrameChunk, SnapshotValueError> WorldFrameChunk::try_new(std::int64_t epoch, std::int64_t tick,
                                                                            std::uint8_t chunk_index,
                                                                            std::uint8_t chunk_count,
                                                                            std::span<const ReplicatedShip> ships) {
  if (epoch < 0 || tick < 0) return std::unexpected(SnapshotValueError::Timeline);
  if (chunk_count < 1 || chunk_count > kMaxChunks || chunk_index >= chunk_count) {
    return std::unexpected(SnapshotValueError::Chunk);
  }
  // The size must be checked before the copy below, which writes into the fixed ships_ storage
  // without a bound of its own.
  if (ships.size() > kMaxShips) return std::unexpected(SnapshotValueError::Capacity);
  if (!ascending_ids(ships)) return std::unexpected(SnapshotValueError::Ordering);
  WorldFrameChunk chunk;
  std::ranges::copy(ships, chunk.ships_.begin());
  chunk.epoch_ = epoch;
  chunk.tick_ = tick;
  chunk.chunk_index_ = chunk_index;
  chunk.chunk_count_ = chunk_count;
  chunk.count_ = static_cast<std::uint8_t>(ships.size());
  return chunk;
}

std::expected<WorldFrame, SnapshotValueError> WorldFrame::try_new(std::int64_t tick,
                                                                  std::span<const ReplicatedShip> ships) {
  if (tick < 0) return std::unexpected(SnapshotValueError::Timeline);
  if (ships.size() > kMaxShips) return std::unexpected(SnapshotValueError::Capacity);
  if (!ascending_ids(ships)) return std::unexpected(SnapshotValueError::Ordering);
  WorldFrame frame;
  std::ranges::copy(ships, frame.ships_.begin());
  for (std::size_t i = 0; i < ships.size(); ++i) {
    frame.ship_bytes_[i] = static_cast<std::uint16_t>(encoded_ship_bytes(ships[i]));
  }
  frame.tick_ = tick;
  frame.count_ = static_cast<std::uint8_t>(ships.size());
  return frame;
}

std::size_t WorldFrame::chunk_end(std::size_t start) const {
  return cut_end(count_, start, WorldFrameChunk::kMaxShips, kReplicationPacketBytes - world_frame_chunk_overhead(),
                 [this](std::size_t i) { return ship_bytes_[i]; });
}

std::uint8_t WorldFrame::chunk_count() const {
  std::uint8_t count = 0;
  std::size_t start = 0;
  // The body runs before the test, so a frame without ships still counts as one chunk. The loop
  // ends because chunk_end moves forward while ships remain.
  do {
    start = chunk_end(start);
    ++count;
  } while (start < count_);
  return count;
}

std::optional<WorldFrameChunk> WorldFrame::chunk(std::int64_t epoch, std::uint8_t index) const {
  if (epoch < 0 || tick_ < 0) return std::nullopt;
  const std::uint8_t count = chunk_count();
  if (index >= count) return std::nullopt;
  std::size_t start = 0;
  // A cut depends on the sizes of the ships before it, so the start can't be computed from the
  // index alone: index 2 takes two chunk_end steps from ship 0.
  for (std::uint8_t c = 0; c < index; ++c) start = chunk_end(start);
  const auto chunk =
      WorldFrameChunk::try_new(epoch, tick_, index, count, ships().subspan(start, chunk_end(start) - start));
  if (!chunk) return std::nullopt;
  return *chunk;
}

std::optional<WorldFrame> WorldFrame::with_replacement_ship(const ReplicatedShip& ship) const {
  const auto in_use = ships();
  const auto found = std::ranges::find(in_use, ship.player_id, &ReplicatedShip::player_id);
  if (found == in_use.end()) return std::nullopt;
  const auto at = static_cast<std::size_t>(found - in_use.begin());
  WorldFrame copy = *this;
  // The new ship has the same player_id as the one it replaces, so the ascending order holds
  // without a new check. Its stored size must change with it, or later cuts would use the old
  // ship's size.
  copy.ships_[at] = ship;
  copy.ship_bytes_[at] = static_cast<std::uint16_t>(encoded_ship_bytes(ship));
  return copy;
}

}  // namespace qorv_protocol
