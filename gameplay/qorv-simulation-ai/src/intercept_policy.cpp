/*
 * Finds where to aim so that a projectile of constant speed meets a target of constant velocity.
 * The work is done relative to the shooter, which leaves a quadratic in the flight time. When no
 * usable time comes out, the result falls back to the target's present position with a reason;
 * only a coincident target is an error.
 */
#include "qorv_simulation_ai/intercept_policy.h"

#include <cmath>

#include "unit_vector.h"

namespace qorv_simulation_ai {
namespace {

constexpr float kCoincidentSquared = 0.01f;  // targets within 0.1 have no aim direction
constexpr float kLinearEpsilon = 0.0001f;    // |a| at most this: the quadratic is linear

InterceptSolution direct(DirectReason reason, Vector3 target) { return {false, 0.0f, reason, target}; }

}  // namespace

std::expected<InterceptSolution, CombatExecutionError> InterceptPolicy::solve(const InterceptInput& input) {
  const Vector3 p = detail::minus(input.target_position, input.shooter_position);
  const float pp = (p.x * p.x + p.y * p.y) + p.z * p.z;
  if (!std::isfinite(pp)) return direct(DirectReason::NonFinite, input.target_position);
  if (pp <= kCoincidentSquared) return std::unexpected(CombatExecutionError::CoincidentTarget);

  // |p + v t| = speed t: a t² + b t + pp = 0.
  const Vector3 v = detail::minus(input.target_velocity, input.shooter_velocity);
  const float a = ((v.x * v.x + v.y * v.y) + v.z * v.z) - input.projectile_speed * input.projectile_speed;
  const float half_b = (p.x * v.x + p.y * v.y) + p.z * v.z;
  const float b = half_b + half_b;

  float t = 0.0f;
  // When relative speed and projectile speed nearly match, the squared term vanishes and dividing
  // by 2a would blow up, so the linear equation is solved instead.
  if (std::fabs(a) <= kLinearEpsilon) {
    if (std::fabs(b) <= kLinearEpsilon) return direct(DirectReason::NoIntercept, input.target_position);
    t = -pp / b;
  } else {
    const float d = b * b + pp * (-4.0f * a);
    // A NaN velocity fails the comparison with kLinearEpsilon, so it arrives here and is reported
    // as NonFinite.
    if (!std::isfinite(d)) return direct(DirectReason::NonFinite, input.target_position);
    if (d < 0.0f) return direct(DirectReason::NoIntercept, input.target_position);
    const float r = std::sqrt(d);
    const float two_a = a + a;
    const float t1 = (r - b) / two_a;
    const float t2 = (-b - r) / two_a;
    // The earlier positive root is the first meeting. For p = (100, 0, 0), v = (0, 0, 30) and
    // speed 50, the roots are -2.5 and 2.5, and the aim lies 125 away, just what 2.5 flies.
    if (t1 > 0.0f && t2 > 0.0f) {
      t = t1 < t2 ? t1 : t2;
    } else if (t1 > 0.0f) {
      t = t1;
    } else if (t2 > 0.0f) {
      t = t2;
    } else {
      return direct(DirectReason::NoIntercept, input.target_position);
    }
  }
  if (!(t > 0.0f) || std::isinf(t)) return direct(DirectReason::NoIntercept, input.target_position);
  if (t > input.lead_horizon) return direct(DirectReason::BeyondHorizon, input.target_position);

  const Vector3 aim{input.target_position.x + v.x * t, input.target_position.y + v.y * t,
                    input.target_position.z + v.z * t};
  if (!detail::finite(aim)) return direct(DirectReason::NonFinite, input.target_position);
  // The reason is only a filler here, as the leading true marks a real intercept.
  return InterceptSolution{true, t, DirectReason::NoIntercept, aim};
}

}  // namespace qorv_simulation_ai
