/*
 * Finds how far along a ray a beam first touches a sphere, from zero to the given maximum
 * distance. Unusable input, a miss and a contact out of reach all return an empty result. The
 * direction may have any usable length, since it is scaled to unit length first.
 */
#include "qorv_simulation/sustained_beam_contact.h"

#include <cmath>

#include "projectile_vectors.h"
#include "qorv_simulation/float_rules.h"
#include "veva_varu/fused_clones.h"

namespace qorv_simulation::sustained_beam {
namespace {

using namespace projectile_vectors;

// Squared direction length at or below which the ray has no direction (1e-6).
constexpr float kMinimumDirectionSquared = f32_from_bits(0x358637BDu);

}  // namespace

QORV_FUSED_CLONES std::optional<float> beam_ray_sphere_contact_distance(const Vector3& origin,
                                                                        const Vector3& direction,
                                                                        const Vector3& center, float radius,
                                                                        float maximum_distance) {
  if (!all_finite(origin) || !all_finite(direction) || !all_finite(center) || !positive_finite(radius) ||
      !positive_finite(maximum_distance)) {
    return std::nullopt;
  }
  const float d2 = fused_dot(direction, direction);
  if (d2 <= kMinimumDirectionSquared) return std::nullopt;
  const float inverse = 1.0f / std::sqrt(d2);
  const Vector3 u{direction[0] * inverse, direction[1] * inverse, direction[2] * inverse};
  const Vector3 w{center[0] - origin[0], center[1] - origin[1], center[2] - origin[2]};
  // Distance along the ray to the point nearest the centre.
  const float tc = fused_dot(w, u);
  // The centre lies behind the origin.
  if (tc < 0.0f || !std::isfinite(tc)) return std::nullopt;
  // Squared distance from the centre to the ray, by Pythagoras.
  const float q = fused_dot(w, w) - tc * tc;
  const float radius_squared = radius * radius;
  if (!std::isfinite(q) || q > radius_squared) return std::nullopt;
  // Steps back from the nearest point to the surface: a centre 10 ahead and 3 aside with radius 5
  // gives 10 - 4 = 6.
  const float t = tc - std::sqrt(nan_ignoring_max(radius_squared - q, 0.0f));
  if (!(t <= maximum_distance)) return std::nullopt;
  // An origin inside the sphere gives a negative t, reported as contact at zero.
  return nan_ignoring_max(t, 0.0f);
}

}  // namespace qorv_simulation::sustained_beam
