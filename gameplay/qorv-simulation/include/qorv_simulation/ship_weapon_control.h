#pragma once
// A ship's weapon input for one control frame, with the selections it carries.
#include <cstdint>

#include "qorv_simulation/guided_payload.h"

namespace qorv_simulation {

// The selected primary weapon; the value is its wire number.
enum class PrimaryWeaponMode : std::uint8_t {
  Plasma = 0,
  ShieldBeam = 1,
};

// A cannon pitch request in thousandths of the pitch envelope's half range:
// -1000 fully down, 0 neutral, 1000 fully up. Values from the wire are clamped
// to that range; the type itself holds any signed 16-bit value.
struct CannonPitchRequest {
  std::int16_t value = 0;
  bool operator==(const CannonPitchRequest&) const = default;
};

struct ShipWeaponControl {
  bool primary_fire = false;     // the trigger of the primary weapon is held
  bool guided_ordnance = false;  // launch a guided rocket
  bool countermeasure = false;   // release a decoy flare
  PrimaryWeaponMode primary_weapon = PrimaryWeaponMode::Plasma;
  GuidedPayload rocket_warhead = GuidedPayload::Kinetic;
  CannonPitchRequest cannon_pitch;
  bool operator==(const ShipWeaponControl&) const = default;
};

}  // namespace qorv_simulation
