#pragma once
// Small vector helpers of the camera, in single precision.
#include <algorithm>
#include <cmath>

#include "qorv_game_product/presentation_camera.h"
#include "qorv_presentation/quaternion.h"

namespace qorv_game_product::world::camera_math {

inline Vec3 add(const Vec3& a, const Vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
inline Vec3 sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline Vec3 scale(const Vec3& a, float s) { return {a[0] * s, a[1] * s, a[2] * s}; }
inline float dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline float length(const Vec3& a) { return std::sqrt(dot(a, a)); }
inline Vec3 lerp(const Vec3& a, const Vec3& b, float t) { return add(a, scale(sub(b, a), t)); }
inline bool finite(const Vec3& a) {
  return std::isfinite(a[0]) && std::isfinite(a[1]) && std::isfinite(a[2]);
}
// Unit length, or (0, 0, 1) for a vector of length at most 0.0001 or a
// non-finite one.
inline Vec3 normalise_or_forward(const Vec3& a) {
  const float l = length(a);
  if (!std::isfinite(l) || l <= 0.0001f) return {0.0f, 0.0f, 1.0f};
  return scale(a, 1.0f / l);
}
// v turned by the rotation q (w, x, y, z).
inline Vec3 rotate(const qorv_presentation::Quaternion& q, const Vec3& v) {
  const Vec3 u{q.x, q.y, q.z};
  const float s = q.w;
  const Vec3 uv{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
  const Vec3 uuv{u[1] * uv[2] - u[2] * uv[1], u[2] * uv[0] - u[0] * uv[2], u[0] * uv[1] - u[1] * uv[0]};
  return add(v, scale(add(scale(uv, s), uuv), 2.0f));
}
// x moved toward goal by min(rate * dt, 1) of the way.
inline float approach(float x, float goal, float rate, float dt) {
  return x + (goal - x) * std::min(rate * dt, 1.0f);
}

}  // namespace qorv_game_product::world::camera_math
