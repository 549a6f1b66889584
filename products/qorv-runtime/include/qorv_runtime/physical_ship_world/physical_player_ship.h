#pragma once
// One ship slot of the physical world: the ship's pose and motion state, its
// vitality and cooldowns, and the two host bodies (hull and shield) that
// stand for it. Ships move kinematically: the world writes their poses to the
// host itself, always to the hull body first and then to the shield body.
#include <array>
#include <cstdint>
#include <expected>

#include "qorv_host_api/physics_error.h"
#include "qorv_host_api/physics_values.h"
#include "qorv_simulation/hover_suspension.h"
#include "qorv_simulation/ship_flight.h"
#include "qorv_simulation/surface_attitude.h"

namespace qorv_host_api {
class PhysicsWorld;
}

namespace qorv_runtime::physical_ship_world {

// Shield and armour of a fresh or respawned ship, in points.
inline constexpr float kFreshVitality = 100.0f;
// Seconds a fresh or respawned ship cannot deal or take ram damage.
inline constexpr float kFreshRammingImmunitySeconds = 2.0f;
// Fixed ticks a ship is held at its spawn before it flies.
inline constexpr std::uint16_t kMaterializationHoldTicks = 300;

struct PhysicalPlayerShip {
  qorv_host_api::PhysicsTransform transform;            // metres, metres per second
  std::array<std::int32_t, 2> spawn_position{};         // x and z of the staging pad, whole metres
  float shield = kFreshVitality;
  float armor = kFreshVitality;
  std::uint64_t last_shield_recharge_tick = 0;          // fixed ticks
  std::uint64_t shield_recharge_deadline_tick = 0;      // no recharge before this fixed tick
  std::array<std::uint8_t, 24> ram_damage_cooldowns{};  // fixed ticks, one per other slot
  float static_damage_cooldown_remaining = 0.0f;        // seconds
  float static_cue_cooldown_remaining = 0.0f;           // seconds
  std::uint32_t collision_impact_sequence = 0;
  std::array<float, 3> collision_impulse_velocity{};    // metres per second
  float ramming_immunity_remaining = kFreshRammingImmunitySeconds;  // seconds
  std::uint32_t hull_body_id = 0;
  std::uint32_t shield_body_id = 0;
  qorv_simulation::SurfaceAttitudeState surface_attitude{};
  qorv_simulation::ShipFlightState flight{};  // yaw degrees = the spawn yaw at (re)spawn
  std::uint16_t materialization_elapsed_ticks = 0;  // 0..300; flies at 300
  bool materialization_queued = false;              // waiting for the fleet to bring the ship back
  qorv_simulation::HoverSuspensionState hover{};
  std::uint8_t player_id = 0;     // the roster slot
  std::uint8_t fleet_handle = 0;  // the strategic fleet ship
  bool team_b = false;            // false team A, true team B
  bool shield_body_inactive = false;  // the shield body is out of the host simulation
  bool manual_lift_delivered = false;
  bool active = false;                // the fleet ship is in play and so is this ship
  bool vitality_held = false;         // acceptance staging: the shield does not recharge
  bool transform_changed = false;     // a contact rewrote the transform; the bodies must follow
  bool position_held = false;         // acceptance staging: the motion stage holds the ship in place
  bool parked = false;  // switched off by a suspended tick; back in place on resuming unless on a staging pad
  std::uint8_t frame_id = 1;

  // Switches the hull body to `on`, then the shield body to `on` with a
  // shield above 0. When the shield body is refused the hull body is set back
  // to `active` (that call's result is not consulted) and the shield's error
  // returned. Marks the shield body inactive unless it was switched on; never
  // changes `active`.
  std::expected<void, qorv_host_api::HostPhysicsError> set_native_active(qorv_host_api::PhysicsWorld& host, bool on);

  // Switches the shield body to (shield above 0 and active) when it is not
  // there already; on a refusal the inactive mark is kept.
  std::expected<void, qorv_host_api::HostPhysicsError> synchronize_shield_body(qorv_host_api::PhysicsWorld& host);

  // Writes `pose` to the hull body, then to the shield body. When the shield
  // body is refused the stored transform is written back to the hull body
  // (result not consulted) and the shield's error returned. Stores nothing.
  std::expected<void, qorv_host_api::HostPhysicsError> set_native_transform(
      qorv_host_api::PhysicsWorld& host, const qorv_host_api::PhysicsTransform& pose) const;
};

}  // namespace qorv_runtime::physical_ship_world
