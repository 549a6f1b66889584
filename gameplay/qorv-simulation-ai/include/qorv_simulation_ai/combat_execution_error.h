#pragma once
// Failures of the bots' combat geometry, each with its fixed English text.
// Codes 0, 1, 3, 5, 6, 7 and 8 belong to the places that build the rules'
// inputs; 2, 4, 9 and 10 are raised by the rules themselves.
#include <cstdint>
#include <string_view>

namespace qorv_simulation_ai {

enum class CombatExecutionError : std::uint8_t {
  ProjectileSpeed = 0,
  LeadHorizon = 1,
  CoincidentTarget = 2,
  PlanarDisplacement = 3,
  Orientation = 4,
  YawVelocity = 5,
  PrecisionYawPhase = 6,
  CannonPitch = 7,
  CannonPitchEnvelope = 8,
  AimFrameAxes = 9,
  SurfaceNormal = 10,
};

// e.g. "coincident target has no stable aim direction".
std::string_view message(CombatExecutionError error);

}  // namespace qorv_simulation_ai
