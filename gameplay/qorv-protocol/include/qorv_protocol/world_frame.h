#pragma once
// WorldFrame: every player ship at one server tick. It travels whole in one
// "world-frame" packet or, when that passes 1,120 bytes, in "world-frame-chunk"
// packets of at most seven ships that the receiver joins again. Both are
// fixed-size values copied by value; nothing here allocates.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "qorv_protocol/replicated_ship.h"
#include "qorv_protocol/snapshot_value_error.h"

namespace qorv_protocol {

// One chunk of a frame: ships in frame order, strictly ascending by player id.
class WorldFrameChunk {
 public:
  static constexpr std::size_t kMaxShips = 7;
  // Most chunks of one frame: every chunk but the last holds at least five
  // ships (see WorldFrame::chunk_count), so 24 ships need at most five.
  static constexpr std::uint8_t kMaxChunks = 5;

  // Checks in this order: epoch or tick negative Timeline; chunk count not in
  // 1..=5 or index not below it Chunk; more than seven ships Capacity; a
  // player id not above the one before Ordering.
  static std::expected<WorldFrameChunk, SnapshotValueError> try_new(std::int64_t epoch, std::int64_t tick,
                                                                    std::uint8_t chunk_index, std::uint8_t chunk_count,
                                                                    std::span<const ReplicatedShip> ships);

  // The arena epoch the frame belongs to; receivers order frames by (epoch, tick).
  std::int64_t epoch() const { return epoch_; }
  std::int64_t tick() const { return tick_; }
  std::uint8_t chunk_index() const { return chunk_index_; }
  std::uint8_t chunk_count() const { return chunk_count_; }
  std::span<const ReplicatedShip> ships() const { return {ships_.data(), count_}; }

  bool operator==(const WorldFrameChunk&) const = default;

 private:
  WorldFrameChunk() = default;
  std::array<ReplicatedShip, kMaxShips> ships_{};  // entries past the count hold the default record
  std::int64_t epoch_ = 0;
  std::int64_t tick_ = 0;
  std::uint8_t chunk_index_ = 0;
  std::uint8_t chunk_count_ = 1;
  std::uint8_t count_ = 0;
};

class WorldFrame {
 public:
  static constexpr std::size_t kMaxShips = 24;

  // Checks in this order: tick negative Timeline; more than 24 ships
  // Capacity; a player id not above the one before Ordering.
  static std::expected<WorldFrame, SnapshotValueError> try_new(std::int64_t tick,
                                                               std::span<const ReplicatedShip> ships);

  // The server tick the frame shows.
  std::int64_t tick() const { return tick_; }
  // In use, strictly ascending by player id.
  std::span<const ReplicatedShip> ships() const { return {ships_.data(), count_}; }

  // How many chunks the frame is cut into. Chunks take ships in frame order
  // until a chunk holds seven or the next ship would make its packet longer
  // than 1,120 bytes when written with the largest header (sequence, ack and
  // ackBits 4,294,967,295, epoch and tick 2^63 - 1); a chunk takes at least
  // one ship. A frame without ships is one chunk without ships. When chunks
  // of seven always fit this is max(1, ceil(n / 7)). For records try_new
  // accepts, at most one of them carrying the owner's pairs, every chunk but
  // the last holds five ships or more, so the count is never above 5.
  std::uint8_t chunk_count() const;
  // Chunk `index` of the cut above, carrying the epoch, the tick and the
  // chunk count; nothing when the epoch or tick is negative, the index is not
  // below the count or WorldFrameChunk::try_new refuses the chunk.
  std::optional<WorldFrameChunk> chunk(std::int64_t epoch, std::uint8_t index) const;
  // A copy in which the ship with `ship`'s player id is `ship` (the owner's
  // copy of the frame); nothing when no ship has that id. Not validated again.
  std::optional<WorldFrame> with_replacement_ship(const ReplicatedShip& ship) const;

  bool operator==(const WorldFrame&) const = default;

 private:
  WorldFrame() = default;
  // The end (exclusive) of the chunk that begins with ship `start`.
  std::size_t chunk_end(std::size_t start) const;

  std::array<ReplicatedShip, kMaxShips> ships_{};  // entries past the count hold the default record
  // Bytes of each ship's map on the wire, kept with the ship for the cut.
  std::array<std::uint16_t, kMaxShips> ship_bytes_{};
  std::int64_t tick_ = 0;
  std::uint8_t count_ = 0;
};

}  // namespace qorv_protocol
