#pragma once
// The plasma cannon's charge: holding the trigger builds a charge, releasing
// it fires a shot whose energy price and damage grow with the charge. A ship
// that cannot pay for the charge it built fires the largest shot it can
// afford, or nothing below the base price. Integer arithmetic only; one state
// per ship, advanced once per fixed tick by the plasma weapon world.
#include <cstdint>
#include <optional>

namespace qorv_simulation {

// Energy a ship needs to start a charge, and the price of an uncharged shot
// (milli-units).
inline constexpr std::uint32_t kPlasmaBaseCostMilli = 1000;
// Held ticks that add no charge: the 16th held tick is the first that counts.
inline constexpr std::uint8_t kPlasmaChargeDelayTicks = 15;
// Counted ticks to full charge (1.25 s; full charge after 90 held ticks).
inline constexpr std::uint8_t kPlasmaChargeRampTicks = 75;
inline constexpr std::uint8_t kPlasmaMaxHoldTicks = 90;
inline constexpr std::uint16_t kPlasmaFullChargePermille = 1000;
// From this charge on a shot deals double damage to structures.
inline constexpr std::uint16_t kPlasmaHeavyChargePermille = 750;

// A released shot.
struct PlasmaChargeShot {
  std::uint16_t charge_permille = 0;           // 0..1000
  std::uint32_t energy_cost_milli = 0;         // 1,000 + 14 x charge: 1,000..15,000
  std::uint32_t damage_milli = 0;              // 14,000 + 28 x charge: 14,000..42,000
  std::uint8_t structure_damage_multiplier = 1;  // 1 below 750 permille, 2 from 750

  // The shot of `charge_permille` (at most 1000).
  static PlasmaChargeShot of_charge(std::uint16_t charge_permille);
  friend bool operator==(const PlasmaChargeShot&, const PlasmaChargeShot&) = default;
};

// What one tick of the charge did.
struct PlasmaChargeTransition {
  bool active = false;                 // a charge is building this tick
  std::uint16_t charge_permille = 0;   // the affordable charge shown while building, else 0
  bool starved = false;                // the ship cannot pay for the charge it built
  std::optional<PlasmaChargeShot> released_shot;  // the caller launches it, pays its cost, starts its recovery
  bool cancelled = false;              // a charge ended without a shot
  friend bool operator==(const PlasmaChargeTransition&, const PlasmaChargeTransition&) = default;
};

// One ship's charge. A new state is all zero and false.
struct PlasmaChargeState {
  std::uint32_t control_epoch = 0;  // epoch of the control stream this state belongs to
  std::uint8_t hold_ticks = 0;      // ticks the trigger has been held in this charge, at most 90
  bool charging = false;
  bool trigger_was_held = false;    // the trigger was held on the previous tick
  bool awaiting_release = false;    // a trigger held through a reset must be released before a new charge

  // One tick. `enabled`: the plasma cannon is the selected primary weapon;
  // `ready`: the caller's release recovery has run out; `energy_milli`: the
  // ship's energy now. A new `control_epoch`, or a disabled cannon, ends the
  // charge (reported as cancelled once) and a trigger still held must be
  // released before the next charge. Never fails; allocates nothing.
  PlasmaChargeTransition advance(bool trigger_held, bool enabled, bool ready, std::uint32_t energy_milli,
                                 std::uint32_t control_epoch);

  friend bool operator==(const PlasmaChargeState&, const PlasmaChargeState&) = default;
};

// The largest charge whose price `energy_milli` pays: 0 below the base price.
std::uint16_t plasma_affordable_charge(std::uint32_t energy_milli);

}  // namespace qorv_simulation
