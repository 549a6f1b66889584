#pragma once
// UiTheme: the colours, spacing, radii, text styles and motion durations the
// application's views read. The built-in dark theme is made once, on first
// use, and never changes.
#include <array>
#include <cstdint>

#include "qorv_ui/ui_text_options.h"

namespace qorv_ui {

// 0xRRGGBBAA from its four channels.
constexpr std::uint32_t ui_rgba(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  return (std::uint32_t{r} << 24) | (std::uint32_t{g} << 16) | (std::uint32_t{b} << 8) | std::uint32_t{a};
}

struct UiTheme {
  std::array<float, 8> space{};  // logical spacing steps, smallest first

  std::uint32_t backdrop = 0;
  std::uint32_t surface = 0;
  std::uint32_t surface_raised = 0;
  std::uint32_t outline = 0;
  std::uint32_t text = 0;
  std::uint32_t text_muted = 0;
  std::uint32_t accent = 0;  // also the focus ring colour
  std::uint32_t on_accent = 0;
  std::uint32_t success = 0;
  std::uint32_t warning = 0;
  std::uint32_t danger = 0;
  std::uint32_t scrim = 0;

  float radius_small = 0.0f;  // logical
  float radius_medium = 0.0f;
  float radius_large = 0.0f;
  float radius_pill = 0.0f;

  UiTextStyle display_large;
  UiTextStyle display;
  UiTextStyle title;
  UiTextStyle body;
  UiTextStyle label;
  UiTextStyle caption;

  std::uint32_t motion_fast = 0;  // milliseconds
  std::uint32_t motion_normal = 0;
  std::uint32_t motion_slow = 0;
};

// The dark theme, made on the first call (thread-safe) and kept for the
// program's life.
const UiTheme& dark_theme();

struct DefaultUiTheme {
  // The same theme as dark_theme().
  static const UiTheme& dark() { return dark_theme(); }
};

}  // namespace qorv_ui
