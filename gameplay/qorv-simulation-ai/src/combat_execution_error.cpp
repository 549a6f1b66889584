/*
 * Gives each CombatExecutionError a fixed English text. The returned views refer to string
 * literals, so they stay valid for the whole run and callers need not copy them.
 */
#include "qorv_simulation_ai/combat_execution_error.h"

namespace qorv_simulation_ai {

std::string_view message(CombatExecutionError error) {
  // There is no default label, so a compiler that warns about unhandled enumerators can point out
  // a new error without a text.
  switch (error) {
    case CombatExecutionError::ProjectileSpeed: return "projectile speed must be finite and above epsilon";
    case CombatExecutionError::LeadHorizon: return "lead horizon must be positive and finite";
    case CombatExecutionError::CoincidentTarget: return "coincident target has no stable aim direction";
    case CombatExecutionError::PlanarDisplacement: return "planar displacement must be finite";
    case CombatExecutionError::Orientation: return "orientation must be finite and non-degenerate";
    case CombatExecutionError::YawVelocity: return "yaw velocity must be finite";
    case CombatExecutionError::PrecisionYawPhase: return "precision yaw phase must be in 0..4";
    case CombatExecutionError::CannonPitch: return "cannon pitch must be finite";
    case CombatExecutionError::CannonPitchEnvelope: return "cannon pitch envelope is not ordered";
    case CombatExecutionError::AimFrameAxes: return "aim frame axes must be non-degenerate";
    case CombatExecutionError::SurfaceNormal: return "support surface normal must be non-degenerate";
  }
  // Reached only by a value that matches no case above; it then reads the same as Orientation.
  return "orientation must be finite and non-degenerate";
}

}  // namespace qorv_simulation_ai
