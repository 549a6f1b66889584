#pragma once
// Hero debris of destroyed structures: a tower throws the three collision-
// eligible pieces of its infrastructure product, a deployable turret its
// foundation, yaw cradle and cannon mount. The bodies are built inactive
// with the world (tower pieces in up to four groups per product, deployable
// pieces in 36 groups of three); the structure synchronisation spawns a
// group when it sees a tower or deployable destroyed, and the first stage of
// each physical step counts the group down and switches it off again.
//
// The launch functions are pure and single precision (hypotf and sincosf
// where named), so the client's cosmetic world throws the same pieces bit
// for bit; `CosmeticPhysicsEvents` is that world's event sink. Nothing here
// allocates after the pools are built.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "qorv_arena_data/prepared_arena.h"
#include "qorv_host_api/physics_error.h"
#include "qorv_host_api/physics_events.h"
#include "qorv_host_api/physics_values.h"
#include "qorv_runtime/physical_ship_world/ship_debris.h"
#include "qorv_runtime/physical_world_errors.h"
#include "qorv_simulation/deployable_state.h"

namespace qorv_host_api {
class PhysicsWorld;
}

namespace qorv_runtime {

namespace physical_tower_debris {

using physical_ship_debris::DebrisMotion;
using physical_ship_debris::DebrisTracking;
using physical_ship_debris::HostResult;
using MaterializationError = PhysicalArenaMaterializationError;

inline constexpr std::size_t kDestructionRecords = 4;
inline constexpr std::size_t kGroupsPerProduct = 4;
inline constexpr std::size_t kPiecesPerGroup = 3;
inline constexpr std::uint16_t kLifetimeTicks = 216;
inline constexpr std::uint16_t kAgeLimit = 101;
// Added to the socket index to seed a tower's pieces.
inline constexpr std::uint32_t kSpawnSeedBase = 0x50C00000u;

// The impact that last struck a tower, as the projectile and explosion paths
// leave it on the tower body (presence 1; anything else is none).
struct TowerPendingImpact {
  std::uint32_t presence = 0;
  std::array<float, 3> position{};   // world metres
  std::array<float, 3> direction{};  // of travel
  float speed = 0.0f;                // metres per second

  bool present() const { return presence == 1; }
  // The impact kept in a structure body's 28 pending-impact bytes: position,
  // direction and speed as seven little-endian floats.
  static TowerPendingImpact from_bytes(std::uint32_t presence, std::span<const std::uint8_t, 28> bytes);
  void to_bytes(std::span<std::uint8_t, 28> bytes) const;
};

struct PhysicalTowerHeroDebrisBody {
  std::uint32_t in_use = 0;  // 1 while launched
  std::uint32_t socket = 0;  // the tower that threw it
  std::uint32_t body_id = 0;
  std::uint32_t product_index = 0;
  std::uint32_t component_index = 0;  // the destruction component's componentIndex
  qorv_host_api::PhysicsTransform transform;
  qorv_host_api::PhysicsVector3 angular_velocity;
  DebrisTracking tracking;
  std::uint8_t group = 0;  // 0..3 within its product
};

struct TowerDebrisDestruction {
  std::uint32_t tag = 0;  // 1 used
  std::uint32_t product_index = 0;
  std::uint32_t socket = 0;
  std::uint16_t remaining_ticks = 0;
  std::uint8_t group = 0;
};

struct PhysicalTowerHeroDebris {
  std::array<TowerDebrisDestruction, kDestructionRecords> destructions{};
  std::vector<PhysicalTowerHeroDebrisBody> bodies;
  std::uint64_t dropped_spawns = 0;  // saturating

  // Throws the pieces of the tower at socket index `socket` (its topology
  // index), shaped by its pending impact. Nothing with an empty pool; a
  // destruction beyond the four records, or without a free group of its
  // product, is only counted as dropped. Errors: InvalidArgument, Capacity,
  // or the host's (this spawn's bodies are then switched off again).
  HostResult spawn(qorv_host_api::PhysicsWorld& host, const qorv_arena_data::PreparedArenaData& arena,
                   std::uint32_t socket, const TowerPendingImpact& impact);

