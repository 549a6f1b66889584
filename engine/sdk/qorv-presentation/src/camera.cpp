/*
 * Accepts a camera only when its eye, target, optional up vector and projection values can define
 * a view.
 */
#include "qorv_presentation/camera.h"

#include <cmath>

namespace qorv_presentation {

bool Camera::is_valid() const {
  if (!is_finite(eye) || !is_finite(target) || eye == target) return false;
  if (up) {
    if (!is_finite(*up)) return false;
    // Double precision keeps squares of large float coordinates from overflowing.
    const double vx = double(target[0]) - double(eye[0]);
    const double vy = double(target[1]) - double(eye[1]);
    const double vz = double(target[2]) - double(eye[2]);
    const double view_squared = vx * vx + vy * vy + vz * vz;
    // Needs eye and target more than about 0.000001 units apart.
    if (!std::isfinite(view_squared) || view_squared <= 1e-12) return false;
    const double ux = (*up)[0], uy = (*up)[1], uz = (*up)[2];
    const double up_squared = ux * ux + uy * uy + uz * uz;
    if (!(std::fabs(up_squared - 1.0) <= 1e-4)) return false;
    const double cx = vy * uz - vz * uy, cy = vz * ux - vx * uz, cz = vx * uy - vy * ux;
    // The squared cross product is the squared view length times the squared sine of the angle to
    // up. The sine must therefore exceed about 0.0001, which rules out an up vector parallel to
    // the view.
    if (!(cx * cx + cy * cy + cz * cz > 1e-8 * view_squared)) return false;
  }
  if (!std::isfinite(vertical_fov_degrees) || !(vertical_fov_degrees > 1.0f && vertical_fov_degrees < 179.0f)) {
    return false;
  }
  if (!std::isfinite(near) || !(near > 0.0f)) return false;
  if (!std::isfinite(far) || !(far > near)) return false;
  return std::isfinite(projection_offset) && std::fabs(projection_offset) <= 0.95f;
}

}  // namespace qorv_presentation
