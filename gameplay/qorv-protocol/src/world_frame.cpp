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

// The end (exclusive) of the chunk that begins with ship `start`.
std::size_t chunk_end(std::span<const ReplicatedShip> ships, std::size_t start) {
  return cut_end(ships, start, WorldFrameChunk::kMaxShips, kReplicationPacketBytes - world_frame_chunk_overhead(),
                 encoded_ship_bytes);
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
  frame.tick_ = tick;
  frame.count_ = static_cast<std::uint8_t>(ships.size());
  return frame;
}

std::uint8_t WorldFrame::chunk_count() const {
  const auto in_use = ships();
  std::uint8_t count = 0;
  std::size_t start = 0;
  do {
    start = chunk_end(in_use, start);
    ++count;
  } while (start < in_use.size());
  return count;
}

std::optional<WorldFrameChunk> WorldFrame::chunk(std::int64_t epoch, std::uint8_t index) const {
  if (epoch < 0 || tick_ < 0) return std::nullopt;
  const auto in_use = ships();
  const std::uint8_t count = chunk_count();
  if (index >= count) return std::nullopt;
  std::size_t start = 0;
  for (std::uint8_t c = 0; c < index; ++c) start = chunk_end(in_use, start);
  const std::size_t end = chunk_end(in_use, start);
  auto chunk = WorldFrameChunk::try_new(epoch, tick_, index, count, in_use.subspan(start, end - start));
  if (!chunk) return std::nullopt;
  return *chunk;
}

std::optional<WorldFrame> WorldFrame::with_replacement_ship(const ReplicatedShip& ship) const {
  const auto in_use = ships();
  const auto found = std::ranges::find(in_use, ship.player_id, &ReplicatedShip::player_id);
  if (found == in_use.end()) return std::nullopt;
  WorldFrame copy = *this;
  copy.ships_[static_cast<std::size_t>(found - in_use.begin())] = ship;
  return copy;
}

}  // namespace qorv_protocol
