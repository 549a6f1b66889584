#pragma once
// A ship's vitality: a shield that absorbs damage first and regenerates from
// the ship's energy, and the armour (hull) whose exhaustion destroys the ship.
// The rules that change them are pure and single precision; a failing call
// changes nothing.
#include <cstdint>
#include <expected>

#include "qorv_simulation/simulation_input_error.h"

namespace qorv_simulation {

inline constexpr float kShieldCap = 100.0f;

// What one hit did. All amounts 0 and not destroyed is the empty outcome.
struct ShipDamageOutcome {
  float shield_absorbed = 0.0f;
  float armor_damage = 0.0f;   // what the armour actually lost
  float excess_damage = 0.0f;  // damage left after the armour was emptied
  bool destroyed = false;      // the armour is 0 or less after this hit
  friend bool operator==(const ShipDamageOutcome&, const ShipDamageOutcome&) = default;
};

// What a shield recharge cost and gave.
struct ShieldRecharge {
  std::uint32_t energy_spent_milli = 0;
  float shield_gained = 0.0f;
  friend bool operator==(const ShieldRecharge&, const ShieldRecharge&) = default;
};

// A ship whose armour is 0 or less is destroyed and takes no further damage
// or recharge.
struct ShipVitalityState {
  float shield = 0.0f;  // 0..kShieldCap
  float armor = 0.0f;

  // Plain damage: the shield first, the rest to the armour. `damage` finite
  // and not negative ("ship damage").
  std::expected<ShipDamageOutcome, SimulationInputError> apply_damage(float damage);

  // `damage` hits the shield; `hull_damage` is the armour's share, scaled
  // down by the part of `damage` the shield stopped (all of it when the
  // shield is down). Both finite and not negative ("layered ship damage").
  std::expected<ShipDamageOutcome, SimulationInputError> apply_layered_damage(float damage, float hull_damage);

  // Buys up to `requested` shield points at 100 milli-units each from
  // `energy_milli` (the ship's available energy), never above the cap. A
  // request that is not a positive finite number buys nothing.
  ShieldRecharge recharge_shield(std::uint32_t energy_milli, float requested);
};

}  // namespace qorv_simulation
