#pragma once
// The yaw law of a running boost: one step of the yaw rate toward the pilot's
// input under a limit that the boost's authority widens as the boost ramps up.
#include <expected>

#include "qorv_simulation/simulation_input_error.h"

namespace qorv_simulation {

// One step of the boost yaw law. Every field must be finite; the errors name
// the field by the text after it, checked in this order.
struct BoostYawRequest {
  float current_velocity = 0.0f;       // "current_velocity", degrees per second
  float input_direction = 0.0f;        // "input_direction", -1..1 (the yaw axis negated)
  float delta_seconds = 0.0f;          // "delta_seconds", step length, not negative
  float base_acceleration = 0.0f;      // "base_acceleration", degrees per second squared, not negative
  float base_maximum_velocity = 0.0f;  // "base_maximum_velocity", degrees per second, not negative
  float mobility = 0.0f;               // "mobility", the ship's energy factor, not negative
  float yaw_acceleration = 0.0f;       // "authority.yaw_acceleration", 0..1
  float yaw_maximum_velocity = 0.0f;   // "authority.yaw_maximum_velocity", 0..1
  float damping_factor = 0.0f;         // "damping_factor", 0..1, applied per step without input
};

struct BoostControlPolicy {
  // The yaw rate after one step of `request.delta_seconds`. A rate already
  // above the limit is never clipped to it: it decays by the damping factor
  // unless the input brings it down faster.
  static std::expected<float, SimulationInputError> step_yaw_velocity(const BoostYawRequest& request);
};

}  // namespace qorv_simulation
