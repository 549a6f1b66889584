/*
 * Checks the raw values for a node and packs them into a content variant, or refuses them with a
 * build error. Each builder tests its input before it constructs anything, so a failure leaves no
 * partial content. Text, locators and segments go into shared holders, and the small helpers at
 * the top keep the thickness and text offset rules the same for their callers.
 */
#include "qorv_ui/ui_node_content.h"

#include <cmath>

#include "qorv_ui/ui_key.h"
#include "veva_varu/utf8.h"

namespace qorv_ui {
namespace {

std::unexpected<UiBuildError> refuse(UiBuildErrorKind kind) { return std::unexpected(UiBuildError::of(kind)); }

bool valid_thickness(float thickness) { return std::isfinite(thickness) && thickness > 0.0f; }

// The size is tested first, so `character_start` is never asked about an offset past the end.
// Offsets count bytes: in "aé" offset 1 begins a character, but 2 falls inside the two-byte é and
// is refused.
bool on_boundary(std::string_view text, std::uint64_t offset) {
  return offset <= text.size() && veva_varu::utf8::character_start(text, offset) == offset;
}

}  // namespace

// These names also become part of generated keys such as "@row:12", so changing one changes those
// keys.
std::string_view ui_node_kind_name(UiNodeKind kind) {
  switch (kind) {
    case UiNodeKind::Root:
      return "";
    case UiNodeKind::Box:
      return "box";
    case UiNodeKind::Row:
      return "row";
    case UiNodeKind::FlowRow:
      return "flow-row";
    case UiNodeKind::Column:
      return "column";
    case UiNodeKind::ScrollColumn:
      return "scroll-column";
    case UiNodeKind::Stack:
      return "stack";
    case UiNodeKind::Text:
      return "text";
    case UiNodeKind::Image:
      return "image";
    case UiNodeKind::Line:
      return "line";
    case UiNodeKind::Lines:
      return "lines";
  }
  return "";
}

std::expected<UiNodeContent, UiBuildError> ui_text_content(std::string_view text, const UiTextOptions& options) {
  if (options.max_lines < 1) return refuse(UiBuildErrorKind::InvalidTextLines);
  return UiContentText{options.overflow, options.max_lines, UiSharedText(text), options.style};
}

// `source` is left, top, right and bottom as fractions of 0 to 1. An empty region is refused
// because left must be below right and top below bottom, while a width or height of 0 is accepted.
std::expected<UiNodeContent, UiBuildError> ui_image_content(std::string_view locator, std::int32_t width,
                                                            std::int32_t height, std::array<float, 4> source,
                                                            std::uint32_t tint) {
  if (ui_is_blank(locator)) return refuse(UiBuildErrorKind::BlankAssetId);
  const auto [left, top, right, bottom] = source;
  // Written so that NaN fails every comparison and is refused.
  const bool ordered = left >= 0.0f && left < right && right <= 1.0f && top >= 0.0f && top < bottom && bottom <= 1.0f;
  if (width < 0 || height < 0 || !ordered) return refuse(UiBuildErrorKind::InvalidImageSource);
  return UiContentImage{tint, width, height, source, UiSharedText(locator)};
}

// Only finite ends and a finite positive thickness are required, so a line whose two ends meet is
// accepted.
std::expected<UiNodeContent, UiBuildError> ui_line_content(std::uint32_t colour, float thickness,
                                                           UiLineSegment ends) {
  const bool finite = std::isfinite(ends.x0) && std::isfinite(ends.y0) && std::isfinite(ends.x1) && std::isfinite(ends.y1);
  if (!valid_thickness(thickness) || !finite) return refuse(UiBuildErrorKind::InvalidLine);
  return UiContentLine{colour, thickness, ends.x0, ends.y0, ends.x1, ends.y1};
}

std::expected<UiNodeContent, UiBuildError> ui_lines_content(std::span<const UiLineSegment> segments,
                                                            std::uint32_t colour, float thickness) {
  // An empty list and one above the segment limit give the same InvalidLine error as a bad
  // thickness.
  if (segments.empty() || segments.size() > kUiMaxLineSegments || !valid_thickness(thickness)) {
    return refuse(UiBuildErrorKind::InvalidLine);
  }
  return UiContentLines{colour, thickness, UiSharedSegments(segments)};
}

// An empty selection, with start equal to end, is valid. The caret only has to sit on a character
// boundary and is not tied to either end of the selection.
std::expected<UiNodeContent, UiBuildError> ui_editable_text_content(const UiContentEditableText& field) {
  const std::string_view text = field.text.as_str();
  if (field.selection_start > field.selection_end || !on_boundary(text, field.selection_start) ||
      !on_boundary(text, field.selection_end) || !on_boundary(text, field.caret)) {
    return refuse(UiBuildErrorKind::InvalidTextSelection);
  }
  return field;
}

}  // namespace qorv_ui
