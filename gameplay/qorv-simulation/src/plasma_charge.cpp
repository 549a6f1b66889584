/*
 * Turns a held trigger into a plasma shot whose price and damage grow with the charge. advance()
 * takes one tick of input: it counts held ticks while a charge builds, reports the charge to show,
 * and on release hands out the shot. built_charge() gives what the hold has earned and
 * plasma_affordable_charge() what the energy can pay for, and the smaller of the two counts.
 * Energy is only read here; nothing in this code deducts the cost of a shot.
 */
#include "qorv_simulation/plasma_charge.h"

#include <algorithm>

namespace qorv_simulation {
namespace {

// Price and damage added per permille of charge (milli-units).
constexpr std::uint32_t kCostPerPermille = 14;
constexpr std::uint32_t kBaseDamageMilli = 14000;
constexpr std::uint32_t kDamagePerPermille = 28;
// Above this much spare energy every charge is affordable; below it the
// quotient by 14 still fits 16 bits.
constexpr std::uint32_t kAffordableSpareLimit = 917503;

// The charge built by `hold_ticks` held ticks.
std::uint16_t built_charge(std::uint8_t hold_ticks) {
  // The delay ticks earn nothing and counting stops after the ramp, so the result runs from 0 to
  // kPlasmaFullChargePermille.
  if (hold_ticks <= kPlasmaChargeDelayTicks) return 0;
  const std::uint32_t counted =
      std::min<std::uint32_t>(hold_ticks - kPlasmaChargeDelayTicks, kPlasmaChargeRampTicks);
  return static_cast<std::uint16_t>(counted * kPlasmaFullChargePermille / kPlasmaChargeRampTicks);
}

}  // namespace

PlasmaChargeShot PlasmaChargeShot::of_charge(std::uint16_t charge_permille) {
  // A charge of 500 adds 500 * 14 = 7000 to the cost and gives 14000 + 500 * 28 = 28000 damage.
  const std::uint32_t c = charge_permille;
  return {charge_permille, kPlasmaBaseCostMilli + kCostPerPermille * c, kBaseDamageMilli + kDamagePerPermille * c,
          static_cast<std::uint8_t>(charge_permille < kPlasmaHeavyChargePermille ? 1 : 2)};
}

std::uint16_t plasma_affordable_charge(std::uint32_t energy_milli) {
  if (energy_milli < kPlasmaBaseCostMilli) return 0;
  const std::uint32_t spare = energy_milli - kPlasmaBaseCostMilli;
  if (spare > kAffordableSpareLimit) return kPlasmaFullChargePermille;
  return static_cast<std::uint16_t>(std::min<std::uint32_t>(spare / kCostPerPermille, kPlasmaFullChargePermille));
}

PlasmaChargeTransition PlasmaChargeState::advance(bool trigger_held, bool enabled, bool ready,
                                                  std::uint32_t energy_milli, std::uint32_t epoch) {
  const bool epoch_changed = epoch != control_epoch;
  if (epoch_changed || !enabled) {
    control_epoch = epoch;
    PlasmaChargeTransition reset;
    reset.cancelled = charging;
    hold_ticks = 0;
    charging = false;
    trigger_was_held = trigger_held;
    // A trigger still down across a reset has to be let go before it can start a new charge.
    awaiting_release = trigger_held;
    return reset;
  }

  if (trigger_held) {
    if (awaiting_release) {
      trigger_was_held = true;
      return {};
    }
    if (charging) {
      // Stops at 255 so that the 8-bit count cannot wrap to 0 before the next line caps it.
      hold_ticks = hold_ticks == 255 ? 255 : static_cast<std::uint8_t>(hold_ticks + 1);
      hold_ticks = std::min(hold_ticks, kPlasmaMaxHoldTicks);
      trigger_was_held = true;
      const std::uint16_t built = built_charge(hold_ticks);
      const std::uint16_t shown = std::min(plasma_affordable_charge(energy_milli), built);
      return {true, shown, shown < built, std::nullopt, false};
    }
    if (energy_milli >= kPlasmaBaseCostMilli && ready && !trigger_was_held) {
      hold_ticks = 1;
      charging = true;
      trigger_was_held = true;
      return {true, 0, false, std::nullopt, false};
    }
    // A trigger held since before the cannon was ready never starts a charge.
    trigger_was_held = true;
    return {};
  }

  trigger_was_held = false;
  awaiting_release = false;
  if (!charging) return {};
  charging = false;
  const std::uint16_t built = built_charge(hold_ticks);
  hold_ticks = 0;
  // The hold is already used up here, so a release without the base cost fires nothing and the
  // next charge starts from zero.
  if (energy_milli < kPlasmaBaseCostMilli) return {false, 0, true, std::nullopt, true};
  const std::uint16_t affordable = plasma_affordable_charge(energy_milli);
  const std::uint16_t charge = std::min(affordable, built);
  return {false, 0, affordable < built, PlasmaChargeShot::of_charge(charge), false};
}

}  // namespace qorv_simulation
