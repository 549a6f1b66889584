#pragma once
// CanvasMapping: from viewport pixels to interface canvas pixels.
#include <array>
#include <cstdint>
#include <optional>

namespace qorv_presentation {

struct CanvasMapping {
  double scale = 1.0;                // viewport pixels per canvas pixel
  std::array<double, 2> origin{};    // viewport pixels of the canvas's top-left corner
  std::uint32_t width = 0;           // canvas pixels
  std::uint32_t height = 0;

  // The canvas point of viewport pixel (x, y); none outside the canvas.
  std::optional<std::array<double, 2>> to_canvas(std::int32_t x, std::int32_t y) const;
};

}  // namespace qorv_presentation
