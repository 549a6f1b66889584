/*
 * Composes rotations, builds one from a viewing direction, and checks vectors and rotations for
 * use. from_forward_up makes an orthonormal basis, reads it as a matrix and converts that to a
 * unit quaternion, returning none rather than a degenerate result.
 */
#include "qorv_presentation/quaternion.h"

#include <cmath>

namespace qorv_presentation {
namespace {

Vec3 cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

float length(const Vec3& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// v / |v|, or none when the length is at most 1e-6 or not finite.
std::optional<Vec3> normalised(const Vec3& v) {
  const float n = length(v);
  // Squares of components around 1e20 overflow float, so such a long vector is refused like a zero
  // one.
  if (!std::isfinite(n) || n <= 1e-6f) return std::nullopt;
  return Vec3{v[0] / n, v[1] / n, v[2] / n};
}

}  // namespace

bool is_finite(const Vec3& v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

// Hamilton product this * b, which applies b first. Each fma rounds once, so regrouping the terms
// can change the last bits.
Quaternion Quaternion::compose(const Quaternion& b) const {
  const Quaternion& a = *this;
  return Quaternion{
      std::fma(a.w, b.w, std::fma(-a.x, b.x, std::fma(-a.y, b.y, -a.z * b.z))),
      std::fma(a.w, b.x, std::fma(a.x, b.w, std::fma(a.y, b.z, -a.z * b.y))),
      std::fma(a.w, b.y, std::fma(-a.x, b.z, std::fma(a.y, b.w, a.z * b.x))),
      std::fma(a.w, b.z, std::fma(a.x, b.y, std::fma(-a.y, b.x, a.z * b.w))),
  };
}

std::optional<Quaternion> Quaternion::from_forward_up(const Vec3& forward, const Vec3& up) {
  const auto f = normalised(forward);
  if (!f) return std::nullopt;
  std::optional<Vec3> r;
  // An up vector that is zero, non-finite or parallel to forward yields no usable cross product,
  // so fixed axes follow; X works where forward runs along Y.
  for (const Vec3& candidate : {up, Vec3{0.0f, 1.0f, 0.0f}, Vec3{1.0f, 0.0f, 0.0f}}) {
    r = normalised(cross(candidate, *f));
    if (r) break;
  }
  if (!r) return std::nullopt;
  const Vec3 u = cross(*f, *r);
  // Rotation matrix with the columns r, u, f.
  const float m00 = (*r)[0], m10 = (*r)[1], m20 = (*r)[2];
  const float m01 = u[0], m11 = u[1], m21 = u[2];
  const float m02 = (*f)[0], m12 = (*f)[1], m22 = (*f)[2];
  Quaternion q;
  const float trace = m00 + m11 + m22;
  // The branch is chosen so that the divisor s stays well above zero. Forward (0, 0, -1) with up
  // (0, 1, 0) has the diagonal -1, 1, -1, takes the m11 branch with s = 4 and yields y = 1.
  if (trace > 0.0f) {
    const float s = std::sqrt(trace + 1.0f) * 2.0f;
    q = {0.25f * s, (m21 - m12) / s, (m02 - m20) / s, (m10 - m01) / s};
  } else if (m00 > m11 && m00 > m22) {
    const float s = std::sqrt(1.0f + m00 - m11 - m22) * 2.0f;
    q = {(m21 - m12) / s, 0.25f * s, (m01 + m10) / s, (m02 + m20) / s};
  } else if (m11 > m22) {
    const float s = std::sqrt(1.0f + m11 - m00 - m22) * 2.0f;
    q = {(m02 - m20) / s, (m01 + m10) / s, 0.25f * s, (m12 + m21) / s};
  } else {
    const float s = std::sqrt(1.0f + m22 - m00 - m11) * 2.0f;
    q = {(m10 - m01) / s, (m02 + m20) / s, (m12 + m21) / s, 0.25f * s};
  }
  const float n = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
  if (!std::isfinite(n) || n <= 1e-6f) return std::nullopt;
  return Quaternion{q.w / n, q.x / n, q.y / n, q.z / n};
}

// Unit length is not required; only zero and non-finite quaternions are refused.
bool is_usable_rotation(const Quaternion& q) {
  const bool finite = std::isfinite(q.w) && std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z);
  return finite && !(q.w == 0.0f && q.x == 0.0f && q.y == 0.0f && q.z == 0.0f);
}

}  // namespace qorv_presentation
