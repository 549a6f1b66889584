#pragma once
// The quantised wire model of one runtime snapshot: the world frame of every
// ship and the tick's projectiles cut into projectile frames. Shared by both
// publishers (trusted LAN and official). Pure functions; nothing allocates.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "qorv_protocol/projectile_frame.h"
#include "qorv_protocol/snapshot_value_error.h"
#include "qorv_protocol/world_frame.h"
#include "qorv_server/runtime_replication_snapshot.h"

namespace qorv_runtime::physical_ship_world {
struct PhysicalPlayerShipSnapshot;
}

namespace qorv_server {

// Which value of the snapshot was not finite.
enum class NonFiniteLabel : std::uint8_t {
  ShipPosition,
  ShipRotation,
  ShipVelocity,
  ShipShield,
  ShipArmor,
  CollisionImpulseVelocity,
  CannonPitch,
  BeamPresentationLength,
  ProjectilePosition,
  ProjectileVelocity,
  OwnerCheckpointPosition,
  OwnerCheckpointVelocity,
};

// The label's fixed text, e.g. "ship position".
std::string_view label_text(NonFiniteLabel label);

enum class RuntimeSnapshotMappingErrorKind : std::uint8_t { NonFinite, MissingOwner, Protocol };

struct RuntimeSnapshotMappingError {
  RuntimeSnapshotMappingErrorKind kind = RuntimeSnapshotMappingErrorKind::MissingOwner;
  NonFiniteLabel label = NonFiniteLabel::ShipPosition;  // with NonFinite
  qorv_protocol::SnapshotValueError protocol = qorv_protocol::SnapshotValueError::Timeline;  // with Protocol

  bool operator==(const RuntimeSnapshotMappingError&) const = default;
};

// The text the publishers print: "runtime snapshot <label> is not finite",
// "runtime snapshot owner ship is missing", or the protocol error's text.
// Writes into `buffer` (64 bytes suffice) and returns the view of it.
std::string_view message(const RuntimeSnapshotMappingError& error, std::span<char, 64> buffer);

// The owner's own-ship motion at an acknowledged input, sent beside the live
// motion to the owning peer.
struct OwnerMotionCheckpoint {
  std::array<float, 4> rotation{1.0f, 0.0f, 0.0f, 0.0f};  // w x y z
  std::array<float, 3> position{};  // metres
  std::array<float, 3> velocity{};  // metres per second
  std::int64_t acknowledged_input = 0;  // never negative
  std::uint8_t player_id = 0;
  bool active = true;  // the ship's active flag when the checkpoint was taken
};

// The checkpoint of player `player_id`'s ship `ship` as it stood at input
// tick `input_tick` (capped at the largest signed 64-bit value).
OwnerMotionCheckpoint owner_motion_checkpoint(const qorv_runtime::physical_ship_world::PhysicalPlayerShipSnapshot& ship,
                                              std::uint64_t input_tick, std::uint8_t player_id);

// Each component c: floor(clamp(c, -1, 1) × 32767 + 0.5), so -1 gives
// -32767. Neither normalised nor sign-canonicalised. NonFinite
// ("ship rotation") when any component is not finite.
std::expected<std::array<std::int32_t, 4>, RuntimeSnapshotMappingError> quantize_rotation(
    const std::array<float, 4>& rotation);

struct MappedRuntimeSnapshot {
  qorv_protocol::WorldFrame world;
  // Frames 0..projectile_chunk_count-1 are in use; the rest hold defaults.
  std::array<qorv_protocol::ProjectileFrame, qorv_protocol::ProjectileFrame::kMaxChunks> projectile_frames{};
  std::uint8_t projectile_chunk_count = 1;  // 1..=14

  // Maps every ship and projectile of `snapshot`; the first failure aborts
  // the whole mapping. Projectiles are cut by encoded size (frames of up to
  // 18 records, at most 14 frames).
  static std::expected<MappedRuntimeSnapshot, RuntimeSnapshotMappingError> try_from_runtime(
      const RuntimeReplicationSnapshot& snapshot);

  // The owner's copy of `world`: the checkpoint player's ship carries the
  // acknowledged input and the quantised checkpoint, its live motion
  // unchanged. Nothing when the ship's active flag differs from the
  // checkpoint's; MissingOwner when the player has no ship. `world` itself
  // is not changed.
  static std::expected<std::optional<qorv_protocol::WorldFrame>, RuntimeSnapshotMappingError>
  personalize_owner_motion(const qorv_protocol::WorldFrame& world, const OwnerMotionCheckpoint& checkpoint);
};

// One ship entry as the wire record (validated), or the mapping's error.
// try_from_runtime applies it to every entry.
std::expected<qorv_protocol::ReplicatedShip, RuntimeSnapshotMappingError> map_ship(const RuntimeShipEntry& entry);
// One projectile entry as the wire record (validated), or the mapping's error.
std::expected<qorv_protocol::ReplicatedProjectile, RuntimeSnapshotMappingError> map_projectile(
    const RuntimeProjectileEntry& entry);

}  // namespace qorv_server
