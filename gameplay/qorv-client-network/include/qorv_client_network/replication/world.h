#pragma once
// WorldFrameAssembler: joins the "world-frame-chunk" pieces of one frame again
// and takes whole "world-frame" packets, keeping the newest frame published.
#include <array>
#include <cstdint>
#include <optional>

#include "qorv_client_network/replication/ordering.h"
#include "qorv_protocol/world_frame.h"

namespace qorv_client_network::replication {

struct WorldFrameCounters {
  std::uint64_t stale = 0;
  std::uint64_t chunk_count_mismatch = 0;
  std::uint64_t duplicate_chunk = 0;
  std::uint64_t too_many_ships = 0;
  std::uint64_t duplicate_player = 0;
};

class WorldFrameAssembler {
 public:
  // The server cuts a frame by encoded size, so a frame of 24 ships may take
  // five chunks.
  static constexpr std::uint8_t kMaxChunks = qorv_protocol::WorldFrameChunk::kMaxChunks;

  // An outcome code (ordering.h).
  std::uint8_t offer(const qorv_protocol::WorldFrameChunk& chunk);
  std::uint8_t publish_legacy(const qorv_protocol::WorldFrame& frame);

  // The newest published frame; none before the first, or when the last
  // completed chunk set did not make a valid frame.
  const std::optional<qorv_protocol::WorldFrame>& published_frame() const { return frame_; }
  // The tick of the newest publication, whole or chunked.
  std::optional<std::int64_t> published_tick() const {
    return published_ ? std::optional<std::int64_t>(published_pair_.tick) : std::nullopt;
  }
  // How many packets carried the newest publication: its chunk count, 1 for
  // a whole frame; 0 before the first.
  std::uint8_t published_chunks() const { return published_chunks_; }
  const WorldFrameCounters& counters() const { return counters_; }
  bool assembling() const { return assembling_; }

 private:
  void clear_assembly();

  bool published_ = false;
  bool published_by_chunks_ = false;
  OrderingPair published_pair_;
  std::uint8_t published_chunks_ = 0;
  bool assembling_ = false;
  OrderingPair assembling_pair_;
  std::uint8_t expected_chunks_ = 0;
  std::uint8_t filled_ = 0;
  std::array<std::optional<qorv_protocol::WorldFrameChunk>, kMaxChunks> slots_{};
  std::optional<qorv_protocol::WorldFrame> frame_;
  WorldFrameCounters counters_;
};

}  // namespace qorv_client_network::replication
