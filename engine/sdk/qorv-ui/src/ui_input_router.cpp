/*
 * Answers which input a node takes by reading its modifier's elements, names input events, and
 * tests a pointer against a line segment. The focus, drag and text queries share one backward
 * search, so a later element that holds a value overrides earlier ones. Pointer interaction is
 * then derived from the focus and drag answers.
 */
#include "qorv_ui/ui_input_router_impl.h"

#include <cmath>

namespace qorv_ui {
namespace {

// The last element of type T whose `field` holds a value, read last first.
template <typename T, typename Field>
std::optional<bool> last_valued(const UiModifier& modifier, Field T::*field) {
  // An element whose field is empty is skipped, not read as false: a true followed by an empty one
  // still gives true.
  const auto& elements = modifier.elements();
  for (auto it = elements.rbegin(); it != elements.rend(); ++it) {
    if (const T* e = std::get_if<T>(&*it); e != nullptr && (e->*field).has_value()) return e->*field;
  }
  return std::nullopt;
}

}  // namespace

std::string_view ui_input_event_name(UiInputEventKind kind) {
  switch (kind) {
    case UiInputEventKind::DragStarted:
      return "drag-started";
    case UiInputEventKind::DragMoved:
      return "drag-moved";
    case UiInputEventKind::DragEnded:
      return "drag-ended";
    case UiInputEventKind::DragCancelled:
      return "drag-cancelled";
    case UiInputEventKind::Activated:
      return "activated";
    case UiInputEventKind::TextInput:
      return "text";
    case UiInputEventKind::TextNavigation:
      return "text-nav";
  }
  return "unknown";
}

bool ui_focusable(const UiModifier& modifier) {
  // An explicit value decides alone, so false keeps even an enabled interaction from taking focus.
  // The interaction is consulted only when no element holds a value.
  if (const auto focus = last_valued(modifier, &UiFocusTarget::focusable)) return *focus;
  const UiInteraction* interaction = ui_last_element<UiInteraction>(modifier);
  return interaction != nullptr && interaction->enabled;
}

bool ui_pointer_interactive(const UiModifier& modifier) { return ui_focusable(modifier) || ui_draggable(modifier); }

// An empty optional does not equal true, so a node with no drag value is not draggable;
// ui_drag_value keeps "absent" and "false" apart.
bool ui_draggable(const UiModifier& modifier) { return ui_drag_value(modifier) == true; }

std::optional<bool> ui_drag_value(const UiModifier& modifier) { return last_valued(modifier, &UiDrag::draggable); }

bool ui_text_target(const UiModifier& modifier) {
  return last_valued(modifier, &UiTextInput::accepts_text) == true;
}

bool ui_activatable(const UiModifier& modifier) {
  const UiInteraction* interaction = ui_last_element<UiInteraction>(modifier);
  return interaction != nullptr && interaction->enabled;
}

// Measures from the pointer to the nearest point of the segment, comparing squares to avoid a
// root. From (0,0) to (10,0) with the pointer at (13,4), t is 1.3, clamped to 1; the offset (3,4)
// gives 25, a hit at tolerance 5.
bool ui_segment_hit(UiPoint a, UiPoint b, std::int32_t px, std::int32_t py, float tolerance) {
  // Doubles hold every difference of two i32 coordinates exactly.
  const double abx = static_cast<double>(b.x) - a.x;
  const double aby = static_cast<double>(b.y) - a.y;
  const double apx = static_cast<double>(px) - a.x;
  const double apy = static_cast<double>(py) - a.y;
  const double length_squared = abx * abx + aby * aby;
  double t = 0.0;
  // A segment of zero length keeps t at 0, which avoids dividing by zero and measures to the
  // single point.
  if (length_squared > 0.0) t = std::clamp((apx * abx + apy * aby) / length_squared, 0.0, 1.0);
  const double dx = apx - t * abx;
  const double dy = apy - t * aby;
  const double tol = static_cast<double>(tolerance);
  return dx * dx + dy * dy <= tol * tol;
}

template class UiInputEvents<UiNoMessage>;
template class UiInputRouter<UiNoMessage>;

}  // namespace qorv_ui
