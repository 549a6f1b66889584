/*
 * Puts text and line segments into shared constant blocks, allocating none for empty input.
 */
#include "qorv_ui/ui_shared.h"

#include <algorithm>

namespace qorv_ui {

UiSharedText::UiSharedText(std::string_view text) {
  if (!text.empty()) block_ = std::make_shared<const std::string>(text);
}

UiSharedSegments::UiSharedSegments(std::span<const UiLineSegment> segments) {
  if (!segments.empty()) block_ = std::make_shared<const std::vector<UiLineSegment>>(segments.begin(), segments.end());
}

// Compares segment by segment, so separately built lists with equal contents are equal.
bool operator==(const UiSharedSegments& a, const UiSharedSegments& b) {
  const auto x = a.items();
  const auto y = b.items();
  return std::equal(x.begin(), x.end(), y.begin(), y.end());
}

}  // namespace qorv_ui
