#pragma once
// The vector arithmetic of the geometry kernels, each form with its
// fused steps fixed ("fused" is one rounding of a*b + c). Internal to this
// component.
#include <array>
#include <cmath>

#include "qorv_simulation/float_rules.h"

namespace qorv_runtime::vector_forms {

// The small forms below are always inlined, so that a function compiled for
// processors with the FMA instruction (QORV_FUSED_CLONES) computes their
// fused steps with it instead of calling the baseline's libm through them.

using Vector3 = std::array<float, 3>;

// Values of float constants written in decimal here, as the nearest float.
inline constexpr float kDegenerateSquaredLength = 1e-8f;  // 9.99999993922529e-09
inline constexpr float kMotionThreshold = 1e-4f;          // 9.999999747378752e-05

// fused(a.x, b.x, fused(a.y, b.y, a.z*b.z)).
[[gnu::always_inline]] inline float dot(const Vector3& a, const Vector3& b) {
  return std::fma(a[0], b[0], std::fma(a[1], b[1], a[2] * b[2]));
}

// Each component fused with the subtracted product rounded first.
[[gnu::always_inline]] inline Vector3 cross(const Vector3& a, const Vector3& b) {
  return {std::fma(a[1], b[2], -(a[2] * b[1])), std::fma(a[2], b[0], -(a[0] * b[2])),
          std::fma(a[0], b[1], -(a[1] * b[0]))};
}

[[gnu::always_inline]] inline Vector3 add(const Vector3& a, const Vector3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
inline Vector3 sub(const Vector3& a, const Vector3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline Vector3 negate(const Vector3& a) { return {-a[0], -a[1], -a[2]}; }

// v rotated by the unit quaternion (w, q): c = q x v; t = c + c;
// u = v + w*t (product rounded, then sum); result = (q x t) + u.
[[gnu::always_inline]] inline Vector3 rotate(float w, const Vector3& q, const Vector3& v) {
  const Vector3 c = cross(q, v);
  const Vector3 t{c[0] + c[0], c[1] + c[1], c[2] + c[2]};
  const Vector3 u{v[0] + w * t[0], v[1] + w * t[1], v[2] + w * t[2]};
  return add(cross(q, t), u);
}

// The half length of a box's shadow on the unit axis n.
inline float projected_radius(const std::array<Vector3, 3>& axes, const Vector3& half_extents, const Vector3& n) {
  return std::fma(std::fabs(dot(axes[0], n)), half_extents[0],
                  std::fma(std::fabs(dot(axes[1], n)), half_extents[1], std::fabs(dot(axes[2], n)) * half_extents[2]));
}

// Half extents of the world axis-aligned box around a rotated box.
inline Vector3 aabb_half_extents(const std::array<Vector3, 3>& axes, const Vector3& half_extents) {
  Vector3 out{};
  for (int i = 0; i < 3; ++i) {
    out[i] = std::fma(std::fabs(axes[0][i]), half_extents[0],
                      std::fma(std::fabs(axes[1][i]), half_extents[1], std::fabs(axes[2][i]) * half_extents[2]));
  }
  return out;
}

// a x (1 / sqrt(a.a)), a true square root and a true division.
inline Vector3 normalise(const Vector3& a) {
  const float inv = 1.0f / std::sqrt(dot(a, a));
  return {a[0] * inv, a[1] * inv, a[2] * inv};
}

// Squared length below 1e-8, or NaN.
inline bool degenerate(const Vector3& a) { return !(dot(a, a) >= kDegenerateSquaredLength); }

}  // namespace qorv_runtime::vector_forms
