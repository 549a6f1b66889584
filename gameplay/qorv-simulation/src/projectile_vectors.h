#pragma once
// The vector arithmetic the projectile pools, the guidance laws and the beam
// contact share, each form with its fused steps fixed. Internal to this
// component.
#include <array>
#include <cmath>
#include <optional>

namespace qorv_simulation::projectile_vectors {

using Vector3 = std::array<float, 3>;

// Shortest vector that still gives a direction.
inline constexpr float kMinimumDirectionLength = 0.0001f;

inline bool all_finite(const Vector3& v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

inline bool positive_finite(float value) { return value > 0.0f && std::isfinite(value); }

// fused(a.x, b.x, fused(a.y, b.y, a.z*b.z)).
inline float fused_dot(const Vector3& a, const Vector3& b) {
  return std::fma(a[0], b[0], std::fma(a[1], b[1], a[2] * b[2]));
}

inline float fused_length(const Vector3& v) { return std::sqrt(fused_dot(v, v)); }

// v x (1 / |v|) when |v| is finite and at least 0.0001.
inline std::optional<Vector3> normalised(const Vector3& v) {
  const float length = fused_length(v);
  if (!std::isfinite(length) || length < kMinimumDirectionLength) return std::nullopt;
  const float inverse = 1.0f / length;
  return Vector3{v[0] * inverse, v[1] * inverse, v[2] * inverse};
}

}  // namespace qorv_simulation::projectile_vectors
