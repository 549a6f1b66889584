#pragma once
// DirectionalShadowFocus: the sphere the directional shadow must cover.
#include <optional>

#include "qorv_presentation/vec3.h"

namespace qorv_presentation {

// Largest magnitude of a focus centre coordinate, world units.
inline constexpr float kMaxShadowFocusCoordinate = 1000000.0f;
// Largest focus radius, world units.
inline constexpr float kMaxShadowFocusRadius = 1100.0f;

struct DirectionalShadowFocus {
  Vec3 centre{0.0f, 0.0f, 0.0f};
  float radius = 1.0f;  // world units

  // The sphere around the box [min, max] with a 5 % margin and a radius of at
  // least 1; none for a non-finite or inverted box, a centre beyond
  // ±1,000,000 or a radius above 1,100.
  static std::optional<DirectionalShadowFocus> from_bounds(const Vec3& min, const Vec3& max);

  // Centre finite within ±1,000,000 and radius from 1 to 1,100.
  bool is_valid() const;
};

}  // namespace qorv_presentation
