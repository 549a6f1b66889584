#pragma once
// Paint: the retained tree recorded into one flat list of UiPaintCommand in
// painting order (first at the back), each tagged with the node that made
// it: clip pushes and pops, rectangles, texts, images and lines, plus the
// input router's hover, press and focus feedback and the caret and
// selection of editable text.
//
// The member bodies of PaintContext<M> are in ui_paint_impl.h (see
// ui_reconciler.h for how message types are instantiated).
#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qorv_ui/ui_node_arena.h"

namespace qorv_ui {

class UiTextMeasurer;

// Rectangles are canvas pixels; colours 0xRRGGBBAA.
struct UiPaintPushClip {
  std::int32_t radius = 0;
  UiNodeHandle node;
  UiRect rect;  // the node's bounds
  bool operator==(const UiPaintPushClip&) const = default;
};
struct UiPaintPopClip {
  UiNodeHandle node;
  bool operator==(const UiPaintPopClip&) const = default;
};
struct UiPaintRectangle {
  std::uint32_t colour = 0;
  std::int32_t radius = 0;
  float opacity = 1.0f;
  std::int32_t border_width = 0;  // 0: filled
  UiNodeHandle node;
  UiRect rect;
  bool operator==(const UiPaintRectangle&) const = default;
};
// Sizes and spacing are logical; the text is shared with the node's content.
struct UiPaintText {
  UiTextOverflow overflow = UiTextOverflow::Clip;
  std::int32_t max_lines = 1;
  float opacity = 1.0f;
  UiNodeHandle node;
  UiRect rect;
  UiSharedText text;
  UiTextStyle style;  // family, size, line height, weight, letter spacing, colour, alignment, italic
  bool operator==(const UiPaintText&) const = default;
};
struct UiPaintImage {
  std::uint32_t tint = 0xFFFFFFFFu;
  float opacity = 1.0f;
  std::int32_t radius = 0;
  UiNodeHandle node;
  UiRect rect;
  std::array<float, 4> source{0.0f, 0.0f, 1.0f, 1.0f};
  UiSharedText locator;
  bool operator==(const UiPaintImage&) const = default;
};
struct UiPaintLine {
  std::uint32_t colour = 0;
  std::int32_t thickness = 1;
  float opacity = 1.0f;
  UiPoint start;
  UiPoint end;
  UiNodeHandle node;
  bool operator==(const UiPaintLine&) const = default;
};

// The alternative's index is the command's kind (0 push clip to 5 line).
using UiPaintCommand =
    std::variant<UiPaintPushClip, UiPaintPopClip, UiPaintRectangle, UiPaintText, UiPaintImage, UiPaintLine>;

enum class UiPaintErrorKind : std::uint8_t {
  Reconcile,        // codes 0 to 5: `reconcile`
  InvalidCapacity,  // 6: a paint capacity of 0
  Capacity,         // 7: the list would exceed `maximum`
};

struct UiPaintError {
  UiPaintErrorKind kind = UiPaintErrorKind::Capacity;
  UiReconcileError reconcile;
  std::uint64_t maximum = 0;

  static UiPaintError of_reconcile(UiReconcileError error) {
    return {UiPaintErrorKind::Reconcile, std::move(error), 0};
  }
  static UiPaintError invalid_capacity() { return {UiPaintErrorKind::InvalidCapacity, {}, 0}; }
  static UiPaintError capacity(std::uint64_t maximum) { return {UiPaintErrorKind::Capacity, {}, maximum}; }
  std::uint8_t code() const;
  bool operator==(const UiPaintError&) const = default;
};

// "Capacity 512", "InvalidCapacity", or the reconcile error's detail.
std::string detail_string(const UiPaintError& error);

// A point given as fractions of `box`, in pixels (products truncated and
// saturated).
UiPoint projected_point(UiRect box, float fx, float fy);

template <typename M>
class PaintContext {
 public:
  // InvalidCapacity for a `limit` of 0. Reserves min(limit, 256) commands.
  static std::expected<PaintContext, UiPaintError> create(UiNodeArena<M>& arena, UiTextMeasurer& measurer,
                                                          std::uint64_t limit, UiDensity density);

  // Records the node and its subtree at `inherited_opacity`. Commands
  // appended before a failure stay in the list.
  std::expected<void, UiPaintError> record_node(UiNodeHandle handle, float inherited_opacity);
  // Appends one command; Capacity once the list holds `limit` commands.
  std::expected<void, UiPaintError> append(UiPaintCommand command);

  const std::vector<UiPaintCommand>& commands() const { return commands_; }
  std::vector<UiPaintCommand> take_commands() { return std::move(commands_); }
  std::uint64_t painted_nodes() const { return painted_nodes_; }
  std::uint64_t limit() const { return limit_; }

 private:
  struct NodePaintState;

  PaintContext(UiNodeArena<M>& arena, UiTextMeasurer& measurer, std::uint64_t limit, UiDensity density)
      : arena_(&arena), measurer_(&measurer), limit_(limit), density_(density) {}

  std::expected<void, UiPaintError> record_content(const NodePaintState& state);
  std::expected<void, UiPaintError> record_closing(const NodePaintState& state);

  std::vector<UiPaintCommand> commands_;
  UiNodeArena<M>* arena_;
  UiTextMeasurer* measurer_;
  std::uint64_t limit_;
  std::uint64_t painted_nodes_ = 0;
  UiDensity density_;
};

}  // namespace qorv_ui
