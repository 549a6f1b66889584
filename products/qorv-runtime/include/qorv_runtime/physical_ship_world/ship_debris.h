#pragma once
// A destroyed ship's hero debris: its hull thrown as a tumbling wreck and up
// to three of its detachable components flung off as bodies of their own in
// the host physics world. The weapon paths record each elimination; once per
// tick `synchronize` launches the debris of every ship that has just died
// from the wreck and component pools built with the world, and body updates
// of launched bodies are kept and classified as moving or at rest.
//
// Every launch is a pure function of (seed, impact, victim, ship pose) in
// single precision with its fused steps fixed, so the client's cosmetic world
// replays the same launch bit for bit from the replicated elimination: it
// builds its own pools with `materialization::ship_wreck_shapes` and
// `materialization::materialize_components` and calls the same functions.
// Nothing here allocates after the pools are built.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "qorv_host_api/physics_error.h"
#include "qorv_host_api/physics_events.h"
#include "qorv_host_api/physics_values.h"
#include "qorv_runtime/combat_elimination.h"
#include "qorv_runtime/physical_ship_world/physical_player_ship.h"
#include "qorv_runtime/physical_world_errors.h"
#include "qorv_runtime/player_roster.h"
#include "vevo_daza_dove/document.h"
#include "vevo_daza_dove/model.h"

namespace qorv_host_api {
class PhysicsWorld;
}
namespace vevo_daza_dove {
class PreparedShip;
}
namespace qorv_runtime {
class AuthoritativePlasmaWeaponWorld;
}

namespace qorv_runtime::physical_ship_debris {

using HostResult = std::expected<void, qorv_host_api::HostPhysicsError>;
using MaterializationError = PhysicalArenaMaterializationError;

// The only ship whose debris the world throws.
inline constexpr std::string_view kDebrisShipId = "re-d2-erozivadev";
inline constexpr std::size_t kWreckSlots = 16;
inline constexpr std::size_t kComponentBodies = 48;
inline constexpr std::size_t kComponentsPerShip = 3;
// A launched wreck or component's age beyond which it sleeps, in ticks.
inline constexpr std::uint16_t kComponentAgeLimit = 101;

// Wreck bodies: mass and damping.
inline constexpr float kWreckMass = 109.0f;
inline constexpr float kWreckDamping = 0.3f;
// Component, tower-piece and deployable-piece bodies: damping.
inline constexpr float kPieceLinearDamping = 0.9f;
inline constexpr float kPieceAngularDamping = 0.8f;
// Debris bodies meet the arena and the terrain only.
inline constexpr std::uint32_t kDebrisMask = 0x09;

// Where the killing hit landed and how it travelled.
struct ShipDestructionImpact {
  std::array<float, 3> position{};   // world metres
  std::array<float, 3> direction{};  // of travel, not normalised
  float speed = 0.0f;                // metres per second
  std::uint8_t kind = 0;             // 0 plasma; 1 rocket or explosion (odd kinds throw harder)

  // The compact impact in metres: none when a position or direction
  // component is not finite.
  static std::optional<ShipDestructionImpact> from_compact(std::uint8_t kind, const CombatDestructionImpact& compact);

  friend bool operator==(const ShipDestructionImpact&, const ShipDestructionImpact&) = default;
};

// A launch: pose, linear velocity and spin (radians per second, world).
struct DebrisMotion {
  qorv_host_api::PhysicsTransform transform;
  qorv_host_api::PhysicsVector3 angular_velocity;
};

// How a launched body is followed: its age and the ticks it has been at rest
// (or unreported), and the motion flags: kTracked from launch until it
// sleeps; the low bits say the last report was fresh and at rest or moving.
struct DebrisTracking {
  static constexpr std::uint8_t kReported = 0x01;
  static constexpr std::uint8_t kFreshReport = 0x02;
  static constexpr std::uint8_t kAtRest = 0x04;
  static constexpr std::uint8_t kTracked = 0x08;
  static constexpr std::uint8_t kReportedAtRest = 0x07;
  static constexpr std::uint8_t kReportedMoving = 0x03;

  std::uint16_t age_ticks = 0;
  std::uint8_t rest_ticks = 0;
  std::uint8_t motion_flags = 0;

