#pragma once
// Lead interception: where to aim a projectile so that it meets a moving
// target, the projectile inheriting the shooter's velocity.
#include <cstdint>
#include <expected>

#include "qorv_simulation_ai/combat_execution_error.h"
#include "qorv_simulation_ai/vector3.h"

namespace qorv_simulation_ai {

struct InterceptInput {
  Vector3 shooter_position;
  Vector3 shooter_velocity;
  Vector3 target_position;
  Vector3 target_velocity;
  float projectile_speed = 0.0f;  // metres per second
  float lead_horizon = 0.0f;      // seconds; later meetings are not led
};

// Why a solution aims straight at the target.
enum class DirectReason : std::uint8_t { NoIntercept = 0, BeyondHorizon = 1, NonFinite = 2 };

// Lead: aim at `aim_point`, met after `time` seconds. Direct: aim at the
// target's position itself, for `reason`.
struct InterceptSolution {
  bool lead = false;
  float time = 0.0f;  // seconds, with lead
  DirectReason reason = DirectReason::NoIntercept;  // without lead
  Vector3 aim_point;
};

namespace InterceptPolicy {
// The lead solution, or Direct; a target within 0.1 of the shooter is
// CombatExecutionError::CoincidentTarget.
std::expected<InterceptSolution, CombatExecutionError> solve(const InterceptInput& input);
}  // namespace InterceptPolicy

}  // namespace qorv_simulation_ai