  // Counts every launched group down; tracked pieces settle with the age
  // limit; at 1 or 0 the group is switched off and its record freed.
  HostResult step_lifetimes(qorv_host_api::PhysicsWorld& host);

  // Takes a body report when it names a tower piece (kept and classified
  // while launched and tracked); false for any other body.
  bool body_updated(const qorv_host_api::PhysicsBodyUpdate& update);
};

// The first socket with topology index `socket` and its infrastructure
// product, when it has one within the product table.
struct SocketProduct {
  const qorv_arena_data::ArenaSocket* socket = nullptr;
  const qorv_arena_data::ArenaInfrastructureProduct* product = nullptr;
};
std::optional<SocketProduct> product_for_socket(const qorv_arena_data::PreparedArenaData& arena, std::uint32_t socket);

// A piece's boxes (kind 4) about its collision centre, in metres, scaled.
// InvalidCollisionPrimitive for a centre that is not finite or a half extent
// not positive and finite.
std::expected<std::vector<qorv_host_api::PhysicsShape>, MaterializationError> tower_debris_shapes(
    const qorv_arena_data::ArenaInfrastructureDestructionComponent& component, float scale);

// Where a piece starts (on the socket, at its component's place) and its
// seeded detachment velocity, turned away from the impact when there is
// one. InvalidArgument for a component index outside the product or a
// result that is not finite.
std::expected<qorv_host_api::PhysicsTransform, qorv_host_api::HostPhysicsError> debris_transform(
    const qorv_arena_data::ArenaSocket& socket, const qorv_arena_data::ArenaInfrastructureProduct& product,
    const qorv_arena_data::ArenaInfrastructureDestructionComponent& component, std::uint32_t seed,
    const TowerPendingImpact& impact);

// A seeded tumble about the horizontal axis across the flight, faster for
// lighter pieces (mass class 0 light, 1 medium, 2 heavy).
qorv_host_api::PhysicsVector3 deterministic_tumble_angular_velocity(std::uint8_t mass_class,
                                                                    const qorv_host_api::PhysicsVector3& velocity,
                                                                    std::uint32_t seed);

// The tower pool: per product with destruction components and at least one
// socket, min(sockets, 4) groups of its three collision-eligible pieces,
// bodies 429 on. InvalidCollisionPrimitive for a product without exactly
// three eligible pieces or a piece that cannot be represented; Capacity
// beyond 464; the host's refusal as Host.
std::expected<PhysicalTowerHeroDebris, MaterializationError> materialize_tower_debris(
    qorv_host_api::PhysicsWorld& host, const qorv_arena_data::PreparedArenaData& arena);

}  // namespace physical_tower_debris

namespace physical_deployable_debris {

using physical_ship_debris::DebrisMotion;
using physical_ship_debris::HostResult;
using MaterializationError = PhysicalArenaMaterializationError;

inline constexpr std::size_t kDestructionRecords = 36;
inline constexpr std::size_t kGroups = 36;
inline constexpr std::size_t kPiecesPerGroup = 3;
inline constexpr std::uint16_t kLifetimeTicks = 150;
// Pieces 1 and 2 start this far above the deployable's position (metres).
inline constexpr float kUpperPieceLift = 11.5f;

// The three pieces in their own frames: foundation, yaw cradle, cannon mount.
struct DeployablePiece {
  std::array<float, 3> centre;
  std::array<float, 3> half_extents;
  float mass;
};
inline constexpr std::array<DeployablePiece, 3> kPieces{{
    {{0.0f, 6.096875f, 0.0f}, {3.0625f, 5.146875f, 3.0625f}, 280.0f},
    {{0.0f, 0.225f, 0.0f}, {3.1625f, 1.65625f, 2.6875f}, 110.0f},
    {{0.0f, 0.721875f, 4.65f}, {2.725f, 1.684375f, 4.975f}, 90.0f},
}};

struct PhysicalDeployableHeroDebrisBody {
  std::uint64_t in_use = 0;  // 1 while launched
  qorv_simulation::DeployableId deployable_id = 0;
  qorv_host_api::PhysicsTransform transform;
  std::uint32_t body_id = 0;  // 529 + 3 x group + piece
  qorv_host_api::PhysicsVector3 angular_velocity;
  std::uint8_t team = 0;
  std::uint8_t piece = 0;  // 0 foundation, 1 yaw cradle, 2 cannon mount
  std::uint8_t group = 0;  // 0..35
};

struct DeployableDebrisDestruction {
  std::uint64_t tag = 0;  // 1 used
  qorv_simulation::DeployableId deployable_id = 0;
  std::uint16_t remaining_ticks = 0;
  std::uint8_t group = 0;
};

struct PhysicalDeployableHeroDebris {
  std::array<DeployableDebrisDestruction, kDestructionRecords> destructions{};
  std::vector<PhysicalDeployableHeroDebrisBody> bodies;
  std::uint64_t dropped_spawns = 0;  // saturating

