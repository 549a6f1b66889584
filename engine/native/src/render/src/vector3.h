// Three-component single-precision vectors for the renderer's CPU-side
// geometry (camera, entities), with plain multiplies and adds.
#pragma once

#include <cmath>

namespace qorv_native::vector3 {

struct Vec3 {
  float x, y, z;
};

inline Vec3 load(const float v[3]) { return {v[0], v[1], v[2]}; }
inline void store(float out[3], Vec3 v) {
  out[0] = v.x;
  out[1] = v.y;
  out[2] = v.z;
}
inline Vec3 sub(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 scaled(Vec3 v, float s) { return {v.x * s, v.y * s, v.z * s}; }
inline float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline float length(Vec3 v) { return std::sqrt(dot(v, v)); }
inline Vec3 cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

}  // namespace qorv_native::vector3
