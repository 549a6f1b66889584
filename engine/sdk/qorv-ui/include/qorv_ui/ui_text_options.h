#pragma once
// The style of an interface text and the options of a text node.
#include <cstdint>

#include "qorv_ui/ui_shared.h"

namespace qorv_ui {

// Sizes are logical units; colour is 0xRRGGBBAA.
struct UiTextStyle {
  UiSharedText family;
  float size = 16.0f;
  float line_height = 20.0f;
  std::uint32_t weight = 400;
  float letter_spacing = 0.0f;
  std::uint32_t colour = 0xFFFFFFFFu;
  std::uint8_t alignment = 0;  // 0 left, 1 centre, 2 right
  std::uint8_t italic = 0;     // 0 or 1

  bool operator==(const UiTextStyle&) const = default;  // floats by value, family by bytes
};

// How a text overflows its lines.
enum class UiTextOverflow : std::uint8_t { Clip = 0, EndEllipsis = 1, MiddleEllipsis = 2 };

// A text node's style and line rules. The default: family "ui", 16 / 20,
// weight 400, no letter spacing, opaque white, left, upright, unlimited
// lines (2,147,483,647), clipped.
struct UiTextOptions {
  static constexpr std::int32_t kUnlimitedLines = 2'147'483'647;

  UiTextOptions();
  explicit UiTextOptions(UiTextStyle text_style) : style(static_cast<UiTextStyle&&>(text_style)) {}

  UiTextStyle style;
  std::int32_t max_lines = kUnlimitedLines;  // at least 1 for a text node
  UiTextOverflow overflow = UiTextOverflow::Clip;

  bool operator==(const UiTextOptions&) const = default;
};

}  // namespace qorv_ui
