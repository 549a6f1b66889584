/*
 * Ties each ship's shield to its host body, to damage taken and to the energy of its fleet ship. A
 * tick that deals damage must call capture_pre_damage_vitality before it and
 * defer_shield_recharge_after_damage after it with the same table, since the loss is found by
 * comparing the two states. The deadline set there is what recharge_shields later waits for. The
 * ship records are the shared state, and `snapshot` copies one of them out.
 */
#include "qorv_runtime/physical_ship_world/shields.h"

#include <limits>

#include "qorv_host_api/product_host.h"
#include "qorv_simulation/power_grid_match.h"
#include "qorv_simulation/ship_vitality.h"

namespace qorv_runtime::physical_ship_world {

namespace {
// One sixtieth of a second: a cooldown of 30 ticks reads as 0.5 seconds.
constexpr float kSecondsPerTick = 0.016666668f;
}

std::expected<void, qorv_host_api::HostPhysicsError> PhysicalPlayerShip::synchronize_shield_body(
    qorv_host_api::PhysicsWorld& host) {
  const bool desired = shield > 0.0f && active;
  // The flag is stored the other way round from `desired`. The host is called only when the two
  // disagree, and the flag changes only after the host accepts, so a refused switch is tried again
  // on the next call.
  if (desired == !shield_body_inactive) return {};
  if (auto r = host.set_physics_body_active(shield_body_id, desired); !r) return r;
  shield_body_inactive = !desired;
  return {};
}

PreDamageVitalityTable capture_pre_damage_vitality(const AuthoritativePhysicalShipWorld& world) {
  PreDamageVitalityTable table{};
  for (std::size_t s = 0; s < world.ships.size(); ++s) {
    // The leading 1 marks the slot as filled; empty slots stay at zero.
    if (world.ships[s]) table[s] = {1, world.ships[s]->shield, world.ships[s]->armor};
  }
  return table;
}

void defer_shield_recharge_after_damage(AuthoritativePhysicalShipWorld& world, const PreDamageVitalityTable& vitality,
                                        std::uint64_t tick) {
  // Adds the delay but stops at the largest value, since a wrapped deadline would lie in the past
  // and allow recharge at once.
  const std::uint64_t deadline = tick > std::numeric_limits<std::uint64_t>::max() - kShieldRechargeDelayTicks
                                     ? std::numeric_limits<std::uint64_t>::max()
                                     : tick + kShieldRechargeDelayTicks;
  for (std::size_t s = 0; s < world.ships.size(); ++s) {
    auto& ship = world.ships[s];
    if (!ship || vitality[s].present == 0) continue;
    // A drop in either value counts, so damage that reaches only the armor also delays the shield.
    // A gain does not.
    if (vitality[s].shield > ship->shield || vitality[s].armor > ship->armor) {
      ship->shield_recharge_deadline_tick = deadline;
    }
  }
}

std::expected<void, PhysicalShipWorldUpdateError> recharge_shields(AuthoritativePhysicalShipWorld& world,
                                                                   std::uint64_t tick_counter,
                                                                   qorv_simulation::PowerGridMatch& match) {
  // Works with the tick before the counter, and a counter of 0 stays at 0 instead of wrapping.
  const std::uint64_t t = tick_counter == 0 ? 0 : tick_counter - 1;
  for (auto& ship : world.ships) {
    if (!ship || !ship->active || ship->vitality_held) continue;
    const std::uint64_t since = t > ship->last_shield_recharge_tick ? t - ship->last_shield_recharge_tick : 0;
    if (t < ship->shield_recharge_deadline_tick || since < kShieldRechargeIntervalTicks) continue;
    const auto fleet_ship = match.fleet().ship_by_handle(ship->fleet_handle);
    if (!fleet_ship) return std::unexpected(PhysicalShipWorldUpdateError::of(
                         PhysicalShipWorldUpdateError::Kind::MissingStrategicShip));
    if (!fleet_ship->active) continue;
    // Stamped before the recharge is known to cost anything, so an attempt that spends nothing
    // also waits a full interval.
    ship->last_shield_recharge_tick = t;
    // The recharge works on a copy. The ship gets the new values only after the match has accepted
    // the spending.
    qorv_simulation::ShipVitalityState vitality{ship->shield, ship->armor};
    const auto recharge = vitality.recharge_shield(fleet_ship->available_energy, 1.0f);
    if (recharge.energy_spent_milli == 0) continue;
    if (auto r = match.spend_weapon_energy(ship->fleet_handle, recharge.energy_spent_milli); !r) {
      return std::unexpected(PhysicalShipWorldUpdateError::of(r.error()));
    }
    ship->shield = vitality.shield;
    ship->armor = vitality.armor;
  }
  return {};
}

std::optional<PhysicalPlayerShipSnapshot> snapshot(const AuthoritativePhysicalShipWorld& world, std::uint8_t slot) {
  if (slot >= world.ships.size() || !world.ships[slot]) return std::nullopt;
  const PhysicalPlayerShip& s = *world.ships[slot];
  PhysicalPlayerShipSnapshot out;
  out.player_id = s.player_id;
  out.frame_id = s.frame_id;
  out.body = s.hull_body_id;
  out.transform = s.transform;
  out.flight = s.flight;
  out.hover = s.hover;
  out.manual_lift_delivered = s.manual_lift_delivered;
  out.surface_attitude = s.surface_attitude;
  out.active = s.active;
  out.shield = s.shield;
  out.armor = s.armor;
  out.collision_impact_sequence = s.collision_impact_sequence;
  out.collision_impulse_velocity = s.collision_impulse_velocity;
  out.materialization_elapsed_ticks = s.materialization_elapsed_ticks;
  out.materialization_queued = s.materialization_queued;
  out.static_damage_cooldown_remaining = s.static_damage_cooldown_remaining;
  for (std::size_t i = 0; i < out.ram_damage_cooldowns.size(); ++i) {
    out.ram_damage_cooldowns[i] = static_cast<float>(s.ram_damage_cooldowns[i]) * kSecondsPerTick;
  }
  out.ramming_immunity_remaining = s.ramming_immunity_remaining;
  return out;
}

}  // namespace qorv_runtime::physical_ship_world
