#pragma once
// The arithmetic shared by the debris launches: the 32-bit hash, seeded unit
// values, lengths and directions with their fused steps fixed, and the
// narrowing of manifest numbers. Internal to this component.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>

#include "qorv_host_api/physics_values.h"
#include "veva_varu/numeric.h"

namespace qorv_runtime::debris_math {

using Vec3 = std::array<float, 3>;

// A report at or below both is at rest: 0.35 m/s and 0.2 rad/s, squared.
inline constexpr float kRestSquaredSpeed = 0.1225f;  // 0x3DFAE148
inline constexpr float kRestSquaredSpin = 0.04f;     // 0x3D23D70A
// The shortest usable direction.
inline constexpr float kShortest = 1e-6f;  // 0x358637BD

// The lowbias32 integer hash.
inline std::uint32_t hash32(std::uint32_t x) {
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  x *= 0x846CA68Bu;
  x ^= x >> 16;
  return x;
}

// The low 16 bits of `x` as a fraction of 65535, and the same mapped to -1..1.
inline float unit(std::uint32_t x) { return veva_varu::numeric::u32_to_f32(x & 0xFFFFu) / 65535.0f; }
inline float signed_unit(std::uint32_t x) { return std::fma(unit(x), 2.0f, -1.0f); }

// sqrt(fused(x, x, fused(y, y, z*z))).
inline float length(const Vec3& v) { return std::sqrt(std::fma(v[0], v[0], std::fma(v[1], v[1], v[2] * v[2]))); }

// v divided by its length, when the length is finite and above 1e-6.
inline std::optional<Vec3> usable_unit(const Vec3& v) {
  const float l = length(v);
  if (!std::isfinite(l) || !(l > kShortest)) return std::nullopt;
  return Vec3{v[0] / l, v[1] / l, v[2] / l};
}

// a x b, each component fused with the subtracted product rounded first.
inline Vec3 cross(const Vec3& a, const Vec3& b) {
  return {std::fma(a[1], b[2], -(a[2] * b[1])), std::fma(a[2], b[0], -(a[0] * b[2])),
          std::fma(a[0], b[1], -(a[1] * b[0]))};
}

// A manifest number as a float: finite and within the float range, and
// finite after rounding.
inline std::optional<float> narrow(double m) {
  if (!std::isfinite(m) || std::fabs(m) > 3.4028234663852886e38) return std::nullopt;
  const float f = veva_varu::numeric::f64_to_f32(m);
  if (!std::isfinite(f)) return std::nullopt;
  return f;
}

// 1 to 16 shapes, and either no hull-corner part or at least two and only
// those.
inline bool body_shapes_valid(std::span<const qorv_host_api::PhysicsShape> shapes) {
  if (shapes.empty() || shapes.size() > 16) return false;
  const auto corners = std::count_if(shapes.begin(), shapes.end(), [](const qorv_host_api::PhysicsShape& s) {
    return s.kind == qorv_host_api::PhysicsShape::kHullCorners;
  });
  if (corners == 0) return true;
  return corners >= 2 && static_cast<std::size_t>(corners) == shapes.size();
}

}  // namespace qorv_runtime::debris_math
