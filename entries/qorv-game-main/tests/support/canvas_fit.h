#pragma once
// What the fitted-screen tests share: the fixed 2048 x 1152 interface canvas
// fitted into a window by the largest uniform scale, centred, as the host
// fits it, and a canvas rectangle's colour looked for where that fit puts it
// in an exported frame.
#include <ostream>
#include <string>

#include "connected_game.h"
#include "qorv_testing/bmp_image.h"

namespace game_tests {

// The quit rows' danger red.
inline constexpr Colour kDanger{0xff, 0x5b, 0x6c};

// A window's size in pixels.
struct WindowSize {
  unsigned width = 0;
  unsigned height = 0;
};

std::ostream& operator<<(std::ostream& out, const WindowSize& size);

// "1280x720", for a parameterised case's name.
std::string window_name(const WindowSize& size);

// A canvas rectangle (x, y, width, height).
struct CanvasRect {
  double x = 0.0;
  double y = 0.0;
  double w = 0.0;
  double h = 0.0;
};

// The canvas's scale and offsets in a window of `width` x `height`.
struct CanvasFit {
  double scale = 1.0;
  double x = 0.0;
  double y = 0.0;
};
CanvasFit fit_canvas(unsigned width, unsigned height);

// What `picture` does not show of `colour` (within 40 a channel) at points
// a little in from the four corners of canvas rectangle `r`, at least 4
// window pixels (clear of rounded corners and of a row's text), each point
// inside the window: empty when it shows it at every one.
std::string missing_colour(const qorv_testing::RgbaImage& picture, const CanvasRect& r, const Colour& colour);

}  // namespace game_tests
