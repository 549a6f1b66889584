// Acceptance staging: the two resets a staging placement applies, and the
// runtime's relocation of one ship, its guided and plasma pairs, the plasma
// target's refresh, the retirement of a player's guided rockets and the
// bots' rebase after a relocation. Everything runs between ticks; a placement
// reaches the host bodies first and the ship records only once every body
// took it.
#include "qorv_runtime/physical_ship_world/acceptance_staging.h"

#include <cmath>

#include "qorv_host_api/product_host.h"
#include "qorv_runtime/physical_ship_world/body_plan.h"
#include "qorv_runtime/physics_frame.h"
#include "qorv_runtime/qorv_runtime.h"
#include "qorv_simulation/guided_projectile_pool.h"
#include "qorv_simulation/ship_vitality.h"
#include "veva_varu/panic.h"
#include "vevo_daza_dove/weapon_rig.h"

namespace qorv_runtime::physical_ship_world::acceptance_staging {

// Stops a ship's flight and hover state and gives it the yaw passed in. The transform, surface
// attitude, shield and armour are left alone, so the caller must set the pose itself. The plasma
// pair uses it directly; a single relocation gets it through apply_full_reset.
void apply_motion_reset(PhysicalPlayerShip& ship, float yaw_degrees) {
  auto& flight = ship.flight;
  flight.local_lateral_velocity = 0.0f;
  flight.local_forward_velocity = 0.0f;
  flight.yaw_degrees = yaw_degrees;
  flight.yaw_velocity_degrees_per_second = 0.0f;
  flight.boost_elapsed_seconds = 0.0f;
  flight.post_boost_velocity = 0.0f;
  flight.boost_active = false;
  flight.boost_input_armed = false;

  // The support top is forgotten; the hover finds its support again from
  // the new place.
  auto& hover = ship.hover;
  hover.retained_support_top.reset();
  hover.manual_lift_offset = 0.0f;
  hover.glidable_support_step_count = 0;
  hover.last_glidable_support_rise = 0.0f;
  hover.surface_launch_count = 0;
  hover.surface_airborne_elapsed = 0.0f;
  hover.surface_airborne_ceiling_y = 0.0f;
  hover.accumulated_rising_support = 0.0f;
  hover.support_rise_memory_remaining = 0.0f;
  hover.surface_airborne = false;

  // Sets only the ship record; no host body is switched here. The callers in this file have
  // already required an active ship.
  ship.active = true;
}

// Goes further than the motion reset: it also levels the surface attitude, so tilt from the old
// place does not carry over, and clears two flags of the record.
void apply_full_reset(PhysicalPlayerShip& ship, float yaw_degrees) {
  apply_motion_reset(ship, yaw_degrees);
  auto& attitude = ship.surface_attitude;
  attitude.pitch_radians = 0.0f;
  attitude.roll_radians = 0.0f;
  attitude.pitch_velocity_radians_per_second = 0.0f;
  attitude.roll_velocity_radians_per_second = 0.0f;
  attitude.influence_active = false;
  ship.manual_lift_delivered = false;
  // The relocation calls this after the host bodies have taken the pose, so the flag is not left
  // set for a placement already delivered.
  ship.transform_changed = false;
}

}  // namespace qorv_runtime::physical_ship_world::acceptance_staging

