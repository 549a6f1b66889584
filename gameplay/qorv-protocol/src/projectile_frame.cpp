#include "qorv_protocol/projectile_frame.h"

#include <algorithm>

#include "qorv_protocol/projectile_frame_codec.h"
#include "qorv_protocol/replication_framing.h"
#include "record_cut.h"

namespace qorv_protocol {

namespace {

// The end (exclusive) of the frame that begins with record `start`.
std::size_t frame_end(std::span<const ReplicatedProjectile> set, std::size_t start) {
  return cut_end(set, start, ProjectileFrame::kMaxProjectiles, kReplicationPacketBytes - projectile_frame_overhead(),
                 encoded_projectile_bytes);
}

bool ascending_ids(std::span<const ReplicatedProjectile> records) {
  return strictly_ascending(records, &ReplicatedProjectile::identity);
}

}  // namespace

std::expected<ProjectileFrame, SnapshotValueError> ProjectileFrame::try_new(
    std::int64_t tick, std::uint8_t chunk_index, std::uint8_t chunk_count,
    std::span<const ReplicatedProjectile> projectiles) {
  if (tick < 0) return std::unexpected(SnapshotValueError::Timeline);
  if (chunk_count < 1 || chunk_count > kMaxChunks || chunk_index >= chunk_count) {
    return std::unexpected(SnapshotValueError::Chunk);
  }
  if (projectiles.size() > kMaxProjectiles) return std::unexpected(SnapshotValueError::Capacity);
  if (!ascending_ids(projectiles)) return std::unexpected(SnapshotValueError::Ordering);
  ProjectileFrame frame;
  std::ranges::copy(projectiles, frame.projectiles_.begin());
  frame.tick_ = tick;
  frame.chunk_index_ = chunk_index;
  frame.chunk_count_ = chunk_count;
  frame.count_ = static_cast<std::uint8_t>(projectiles.size());
  return frame;
}

std::expected<std::uint8_t, SnapshotValueError> ProjectileFrame::cut_count(std::span<const ReplicatedProjectile> set) {
  if (!ascending_ids(set)) return std::unexpected(SnapshotValueError::Ordering);
  std::size_t count = 0;
  std::size_t start = 0;
  do {
    start = frame_end(set, start);
    if (++count > kMaxChunks) return std::unexpected(SnapshotValueError::Capacity);
  } while (start < set.size());
  return static_cast<std::uint8_t>(count);
}

std::expected<ProjectileFrame, SnapshotValueError> ProjectileFrame::cut(std::int64_t tick,
                                                                        std::span<const ReplicatedProjectile> set,
                                                                        std::uint8_t index) {
  if (tick < 0) return std::unexpected(SnapshotValueError::Timeline);
  const auto count = cut_count(set);
  if (!count) return std::unexpected(count.error());
  if (index >= *count) return std::unexpected(SnapshotValueError::Chunk);
  std::size_t start = 0;
  for (std::uint8_t c = 0; c < index; ++c) start = frame_end(set, start);
  return try_new(tick, index, *count, set.subspan(start, frame_end(set, start) - start));
}

}  // namespace qorv_protocol
