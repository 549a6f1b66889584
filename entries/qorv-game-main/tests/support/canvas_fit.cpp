/*
 * Turns canvas rectangles into window pixels and checks a frame's colour there. missing_colour
 * takes its scale and offsets from fit_canvas for the picture's own size, and gathers the failing
 * points into one text instead of stopping at the first.
 */
#include "canvas_fit.h"

#include <algorithm>
#include <cstdint>

namespace game_tests {

std::ostream& operator<<(std::ostream& out, const WindowSize& size) { return out << window_name(size); }

std::string window_name(const WindowSize& size) {
  return std::to_string(size.width) + "x" + std::to_string(size.height);
}

CanvasFit fit_canvas(const unsigned width, const unsigned height) {
  CanvasFit fit;
  // The tighter side decides: 1024 x 768 gives min(0.5, 0.667) = 0.5, so the canvas takes 576 rows
  // and y becomes 96.
  fit.scale = std::min(width / 2048.0, height / 1152.0);
  fit.x = (width - 2048.0 * fit.scale) * 0.5;
  fit.y = (height - 1152.0 * fit.scale) * 0.5;
  return fit;
}

std::string missing_colour(const qorv_testing::RgbaImage& picture, const CanvasRect& r, const Colour& colour) {
  const CanvasFit fit = fit_canvas(picture.width, picture.height);
  // In canvas units: at a scale of 0.3125 four pixels are 12.8 units; at 0.625 they are 6.4, so
  // the floor of 10 holds.
  const double inset = std::max(10.0, 4.0 / fit.scale);
  std::string missing;
  for (const double cx : {r.x + inset, r.x + r.w - inset}) {
    for (const double cy : {r.y + inset, r.y + r.h - inset}) {
      const double wx = cx * fit.scale + fit.x;
      const double wy = cy * fit.scale + fit.y;
      // Tested before the casts below, which cannot represent a negative coordinate.
      if (wx < 0.0 || wy < 0.0 || wx >= picture.width || wy >= picture.height) {
        missing += " (" + std::to_string(wx) + ", " + std::to_string(wy) + ") outside the window;";
        continue;
      }
      const auto p = qorv_testing::probe_pixel(picture, static_cast<std::uint32_t>(wx), static_cast<std::uint32_t>(wy));
      if (!near(p, colour, 40)) {
        missing += " (" + std::to_string(static_cast<int>(wx)) + ", " + std::to_string(static_cast<int>(wy)) +
                   ") is " + std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]) + ";";
      }
    }
  }
  return missing;
}

}  // namespace game_tests
