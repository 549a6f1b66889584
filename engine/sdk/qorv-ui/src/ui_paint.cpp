/*
 * Holds the parts of painting that don't depend on the message type: error codes and text, and the
 * saturating geometry helpers. It also instantiates the painter template for the case without
 * messages.
 */
#include "qorv_ui/ui_paint_impl.h"

#include <algorithm>
#include <string>

#include "veva_varu/int_math.h"
#include "veva_varu/numeric.h"
#include "veva_varu/utf8.h"

namespace qorv_ui {

// Reconcile errors pass their own code through; the paint errors answer 6 and 7.
std::uint8_t UiPaintError::code() const {
  switch (kind) {
    case UiPaintErrorKind::Reconcile:
      return reconcile.code();
    case UiPaintErrorKind::InvalidCapacity:
      return 6;
    case UiPaintErrorKind::Capacity:
      break;
  }
  return 7;
}

std::string detail_string(const UiPaintError& error) {
  switch (error.kind) {
    case UiPaintErrorKind::Reconcile:
      return detail_string(error.reconcile);
    case UiPaintErrorKind::InvalidCapacity:
      return "InvalidCapacity";
    case UiPaintErrorKind::Capacity:
      break;
  }
  return "Capacity " + std::to_string(error.maximum);
}

// Fractions are not clamped, so values outside 0 to 1 land outside the box. For x 10, width 200
// and fx 0.25 the result is 60; fx 1 gives the edge at 210.
UiPoint projected_point(UiRect box, float fx, float fy) {
  using veva_varu::numeric::f32_to_i32_saturating;
  using veva_varu::numeric::i128_to_f32;
  return UiPoint{veva_varu::saturating_add(box.x, f32_to_i32_saturating(i128_to_f32(box.width) * fx)),
                 veva_varu::saturating_add(box.y, f32_to_i32_saturating(i128_to_f32(box.height) * fy))};
}

namespace ui_paint_detail {

// The origin moves by the full padding even when no room is left. A width of 100 with paddings 8
// and 12 leaves 80, while a width of 10 leaves 0 and not -10.
UiRect content_box(UiRect bounds, const UiInsets& padding) {
  using veva_varu::saturating_add;
  using veva_varu::saturating_sub;
  return UiRect{saturating_add(bounds.x, padding.left), saturating_add(bounds.y, padding.top),
                std::max(saturating_sub(saturating_sub(bounds.width, padding.left), padding.right), 0),
                std::max(saturating_sub(saturating_sub(bounds.height, padding.top), padding.bottom), 0)};
}

bool on_character_boundary(std::string_view text, std::uint64_t offset) {
  // The cast comes after the size test, so it can't cut off a large offset.
  return offset <= text.size() && veva_varu::utf8::character_start(text, static_cast<std::size_t>(offset)) == offset;
}

}  // namespace ui_paint_detail

template class PaintContext<UiNoMessage>;

}  // namespace qorv_ui
