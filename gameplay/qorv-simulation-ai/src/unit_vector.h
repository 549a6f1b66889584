#pragma once
// Normalisation shared by the aiming rules: the squared length summed in
// component order, refused when not finite or at most 0.000001, then each
// component times 1 / sqrt(length²), refused when a result is not finite.
#include <cmath>
#include <optional>

#include "qorv_simulation_ai/vector3.h"

namespace qorv_simulation_ai::detail {

inline constexpr float kDegenerateSquaredLength = 0.000001f;  // 0x358637BD

inline std::optional<Vector3> unit_vector(Vector3 v) {
  const float n = (v.x * v.x + v.y * v.y) + v.z * v.z;
  if (!std::isfinite(n) || n <= kDegenerateSquaredLength) return std::nullopt;
  const float s = 1.0f / std::sqrt(n);
  const Vector3 u{v.x * s, v.y * s, v.z * s};
  if (!std::isfinite(u.x) || !std::isfinite(u.y) || !std::isfinite(u.z)) return std::nullopt;
  return u;
}

inline Vector3 minus(Vector3 a, Vector3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

inline float dot(Vector3 a, Vector3 b) { return (a.x * b.x + a.y * b.y) + a.z * b.z; }

inline bool finite(Vector3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

}  // namespace qorv_simulation_ai::detail
