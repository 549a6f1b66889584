/*
 * Turns constraints into sizes, then sizes into rectangles. `measure_node` narrows the incoming
 * constraints by a node's own size and padding, hands the rest to the function for its kind, which
 * calls back for the children, and stores the clamped result in the node. `place_node` reads those
 * stored sizes, so a tree has to be measured before it is placed, and its helpers recurse in the
 * same way with child positions. The two halves meet only in the retained nodes and the shared
 * density. An error returns at once, so the nodes above the failing one do not get their measure
 * or place flag cleared.
 */
#pragma once
// The member bodies of LayoutContext<M>. Include only in the source that
// instantiates layout for a message type.
//
// A pass measures and places every node it reaches exactly once; whether a
// pass runs at all is the caller's decision, taken from the root's dirty
// flags. Nothing here allocates: children are walked in place and flow lines
// are found by scanning ahead instead of being collected.
#include <algorithm>
#include <variant>
#include <vector>

#include "qorv_ui/ui_layout.h"
#include "qorv_ui/ui_text_measurer.h"
#include "veva_varu/int_math.h"
#include "veva_varu/numeric.h"
#include "veva_varu/panic.h"

namespace qorv_ui {
namespace ui_layout_detail {

// The largest maximum that still counts as bounded.
inline constexpr std::int32_t kLargestBounded = 999'999'999;

// Anything above the limit counts as unbounded, so callers test with this instead of comparing
// with kUiUnbounded.
inline bool bounded(std::int32_t maximum) { return maximum <= kLargestBounded; }

// Saturating, because signed overflow is undefined in C++: a sum of huge sizes stops at the i32
// limit and cannot wrap to a negative size.
inline std::int32_t add(std::int32_t a, std::int32_t b) { return veva_varu::saturating_add(a, b); }
inline std::int32_t sub(std::int32_t a, std::int32_t b) { return veva_varu::saturating_sub(a, b); }

// The node's spacing in pixels, negative taken as 0.
inline std::int32_t spacing_pixels(const UiContentLinear& linear, UiDensity density) {
  // The clamp comes after the conversion to pixels, so the measuring and placing code can both
  // rely on a spacing of at least 0.
  return std::max(density.pixels(linear.spacing), 0);
}

// s x (children - 1), the count capped at the largest i32; 0 without children.
inline std::int32_t total_spacing(std::int32_t spacing, std::size_t children) {
  // Returning early also keeps `children - 1` from wrapping round when the unsigned count is 0.
  // Three children at spacing 8 give 16.
  if (children < 2) return 0;
  const auto gaps = veva_varu::saturating_cast<std::int32_t>(children - 1);
  return veva_varu::saturating_mul(spacing, gaps);
}

// Offset of a child of `extent` in `available` for a cross alignment:
// 0 start, 1 centre (half the free space), 2 end (all of it).
inline std::int32_t cross_offset(std::uint8_t alignment, std::int32_t available, std::int32_t extent) {
  // A child larger than the space gets offset 0 under each alignment, so it starts at the leading
  // edge and overflows at the far one. With 5 pixels free, centring gives 2 and the odd pixel
  // falls after the child.
  const std::int32_t free = std::max(sub(available, extent), 0);
  if (alignment == 1) return free / 2;
  if (alignment == 2) return free;
  return 0;
}

// Where the first child starts and the extra gap between children for a
// main alignment: 0 start, 1 centre, 2 end, 3 space between.
struct MainDistribution {
  // `gap` comes on top of the node's own spacing and does not replace it.
  std::int32_t start = 0;
  std::int32_t gap = 0;
};

// `free` must already be at least 0; both callers clamp it. An alignment outside 1 to 3 behaves as
// start.
inline MainDistribution main_distribution(std::uint8_t alignment, std::int32_t free, std::size_t children) {
  switch (alignment) {
    case 1:
      return {free / 2, 0};
    case 2:
      return {free, 0};
    case 3:
      // The division truncates: 10 free pixels among 4 children give gaps of 3, and the last pixel
      // stays after the last child. A single child has no gap to widen and stays at the start,
      // which also avoids dividing by 0.
      if (children >= 2) return {0, free / veva_varu::saturating_cast<std::int32_t>(children - 1)};
      return {};
    default:
      return {};
  }
}

// A row, column, scroll column or flow row and its linear content.
template <typename M>
struct LinearNode {
  // Both pointers are borrowed. `linear` points inside the node's content variant, so it is valid
  // only until that content is replaced or the node goes away.
  UiRetainedNode<M>* node = nullptr;
  const UiContentLinear* linear = nullptr;
};

// StaleHandle, or InvalidRetainedContent when the content is not linear.
template <typename M>
std::expected<LinearNode<M>, UiReconcileError> linear_node(UiNodeArena<M>& arena, UiNodeHandle handle) {
  UiRetainedNode<M>* node = arena.get(handle);
  if (node == nullptr) return std::unexpected(UiReconcileError::stale(handle));
  // The content is checked apart from the node's kind, since the callers choose their path by kind
  // and nothing here ties the two together.
  const auto* linear = std::get_if<UiContentLinear>(&node->content);
  if (linear == nullptr) return std::unexpected(UiReconcileError::invalid_content(handle));
  return LinearNode<M>{node, linear};
}

// These two let the row and column code share one body: for a row the main axis is the width, for
// a column the height.
inline std::int32_t main_of(UiSize size, bool horizontal) { return horizontal ? size.width : size.height; }
inline std::int32_t cross_of(UiSize size, bool horizontal) { return horizontal ? size.height : size.width; }

}  // namespace ui_layout_detail

// Works from the outside in and back: the modifier and constraints give limits, the limits less
// padding bound the content, and the content plus padding gives the size, which is clamped into
// the constraints. The constraints are a copy, so the scroll column's change to them does not
// reach the caller.
template <typename M>
std::expected<UiSize, UiReconcileError> LayoutContext<M>::measure_node(UiNodeHandle handle,
                                                                      UiConstraints constraints) {
  using namespace ui_layout_detail;
  UiRetainedNode<M>* node = arena_->get(handle);
  if (node == nullptr) return std::unexpected(UiReconcileError::stale(handle));

  if (node->kind == UiNodeKind::ScrollColumn) {
    if (constraints.min_width < 0 || constraints.min_width > constraints.max_width) {
      veva_varu::panic("natural scroll constraints");
    }
    // A scroll column is measured at its natural height, whatever the parent offers. A height
    // fraction then has no bounded maximum to work on and gives way to an explicit height. Unless
    // an explicit height bounds the content, weighted children are measured like fixed ones.
    constraints.min_height = 0;
    constraints.max_height = kUiUnbounded;
  }
  if (node->measured_pass == pass_) veva_varu::panic("a retained UI node was measured more than once in one pass");
  // Marked before the children are visited, so a node listed under two parents, or reachable from
  // itself, hits the panic above instead of being laid out twice. The mark also stays after an
  // error: another attempt needs a context with a new pass number.
  node->measured_pass = pass_;
  ui_count(measured_);

  // A copy: measuring the children refreshes their own caches, never this one.
  const UiResolvedModifier resolved = node->resolve_again(density_);

  // The size a node asks for on one axis: a fraction of a bounded incoming
  // maximum (truncated) before an explicit size. It bounds the content too,
  // so that a half-wide text wraps in the half it is given.
  const auto asked = [](std::int32_t maximum, std::optional<std::int32_t> explicit_size,
                        std::optional<float> fraction) -> std::optional<std::int32_t> {
    // With a maximum of 301 and a fraction of 0.5 the result is 150. On an unbounded axis the
    // fraction is ignored and the explicit size, if there is one, is used.
    if (bounded(maximum) && fraction) {
      return veva_varu::numeric::f32_to_i32_saturating(veva_varu::numeric::i128_to_f32(maximum) * *fraction);
    }
    return explicit_size;
  };
  const std::optional<std::int32_t> asked_width = asked(constraints.max_width, resolved.width, resolved.width_fraction);
  const std::optional<std::int32_t> asked_height =
      asked(constraints.max_height, resolved.height, resolved.height_fraction);
  const auto limit = [](std::int32_t maximum, std::optional<std::int32_t> size, std::int32_t minimum) {
    // The minimum raises an asked size but never lifts the limit above the incoming maximum: asked
    // 100 with minimum 150 gives 150 under a maximum of 400, and 120 under a maximum of 120.
    // Without an asked size the content may use the whole maximum.
    return size ? std::min(maximum, std::max(*size, minimum)) : maximum;
  };
  const std::int32_t width_limit = limit(constraints.max_width, asked_width, resolved.min_width);
  const std::int32_t height_limit = limit(constraints.max_height, asked_height, resolved.min_height);
  if (width_limit < 0 || height_limit < 0) veva_varu::panic("resolved UI constraints remain ordered");

  const UiInsets& padding = resolved.padding;
  const std::int32_t padding_x = add(padding.left, padding.right);
  const std::int32_t padding_y = add(padding.top, padding.bottom);
  const auto inner_maximum = [](std::int32_t limit_value, std::int32_t padding_sum) {
    // An unbounded limit is passed on untouched, so that taking padding off cannot turn it into a
    // bounded one for the children. Padding wider than a bounded limit leaves 0, not a negative
    // maximum.
    return bounded(limit_value) ? std::max(sub(limit_value, padding_sum), 0) : limit_value;
  };
  const UiConstraints inner =
      UiConstraints::loose(inner_maximum(width_limit, padding_x), inner_maximum(height_limit, padding_y));

  std::expected<UiSize, UiReconcileError> content = UiSize{};
  switch (node->kind) {
    case UiNodeKind::Row:
    case UiNodeKind::Column:
    case UiNodeKind::ScrollColumn:
      content = measure_linear(handle, inner, node->kind == UiNodeKind::Row);
      break;
    case UiNodeKind::FlowRow:
      content = measure_flow(handle, inner.max_width, inner.max_height);
      break;
    case UiNodeKind::Text:
      content = measure_text(handle, inner.max_width);
      break;
    case UiNodeKind::Image:
      if (const auto* image = std::get_if<UiContentImage>(&node->content)) {
        // The image's own numbers are used without density scaling or a look at the inner limits.
        // The final clamp works on each axis alone, so a 200 x 100 image under a maximum width of
        // 100 measures 100 x 100.
        content = UiSize{image->width, image->height};
      } else {
        return std::unexpected(UiReconcileError::invalid_content(handle));
      }
      break;
    // These kinds contribute no content size. Their extent comes from the asked size, or else from
    // padding, and from the minimums and incoming constraints.
    case UiNodeKind::Line:
    case UiNodeKind::Lines:
      break;
    case UiNodeKind::Root:
    case UiNodeKind::Box:
    case UiNodeKind::Stack:
    default:
      content = measure_stack(handle, inner.max_width, inner.max_height);
      break;
  }
  if (!content) return std::unexpected(content.error());

  // An asked size is the outer size and already includes padding; only a size taken from content
  // has padding added. Content of 50 with padding 10 + 10 gives 70, or 100 under a minimum of 100,
  // while an asked width of 200 stays 200 and leaves 180 for content.
  const auto desired = [](std::optional<std::int32_t> size, std::int32_t padding_sum, std::int32_t inner_size,
                          std::int32_t minimum) { return std::max(size ? *size : add(padding_sum, inner_size), minimum); };
  const std::int32_t width = desired(asked_width, padding_x, content->width, resolved.min_width);
  const std::int32_t height = desired(asked_height, padding_y, content->height, resolved.min_height);
  if (width < 0 || height < 0) veva_varu::panic("validated modifiers cannot produce a negative desired size");

  // The parent has the last word: this is where a filling weighted child is stretched to its
  // share, and where a minimum size larger than the offered maximum is cut back.
  const UiSize size = constraints.constrain(width, height);
  // Compared before the new size is stored, so a node whose size did not change raises no further
  // work.
  if (!(size == node->measured)) node->dirty |= ui_dirty::kPlace | ui_dirty::kPaint | ui_dirty::kInputGeometry;
  node->measured = size;
  node->dirty &= static_cast<std::uint8_t>(~ui_dirty::kMeasure);
  return size;
}

// Children overlap, so each is offered the full space and the result is the largest width and the
// largest height, possibly from different children: 100 x 20 and 40 x 50 give 100 x 50. Child
// offsets are not counted, and no children give 0 x 0.
template <typename M>
std::expected<UiSize, UiReconcileError> LayoutContext<M>::measure_stack(UiNodeHandle handle, std::int32_t max_width,
                                                                       std::int32_t max_height) {
  UiRetainedNode<M>* node = arena_->get(handle);
  if (node == nullptr) return std::unexpected(UiReconcileError::stale(handle));
  if (max_width < 0 || max_height < 0) veva_varu::panic("loose constraints remain ordered");
  UiSize largest;
  for (const UiNodeHandle child : node->children) {
    auto size = measure_node(child, UiConstraints::loose(max_width, max_height));
    if (!size) return size;
    largest.width = std::max(largest.width, size->width);
    largest.height = std::max(largest.height, size->height);
  }
  return largest;
}

// Measures in two rounds, because a weighted child's share is known only once the fixed children
// and the spacing have been taken off. The result is the sum along the main axis and the largest
// extent across it, before the node's own padding.
template <typename M>
std::expected<UiSize, UiReconcileError> LayoutContext<M>::measure_linear(UiNodeHandle handle, UiConstraints inner,
                                                                        bool horizontal) {
  using namespace ui_layout_detail;
  const auto found = linear_node(*arena_, handle);
  if (!found) return std::unexpected(found.error());
  UiRetainedNode<M>* node = found->node;
  const UiContentLinear* linear = found->linear;
  // Counts every child, weighted ones included, so the gaps are reserved before any space is
  // shared out.
  const std::int32_t spacing = total_spacing(spacing_pixels(*linear, density_), node->children.size());
  if (inner.max_width < 0 || inner.max_height < 0) veva_varu::panic("loose constraints remain ordered");
  const std::int32_t main_maximum = horizontal ? inner.max_width : inner.max_height;
  const bool main_bounded = bounded(main_maximum);
  const UiConstraints loose = UiConstraints::loose(inner.max_width, inner.max_height);

  // First pass: fixed children are measured; weighted ones (on a bounded
  // main axis) only count their weight and are measured once, below.
  std::int32_t fixed = 0;
  std::int32_t cross = 0;
  float total_weight = 0.0f;
  for (const UiNodeHandle child : node->children) {
    UiRetainedNode<M>* child_node = arena_->get(child);
    if (child_node == nullptr) return std::unexpected(UiReconcileError::stale(child));
    const UiResolvedModifier& modifier = child_node->resolved_modifier(density_);
    if (main_bounded && modifier.weight) {
      total_weight += *modifier.weight;
      continue;
    }
    // Each fixed child is offered the whole inner space, not what its earlier siblings left.
    // Together they may exceed the maximum; `measure_node` then clamps the parent, and the
    // children run past its end.
    auto size = measure_node(child, loose);
    if (!size) return size;
    fixed = add(fixed, main_of(*size, horizontal));
    cross = std::max(cross, cross_of(*size, horizontal));
  }
  // Without a bounded maximum there is no remaining space to divide. The first round has then
  // measured all children, and a second visit would trip the once-per-pass panic.
  if (!main_bounded) {
    const std::int32_t main = add(fixed, spacing);
    return horizontal ? UiSize{main, cross} : UiSize{cross, main};
  }

  const std::int32_t remaining = std::max(sub(sub(main_maximum, spacing), fixed), 0);
  std::int32_t weighted = 0;
  for (const UiNodeHandle child : node->children) {
    UiRetainedNode<M>* child_node = arena_->get(child);
    if (child_node == nullptr) return std::unexpected(UiReconcileError::stale(child));
    const UiResolvedModifier& modifier = child_node->resolved_modifier(density_);
    if (!modifier.weight) continue;
    // With a maximum of 300, three children at spacing 8 and one fixed child of 84, 200 remain,
    // and weights 1 and 3 get 50 and 150. Shares are truncated: 100 split three ways gives 33
    // each, and the spare pixel is left as free space for the main alignment.
    const std::int32_t share =
        total_weight > 0.0f ? veva_varu::numeric::f32_to_i32_saturating(veva_varu::numeric::i128_to_f32(remaining) *
                                                                        *modifier.weight / total_weight)
                            : 0;
    // The weight and fill are read before this call, since `measure_node` resolves the child's
    // modifier again.
    auto size = measure_node(child, weighted_child_constraints(horizontal, modifier.fill, share, inner));
    if (!size) return size;
    weighted = add(weighted, main_of(*size, horizontal));
    cross = std::max(cross, cross_of(*size, horizontal));
  }
  // Uses the sizes the weighted children took, not their shares: a child that does not fill may be
  // smaller than its share, and the difference is not handed to its siblings.
  const std::int32_t main = add(add(fixed, weighted), spacing);
  if (main < 0) return std::unexpected(UiReconcileError::invalid_content(handle));
  return horizontal ? UiSize{main, cross} : UiSize{cross, main};
}

template <typename M>
UiConstraints LayoutContext<M>::weighted_child_constraints(bool horizontal, bool fill, std::int32_t share,
                                                           UiConstraints parent) {
  const std::int32_t cross_maximum = horizontal ? parent.max_height : parent.max_width;
  if (share < 0 || cross_maximum < 0) veva_varu::panic("weighted allocation is non-negative and ordered");
  // With `fill` the minimum equals the maximum, which forces the child to exactly its share even
  // against an explicit size of its own. Without it the share is only an upper limit. The cross
  // axis stays loose in both cases.
  const std::int32_t main_minimum = fill ? share : 0;
  return horizontal ? UiConstraints{main_minimum, share, 0, cross_maximum}
                    : UiConstraints{0, cross_maximum, main_minimum, share};
}

// Breaks lines greedily in child order. With maximum 100, spacing 10 and children of 40 x 20, 40 x
// 30 and 30 x 10, the first two make a line of 90 x 30; the third would reach 130 and starts a new
// line. The result is 90 wide and 30 + 10 + 10 = 50 high.
template <typename M>
std::expected<UiSize, UiReconcileError> LayoutContext<M>::measure_flow(UiNodeHandle handle, std::int32_t max_width,
                                                                      std::int32_t max_height) {
  using namespace ui_layout_detail;
  const auto found = linear_node(*arena_, handle);
  if (!found) return std::unexpected(found.error());
  UiRetainedNode<M>* node = found->node;
  const UiContentLinear* linear = found->linear;
  if (node->children.empty()) return UiSize{};
  if (max_width < 0 || max_height < 0) veva_varu::panic("loose constraints remain ordered");
  const std::int32_t spacing = spacing_pixels(*linear, density_);

  std::int32_t line_width = 0;
  std::int32_t line_height = 0;
  std::int32_t widest = 0;
  std::int32_t height_sum = 0;
  bool first = true;
  for (const UiNodeHandle child : node->children) {
    UiRetainedNode<M>* child_node = arena_->get(child);
    if (child_node == nullptr) return std::unexpected(UiReconcileError::stale(child));
    // Weights share a single line's space; a flow has no such line.
    if (child_node->resolved_modifier(density_).weight) {
      return std::unexpected(UiReconcileError::invalid_content(child));
    }
    auto size = measure_node(child, UiConstraints::loose(max_width, max_height));
    if (!size) return size;
    // The first child opens a line without a width test, so no empty line or leading spacing is
    // ever counted.
    if (first) {
      line_width = size->width;
      line_height = size->height;
      first = false;
    } else if (add(add(line_width, spacing), size->width) > max_width) {
      // Closes the finished line. Spacing is added here, between lines; the last line is added
      // after the loop and so brings none.
      height_sum = add(add(height_sum, line_height), spacing);
      widest = std::max(widest, line_width);
      line_width = size->width;
      line_height = size->height;
    } else {
      line_width = add(add(line_width, spacing), size->width);
      line_height = std::max(line_height, size->height);
    }
  }
  return UiSize{std::max(widest, line_width), add(height_sum, line_height)};
}

template <typename M>
std::expected<UiSize, UiReconcileError> LayoutContext<M>::measure_text(UiNodeHandle handle, std::int32_t max_width) {
  UiRetainedNode<M>* node = arena_->get(handle);
  if (node == nullptr) return std::unexpected(UiReconcileError::stale(handle));
  UiTextMetrics metrics;
  // The height limit is not passed to the measurer; text that comes out too tall is cut back by
  // the clamp in `measure_node`.
  if (const auto* text = std::get_if<UiContentText>(&node->content)) {
    metrics = measurer_->measure(text->text.as_str(), text->style, max_width, density_, text->max_lines);
  } else if (const auto* field = std::get_if<UiContentEditableText>(&node->content)) {
    // An empty field takes its size from the placeholder, so its size can change when the first
    // character is typed.
    const UiSharedText& shown = field->text.empty() ? field->placeholder : field->text;
    metrics = measurer_->measure(shown.as_str(), field->style, max_width, density_, 1);
  } else {
    return std::unexpected(UiReconcileError::invalid_content(handle));
  }
  return UiSize{metrics.width, metrics.height};
}

// Needs the size stored by `measure_node`. The bounds are in one shared coordinate space, not
// relative to the parent, so moving a node changes the bounds of its whole subtree.
template <typename M>
std::expected<void, UiReconcileError> LayoutContext<M>::place_node(UiNodeHandle handle, std::int32_t x,
                                                                  std::int32_t y) {
  using namespace ui_layout_detail;
  UiRetainedNode<M>* node = arena_->get(handle);
  if (node == nullptr) return std::unexpected(UiReconcileError::stale(handle));
  const UiResolvedModifier& resolved = node->resolved_modifier(density_);
  const UiSize size = node->measured;
  if (size.width < 0 || size.height < 0) veva_varu::panic("measured bounds remain non-negative");

  // The offset shifts the node and everything in it, but the parent advances by measured size
  // alone, so siblings do not move.
  const UiRect bounds{add(x, resolved.offset_x), add(y, resolved.offset_y), size.width, size.height};
  if (!(bounds == node->bounds)) node->dirty |= ui_dirty::kPaint | ui_dirty::kInputGeometry;
  node->bounds = bounds;
  ui_count(placed_);

  const UiInsets& padding = resolved.padding;
  // The area left for children once padding is taken off; it shrinks to 0 where padding exceeds
  // the clamped size.
  const UiRect content{add(bounds.x, padding.left), add(bounds.y, padding.top),
                       std::max(sub(sub(size.width, padding.left), padding.right), 0),
                       std::max(sub(sub(size.height, padding.top), padding.bottom), 0)};
  std::expected<void, UiReconcileError> placed;
  switch (node->kind) {
    case UiNodeKind::Row:
    case UiNodeKind::Column:
    case UiNodeKind::ScrollColumn:
      placed = place_linear(handle, content, node->kind == UiNodeKind::Row);
      break;
    case UiNodeKind::FlowRow:
      placed = place_flow(handle, content);
      break;
    default:
      // Children all start at the content's top left corner; only their own offsets separate them.
      for (const UiNodeHandle child : node->children) {
        placed = place_node(child, content.x, content.y);
        if (!placed) break;
      }
      break;
  }
  if (!placed) return placed;
  // Reached only when the whole subtree was placed. The paint and input geometry flags raised
  // above are left set.
  node->dirty &= static_cast<std::uint8_t>(~(ui_dirty::kChildren | ui_dirty::kPlace));
  return {};
}

// Adds up the measured sizes first, since the alignment needs the free space before the first
// child can be placed. In 300 pixels, three children of 50 at spacing 10 use 170; space between
// turns the free 130 into gaps of 65, so they start at 0, 125 and 250.
template <typename M>
std::expected<void, UiReconcileError> LayoutContext<M>::place_linear(UiNodeHandle handle, UiRect content,
                                                                    bool horizontal) {
  using namespace ui_layout_detail;
  const auto found = linear_node(*arena_, handle);
  if (!found) return std::unexpected(found.error());
  UiRetainedNode<M>* node = found->node;
  const UiContentLinear* linear = found->linear;
  const std::int32_t spacing = spacing_pixels(*linear, density_);
  const std::size_t count = node->children.size();

  std::int32_t used = total_spacing(spacing, count);
  for (const UiNodeHandle child : node->children) {
    const UiRetainedNode<M>* child_node = arena_->get(child);
    // This round proves every handle, which is what lets the placing loop below use `get` without
    // a null test.
    if (child_node == nullptr) return std::unexpected(UiReconcileError::stale(child));
    used = add(used, main_of(child_node->measured, horizontal));
  }
  const std::int32_t main_size = horizontal ? content.width : content.height;
  const std::int32_t cross_size = horizontal ? content.height : content.width;
  // When the children overflow, the free space is 0 and they run from the start under each main
  // alignment.
  const MainDistribution distribution =
      main_distribution(linear->main_alignment, std::max(sub(main_size, used), 0), count);

  std::int32_t along = distribution.start;
  for (const UiNodeHandle child : node->children) {
    const UiSize measured = arena_->get(child)->measured;
    const std::int32_t across = cross_offset(linear->cross_alignment, cross_size, cross_of(measured, horizontal));
    auto placed = horizontal ? place_node(child, add(content.x, along), add(content.y, across))
                             : place_node(child, add(content.x, across), add(content.y, along));
    if (!placed) return placed;
    along = add(add(add(along, main_of(measured, horizontal)), spacing), distribution.gap);
  }
  return {};
}

// Finds the lines again from the stored sizes with the same fitting rule as `measure_flow`; the
// two must change together. The breaks agree as long as the content width is no less than the
// widest measured line and no more than the maximum it was measured with.
template <typename M>
std::expected<void, UiReconcileError> LayoutContext<M>::place_flow(UiNodeHandle handle, UiRect content) {
  using namespace ui_layout_detail;
  const auto found = linear_node(*arena_, handle);
  if (!found) return std::unexpected(found.error());
  UiRetainedNode<M>* node = found->node;
  const UiContentLinear* linear = found->linear;
  const std::int32_t spacing = spacing_pixels(*linear, density_);
  const std::vector<UiNodeHandle>& children = node->children;
  for (const UiNodeHandle child : children) {
    // Checked up front because the `measured` lambda dereferences without a test, and so that a
    // stale child is reported before any sibling is moved.
    if (!arena_->live(child)) return std::unexpected(UiReconcileError::stale(child));
  }
  const auto measured = [&](std::size_t i) { return arena_->get(children[i])->measured; };

  std::int32_t y = content.y;
  std::size_t first = 0;
  while (first < children.size()) {
    // The line: at least one child, then every next one that still fits.
    std::int32_t line_width = measured(first).width;
    std::int32_t line_height = measured(first).height;
    std::size_t end = first + 1;
    for (; end < children.size(); ++end) {
      const UiSize next = measured(end);
      const std::int32_t wider = add(add(line_width, spacing), next.width);
      if (wider > content.width) break;
      line_width = wider;
      line_height = std::max(line_height, next.height);
    }
    // The main alignment is applied to each line by itself, so under space between a last line
    // with one child stays at the start.
    const MainDistribution distribution =
        main_distribution(linear->main_alignment, std::max(sub(content.width, line_width), 0), end - first);
    std::int32_t x = add(content.x, distribution.start);
    for (std::size_t i = first; i < end; ++i) {
      const UiSize size = measured(i);
      // The cross alignment works within the height of this line, not of the whole content.
      auto placed = place_node(children[i], x, add(y, cross_offset(linear->cross_alignment, line_height, size.height)));
      if (!placed) return placed;
      x = add(add(add(x, size.width), spacing), distribution.gap);
    }
    y = add(add(y, line_height), spacing);
    first = end;
  }
  return {};
}

}  // namespace qorv_ui
