#pragma once
// What each projectile touched during a tick, one pending contact per
// possible target. Two sources fill a projectile's set: the swept test run
// before the host step, which sweeps every live plasma round and guided
// rocket over the tick against each ship's shield sphere and hull compound
// (a fast round can pass a ship between two ticks, and a shield must be seen
// to be crossed before the hull), and the host's collision reports of
// projectile bodies. The contact resolution then drains each set nearest
// first. Single precision with the fused steps fixed; ships and slots in
// index order; every choice between contacts has a fixed tie-break. All
// storage is made once with the world.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "qorv_host_api/physics_events.h"
#include "qorv_host_api/physics_values.h"
#include "qorv_runtime/physical_ship_sweep/compound_contact.h"
#include "qorv_runtime/physical_ship_world/physical_player_ship.h"
#include "qorv_runtime/physical_step_error.h"
#include "qorv_runtime/player_roster.h"
#include "qorv_simulation/guided_projectile_pool.h"
#include "qorv_simulation/plasma_projectile_pool.h"

namespace qorv_runtime {

// What a projectile touched, tagged in this order (kind 6 is not used).
// `value` is the tower's or relay shield's socket, the hangar's physical side
// (0 A, 1 B), the deployable identifier the structure body last saw, or the
// ship slot (0..23); 0 for Other.
struct ProjectileContactTarget {
  enum class Kind : std::uint8_t {
    Tower = 0,
    RelayShield = 1,
    Hangar = 2,
    Deployable = 3,
    ShipShield = 4,
    ShipHull = 5,
    Other = 7,  // arena, terrain, debris, another projectile, a structure body without a target
  };
  Kind kind = Kind::Other;
  std::uint64_t value = 0;

  static ProjectileContactTarget ship_shield(std::uint64_t slot) { return {Kind::ShipShield, slot}; }
  static ProjectileContactTarget ship_hull(std::uint64_t slot) { return {Kind::ShipHull, slot}; }
  static ProjectileContactTarget other() { return {Kind::Other, 0}; }
  friend bool operator==(const ProjectileContactTarget&, const ProjectileContactTarget&) = default;
};

}  // namespace qorv_runtime

namespace qorv_runtime::physical_ship_world {

struct ShipCollisionProfile;
struct AuthoritativePhysicalShipWorld;
class PhysicalStrategicBodies;

using ContactVector3 = std::array<float, 3>;

// `has_point` values.
inline constexpr std::uint32_t kContactWithoutPoint = 0;
inline constexpr std::uint32_t kContactWithPoint = 1;
inline constexpr std::uint32_t kContactSlotEmpty = 2;

struct PendingProjectileContact {
  std::uint32_t has_point = kContactSlotEmpty;
  ContactVector3 point{};  // world metres; zero without a point
  ProjectileContactTarget target{};
  std::uint32_t body_id = 0;  // the host body touched
  friend bool operator==(const PendingProjectileContact&, const PendingProjectileContact&) = default;
};

// Slots of one projectile's set: 0 relay shields, 1 + s ship s's shield,
// 25 + s ship s's hull, 49 towers, 50 hangars, 51 deployables, 52 the rest.
inline constexpr std::size_t kPendingContactSlots = 53;

class PendingProjectileContacts {
 public:
  // Offers `contact` to its target's slot: an empty slot takes it; an
  // occupied one keeps the contact with the smaller (body, point x, y, z)
  // key, the coordinates by their bit patterns and a missing point as zero,
  // the stored one on a tie. A ship slot of 24 or more is an invariant
  // violation.
  void record(const PendingProjectileContact& contact);

  // Removes and returns the contact nearest to where the projectile started
  // the tick (p - v / 60; a contact without a point lies at p), by the
  // squared distance in total order, then relay shield, ship shields, hulls,
  // tower, hangar, deployable, other, then the ship slot and the body.
  std::optional<PendingProjectileContact> take_nearest(const ContactVector3& p, const ContactVector3& v);

  // Whether the slot of `target` holds a contact.
  bool holds(const ProjectileContactTarget& target) const;
  bool empty() const;
  void clear();
  const std::array<PendingProjectileContact, kPendingContactSlots>& slots() const { return slots_; }

 private:
  std::array<PendingProjectileContact, kPendingContactSlots> slots_{};
};

// How often the sweeps tested and hit; they only grow (saturating).
struct ProjectileSweepCounters {
  std::uint64_t shield_tests = 0;
  std::uint64_t shield_hits = 0;
  std::uint64_t shield_absorptions = 0;
  std::uint64_t hull_tests = 0;
  std::uint64_t hull_hits = 0;
  friend bool operator==(const ProjectileSweepCounters&, const ProjectileSweepCounters&) = default;
};

// The pending contacts of every plasma round and guided rocket, owned by the
// physical world and made once with it.
struct ProjectileContactBatch {
  // Every set empty, nothing touched, the counters 0.
  ProjectileContactBatch();

  std::vector<PendingProjectileContacts> plasma_contacts;  // one per plasma pool slot (100)
  std::vector<PendingProjectileContacts> guided_contacts;  // one per guided pool slot (72)
  std::array<bool, qorv_simulation::kPlasmaProjectileCapacity> plasma_touched{};
  std::array<bool, qorv_simulation::kGuidedProjectileCapacity> guided_touched{};
  ProjectileSweepCounters sweep_counters{};
};

// One projectile's motion over the tick, weighed against every ship.
struct ProjectileSweep {
  qorv_host_api::PhysicsTransform start;  // at the previous position
  qorv_host_api::PhysicsTransform end;    // at the position now
  const std::array<std::optional<PhysicalPlayerShip>, kRosterSlots>* ships = nullptr;
  const ShipCollisionProfile* profile = nullptr;  // none without an admitted ship
  float radius = 0.0f;  // the projectile's sphere for the shield test
  float damage = 0.0f;  // weighed against a ship's shield, in points
  physical_ship_sweep::compound_contact::CollisionBox collision_box;  // in the projectile's frame
  std::uint8_t actor = 0;  // the owner's fleet handle
};

// The pending contact of a host report of a projectile with body `id`: the
// ship shield or hull, the structure the body stands for, or Other; the
// point is the one on the other body, when the report has a contact.
PendingProjectileContact pending_contact(const std::array<std::optional<PhysicalPlayerShip>, kRosterSlots>& ships,
                                         const PhysicalStrategicBodies& bodies,
                                         const qorv_host_api::PhysicsContact* contact, std::uint32_t id,
                                         bool projectile_first);

// Sweeps one projectile against every active ship with armour: the shield
// sphere first (unless the shield body is off), then, unless the ship owns
// the projectile or its shield holds the damage, the hull compound. True when
// it recorded a contact. A missing collision profile while a ship is tested
// is an invariant violation.
bool record_swept_player_contacts(PendingProjectileContacts& contacts, const ProjectileSweep& sweep,
                                  ProjectileSweepCounters& counters);

// Empties the sets touched since the last reset, then sweeps every live
// plasma round and guided rocket. A round or rocket whose position, heading,
// velocity or previous position is not representable fails with the plasma
// world's InvalidMuzzleFrame or the guided world's InvalidLaunchFrame; what
// was done before stays.
std::expected<void, PhysicalStepError> record_projectile_sweeps(AuthoritativePhysicalShipWorld& world,
                                                                const AuthoritativePlasmaWeaponWorld* plasma,
                                                                const qorv_simulation::GuidedProjectilePool* guided);

}  // namespace qorv_runtime::physical_ship_world
