#pragma once
// The density an interface is laid out at: logical lengths times `scale`
// give pixels; text sizes are also multiplied by `text_scale`.
#include <cstdint>

namespace qorv_ui {

// A maximum of this many pixels means unbounded.
inline constexpr std::int32_t kUiUnbounded = 1'000'000'000;

struct UiDensity {
  float scale = 1.0f;
  float text_scale = 1.0f;

  // floor(value x scale + 0.5) as i32, saturated; NaN gives 0.
  std::int32_t pixels(float value) const;

  bool operator==(const UiDensity&) const = default;  // floats by value
};

}  // namespace qorv_ui
