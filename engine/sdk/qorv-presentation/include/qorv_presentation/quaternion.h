#pragma once
// Quaternion: a rotation as four 32-bit floats in the order w, x, y, z.
#include <optional>

#include "qorv_presentation/vec3.h"

namespace qorv_presentation {

struct Quaternion {
  float w = 1.0f;
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;

  // The Hamilton product this × other (fused multiply-adds in f32).
  Quaternion compose(const Quaternion& other) const;

  // The rotation that turns local +Z onto `forward`, local +Y towards `up`
  // and local +X onto their right; falls back to up (0, 1, 0) and then
  // (1, 0, 0) when `up` is parallel to `forward`. None for a zero or
  // non-finite forward.
  static std::optional<Quaternion> from_forward_up(const Vec3& forward, const Vec3& up);

  bool operator==(const Quaternion&) const = default;
};

// True when every component is finite and not all four are zero.
bool is_usable_rotation(const Quaternion& q);

}  // namespace qorv_presentation
