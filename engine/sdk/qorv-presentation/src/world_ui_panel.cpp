/*
 * Accepts a panel only when its position, its two axes, its world size and its canvas size all lie
 * within fixed limits.
 */
#include "qorv_presentation/world_ui_panel.h"

#include <cmath>

namespace qorv_presentation {
namespace {

float dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

bool unit(const Vec3& v) { return is_finite(v) && std::fabs(dot(v, v) - 1.0f) <= 1e-4f; }

bool extent(float v) { return std::isfinite(v) && v >= 0.01f && v <= 64.0f; }

}  // namespace

bool WorldUiPanel::is_valid() const {
  for (const float c : position) {
    if (!std::isfinite(c) || std::fabs(c) > 1000000.0f) return false;
  }
  if (!unit(right) || !unit(up) || !(std::fabs(dot(right, up)) <= 1e-4f)) return false;
  if (!extent(world_width) || !extent(world_height)) return false;
  return canvas_width >= 32 && canvas_width <= 1024 && canvas_height >= 32 && canvas_height <= 1024;
}

}  // namespace qorv_presentation
