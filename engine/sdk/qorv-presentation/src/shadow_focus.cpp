/*
 * Wraps an axis-aligned box in a sphere and checks such a sphere's limits. The radius is half the
 * box diagonal plus 5 percent, at least 1: corners (0, 0, 0) and (6, 8, 0) give centre (3, 4, 0)
 * and radius 5 * 1.05 = 5.25.
 */
#include "qorv_presentation/shadow_focus.h"

#include <algorithm>
#include <cmath>

namespace qorv_presentation {

std::optional<DirectionalShadowFocus> DirectionalShadowFocus::from_bounds(const Vec3& min, const Vec3& max) {
  if (!is_finite(min) || !is_finite(max)) return std::nullopt;
  Vec3 half{};
  Vec3 centre{};
  for (int i = 0; i < 3; ++i) {
    if (!(min[i] <= max[i])) return std::nullopt;
    half[i] = (max[i] - min[i]) / 2.0f;
    centre[i] = min[i] + half[i];
    // An extent that overflows float makes the centre infinite and fails here.
    if (!(std::fabs(centre[i]) <= kMaxShadowFocusCoordinate)) return std::nullopt;
  }
  const float diagonal = std::hypot(std::hypot(half[0], half[1]), half[2]);
  const float radius = std::max(1.0f, diagonal * 1.05f);
  if (!std::isfinite(radius) || radius > kMaxShadowFocusRadius) return std::nullopt;
  return DirectionalShadowFocus{centre, radius};
}

bool DirectionalShadowFocus::is_valid() const {
  for (const float c : centre) {
    if (!std::isfinite(c) || std::fabs(c) > kMaxShadowFocusCoordinate) return false;
  }
  return std::isfinite(radius) && radius >= 1.0f && radius <= kMaxShadowFocusRadius;
}

}  // namespace qorv_presentation
