/*
 * Provides the two steering steps of a guided projectile: choosing a direction that meets a moving
 * target, and turning the present heading towards it at a limited rate. The first solves a
 * quadratic for the meeting time and falls back to the direct line of sight when no usable
 * solution exists. The second rotates along the arc between two unit vectors. Both are pure
 * functions and replace vectors that cannot be normalised with a fixed or earlier direction.
 */
#include "qorv_simulation/guided_projectile_math.h"

#include <cmath>

#include "projectile_vectors.h"
#include "qorv_simulation/float_rules.h"

namespace qorv_simulation::guided_projectile::math {
namespace {

using namespace projectile_vectors;

// Squared distance below which the target counts as reached: no lead.
constexpr float kMinimumLeadDistanceSquared = 0.01f;
// Serves both as the limit for a vanishing quadratic term and for a vanishing linear term.
constexpr float kDegenerateQuadratic = 0.0001f;
constexpr float kAlignedAngle = 0.00001f;
constexpr float kOppositeSine = 0.0001f;
// Above this |current.y| the turn axis of opposite directions is built from
// world X instead of world up.
constexpr float kNearlyVertical = 0.9f;
constexpr float kPi = f32_from_bits(0x40490FDBu);  // 3.1415927

constexpr Vector3 kWorldForward{0.0f, 0.0f, 1.0f};

}  // namespace

// Solves |d + v * t| = speed * t for the time t. Squared, this is a * t² + b * t + |d|² = 0 with a
// = |v|² - speed² and b = 2 * d·v.
Vector3 guided_intercept_direction(const Vector3& from, const Vector3& to, const Vector3& target_velocity,
                                   float projectile_speed, float horizon) {
  const Vector3 d{to[0] - from[0], to[1] - from[1], to[2] - from[2]};
  const float distance_squared = fused_dot(d, d);
  const Vector3 line_of_sight = normalised(d).value_or(kWorldForward);
  if (!std::isfinite(distance_squared) || distance_squared <= kMinimumLeadDistanceSquared) return line_of_sight;
  if (!positive_finite(projectile_speed) || !positive_finite(horizon) || !all_finite(target_velocity)) {
    return line_of_sight;
  }

  const Vector3& v = target_velocity;
  const float a = fused_dot(v, v) - projectile_speed * projectile_speed;
  const float half_b = fused_dot(d, v);
  const float b = half_b + half_b;
  float t = 0.0f;
  // Target and projectile are about equally fast, so the equation is linear. A receding target has
  // b above 0 and gives a negative t, which the horizon test rejects.
  if (std::fabs(a) <= kDegenerateQuadratic) {
    if (!(std::fabs(b) > kDegenerateQuadratic)) return line_of_sight;
    t = -distance_squared / b;
  } else {
    const float discriminant = std::fma(b, b, distance_squared * (-4.0f * a));
    if (std::signbit(discriminant) || std::isinf(discriminant) || std::isnan(discriminant)) return line_of_sight;
    const float r = std::sqrt(discriminant);
    const float t1 = (r - b) / (a + a);
    const float t2 = (-b - r) / (a + a);
    // The earlier of two positive times wins, otherwise the positive one if there is one. For d
    // (0,0,100), v (30,0,0) and speed 50, a is -1600, b is 0 and r is 8000, giving t1 -2.5 and t2
    // 2.5. The aim is then (75,0,100), of length 125 = 50 * 2.5.
    if (t1 > 0.0f && t2 > 0.0f) {
      t = t1 < t2 ? t1 : t2;
    } else {
      t = t2 > 0.0f ? t2 : t1;
    }
  }
  if (!(positive_finite(t) && t <= horizon)) return line_of_sight;

  const Vector3 aim{(to[0] + t * v[0]) - from[0], (to[1] + t * v[1]) - from[1], (to[2] + t * v[2]) - from[2]};
  const float length = fused_length(aim);
  if (!std::isfinite(length) || length < kMinimumDirectionLength) return line_of_sight;
  return {aim[0] / length, aim[1] / length, aim[2] / length};
}

Vector3 advance_guided_direction(const Vector3& current, const Vector3& desired, float turn_rate,
                                 float delta_seconds) {
  const Vector3 c = normalised(current).value_or(kWorldForward);
  const Vector3 d = normalised(desired).value_or(c);
  if (!positive_finite(turn_rate) || !positive_finite(delta_seconds)) return c;

  // Rounding can push the dot product of two unit vectors just past 1, where acos gives NaN.
  const float angle = std::acos(compare_clamp(fused_dot(c, d), -1.0f, 1.0f));
  const float step = nan_ignoring_min(kPi, turn_rate * delta_seconds);
  // Returning the desired direction itself prevents overshoot and avoids dividing by a tiny angle
  // or sine below.
  if (step >= angle || angle <= kAlignedAngle) return d;

  const float s = std::sin(angle);
  Vector3 v{};
  if (std::fabs(s) > kOppositeSine) {
    // Spherical interpolation: with an angle of 1 and a step of 0.25, f is 0.25 and the weights
    // are about 0.81 for current and 0.29 for desired.
    const float f = step / angle;
    const float wc = std::sin((1.0f - f) * angle) / s;
    const float wd = std::sin(f * angle) / s;
    for (int i = 0; i < 3; ++i) v[i] = d[i] * wd + c[i] * wc;
  } else {
    // Opposite directions: turn about an axis perpendicular to current.
    const Vector3 h = std::fabs(c[1]) < kNearlyVertical ? Vector3{0.0f, 1.0f, 0.0f} : Vector3{1.0f, 0.0f, 0.0f};
    // Removing the part of h along c leaves a perpendicular axis p, and p x c gives the side to
    // turn towards. For c (0,0,1), p is (0,1,0) and side is (1,0,0).
    const float along = std::fma(h[0], c[0], std::fma(h[1], c[1], 0.0f * c[2]));
    const Vector3 p = normalised({h[0] - c[0] * along, h[1] - c[1] * along, h[2] - c[2] * along})
                          .value_or(Vector3{1.0f, 0.0f, 0.0f});
    const Vector3 side{p[1] * c[2] - p[2] * c[1], p[2] * c[0] - p[0] * c[2], p[0] * c[1] - p[1] * c[0]};
    const float sine = std::sin(step);
    const float cosine = std::cos(step);
    for (int i = 0; i < 3; ++i) v[i] = c[i] * cosine + side[i] * sine;
  }
  return normalised(v).value_or(c);
}

}  // namespace qorv_simulation::guided_projectile::math
