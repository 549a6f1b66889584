#pragma once
// Camera: the frame's perspective view (positions in world units, the field of
// view in degrees).
#include <optional>

#include "qorv_presentation/vec3.h"

namespace qorv_presentation {

struct Camera {
  std::optional<Vec3> up;             // unit length, not parallel to the view; absent: the host's default
  Vec3 eye{0.0f, 0.0f, 0.0f};
  Vec3 target{0.0f, 0.0f, 1.0f};      // differs from eye
  float vertical_fov_degrees = 60.0f; // strictly between 1 and 179
  float near = 0.1f;                  // greater than 0
  float far = 1000.0f;                // greater than near
  float projection_offset = 0.0f;     // magnitude at most 0.95

  bool is_valid() const;
};

}  // namespace qorv_presentation
