#pragma once
// UiModifier: the ordered decorations and behaviours of one interface node
// (sizes, weights, padding, offset, background, border, clip, opacity, focus,
// interaction feedback, text input, dragging, semantics), built by chaining
// `then`, and the resolved record that layout and paint read.
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "qorv_ui/ui_density.h"
#include "qorv_ui/ui_modifier_error.h"
#include "qorv_ui/ui_shared.h"

namespace qorv_ui {

// Lengths are logical units; colours are 0xRRGGBBAA. Floats compare by value.
struct UiWidth {
  float value = 0.0f;
  bool operator==(const UiWidth&) const = default;
};
struct UiHeight {
  float value = 0.0f;
  bool operator==(const UiHeight&) const = default;
};
struct UiMinWidth {
  float value = 0.0f;
  bool operator==(const UiMinWidth&) const = default;
};
struct UiMinHeight {
  float value = 0.0f;
  bool operator==(const UiMinHeight&) const = default;
};
// Fractions of the parent's bounded maximum, each in [0, 1] when present.
struct UiFraction {
  std::optional<float> width;
  std::optional<float> height;
  bool operator==(const UiFraction&) const = default;
};
// A share of a row's or column's remaining main-axis space; `fill` makes the
// share the child's minimum too.
struct UiWeight {
  float weight = 1.0f;  // finite, above 0
  bool fill = true;
  bool operator==(const UiWeight&) const = default;
};
struct UiPadding {
  float left = 0.0f;
  float top = 0.0f;
  float right = 0.0f;
  float bottom = 0.0f;
  bool operator==(const UiPadding&) const = default;
};
struct UiOffset {
  float dx = 0.0f;
  float dy = 0.0f;
  bool operator==(const UiOffset&) const = default;
};
struct UiBackground {
  std::uint32_t colour = 0;
  bool operator==(const UiBackground&) const = default;
};
struct UiBorder {
  float width = 1.0f;
  std::uint32_t colour = 0;
  float radius = 0.0f;
  bool operator==(const UiBorder&) const = default;
};
// Children and content are drawn only inside the node's bounds.
struct UiClip {
  float radius = 0.0f;
  bool operator==(const UiClip&) const = default;
};
struct UiAlpha {
  float value = 1.0f;  // [0, 1]; nested alphas multiply
  bool operator==(const UiAlpha&) const = default;
};
// Read by input: the node's focus identity and whether it takes focus.
struct UiFocusTarget {
  UiSharedText identifier;
  std::optional<bool> focusable;
  bool operator==(const UiFocusTarget&) const = default;
};
// Feedback drawn by paint for the input router's hover, press and focus.
struct UiInteraction {
  std::uint32_t hover_overlay = 0;
  std::uint32_t pressed_overlay = 0;
  std::uint32_t focus_ring = 0;
  float focus_ring_width = 0.0f;
  bool enabled = true;
  bool operator==(const UiInteraction&) const = default;
};
struct UiTextInput {
  std::optional<bool> accepts_text;
  bool operator==(const UiTextInput&) const = default;
};
// Kind 15: a flag with no payload; stored and compared, read by no stage.
struct UiMarker {
  bool operator==(const UiMarker&) const = default;
};
struct UiDrag {
  std::optional<bool> draggable;
  bool operator==(const UiDrag&) const = default;
};
// Accessibility role and label; read by no layout, paint or input rule.
struct UiSemantics {
  UiSharedText role;
  UiSharedText label;
  bool operator==(const UiSemantics&) const = default;
};
// Kind 18: a text stored and compared, read by no stage.
struct UiAnnotation {
  UiSharedText text;
  bool operator==(const UiAnnotation&) const = default;
};

// The alternative's index is the element's kind number (0 to 18).
using UiModifierElement =
    std::variant<UiWidth, UiHeight, UiMinWidth, UiMinHeight, UiFraction, UiWeight, UiPadding, UiOffset, UiBackground,
                 UiBorder, UiClip, UiAlpha, UiFocusTarget, UiInteraction, UiTextInput, UiMarker, UiDrag, UiSemantics,
                 UiAnnotation>;

inline constexpr std::uint8_t kUiModifierKindCount = 19;

// The kind number of `element`.
inline std::uint8_t ui_modifier_kind(const UiModifierElement& element) {
  return static_cast<std::uint8_t>(element.index());
}
// The dirty flags a change of an element of kind `kind` (0 to 18) raises:
// 2 measure, 4 place, 8 paint, 16 input geometry, 32 semantics and focus,
// 64 behaviour.
std::uint8_t ui_modifier_dirty_flags(std::uint8_t kind);

struct UiResolvedBorder {
  float width = 0.0f;  // logical
  std::uint32_t colour = 0;
  float radius = 0.0f;  // logical
  bool operator==(const UiResolvedBorder&) const = default;
};

// Pixel sides (left, top, right, bottom), each at least 0.
struct UiInsets {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  bool operator==(const UiInsets&) const = default;
};

// The element list folded for one density. Pixel fields are whole pixels.
struct UiResolvedModifier {
  std::optional<std::int32_t> width;   // at least 0
  std::optional<std::int32_t> height;  // at least 0
  std::optional<float> width_fraction;
  std::optional<float> height_fraction;
  std::optional<float> weight;
  bool fill = true;  // true when no weight element is present
  std::optional<std::uint32_t> background;
  std::optional<UiResolvedBorder> border;
  std::optional<std::int32_t> clip_radius;  // at least 0; present when the node clips
  std::int32_t min_width = 0;
  std::int32_t min_height = 0;
  UiInsets padding;
  std::int32_t offset_x = 0;  // may be negative
  std::int32_t offset_y = 0;
  float alpha = 1.0f;