  // Throws the three pieces of the destroyed deployable `snapshot`, once per
  // deployable. Nothing with an empty pool; a destruction beyond the 36
  // records or groups is only counted as dropped. Errors: InvalidArgument,
  // Capacity, or the host's (this group's bodies are switched off again).
  HostResult spawn(qorv_host_api::PhysicsWorld& host, const qorv_simulation::DeployableSnapshot& snapshot);

  // Counts every launched group down; at 1 or 0 the group is switched off,
  // its pieces reset and its record freed.
  HostResult step_lifetimes(qorv_host_api::PhysicsWorld& host);

  // Takes a body report when it names a deployable piece (kept while
  // launched); false for any other body.
  bool body_updated(const qorv_host_api::PhysicsBodyUpdate& update);

  // The list positions of group `group`'s pieces in list order: Capacity at
  // a fourth, InvalidArgument for fewer than three.
  static std::expected<std::array<std::size_t, 3>, qorv_host_api::HostPhysicsError> pool_indices(
      std::span<const PhysicalDeployableHeroDebrisBody> bodies, std::uint8_t group);
};

// Where piece `piece` of the deployable starts (turned by its yaw, or by its
// mount aim while it has a target) and its seeded throw and spin.
// InvalidArgument for a piece above 2 or a result that is not finite.
std::expected<DebrisMotion, qorv_host_api::HostPhysicsError> component_motion(
    const qorv_simulation::DeployableSnapshot& snapshot, std::uint8_t piece);

// The deployable pool: 36 groups of the three pieces, bodies 529..636,
// created inactive. The host's refusal as Host.
std::expected<PhysicalDeployableHeroDebris, MaterializationError> materialize_deployable_debris(
    qorv_host_api::PhysicsWorld& host);

}  // namespace physical_deployable_debris

// The event sink of the client's cosmetic debris world: body reports go to
// the tower pieces, then the deployable pieces, then the ship debris;
// collisions are ignored.
class CosmeticPhysicsEvents final : public qorv_host_api::PhysicsEventSink {
 public:
  CosmeticPhysicsEvents(physical_tower_debris::PhysicalTowerHeroDebris& towers,
                        physical_deployable_debris::PhysicalDeployableHeroDebris& deployables,
                        physical_ship_debris::PhysicalShipHeroDebris& ships)
      : towers_(towers), deployables_(deployables), ships_(ships) {}
  void body_updated(const qorv_host_api::PhysicsBodyUpdate& update) override;
  void collision(const qorv_host_api::PhysicsCollision&) override {}

 private:
  physical_tower_debris::PhysicalTowerHeroDebris& towers_;
  physical_deployable_debris::PhysicalDeployableHeroDebris& deployables_;
  physical_ship_debris::PhysicalShipHeroDebris& ships_;
};

}  // namespace qorv_runtime
