/*
 * Decides how much work a change of node content causes, as a set of dirty flags.
 * `content_dirty_impact` first settles equal contents and changes of type, then picks the `impact`
 * overload for the shared type. The overloads may therefore assume that their two values differ,
 * and some return a fixed answer without looking at them.
 */
#include "qorv_ui/ui_reconciler_impl.h"

#include <type_traits>
#include <variant>

namespace qorv_ui {
namespace {

constexpr std::uint8_t kPaintOnly = ui_dirty::kPaint;
// Measure, place, paint and input geometry: what a change of size raises.
constexpr std::uint8_t kRelayout = ui_dirty::kMeasure | ui_dirty::kPlace | ui_dirty::kPaint | ui_dirty::kInputGeometry;
// A changed field also changes what assistive output reads.
constexpr std::uint8_t kRelayoutAndSemantics = kRelayout | ui_dirty::kSemantics;
constexpr std::uint8_t kRepaintAndSemantics = ui_dirty::kPaint | ui_dirty::kSemantics;

// Equal but for the colour: every field that reaches the size of a text.
bool same_but_colour(const UiTextStyle& a, const UiTextStyle& b) {
  // Works on a copy with the colour made equal, so any other difference the style's == sees counts
  // as a change of layout.
  UiTextStyle recoloured = a;
  recoloured.colour = b.colour;
  return recoloured == b;
}

std::uint8_t impact(const UiContentEmpty&, const UiContentEmpty&) { return 0; }

std::uint8_t impact(const UiContentLinear&, const UiContentLinear&) { return kRelayout; }

std::uint8_t impact(const UiContentText& a, const UiContentText& b) {
  const bool colour_only =
      a.overflow == b.overflow && a.max_lines == b.max_lines && a.text == b.text && same_but_colour(a.style, b.style);
  return colour_only ? kPaintOnly : kRelayout;
}

// A moved caret or selection leaves text, placeholder and style equal, so it repaints and updates
// semantics without a new layout.
std::uint8_t impact(const UiContentEditableText& a, const UiContentEditableText& b) {
  const bool paint_only = a.text == b.text && a.placeholder == b.placeholder && same_but_colour(a.style, b.style);
  return paint_only ? kRepaintAndSemantics : kRelayoutAndSemantics;
}

std::uint8_t impact(const UiContentImage& a, const UiContentImage& b) {
  // A new tint or source region keeps the size and only repaints.
  const bool paint_only = a.locator == b.locator && a.width == b.width && a.height == b.height;
  return paint_only ? kPaintOnly : kRelayout;
}

std::uint8_t impact(const UiContentLine&, const UiContentLine&) { return ui_dirty::kAll; }

std::uint8_t impact(const UiContentLines&, const UiContentLines&) { return ui_dirty::kAll; }

}  // namespace

std::uint8_t content_dirty_impact(const UiNodeContent& old_content, const UiNodeContent& new_content) {
  if (old_content == new_content) return 0;
  if (old_content.index() != new_content.index()) return ui_dirty::kAll;
  return std::visit(
      [&new_content](const auto& old_value) -> std::uint8_t {
        using Content = std::decay_t<decltype(old_value)>;
        // `std::get` can't throw here because the indexes were compared above. A new content type
        // needs its own `impact` overload for this to compile.
        return impact(old_value, std::get<Content>(new_content));
      },
      old_content);
}

template class UiReconciler<UiNoMessage>;

}  // namespace qorv_ui
