/*
 * Applies damage to a ship's shield and armor and turns energy into shield points. Damage drains
 * the shield first, and what gets through reaches the armor; a ship without armor takes no more
 * damage and cannot recharge. Bad damage input is rejected before anything changes. Recharging
 * reports the energy spent but does not deduct it, which is left to the caller.
 */
#include "qorv_simulation/ship_vitality.h"

#include <cmath>

#include "qorv_simulation/float_rules.h"
#include "veva_varu/numeric.h"

namespace qorv_simulation {
namespace {

constexpr float kShieldPointPrice = 0.1f;  // energy units per shield point
constexpr float kNegativeShieldPointPrice = -0.1f;

}  // namespace

// With shield 30 and armor 50, damage 100 yields 30 absorbed, 50 taken from armor, 20 left over
// and the destroyed flag set.
std::expected<ShipDamageOutcome, SimulationInputError> ShipVitalityState::apply_damage(float damage) {
  if (!std::isfinite(damage)) return std::unexpected(SimulationInputError::non_finite("ship damage"));
  if (damage < 0.0f) return std::unexpected(SimulationInputError::out_of_range("ship damage"));
  if (damage == 0.0f || !(armor > 0.0f)) return ShipDamageOutcome{};

  const float absorbed = nan_ignoring_min(shield, damage);
  shield = shield - absorbed;
  const float rest = damage - absorbed;
  const float taken = nan_ignoring_min(armor, rest);
  armor = armor - taken;
  return ShipDamageOutcome{absorbed, taken, rest - taken, armor <= 0.0f};
}

std::expected<ShipDamageOutcome, SimulationInputError> ShipVitalityState::apply_layered_damage(float damage,
                                                                                              float hull_damage) {
  if (!std::isfinite(damage) || !std::isfinite(hull_damage)) {
    return std::unexpected(SimulationInputError::non_finite("layered ship damage"));
  }
  if (damage < 0.0f || hull_damage < 0.0f) {
    return std::unexpected(SimulationInputError::out_of_range("layered ship damage"));
  }
  if (!(armor > 0.0f) || (damage == 0.0f && hull_damage == 0.0f)) return ShipDamageOutcome{};

  // The hull rule below depends on the shield as it was before this hit, so the value is kept.
  const float shield_before = shield;
  const float absorbed = nan_ignoring_min(shield_before, damage);
  shield = shield_before - absorbed;
  float hull = 0.0f;
  // With no shield the hull amount lands in full, even when damage is zero.
  if (shield_before <= 0.0f) {
    hull = hull_damage;
  } else if (damage > 0.0f) {
    // Hull damage is scaled by the fraction of damage that passed the shield: shield 30 against
    // damage 40 lets a quarter through, so hull damage 20 becomes 5. Zero damage against a raised
    // shield leaves the hull alone.
    hull = hull_damage * nan_ignoring_min(1.0f, nan_ignoring_max(damage - absorbed, 0.0f) / damage);
  }
  const float taken = nan_ignoring_min(armor, hull);
  armor = armor - taken;
  return ShipDamageOutcome{absorbed, taken, hull - taken, armor <= 0.0f};
}

ShieldRecharge ShipVitalityState::recharge_shield(std::uint32_t energy_milli, float requested) {
  if (!(requested > 0.0f) || !std::isfinite(requested) || !(armor > 0.0f)) return {};
  const float room = nan_ignoring_max(kShieldCap - nan_ignoring_max(shield, 0.0f), 0.0f);
  const float energy = veva_varu::numeric::u32_to_f32(energy_milli) / 1000.0f;
  const float affordable = energy / kShieldPointPrice;
  // The smallest of request, room and budget wins. An energy of 5000 milli-units is 5 units and
  // buys at most 50 points; gaining 20 of them spends 2000.
  const float gain = nan_ignoring_min(requested, nan_ignoring_min(room, affordable));
  if (!(gain > 0.0f)) return {};

  const float left = nan_ignoring_max(energy + (kNegativeShieldPointPrice * gain), 0.0f) * 1000.0f;
  // Half away from zero; NaN gives 0 and values beyond the range saturate.
  const std::uint32_t left_milli = veva_varu::numeric::f32_to_u32_saturating(std::round(left));
  shield = nan_ignoring_min(shield + gain, kShieldCap);
  // Large energy values lose precision as floats, so the remainder can round above the start; the
  // test prevents an unsigned wrap.
  const std::uint32_t spent = energy_milli > left_milli ? energy_milli - left_milli : 0;
  return ShieldRecharge{spent, gain};
}

}  // namespace qorv_simulation