  bool operator==(const UiResolvedModifier&) const = default;
};

class UiModifier {
 public:
  // The capacity of the modifiers the toolkit itself creates.
  static constexpr std::uint64_t kDefaultCapacity = 32;

  UiModifier() = default;
  explicit UiModifier(std::uint64_t capacity) : capacity_(capacity) {}

  // This modifier with `element` appended. Refusals, in order: the element's
  // own rule (InvalidFraction, InvalidWeight, InvalidAlpha), then a full list
  // (Capacity). A refused modifier is dropped.
  std::expected<UiModifier, UiModifierError> then(UiModifierElement element) &&;
  // `then` Width, then `then` Height; the first refusal.
  std::expected<UiModifier, UiModifierError> size(float width, float height) &&;
  // `then` Semantics with copies of both texts.
  std::expected<UiModifier, UiModifierError> semantics(std::string_view role, std::string_view label) &&;

  // Folds the elements for `density`: pixels are floor(value x scale + 0.5)
  // saturated; Width, Height, Clip, Fraction (per axis), Weight, Background
  // and Border: the last wins; MinWidth, MinHeight: the largest; Padding and
  // Offset: summed (negative paddings count 0); Alpha: the product. Kinds 12
  // to 18 are not folded.
  UiResolvedModifier resolve(UiDensity density) const;

  // 0 when both are equal; otherwise the union of the dirty flags of every
  // element of both lists.
  std::uint8_t dirty_impact_compared_with(const UiModifier& next) const;

  const std::vector<UiModifierElement>& elements() const { return elements_; }
  std::uint64_t capacity() const { return capacity_; }

  // Same capacity and, position by position, the same kind and payload.
  bool operator==(const UiModifier&) const = default;

 private:
  std::vector<UiModifierElement> elements_;
  std::uint64_t capacity_ = kDefaultCapacity;
};

// The last element of type T, read by input and paint (last first).
template <typename T>
const T* ui_last_element(const UiModifier& modifier) {
  const auto& elements = modifier.elements();
  for (auto it = elements.rbegin(); it != elements.rend(); ++it) {
    if (const T* e = std::get_if<T>(&*it)) return e;
  }
  return nullptr;
}

}  // namespace qorv_ui
