#pragma once
// Whole-pixel sizes, points and rectangles of an interface canvas.
#include <cstdint>

namespace qorv_ui {

struct UiSize {
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const UiSize&) const = default;
};

struct UiPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const UiPoint&) const = default;
};

struct UiRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const UiRect&) const = default;
};

}  // namespace qorv_ui
