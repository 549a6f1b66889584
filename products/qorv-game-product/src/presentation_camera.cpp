/*
 * Checks a game camera for usable numbers and copies it into the renderer's camera type. The copy
 * does no checking itself, so callers need is_valid first if the values are in doubt.
 */
#include "qorv_game_product/presentation_camera.h"

#include <cmath>

#include "qorv_presentation/camera.h"

namespace qorv_game_product {

bool is_valid(const Camera& camera) {
  const auto finite = [](const Vec3& v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); };
  if (!finite(camera.eye) || !finite(camera.target) || (camera.up && !finite(*camera.up))) return false;
  // Equal points give no viewing direction.
  if (camera.eye == camera.target) return false;
  if (!std::isfinite(camera.field_of_view_degrees) || camera.field_of_view_degrees < 1.0f ||
      camera.field_of_view_degrees > 179.0f) {
    return false;
  }
  // The near distance must be above zero and strictly below the far one; equal distances would
  // leave no depth range.
  return std::isfinite(camera.near_distance) && std::isfinite(camera.far_distance) && camera.near_distance > 0.0f &&
         camera.near_distance < camera.far_distance && std::isfinite(camera.last);
}

qorv_presentation::Camera picture_camera(const Camera& camera) {
  qorv_presentation::Camera out;
  out.up = camera.up;
  out.eye = camera.eye;
  out.target = camera.target;
  out.vertical_fov_degrees = camera.field_of_view_degrees;
  out.near = camera.near_distance;
  out.far = camera.far_distance;
  out.projection_offset = camera.last;
  return out;
}

}  // namespace qorv_game_product
