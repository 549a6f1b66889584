#pragma once
// The shields after a tick's damage: damage dealt in a tick holds the
// recharge back for 90 ticks, then a ship buys at most one shield point per
// 6 ticks from its fleet energy; and the per-ship read-only view the bots,
// queries, replication and presentation read. Allocates nothing.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>

#include "qorv_runtime/physical_ship_world/world.h"
#include "qorv_runtime/physical_world_errors.h"

namespace qorv_simulation {
class PowerGridMatch;
}

namespace qorv_runtime::physical_ship_world {

// Fixed ticks after a tick that cost shield or armour before the recharge
// resumes, and between two recharges.
inline constexpr std::uint64_t kShieldRechargeDelayTicks = 90;
inline constexpr std::uint64_t kShieldRechargeIntervalTicks = 6;

// One slot's vitality captured before the tick's weapon stage.
struct PreDamageVitality {
  std::uint32_t present = 0;  // 1 when the slot held a ship
  float shield = 0.0f;
  float armor = 0.0f;
};
using PreDamageVitalityTable = std::array<PreDamageVitality, kRosterSlots>;

PreDamageVitalityTable capture_pre_damage_vitality(const AuthoritativePhysicalShipWorld& world);

// Ships that lost shield or armour since `vitality` was captured get the
// deadline `tick` + 90 (saturating).
void defer_shield_recharge_after_damage(AuthoritativePhysicalShipWorld& world, const PreDamageVitalityTable& vitality,
                                        std::uint64_t tick);

// One shield point (or what the energy buys) for each active ship whose
// recharge is due at `tick_counter` - 1. Errors: MissingStrategicShip, Fleet.
std::expected<void, PhysicalShipWorldUpdateError> recharge_shields(AuthoritativePhysicalShipWorld& world,
                                                                   std::uint64_t tick_counter,
                                                                   qorv_simulation::PowerGridMatch& match);

// The read-only view of one ship.
struct PhysicalPlayerShipSnapshot {
  std::uint8_t player_id = 0;
  std::uint8_t frame_id = 0;
  std::uint32_t body = 0;  // the hull body
  qorv_host_api::PhysicsTransform transform;
  qorv_simulation::ShipFlightState flight;
  qorv_simulation::HoverSuspensionState hover;
  bool manual_lift_delivered = false;
  qorv_simulation::SurfaceAttitudeState surface_attitude;
  bool active = false;
  float shield = 0.0f;
  float armor = 0.0f;
  std::uint32_t collision_impact_sequence = 0;
  std::array<float, 3> collision_impulse_velocity{};
  std::uint16_t materialization_elapsed_ticks = 0;
  bool materialization_queued = false;
  float static_damage_cooldown_remaining = 0.0f;     // seconds
  std::array<float, kRosterSlots> ram_damage_cooldowns{};  // seconds
  float ramming_immunity_remaining = 0.0f;           // seconds
};

// None for an empty slot (or one beyond 23).
std::optional<PhysicalPlayerShipSnapshot> snapshot(const AuthoritativePhysicalShipWorld& world, std::uint8_t slot);

}  // namespace qorv_runtime::physical_ship_world