namespace qorv_runtime {
namespace {

using Error = PhysicalShipWorldUpdateError;
using physical_ship_world::PhysicalPlayerShip;
using qorv_host_api::PhysicsTransform;
using qorv_host_api::PhysicsVector3;

// The guided pair's lift of the shooter and the target's distance ahead.
constexpr float kGuidedLift = 120.0f;
// Measured along the shooter's full forward vector, so a raised nose also raises the target.
constexpr float kGuidedRange = 350.0f;
// The plasma target's distance ahead of the muzzle, in plan, and its armour
// after a refresh.
constexpr float kPlasmaRange = 50.0f;
constexpr float kRefreshedArmor = 100.0f;

std::unexpected<Error> fail(Error::Kind kind) { return std::unexpected(Error::of(kind)); }
std::unexpected<Error> host_failure(qorv_host_api::HostPhysicsError error) { return std::unexpected(Error::of(error)); }
std::unexpected<Error> non_finite_yaw() {
  return std::unexpected(Error::of(qorv_simulation::SimulationInputError::non_finite("yaw_degrees")));
}

bool finite(const PhysicsVector3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Both tests are needed: a ship still marked active with zero armour is refused. NaN armour fails
// the comparison and is refused too.
bool in_play(const PhysicalPlayerShip& ship) { return ship.active && ship.armor > 0.0f; }

// The ship of `slot`, or null.
PhysicalPlayerShip* ship_in(physical_ship_world::AuthoritativePhysicalShipWorld* world, std::uint8_t slot) {
  // The bound is tested before the slot is read, and an empty slot counts as absent. The pointer
  // leads into the world's own record, so writes through it change the ship.
  if (world == nullptr || slot >= world->ships.size() || !world->ships[slot]) return nullptr;
  return &*world->ships[slot];
}

// Two ships of different slots and teams, both in play.
bool opposing_pair(std::uint8_t a, std::uint8_t b, const PhysicalPlayerShip& first, const PhysicalPlayerShip& second) {
  return a != b && first.team_b != second.team_b && in_play(first) && in_play(second);
}

// Writes the first pose to the first ship's bodies, then the second pose to
// the second ship's; when the second is refused the first ship's bodies go
// back to its stored transform (that result is not consulted).
std::expected<void, Error> place_pair(qorv_host_api::PhysicsWorld& host, const PhysicalPlayerShip& first,
                                      const PhysicsTransform& first_pose, const PhysicalPlayerShip& second,
                                      const PhysicsTransform& second_pose) {
  // Both ships are taken as const because only host bodies change here; the caller stores the
  // poses once this succeeds. A refusal of the first pose returns before the second ship is
  // touched.
  if (auto r = first.set_native_transform(host, first_pose); !r) return host_failure(r.error());
  if (auto r = second.set_native_transform(host, second_pose); !r) {
    (void)first.set_native_transform(host, first.transform);
    // Reports why the second ship was refused, whatever became of putting the first one back.
    return host_failure(r.error());
  }
  return {};
}

// The first plasma muzzle of `ship`, in ship coordinates, with the
// "cannon-pitch" joint at its neutral angle.
std::optional<vevo_daza_dove::ShipFrame> neutral_plasma_muzzle(const vevo_daza_dove::PreparedShip& ship) {
  const auto& manifest = ship.manifest();
  const vevo_daza_dove::ShipJoint* joint = nullptr;
  for (const auto& candidate : manifest.joints) {
    if (candidate.id == "cannon-pitch") {
      joint = &candidate;
      break;
    }
  }
  const auto& muzzles = ship.weapon_rig().plasma_muzzles();
  // A ship without that joint or without a plasma muzzle gives no frame, which the plasma staging
  // reports as an invalid pair.
  if (joint == nullptr || muzzles.empty()) return std::nullopt;
  return vevo_daza_dove::weapon_rig::resolve_articulated_anchor(manifest, muzzles.front(), joint->neutral_radians);
}

}  // namespace

// Moves one ship that is in play. Every check comes before the host write, so a refused argument
// changes neither bodies nor record. Yaw and orientation are stored separately and not compared,
// so the caller must pass values that agree.
std::expected<void, PhysicalShipWorldUpdateError> QorvRuntime::relocate_acceptance_ship_with_pose(
    qorv_host_api::PhysicsWorld& host, std::uint8_t slot, const PhysicsVector3& position, float yaw_degrees,
    const qorv_host_api::PhysicsOrientation& orientation) {
  if (!controls_ || slot >= kRosterSlots || !controls_->slot(slot)) return fail(Error::Kind::MissingPlayer);
  PhysicalPlayerShip* ship = ship_in(worlds_.physical.get(), slot);
  if (ship == nullptr || !in_play(*ship)) return fail(Error::Kind::MissingPlayer);
  if (!finite(position)) return fail(Error::Kind::InvalidAcceptancePosition);
  if (!std::isfinite(yaw_degrees)) return non_finite_yaw();

  const PhysicsTransform pose{position, orientation, PhysicsVector3{}};
  // A host refusal returns here with the stored transform and flight state as they were.
  if (auto r = ship->set_native_transform(host, pose); !r) return host_failure(r.error());
  ship->transform = pose;
  physical_ship_world::acceptance_staging::apply_full_reset(*ship, yaw_degrees);
  return {};
}

// Moves a ship while keeping its heading. Only the ship's presence is checked here, since its yaw
// and orientation must be read; the call below makes the remaining checks.
std::expected<void, PhysicalShipWorldUpdateError> QorvRuntime::relocate_acceptance_ship(
    qorv_host_api::PhysicsWorld& host, std::uint8_t slot, const PhysicsVector3& position) {
  const PhysicalPlayerShip* ship = ship_in(worlds_.physical.get(), slot);
  if (ship == nullptr) return fail(Error::Kind::MissingPlayer);
  // Copies: the relocation rewrites the record they come from.
  const float yaw = ship->flight.yaw_degrees;
  const auto orientation = ship->transform.orientation;
  return relocate_acceptance_ship_with_pose(host, slot, position, yaw, orientation);
}

// Lifts the shooter and puts the target ahead of it at the new height. Both keep their
// orientation, so the target is not turned towards the shooter. Unlike the plasma pair, no motion
// is reset and shield and armour stay as they are.
std::expected<void, PhysicalShipWorldUpdateError> QorvRuntime::stage_guided_acceptance_pair(
    qorv_host_api::PhysicsWorld& host, std::uint8_t attacker, std::uint8_t target) {
  PhysicalPlayerShip* shooter = ship_in(worlds_.physical.get(), attacker);
  PhysicalPlayerShip* aimed = ship_in(worlds_.physical.get(), target);
  if (shooter == nullptr || aimed == nullptr) return fail(Error::Kind::MissingPlayer);
  if (!opposing_pair(attacker, target, *shooter, *aimed)) return fail(Error::Kind::InvalidAcceptancePair);

  const auto& from = shooter->transform.position;
  const PhysicsVector3 raised{from.x, from.y + kGuidedLift, from.z};
  const auto forward = physics_frame::local_vector_to_world(shooter->transform.orientation, {0.0f, 0.0f, 1.0f});
  // With the shooter at (10, 5, 20) and a world forward of (0, 0, 1), the raised point is (10,
  // 125, 20) and the target goes to (10, 125, 370).
  const PhysicsVector3 ahead{std::fma(forward[0], kGuidedRange, raised.x),
                             std::fma(forward[1], kGuidedRange, raised.y),
                             std::fma(forward[2], kGuidedRange, raised.z)};
  // Also catches a stored position or orientation that was not finite, and sums that overflowed,
  // before any body moves.
  if (!finite(raised) || !finite(ahead)) return fail(Error::Kind::InvalidAcceptancePair);

  const PhysicsTransform shooter_pose{raised, shooter->transform.orientation, PhysicsVector3{}};
  const PhysicsTransform target_pose{ahead, aimed->transform.orientation, PhysicsVector3{}};
  if (auto placed = place_pair(host, *shooter, shooter_pose, *aimed, target_pose); !placed) return placed;
  shooter->transform = shooter_pose;
  aimed->transform = target_pose;
  return {};
}

// Leaves the shooter in place, stops both ships, puts the target in front of the shooter's muzzle
// and strips its shield. Everything that can be refused is worked out first; the records are
// written only after both ships' bodies are placed.
std::expected<void, PhysicalShipWorldUpdateError> QorvRuntime::stage_plasma_acceptance_pair(
    qorv_host_api::PhysicsWorld& host, std::uint8_t shooter_slot, std::uint8_t target_slot) {
  if (!controls_ || shooter_slot >= kRosterSlots || !controls_->slot(shooter_slot) || !initial_ship_) {
    return fail(Error::Kind::MissingPlayer);
  }
  // Uses the joint's neutral angle, not the pitch the cannon has at the moment, so the same
  // shooter pose gives the same target place.
  const auto muzzle = neutral_plasma_muzzle(*initial_ship_);
  if (!muzzle) return fail(Error::Kind::InvalidAcceptancePair);
  PhysicalPlayerShip* shooter = ship_in(worlds_.physical.get(), shooter_slot);
  PhysicalPlayerShip* target = ship_in(worlds_.physical.get(), target_slot);
  if (shooter == nullptr || target == nullptr) return fail(Error::Kind::MissingPlayer);
  if (!opposing_pair(shooter_slot, target_slot, *shooter, *target)) return fail(Error::Kind::InvalidAcceptancePair);

  const auto frame = physics_frame::world_ship_frame(*muzzle, shooter->transform);
  if (!frame) return fail(Error::Kind::InvalidAcceptancePair);
  // The height is the shooter's own, not the muzzle's. With the muzzle at x 3, z 10 and forward
  // (0, 0, 1), the target lands at x 3, z 60. The forward vector's vertical part is dropped
  // without rescaling, so forward (0, 0.6, 0.8) moves it 40 m in z.
  const PhysicsVector3 placed{frame->position[0] + kPlasmaRange * frame->forward[0], shooter->transform.position.y,
                              frame->position[2] + kPlasmaRange * frame->forward[2]};
  if (!finite(placed)) return fail(Error::Kind::InvalidAcceptancePair);

  // The whole shield as damage: the armour keeps every point.
  qorv_simulation::ShipVitalityState drained{target->shield, target->armor};
  // Works on a copy, so a refusal here or by the host later leaves the target's shield and armour
  // unchanged.
  if (auto r = drained.apply_damage(target->shield); !r) return std::unexpected(Error::of(r.error()));
  // Both yaws are handed back to the motion reset below, so a bad one must be found before any
  // body moves.
  if (!std::isfinite(shooter->flight.yaw_degrees) || !std::isfinite(target->flight.yaw_degrees)) {
    return non_finite_yaw();
  }

  const PhysicsTransform shooter_pose{shooter->transform.position, shooter->transform.orientation, PhysicsVector3{}};
  const PhysicsTransform target_pose{placed, target->transform.orientation, PhysicsVector3{}};
  if (auto r = place_pair(host, *shooter, shooter_pose, *target, target_pose); !r) return r;
  shooter->transform = shooter_pose;
  // Passing the ship's own yaw keeps its heading while its speeds are cleared. Surface attitude is
  // not reset, which matches the orientation kept in the pose.
  physical_ship_world::acceptance_staging::apply_motion_reset(*shooter, shooter->flight.yaw_degrees);
  target->transform = target_pose;
  physical_ship_world::acceptance_staging::apply_motion_reset(*target, target->flight.yaw_degrees);
  target->shield = drained.shield;
  target->armor = drained.armor;
  return {};
}

// Puts the target back to no shield and full staging armour between shots: armour 40 becomes 100.
// A ship out of play is refused, so this cannot revive one. No host body is involved.
std::expected<void, PhysicalShipWorldUpdateError> QorvRuntime::refresh_plasma_acceptance_target_vitality(
    std::uint8_t target) {
  PhysicalPlayerShip* ship = ship_in(worlds_.physical.get(), target);
  if (ship == nullptr) return fail(Error::Kind::MissingPlayer);
  if (!in_play(*ship)) return fail(Error::Kind::InvalidAcceptancePair);
  ship->shield = 0.0f;
  ship->armor = kRefreshedArmor;
  return {};
}

// Needs a bound pilot, which the relocations do not ask for. Returns how many rockets were
// retired; zero is a normal result.
std::expected<std::uint8_t, GuidedWeaponWorldUpdateError> QorvRuntime::retire_guided_acceptance_projectiles(
    qorv_host_api::PhysicsWorld& host, std::uint8_t slot) {
  if (!controls_ || slot >= kRosterSlots || !controls_->slot(slot) || !controls_->slot(slot)->bound ||
      !worlds_.guided) {
    return std::unexpected(GuidedWeaponWorldUpdateError::of(GuidedWeaponWorldUpdateError::Kind::MissingPlayer));
  }
  // Rockets record their shooter by fleet handle, not by roster slot, so the slot is translated
  // before the search.
  const std::uint8_t owner = controls_->slot(slot)->fleet_handle;
  auto& pool = worlds_.guided->pool_mut();
  std::uint8_t retired = 0;
  for (std::size_t index = 0; index < qorv_simulation::kGuidedProjectileCapacity; ++index) {
    const auto rocket = pool.projectile(index);
    if (!rocket || rocket->identity.shooter != owner) continue;
    // The rocket was found at this index just above, so a failed retirement means the pool
    // contradicts itself.
    if (!pool.retire(index)) veva_varu::panic("guided acceptance projectile presence was validated");
    if (retired < 255) ++retired;
    // Pool index and host body run in parallel: the rocket at index 3 has body kFirstGuidedBody +
    // 3.
    const auto body = physical_ship_world::body_plan::kFirstGuidedBody + static_cast<std::uint32_t>(index);
    // A refusal ends the loop at once. Rockets retired so far, this one included, stay retired,
    // later ones stay in the pool, and the count is not returned.
    if (auto r = host.set_physics_body_active(body, false); !r) {
      return std::unexpected(GuidedWeaponWorldUpdateError::of(r.error()));
    }
  }
  return retired;
}

// Does nothing without bots. The placements above do not call it, so whoever relocates ships must
// do so afterwards.
void QorvRuntime::rebase_bots_after_acceptance_relocation() {
  if (bots_) bots_->rebase_after_relocation();
}

}  // namespace qorv_runtime
