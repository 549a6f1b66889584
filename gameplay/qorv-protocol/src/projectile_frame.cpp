/*
 * Builds checked projectile frames and cuts a longer set into frames by encoded size. cut_count
 * and cut both go through boundaries, so they agree on the number of frames for the same set.
 * Record sizes and the fixed packet overhead come from the frame codec, so a change to the
 * encoding moves the cuts too.
 */
#include "qorv_protocol/projectile_frame.h"

#include <algorithm>
#include <array>

#include "qorv_protocol/projectile_frame_codec.h"
#include "qorv_protocol/replication_framing.h"
#include "record_cut.h"

namespace qorv_protocol {

namespace {

bool ascending_ids(std::span<const ReplicatedProjectile> records) {
  return strictly_ascending(records, &ReplicatedProjectile::identity);
}

// Where each frame of a cut begins: frame c holds records starts[c] up to
// starts[c + 1] - 1.
struct Boundaries {
  // One entry more than there can be frames, for the end of the last one. Five records cut into
  // three and two give starts 0, 3, 5 and count 2.
  std::array<std::size_t, ProjectileFrame::kMaxChunks + 1> starts{};
  std::uint8_t count = 0;
};

std::expected<Boundaries, SnapshotValueError> boundaries(std::span<const ReplicatedProjectile> set) {
  if (!ascending_ids(set)) return std::unexpected(SnapshotValueError::Ordering);
  const std::size_t budget = kReplicationPacketBytes - projectile_frame_overhead();
  Boundaries cut;
  std::size_t start = 0;
  // The body runs once even for an empty set, which therefore yields one frame with no records.
  do {
    // Refuses a set that needs too many frames instead of dropping its tail, and keeps the write
    // to starts in bounds.
    if (cut.count == ProjectileFrame::kMaxChunks) return std::unexpected(SnapshotValueError::Capacity);
    start = cut_end(set.size(), start, ProjectileFrame::kMaxProjectiles, budget,
                    [set](std::size_t i) { return encoded_projectile_bytes(set[i]); });
    cut.starts[++cut.count] = start;
  } while (start < set.size());
  return cut;
}

}  // namespace

std::expected<ProjectileFrame, SnapshotValueError> ProjectileFrame::try_new(
    std::int64_t tick, std::uint8_t chunk_index, std::uint8_t chunk_count,
    std::span<const ReplicatedProjectile> projectiles) {
  if (tick < 0) return std::unexpected(SnapshotValueError::Timeline);
  if (chunk_count < 1 || chunk_count > kMaxChunks || chunk_index >= chunk_count) {
    return std::unexpected(SnapshotValueError::Chunk);
  }
  // Must come before the copy, which does not check the room in the frame.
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
  const auto cut = boundaries(set);
  if (!cut) return std::unexpected(cut.error());
  return cut->count;
}

// Fills frames from the front and leaves those past the returned count untouched. boundaries keeps
// to the size, order and chunk limits that try_new tests again.
std::expected<std::uint8_t, SnapshotValueError> ProjectileFrame::cut(std::int64_t tick,
                                                                     std::span<const ReplicatedProjectile> set,
                                                                     std::span<ProjectileFrame, kMaxChunks> frames) {
  if (tick < 0) return std::unexpected(SnapshotValueError::Timeline);
  const auto cut = boundaries(set);
  if (!cut) return std::unexpected(cut.error());
  for (std::uint8_t c = 0; c < cut->count; ++c) {
    const auto frame = try_new(tick, c, cut->count, set.subspan(cut->starts[c], cut->starts[c + 1] - cut->starts[c]));
    if (!frame) return std::unexpected(frame.error());
    frames[c] = *frame;
  }
  return cut->count;
}

}  // namespace qorv_protocol
