/*
 * Computes the next yaw velocity of a boosting ship from one request, keeping no state between
 * calls. The inputs are checked first, so the arithmetic sees only finite values in their ranges.
 * The speed limit and the acceleration are then scaled by mobility and the yaw authority, and the
 * result is a steered step, a damped coast or a clamped value.
 */
#include "qorv_simulation/boost_control_policy.h"

#include <cmath>

#include "qorv_simulation/float_rules.h"

namespace qorv_simulation {

std::expected<float, SimulationInputError> BoostControlPolicy::step_yaw_velocity(const BoostYawRequest& request) {
  // The order matters: the loops below pick their fields by index, from 2 on for "not negative"
  // and from 6 on for "at most 1".
  const struct {
    float value;
    const char* field;
  } fields[] = {
      {request.current_velocity, "current_velocity"},
      {request.input_direction, "input_direction"},
      {request.delta_seconds, "delta_seconds"},
      {request.base_acceleration, "base_acceleration"},
      {request.base_maximum_velocity, "base_maximum_velocity"},
      {request.mobility, "mobility"},
      {request.yaw_acceleration, "authority.yaw_acceleration"},
      {request.yaw_maximum_velocity, "authority.yaw_maximum_velocity"},
      {request.damping_factor, "damping_factor"},
  };
  // This must come first, since a NaN compares false in each range test below and would pass them.
  for (const auto& f : fields) {
    if (!std::isfinite(f.value)) return std::unexpected(SimulationInputError::non_finite(f.field));
  }
  if (std::fabs(request.input_direction) > 1.0f) {
    return std::unexpected(SimulationInputError::out_of_range("input_direction"));
  }
  // Everything after the current velocity and the direction may not be negative.
  for (std::size_t i = 2; i < std::size(fields); ++i) {
    if (fields[i].value < 0.0f) return std::unexpected(SimulationInputError::out_of_range(fields[i].field));
  }
  // The authority factors and the damping are fractions.
  for (std::size_t i = 6; i < std::size(fields); ++i) {
    if (fields[i].value > 1.0f) return std::unexpected(SimulationInputError::out_of_range(fields[i].field));
  }

  const float limit = (request.base_maximum_velocity * request.mobility) * request.yaw_maximum_velocity;
  if (limit == 0.0f) return 0.0f;
  const float current = request.current_velocity;
  if (request.input_direction == 0.0f) return current * request.damping_factor;

  const float acceleration = (request.base_acceleration * request.mobility) * request.yaw_acceleration;
  const float candidate = request.delta_seconds * (request.input_direction * acceleration) + current;
  if (std::fabs(candidate) <= limit) return candidate;
  // Above the limit already, steering may only slow the turn. With limit 1, current 2 and damping
  // 0.9, a candidate of 1.9 is kept, while 2.1 is replaced by 1.8.
  if (std::fabs(current) > limit) {
    return std::fabs(candidate) < std::fabs(current) ? candidate : current * request.damping_factor;
  }
  return compare_clamp(candidate, -limit, limit);
}

}  // namespace qorv_simulation
