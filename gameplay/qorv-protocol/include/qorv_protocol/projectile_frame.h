#pragma once
// ProjectileFrame: the part of one tick's live projectiles that one
// "projectile-frame" packet carries, and the cut of the tick's whole set into
// such frames. Fixed-size, copied by value; nothing allocates.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "qorv_protocol/replicated_projectile.h"
#include "qorv_protocol/snapshot_value_error.h"

namespace qorv_protocol {

class ProjectileFrame {
 public:
  static constexpr std::size_t kMaxProjectiles = 18;
  // Most frames of one tick: every frame but the last holds at least 15
  // records (see cut), and a tick has at most 196 live projectiles.
  static constexpr std::uint8_t kMaxChunks = 14;

  // Checks in this order: tick negative Timeline; chunk count not in 1..=14
  // or index not below it Chunk; more than 18 records Capacity; an identity
  // not above the one before Ordering. The records themselves are taken as
  // ReplicatedProjectile::try_new made them.
  static std::expected<ProjectileFrame, SnapshotValueError> try_new(std::int64_t tick, std::uint8_t chunk_index,
                                                                    std::uint8_t chunk_count,
                                                                    std::span<const ReplicatedProjectile> projectiles);

  // The frame of a tick without projectiles: tick 0, chunk 0 of 1, no records.
  ProjectileFrame() = default;

  // How many frames a tick's set (ascending by identity) is cut into. Frames
  // take records in order until one holds 18 or the next record would make
  // its packet longer than 1,120 bytes when written with the largest header
  // (sequence, ack and ackBits 4,294,967,295, tick 2^63 - 1); a frame takes
  // at least one record, and a set without records is one frame without
  // records. When frames of 18 always fit this is max(1, ceil(n / 18)).
  // Ordering when the set is not strictly ascending; Capacity when it needs
  // more than 14 frames.
  static std::expected<std::uint8_t, SnapshotValueError> cut_count(std::span<const ReplicatedProjectile> set);
  // Cuts the set of `tick` as above into `frames` (frame c at index c, the
  // rest left as they were) and returns how many there are; Timeline for a
  // negative tick, then the errors of cut_count. Each record's size is
  // counted once.
  static std::expected<std::uint8_t, SnapshotValueError> cut(std::int64_t tick,
                                                             std::span<const ReplicatedProjectile> set,
                                                             std::span<ProjectileFrame, kMaxChunks> frames);

  // The server tick the set belongs to.
  std::int64_t tick() const { return tick_; }
  std::uint8_t chunk_index() const { return chunk_index_; }
  std::uint8_t chunk_count() const { return chunk_count_; }
  // Strictly ascending by identity.
  std::span<const ReplicatedProjectile> projectiles() const { return {projectiles_.data(), count_}; }

  bool operator==(const ProjectileFrame&) const = default;

 private:
  std::array<ReplicatedProjectile, kMaxProjectiles> projectiles_{};  // zero-filled past the count
  std::int64_t tick_ = 0;
  std::uint8_t chunk_index_ = 0;
  std::uint8_t chunk_count_ = 1;
  std::uint8_t count_ = 0;
};

}  // namespace qorv_protocol
