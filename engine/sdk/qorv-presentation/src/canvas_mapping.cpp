/*
 * Converts an integer point to canvas coordinates, giving nothing outside the canvas. With origin
 * 10 and scale 2, x = 30 becomes 10.
 */
#include "qorv_presentation/canvas_mapping.h"

#include <cmath>

namespace qorv_presentation {

std::optional<std::array<double, 2>> CanvasMapping::to_canvas(std::int32_t x, std::int32_t y) const {
  const double cx = (double(x) - origin[0]) / scale;
  const double cy = (double(y) - origin[1]) / scale;
  // Also catches the infinity or NaN that a zero scale produces.
  if (!std::isfinite(cx) || !std::isfinite(cy) || cx < 0.0 || cy < 0.0) return std::nullopt;
  // The far edges are exclusive.
  if (!(cx < double(width)) || !(cy < double(height))) return std::nullopt;
  return std::array<double, 2>{cx, cy};
}

}  // namespace qorv_presentation
