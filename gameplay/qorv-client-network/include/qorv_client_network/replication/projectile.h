#pragma once
// ProjectileFrameAssembler: joins the "projectile-frame" parts of one tick
// into the set of live projectiles.
#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "qorv_client_network/replication/ordering.h"
#include "qorv_protocol/projectile_frame.h"

namespace qorv_client_network::replication {

struct ProjectileFrameCounters {
  std::uint64_t stale = 0;
  std::uint64_t part_count_mismatch = 0;
  std::uint64_t duplicate_part = 0;
  std::uint64_t overflow = 0;
  std::uint64_t duplicate_projectile = 0;
};

class ProjectileFrameAssembler {
 public:
  static constexpr std::size_t kMaxProjectiles = 196;
  // The server cuts a tick's set by encoded size: up to fourteen parts.
  static constexpr std::uint8_t kMaxParts = qorv_protocol::ProjectileFrame::kMaxChunks;

  std::uint8_t offer(const qorv_protocol::ProjectileFrame& part);

  // Whether any projectile set was ever published.
  bool ever_published() const { return ever_published_; }
  // The tick of the last completed tick (published or refused as a whole).
  std::optional<std::int64_t> published_tick() const {
    return published_ ? std::optional<std::int64_t>(published_tick_) : std::nullopt;
  }
  // The published set, ascending by identity within each part.
  std::span<const qorv_protocol::ReplicatedProjectile> projectiles() const { return {set_.data(), set_count_}; }
  std::int64_t set_tick() const { return set_tick_; }
  // How many parts the published set was joined from; 0 before the first.
  std::uint8_t set_parts() const { return set_parts_; }
  const ProjectileFrameCounters& counters() const { return counters_; }

 private:
  void clear_assembly();

  bool published_ = false;
  std::int64_t published_tick_ = 0;
  bool assembling_ = false;
  std::int64_t assembling_tick_ = 0;
  std::uint8_t expected_parts_ = 0;
  std::uint8_t filled_ = 0;
  std::uint16_t gathered_ = 0;
  std::array<std::optional<qorv_protocol::ProjectileFrame>, kMaxParts> slots_{};
  bool ever_published_ = false;
  std::array<qorv_protocol::ReplicatedProjectile, kMaxProjectiles> set_{};
  std::int64_t set_tick_ = 0;
  std::uint16_t set_count_ = 0;
  std::uint8_t set_parts_ = 0;
  ProjectileFrameCounters counters_;
};

}  // namespace qorv_client_network::replication