  bool tracked() const { return (motion_flags & kTracked) != 0; }
  // The tracking of a body just launched.
  static DebrisTracking launched() { return {0, 0, kTracked}; }
  friend bool operator==(const DebrisTracking&, const DebrisTracking&) = default;
};

// Stores a report of a tracked body and classifies it: at rest when its
// squared speed is at most 0.1225 (0.35 m/s) and its squared spin at most
// 0.04 (0.2 rad/s), each squared length fused from z up.
void classify_report(const qorv_host_api::PhysicsBodyUpdate& update, qorv_host_api::PhysicsTransform& transform,
                     qorv_host_api::PhysicsVector3& angular_velocity, DebrisTracking& tracking);

// One settling step of a tracked body: it ages by a tick, and it sleeps once
// it is older than `age_limit` (when given) or has counted 12 ticks at rest
// or unreported since its first report. A sleeping body is switched off in
// the host and its velocities are zeroed; its pose is kept.
HostResult settle(qorv_host_api::PhysicsWorld& host, std::uint32_t body_id, qorv_host_api::PhysicsTransform& transform,
                  qorv_host_api::PhysicsVector3& angular_velocity, DebrisTracking& tracking,
                  std::optional<std::uint16_t> age_limit);

struct PhysicalShipWreckBody {
  qorv_host_api::PhysicsTransform transform;
  qorv_host_api::PhysicsVector3 angular_velocity;
  DebrisTracking tracking;
  std::uint32_t body_id = 0;
  std::uint8_t wreck_slot = 0;
  bool active = false;
  std::uint8_t ship_slot = 0;
};

struct PhysicalShipHeroDebrisBody {
  qorv_host_api::PhysicsTransform transform;
  qorv_host_api::PhysicsVector3 angular_velocity;
  DebrisTracking tracking;
  std::uint32_t body_id = 0;
  std::uint8_t component_index = 0;  // into the destruction product's components
  std::uint8_t group = 0;            // the wreck slot it serves
  bool active = false;
  std::uint8_t ship_slot = 0;
};

// An elimination as the debris will throw it.
struct ShipDestructionRecord {
  std::uint32_t seed = 0;
  std::optional<ShipDestructionImpact> impact;
};

// A wreck slot word: the remaining lifetime in bits 0..15, the ship slot in
// bits 16..23, in use in bits 24..31.
inline constexpr std::uint32_t wreck_slot_word(std::uint16_t lifetime, std::uint8_t ship_slot) {
  return std::uint32_t{lifetime} | std::uint32_t{ship_slot} << 16 | std::uint32_t{1} << 24;
}
inline constexpr bool wreck_slot_in_use(std::uint32_t word) { return (word >> 24) != 0; }
inline constexpr std::uint16_t wreck_slot_lifetime(std::uint32_t word) { return word & 0xFFFF; }

using ShipSlotTable = std::array<std::optional<physical_ship_world::PhysicalPlayerShip>, kRosterSlots>;

struct PhysicalShipHeroDebris {
  std::array<std::optional<ShipDestructionRecord>, kRosterSlots> destruction_records{};
  std::array<bool, kRosterSlots> spawned{};      // the slot's current death has been handled
  std::array<std::uint32_t, kWreckSlots> wreck_slots{};
  std::vector<PhysicalShipWreckBody> wrecks;           // one per wreck slot, bodies 513..528
  std::vector<PhysicalShipHeroDebrisBody> components;  // three per wreck slot, bodies 465..512
  std::array<std::uint32_t, kRosterSlots> spawn_counters{};  // launches per ship slot, wrapping
  std::uint64_t dropped_spawns = 0;                          // deaths that found every wreck slot busy
  std::optional<vevo_daza_dove::document::ArtifactIdentity> artifact_identity;  // of the ship the pool was built for

  // Keeps the elimination's seed and impact for its victim (below 24) until
  // the next synchronisation; a later elimination of the same slot replaces
  // it. Plasma hits throw with kind 0, rockets and explosions with kind 1,
  // beams and rams without an impact.
  void record_destruction(const CombatEliminationEvent& event);

  // Launches, skips or drops the debris of every ship that has died since
  // it was last alive: the wreck and its selected components leave in the
  // same tick from the ship's pose, with the cannon at its plasma pitch. A
  // death the pools cannot serve (no ship, another ship, no pool) is marked
  // handled and throws nothing. Errors: InvalidArgument for a refused input,
  // Capacity for a pool overflow, or the host's error (a failed component
  // launch switches this launch's bodies off again).
  HostResult synchronize(qorv_host_api::PhysicsWorld& host, const vevo_daza_dove::PreparedShip* ship,
                         const ShipSlotTable& ships, const AuthoritativePlasmaWeaponWorld* plasma);

  // Throws the debris of ship slot `player_slot` (below 24) from the lowest
  // free wreck slot: the wreck from `pose` and the components that
  // `selected_components` picks for `seed` leave together, turned by
  // `impact`, the cannon at `cannon_pitch` radians; the slot lives for the
  // ship's lifetime ticks and the ship's launch count grows by one. False,
  // with one more dropped spawn, when every wreck slot is busy. Errors:
  // InvalidArgument for a refused input (no destruction product, a lifetime
  // outside 0..65,535, a motion that is not finite), Capacity, or the host's
  // error (the bodies placed are switched off again).
  std::expected<bool, qorv_host_api::HostPhysicsError> throw_debris(
      qorv_host_api::PhysicsWorld& host, const vevo_daza_dove::PreparedShip& ship, std::uint8_t player_slot,
      std::uint32_t seed, const std::optional<ShipDestructionImpact>& impact,
      const qorv_host_api::PhysicsTransform& pose, float cannon_pitch);

