#pragma once
// Authority pictures carried the way the client receives them: a runtime
// snapshot mapped by the server's own replication mapping, encoded into
// world-frame chunks and projectile frames by the protocol's encoders and
// reassembled by the client's replication receiver.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "qorv_client_network/replication/receiver.h"
#include "qorv_protocol/projectile_frame_codec.h"
#include "qorv_protocol/world_frame_codec.h"
#include "qorv_server/runtime_snapshot_mapping.h"
#include "support/replication_packets.h"

namespace presentation_test {

namespace qp = qorv_protocol;

// A ship entry at rest at `x` metres, facing +z.
inline qorv_server::RuntimeShipEntry ship_entry(std::uint8_t player, float x = 0.0f) {
  qorv_server::RuntimeShipEntry entry;
  entry.player_id = player;
  entry.position = {x, 2.0f, 0.0f};
  entry.shield = 100.0f;
  entry.armor = 100.0f;
  entry.energy = 500;
  entry.energy_capacity = 1000;
  return entry;
}

class WireWorld {
 public:
  // The world frame of `snapshot` as the receiver publishes it, with the
  // owner's copy when a checkpoint is given.
  qp::WorldFrame world(const qorv_server::RuntimeReplicationSnapshot& snapshot,
                       const std::optional<qorv_server::OwnerMotionCheckpoint>& owner = std::nullopt) {
    const auto mapped = qorv_server::MappedRuntimeSnapshot::try_from_runtime(snapshot);
    EXPECT_TRUE(mapped.has_value());
    qp::WorldFrame frame = mapped->world;
    if (owner) {
      const auto personal = qorv_server::MappedRuntimeSnapshot::personalize_owner_motion(frame, *owner);
      EXPECT_TRUE(personal.has_value() && personal->has_value());
      frame = **personal;
    }
    for (std::uint8_t i = 0; i < frame.chunk_count(); ++i) {
      const auto encoded = qp::WorldFrameChunkPacketCodec::encode({client_network_test::header(next_++), *frame.chunk(1, i)});
      EXPECT_TRUE(encoded.has_value());
      accept(encoded->bytes());
    }
    const auto& published = receiver_->world().published_frame();
    EXPECT_TRUE(published.has_value());
    return *published;
  }

  // A world frame at `tick` with one ship per entry.
  qp::WorldFrame world(std::int64_t tick, std::span<const qorv_server::RuntimeShipEntry> ships) {
    auto snapshot = std::make_unique<qorv_server::RuntimeReplicationSnapshot>();
    snapshot->tick = tick;
    for (const auto& ship : ships) snapshot->ships[snapshot->ship_count++] = ship;
    return world(*snapshot);
  }

  // The projectile set of `snapshot` as the receiver publishes it.
  std::vector<qp::ReplicatedProjectile> projectiles(const qorv_server::RuntimeReplicationSnapshot& snapshot) {
    const auto mapped = qorv_server::MappedRuntimeSnapshot::try_from_runtime(snapshot);
    EXPECT_TRUE(mapped.has_value());
    for (std::uint8_t i = 0; i < mapped->projectile_chunk_count; ++i) {
      const auto encoded =
          qp::ProjectileFramePacketCodec::encode({client_network_test::header(next_++), mapped->projectile_frames[i]});
      EXPECT_TRUE(encoded.has_value());
      accept(encoded->bytes());
    }
    const auto set = receiver_->projectiles().projectiles();
    return {set.begin(), set.end()};
  }

 private:
  void accept(std::span<const std::uint8_t> bytes) {
    const auto result = receiver_->accept_trusted(configuration_, window_, bytes);
    EXPECT_TRUE(result.has_value());
  }

  std::unique_ptr<qorv_client_network::replication::OfficialSnapshotReceiver> receiver_ =
      std::make_unique<qorv_client_network::replication::OfficialSnapshotReceiver>();
  qp::ServerConfig configuration_ = client_network_test::config();
  qorv_session::InboundSequenceWindow window_;
  std::uint32_t next_ = 1;
};

}  // namespace presentation_test
