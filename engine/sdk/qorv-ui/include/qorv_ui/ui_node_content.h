#pragma once
// Node kinds and what a described or retained node holds besides its
// modifier and children. Colours are 0xRRGGBBAA; texts and segment lists are
// shared and immutable.
#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <variant>

#include "qorv_ui/ui_build_error.h"
#include "qorv_ui/ui_shared.h"
#include "qorv_ui/ui_text_options.h"

namespace qorv_ui {

enum class UiNodeKind : std::uint8_t {
  Root = 0,
  Box = 1,
  Row = 2,
  FlowRow = 3,
  Column = 4,
  ScrollColumn = 5,
  Stack = 6,
  Text = 7,
  Image = 8,
  Line = 9,
  Lines = 10,
};

// "box", "row", "flow-row", ...; the root has none (empty).
std::string_view ui_node_kind_name(UiNodeKind kind);

// Main alignment: 0 start, 1 centre, 2 end, 3 space between. Cross: 0 start,
// 1 centre, 2 end.
struct UiContentLinear {
  std::uint8_t main_alignment = 0;
  std::uint8_t cross_alignment = 0;
  float spacing = 0.0f;  // logical; negative counts as 0
  bool operator==(const UiContentLinear&) const = default;
};

struct UiContentEmpty {
  bool operator==(const UiContentEmpty&) const = default;
};

struct UiContentText {
  UiTextOverflow overflow = UiTextOverflow::Clip;
  std::int32_t max_lines = UiTextOptions::kUnlimitedLines;  // at least 1
  UiSharedText text;
  UiTextStyle style;
  bool operator==(const UiContentText&) const = default;
};

// A single-line field: selection and caret are byte offsets on character
// boundaries, start <= end <= text length, caret <= text length.
struct UiContentEditableText {
  std::uint32_t placeholder_colour = 0;
  std::uint32_t selection_colour = 0;
  std::uint32_t caret_colour = 0;
  std::uint64_t selection_start = 0;
  std::uint64_t selection_end = 0;
  std::uint64_t caret = 0;
  UiSharedText text;
  UiSharedText placeholder;
  UiTextStyle style;
  bool operator==(const UiContentEditableText&) const = default;
};

// Source rectangle: left, top, right, bottom texture coordinates.
struct UiContentImage {
  std::uint32_t tint = 0xFFFFFFFFu;
  std::int32_t width = 0;   // intrinsic pixels, at least 0
  std::int32_t height = 0;  // intrinsic pixels, at least 0
  std::array<float, 4> source{0.0f, 0.0f, 1.0f, 1.0f};
  UiSharedText locator;
  bool operator==(const UiContentImage&) const = default;
};

// One segment; ends are fractions of the content box.
struct UiContentLine {
  std::uint32_t colour = 0xFFFFFFFFu;
  float thickness = 1.0f;  // logical, above 0
  float x0 = 0.0f;
  float y0 = 0.0f;
  float x1 = 0.0f;
  float y1 = 0.0f;
  bool operator==(const UiContentLine&) const = default;
};

struct UiContentLines {
  std::uint32_t colour = 0xFFFFFFFFu;
  float thickness = 1.0f;  // logical, above 0
  UiSharedSegments segments;  // 1 to 256
  bool operator==(const UiContentLines&) const = default;
};

// The alternative's index is the content kind (0 empty to 6 lines).
using UiNodeContent = std::variant<UiContentEmpty, UiContentLinear, UiContentText, UiContentEditableText,
                                   UiContentImage, UiContentLine, UiContentLines>;

inline constexpr std::size_t kUiMaxLineSegments = 256;

// Validated constructors of the contents that carry rules.
// A text with `options`' style, lines and overflow: InvalidTextLines below 1.
std::expected<UiNodeContent, UiBuildError> ui_text_content(std::string_view text, const UiTextOptions& options);
// BlankAssetId for a blank locator; InvalidImageSource for a negative
// intrinsic size or a source outside 0 <= left < right <= 1,
// 0 <= top < bottom <= 1.
std::expected<UiNodeContent, UiBuildError> ui_image_content(std::string_view locator, std::int32_t width,
                                                            std::int32_t height, std::array<float, 4> source,
                                                            std::uint32_t tint);
// InvalidLine unless the thickness is finite and above 0 and the ends are
// finite.
std::expected<UiNodeContent, UiBuildError> ui_line_content(std::uint32_t colour, float thickness,
                                                           UiLineSegment ends);
// InvalidLine unless 1 to 256 segments and a thickness finite and above 0.
std::expected<UiNodeContent, UiBuildError> ui_lines_content(std::span<const UiLineSegment> segments,
                                                            std::uint32_t colour, float thickness);
// InvalidTextSelection unless start <= end <= text length, caret <= text
// length, and the three offsets fall on character boundaries.
std::expected<UiNodeContent, UiBuildError> ui_editable_text_content(const UiContentEditableText& field);

}  // namespace qorv_ui
