/*
 * Builds a modifier as a bounded list of elements, then folds that list into pixel values for
 * layout and paint. The builder calls consume the modifier and return either it or an error, so
 * calls chain and every element passes the checks in `then`. `resolve` walks the list in insertion
 * order, which makes order matter wherever a later element replaces an earlier one. The dirty-flag
 * table is used only when two modifiers are compared, to tell the caller what has to be redone.
 */
#include "qorv_ui/ui_modifier.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <type_traits>
#include <utility>

#include "veva_varu/int_math.h"

namespace qorv_ui {
namespace {

// Indexed by element kind. A row that is left out would be zero-filled without an error and report
// no work, so a new kind needs its own entry here.
constexpr std::array<std::uint8_t, kUiModifierKindCount> kDirtyFlags = {
    0x1e, 0x1e, 0x1e, 0x1e, 0x1e, 0x1e, 0x1e, 0x1c, 0x08, 0x08,
    0x18, 0x08, 0x70, 0x78, 0x60, 0x30, 0x30, 0x20, 0x20,
};
static_assert(std::variant_size_v<UiModifierElement> == kUiModifierKindCount);

bool within_unit(float value) { return std::isfinite(value) && value >= 0.0f && value <= 1.0f; }

// Only fractions, weights and alphas can be refused; every other element passes unchecked. A
// fraction side that is not set is skipped, so giving just a width is valid.
std::optional<UiModifierErrorKind> element_refusal(const UiModifierElement& element) {
  if (const auto* f = std::get_if<UiFraction>(&element)) {
    if ((f->width && !within_unit(*f->width)) || (f->height && !within_unit(*f->height))) {
      return UiModifierErrorKind::InvalidFraction;
    }
  } else if (const auto* w = std::get_if<UiWeight>(&element)) {
    // Zero is refused as well as negatives, while the fraction and alpha checks accept 0.
    if (!std::isfinite(w->weight) || !(w->weight > 0.0f)) return UiModifierErrorKind::InvalidWeight;
  } else if (const auto* a = std::get_if<UiAlpha>(&element)) {
    if (!within_unit(a->value)) return UiModifierErrorKind::InvalidAlpha;
  }
  return std::nullopt;
}

std::int32_t at_least_zero(std::int32_t value) { return std::max(value, 0); }

}  // namespace

std::uint8_t ui_modifier_dirty_flags(std::uint8_t kind) {
  return kind < kUiModifierKindCount ? kDirtyFlags[kind] : 0;
}

// The value is checked before the room, so a bad alpha on a full list reports InvalidAlpha and not
// Capacity. The modifier is moved from only on success; a refusal leaves its elements in place.
std::expected<UiModifier, UiModifierError> UiModifier::then(UiModifierElement element) && {
  if (const auto refusal = element_refusal(element)) return std::unexpected(UiModifierError::of(*refusal));
  if (elements_.size() >= capacity_) return std::unexpected(UiModifierError::full(capacity_));
  elements_.push_back(std::move(element));
  return std::move(*this);
}

// Takes two places in the list. With a capacity of 8 and 7 elements held, the width fits and the
// height fails with Capacity; the moved-out modifier is then lost with the error.
std::expected<UiModifier, UiModifierError> UiModifier::size(float width, float height) && {
  auto sized = std::move(*this).then(UiWidth{width});
  if (!sized) return sized;
  return std::move(*sized).then(UiHeight{height});
}

std::expected<UiModifier, UiModifierError> UiModifier::semantics(std::string_view role, std::string_view label) && {
  return std::move(*this).then(UiSemantics{UiSharedText(role), UiSharedText(label)});
}

// Repeated elements combine by type: sizes, fractions, weight, background, border and clip take
// the last one, minimums take the largest, padding and offsets add up, and alpha multiplies. Left
// paddings of 4 and 6 pixels give 10, and two alphas of 0.5 give 0.25.
UiResolvedModifier UiModifier::resolve(UiDensity density) const {
  using veva_varu::saturating_add;
  UiResolvedModifier r;
  for (const UiModifierElement& element : elements_) {
    std::visit(
        [&](const auto& e) {
          using T = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<T, UiWidth>) {
            r.width = at_least_zero(density.pixels(e.value));
          } else if constexpr (std::is_same_v<T, UiHeight>) {
            r.height = at_least_zero(density.pixels(e.value));
          } else if constexpr (std::is_same_v<T, UiMinWidth>) {
            r.min_width = std::max(r.min_width, density.pixels(e.value));
          } else if constexpr (std::is_same_v<T, UiMinHeight>) {
            r.min_height = std::max(r.min_height, density.pixels(e.value));
          } else if constexpr (std::is_same_v<T, UiFraction>) {
            // Each side is replaced on its own, so a later height fraction keeps an earlier width
            // fraction.
            if (e.width) r.width_fraction = e.width;
            if (e.height) r.height_fraction = e.height;
          } else if constexpr (std::is_same_v<T, UiWeight>) {
            r.weight = e.weight;
            r.fill = e.fill;
          } else if constexpr (std::is_same_v<T, UiPadding>) {
            r.padding.left = saturating_add(r.padding.left, at_least_zero(density.pixels(e.left)));
            r.padding.top = saturating_add(r.padding.top, at_least_zero(density.pixels(e.top)));
            r.padding.right = saturating_add(r.padding.right, at_least_zero(density.pixels(e.right)));
            r.padding.bottom = saturating_add(r.padding.bottom, at_least_zero(density.pixels(e.bottom)));
          } else if constexpr (std::is_same_v<T, UiOffset>) {
            r.offset_x = saturating_add(r.offset_x, density.pixels(e.dx));
            r.offset_y = saturating_add(r.offset_y, density.pixels(e.dy));
          } else if constexpr (std::is_same_v<T, UiBackground>) {
            r.background = e.colour;
          } else if constexpr (std::is_same_v<T, UiBorder>) {
            r.border = UiResolvedBorder{e.width, e.colour, e.radius};
          } else if constexpr (std::is_same_v<T, UiClip>) {
            r.clip_radius = at_least_zero(density.pixels(e.radius));
          } else if constexpr (std::is_same_v<T, UiAlpha>) {
            r.alpha *= e.value;
          }
          // Focus, interaction, text input, drag, semantics and kinds 15 and
          // 18 are read from the list by input and paint.
        },
        element);
  }
  return r;
}

// Joins the flags of all elements on both sides, not just those that differ, so an unchanged
// element still adds its flags once anything else changes. Kind 8 on one side and kind 17 on the
// other give 0x08 | 0x20 = 0x28.
std::uint8_t UiModifier::dirty_impact_compared_with(const UiModifier& next) const {
  if (*this == next) return 0;
  std::uint8_t flags = 0;
  for (const auto& e : elements_) flags |= ui_modifier_dirty_flags(ui_modifier_kind(e));
  for (const auto& e : next.elements_) flags |= ui_modifier_dirty_flags(ui_modifier_kind(e));
  return flags;
}

}  // namespace qorv_ui