  // Takes a body report when it names a wreck or component body: kept and
  // classified while the body is launched and tracked, ignored otherwise.
  // False for any other body.
  bool body_updated(const qorv_host_api::PhysicsBodyUpdate& update);

  // The lifetime stage of one physical step: each busy wreck slot counts
  // down, its tracked bodies settle (components with the age limit, the
  // wreck with `wreck_age_limit`, none in the authoritative world), and at 1
  // or 0 its bodies are switched off and the slot is freed.
  HostResult step_lifetimes(qorv_host_api::PhysicsWorld& host,
                            std::optional<std::uint16_t> wreck_age_limit = std::nullopt);

  // The list positions of group `group`'s three bodies, in list order.
  // Capacity at a fourth match; InvalidArgument for other than three, or
  // when `count` (the product's component count) is not three.
  static std::expected<std::array<std::size_t, 3>, qorv_host_api::HostPhysicsError> destruction_body_indices(
      std::span<const PhysicalShipHeroDebrisBody> components, std::uint8_t group, std::size_t count);
};

// The seed of a death that reached the debris without an elimination: a
// hash of the slot and its launch count, and of the impact when given.
std::uint32_t destruction_event_seed(std::uint8_t player_slot, std::uint32_t counter,
                                     const std::optional<ShipDestructionImpact>& impact);

// Which of the product's three components fly for `seed`: the two best
// scored (priority x 0.85 plus a seeded jitter; ties keep the lower index),
// and the third too when the seed is odd. InvalidArgument unless the product
// has exactly three components.
std::expected<std::array<bool, 3>, qorv_host_api::HostPhysicsError> selected_components(
    const vevo_daza_dove::ShipDestructionProduct& product, std::uint32_t seed);

namespace motion {

// The wreck keeps the ship's pose and velocity, pushed along the hit and
// spun about the hit's lever arm (a seeded axis without a hit).
std::expected<DebrisMotion, qorv_host_api::HostPhysicsError> wreck_motion(
    std::uint32_t seed, const qorv_host_api::PhysicsTransform& ship, const std::optional<ShipDestructionImpact>& impact);

// A component leaves from its place on the ship (its node at `cannon_pitch`
// radians when the node is articulated) along its separation direction,
// bent toward the hit and away from it when there is one.
std::expected<DebrisMotion, qorv_host_api::HostPhysicsError> component_motion(
    const vevo_daza_dove::PreparedShip& ship, const vevo_daza_dove::ShipDestructionComponent& component,
    std::uint32_t seed, const qorv_host_api::PhysicsTransform& ship_transform,
    const std::optional<ShipDestructionImpact>& impact, float cannon_pitch);

// A seeded axis turned by `orientation`, at a seeded rate between the two
// limits (radians per second).
std::expected<qorv_host_api::PhysicsVector3, qorv_host_api::HostPhysicsError> angular_velocity(
    const qorv_host_api::PhysicsOrientation& orientation, std::uint32_t seed, double minimum, double maximum);

}  // namespace motion

namespace materialization {

// A component's boxes (kind 4) in its own frame. InvalidCollisionPrimitive
// for a value that does not fit a float or a half extent not above 0.
std::expected<std::vector<qorv_host_api::PhysicsShape>, MaterializationError> component_shapes(
    const vevo_daza_dove::ShipDestructionComponent& component);

// The ship's gameplay boxes as the parts of one compound hull (kind 7).
// InvalidCollisionPrimitive for a shape that is not a "box" or a value as
// above.
std::expected<std::vector<qorv_host_api::PhysicsShape>, MaterializationError> ship_wreck_shapes(
    const vevo_daza_dove::ShipGameplayCollisionProduct& product);

// Sixteen groups of the components' bodies, created inactive from 465 on.
// Capacity beyond 512; InvalidCollisionPrimitive for a shape or a mass that
// cannot be represented (a mass of 0 passes, a negative one does not); the
// host's refusal as Host.
std::expected<std::vector<PhysicalShipHeroDebrisBody>, MaterializationError> materialize_components(
    qorv_host_api::PhysicsWorld& host, std::span<const vevo_daza_dove::ShipDestructionComponent> components);

// The authoritative pools of `ship`: the sixteen wreck bodies (513..528)
// from its gameplay boxes, then its component bodies, with its artifact
// identity.
std::expected<PhysicalShipHeroDebris, MaterializationError> materialize_ship_debris(
    qorv_host_api::PhysicsWorld& host, const vevo_daza_dove::PreparedShip& ship);

}  // namespace materialization
}  // namespace qorv_runtime::physical_ship_debris
