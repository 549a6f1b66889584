/*
 * Records a retained tree as a flat, back-to-front list of paint commands by walking it depth
 * first. For each node, record_node takes a state snapshot, then appends the clip and background,
 * the node's own content through record_content, its children by recursion, and the closing
 * decoration through record_closing. All commands pass through append, which enforces the shared
 * limit, and the first failure travels straight up and ends the walk. Editable text also needs the
 * measurer, to turn byte offsets into pixel positions.
 */
#pragma once
// The member bodies of PaintContext<M>. Include only in the source that
// instantiates paint for a message type.
#include <algorithm>
#include <cstddef>
#include <string_view>
#include <utility>

#include "qorv_ui/ui_paint.h"
#include "qorv_ui/ui_text_measurer.h"
#include "veva_varu/int_math.h"
#include "veva_varu/panic.h"

namespace qorv_ui {

namespace ui_paint_detail {

// The node's bounds less its padding, sizes at least 0.
UiRect content_box(UiRect bounds, const UiInsets& padding);
// True when `offset` is the length of `text` or the start of a UTF-8
// character in it.
bool on_character_boundary(std::string_view text, std::uint64_t offset);

}  // namespace ui_paint_detail

// What one node's recording reads, taken once at its start. The pointers
// stay valid for the whole paint: the arena neither grows nor frees while
// it runs.
template <typename M>
struct PaintContext<M>::NodePaintState {
  UiRetainedNode<M>* node = nullptr;
  UiResolvedModifier modifier;
  const UiInteraction* feedback = nullptr;  // the last Interaction element, if any
  // The product of the alphas from the starting node down to this one, held within 0 to 1.
  float opacity = 1.0f;
  std::int32_t fill_radius = 0;  // the clip radius when the node clips

  // Feedback is drawn only when present and enabled.
  bool feedback_enabled() const { return feedback != nullptr && feedback->enabled; }
  // A single line draws its feedback as wider lines instead of rectangles.
  bool single_line() const { return std::holds_alternative<UiContentLine>(node->content); }
};

template <typename M>
std::expected<PaintContext<M>, UiPaintError> PaintContext<M>::create(UiNodeArena<M>& arena, UiTextMeasurer& measurer,
                                                                     std::uint64_t limit, UiDensity density) {
  if (limit == 0) return std::unexpected(UiPaintError::invalid_capacity());
  PaintContext context(arena, measurer, limit, density);
  // The cap of 256 keeps a very large limit from reserving its full size up front; the list can
  // still grow past it.
  context.commands_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(limit, 256)));
  return context;
}

template <typename M>
std::expected<void, UiPaintError> PaintContext<M>::append(UiPaintCommand command) {
  // Tested before the push, so the list never exceeds the limit: with a limit of 4 the fifth
  // append fails and four commands remain.
  if (commands_.size() >= limit_) return std::unexpected(UiPaintError::capacity(limit_));
  commands_.push_back(std::move(command));
  return {};
}

template <typename M>
std::expected<void, UiPaintError> PaintContext<M>::record_node(UiNodeHandle handle, float inherited_opacity) {
  // Counted before the handle is looked up, so a stale handle counts too.
  ui_count(painted_nodes_);
  UiRetainedNode<M>* node = arena_->get(handle);
  if (node == nullptr) return std::unexpected(UiPaintError::of_reconcile(UiReconcileError::stale(handle)));

  NodePaintState state;
  state.node = node;
  state.modifier = node->resolved_modifier(density_);
  state.feedback = ui_last_element<UiInteraction>(node->modifier);
  // Written out so that a NaN opacity paints nothing rather than everything.
  const float opacity = inherited_opacity * state.modifier.alpha;
  // An inherited 0.5 with an alpha of 0.5 gives 0.25, which the children then multiply by their
  // own alpha. NaN fails both comparisons and ends at 0.
  state.opacity = opacity > 1.0f ? 1.0f : (opacity >= 0.0f ? opacity : 0.0f);
  state.fill_radius = state.modifier.clip_radius.value_or(0);

  // A clip radius of 0 still clips; only an absent one skips the push. record_closing tests the
  // same value, which keeps pushes and pops paired.
  if (state.modifier.clip_radius) {
    if (auto r = append(UiPaintPushClip{state.fill_radius, handle, node->bounds}); !r) return r;
  }
  if (state.modifier.background) {
    if (auto r = append(UiPaintRectangle{*state.modifier.background, state.fill_radius, state.opacity, 0, handle,
                                         node->bounds});
        !r) {
      return r;
    }
  }
  // Pressed wins over hovered when both are set. The overlay lies above the background but below
  // the content and children.
  if (state.feedback_enabled() && !state.single_line() && (node->pressed || node->hovered)) {
    const std::uint32_t overlay = node->pressed ? state.feedback->pressed_overlay : state.feedback->hover_overlay;
    if (auto r = append(UiPaintRectangle{overlay, state.fill_radius, state.opacity, 0, handle, node->bounds}); !r) {
      return r;
    }
  }
  if (auto r = record_content(state); !r) return r;
  // By index: the list does not change while it is painted, and a range
  // loop would read nothing different.
  for (std::size_t i = 0; i < node->children.size(); ++i) {
    if (auto r = record_node(node->children[i], state.opacity); !r) return r;
  }
  // Runs after the children so that the border and focus ring are painted over them.
  if (auto r = record_closing(state); !r) return r;
  // Reached only on success: a node whose recording fails keeps its paint flag, and so do its
  // ancestors, while subtrees already finished have lost theirs.
  node->dirty = static_cast<std::uint8_t>(node->dirty & ~ui_dirty::kPaint);
  return {};
}

template <typename M>
std::expected<void, UiPaintError> PaintContext<M>::record_content(const NodePaintState& state) {
  using veva_varu::saturating_add;
  using veva_varu::saturating_sub;
  const UiRetainedNode<M>& node = *state.node;
  const UiNodeHandle handle = node.handle();
  // Content is laid inside the padding, while background, overlay, border and focus ring use the
  // full bounds.
  const UiRect box = ui_paint_detail::content_box(node.bounds, state.modifier.padding);

  if (const auto* text = std::get_if<UiContentText>(&node.content)) {
    return append(UiPaintText{text->overflow, text->max_lines, state.opacity, handle, box, text->text, text->style});
  }
  if (const auto* image = std::get_if<UiContentImage>(&node.content)) {
    return append(
        UiPaintImage{image->tint, state.opacity, state.fill_radius, handle, box, image->source, image->locator});
  }
  if (const auto* line = std::get_if<UiContentLine>(&node.content)) {
    const UiPoint start = projected_point(box, line->x0, line->y0);
    const UiPoint end = projected_point(box, line->x1, line->y1);
    // At least one pixel, so a thickness that converts to 0 still draws.
    const std::int32_t t = std::max(density_.pixels(line->thickness), 1);
    if (state.feedback_enabled()) {
      const UiInteraction& feedback = *state.feedback;
      // Widest first, so the narrower lines painted later do not cover it fully: with t = 3 the
      // ring is 7 wide, the overlay 5 and the line itself 3.
      if (node.focused) {
        if (auto r = append(UiPaintLine{feedback.focus_ring, saturating_add(t, 4), state.opacity, start, end, handle});
            !r) {
          return r;
        }
      }
      if (node.pressed || node.hovered) {
        const std::uint32_t overlay = node.pressed ? feedback.pressed_overlay : feedback.hover_overlay;
        if (auto r = append(UiPaintLine{overlay, saturating_add(t, 2), state.opacity, start, end, handle}); !r) {
          return r;
        }
      }
    }
    return append(UiPaintLine{line->colour, t, state.opacity, start, end, handle});
  }
  if (const auto* lines = std::get_if<UiContentLines>(&node.content)) {
    const std::int32_t t = std::max(density_.pixels(lines->thickness), 1);
    for (const UiLineSegment& segment : lines->segments.items()) {
      if (auto r = append(UiPaintLine{lines->colour, t, state.opacity, projected_point(box, segment.x0, segment.y0),
                                      projected_point(box, segment.x1, segment.y1), handle});
          !r) {
        return r;
      }
    }
    return {};
  }
  const auto* field = std::get_if<UiContentEditableText>(&node.content);
  if (field == nullptr) return {};  // empty and linear contents draw nothing

  // A single-line field: the text scrolls left just far enough to keep the
  // caret inside the content box.
  const std::string_view text = field->text.as_str();
  const bool showing_placeholder = text.empty();
  UiTextStyle style = field->style;
  // Only the colour changes; the placeholder keeps the field's font, so both are measured alike.
  if (showing_placeholder) style.colour = field->placeholder_colour;
  const UiSharedText& shown = showing_placeholder ? field->placeholder : field->text;
  const std::int32_t shown_width = measurer_->measure(shown.as_str(), style, kUiUnbounded, density_, 1).width;
  // The width of the text up to a byte offset on one unbounded line.
  auto prefix_width = [&](std::uint64_t offset) {
    return measurer_->measure(text.substr(0, static_cast<std::size_t>(offset)), field->style, kUiUnbounded, density_, 1)
        .width;
  };
  std::int32_t caret_x = 0;
  if (!showing_placeholder) {
    // Checked before the text is cut at the caret, since a cut inside a character would measure a
    // broken UTF-8 sequence. ui_editable_text_content refuses such offsets, hence a panic rather
    // than an error.
    if (!ui_paint_detail::on_character_boundary(text, field->caret)) {
      veva_varu::panic("editable text caret lies on a character boundary");
    }
    caret_x = prefix_width(field->caret);
  }
  const std::int32_t caret_width = std::max(density_.pixels(2.0f), 1);
  // With a box 100 wide, a caret 2 wide and caret_x 150, the scroll is 150 - 98 = 52, which puts
  // the caret at 98 to 100. At caret_x 60 the difference is negative and nothing scrolls.
  const std::int32_t scroll =
      std::max(saturating_sub(caret_x, std::max(saturating_sub(box.width, caret_width), 0)), 0);
  // Moved left by the scroll and widened by it, so the right edge still reaches the box's. With
  // scroll 52 and text 180 wide, the width is max(152, 182) = 182, leaving room for a caret after
  // the last character.
  const UiRect text_rect{saturating_sub(box.x, scroll), box.y,
                         std::max(saturating_add(box.width, scroll), saturating_add(shown_width, caret_width)),
                         box.height};
  if (text_rect.width < 0) veva_varu::panic("editable text bounds remain non-negative");

  if (!showing_placeholder && field->selection_start < field->selection_end) {
    if (!ui_paint_detail::on_character_boundary(text, field->selection_start) ||
        !ui_paint_detail::on_character_boundary(text, field->selection_end)) {
      veva_varu::panic("editable text selection lies on character boundaries");
    }
    const std::int32_t s = prefix_width(field->selection_start);
    const std::int32_t e = prefix_width(field->selection_end);
    // Measured from the scrolled text origin, so the highlight moves with the text: box.x 10 and
    // scroll 52 give an origin of -42, and a selection from 100 to 140 starts at 58 and is 40
    // wide. It is appended before the text to stay behind it.
    const UiRect selection{saturating_add(text_rect.x, s), box.y, std::max(saturating_sub(e, s), 1), box.height};
    if (auto r = append(UiPaintRectangle{field->selection_colour, 0, state.opacity, 0, handle, selection}); !r) {
      return r;
    }
  }
  if (auto r = append(UiPaintText{UiTextOverflow::Clip, 1, state.opacity, handle, text_rect, shown, std::move(style)});
      !r) {
    return r;
  }
  // Depends on focus alone, not on enabled feedback. An empty field shows the caret at the start
  // of its placeholder, because caret_x stays 0.
  if (node.focused) {
    const UiRect caret{saturating_add(text_rect.x, caret_x), box.y, caret_width, box.height};
    return append(UiPaintRectangle{field->caret_colour, 0, state.opacity, 0, handle, caret});
  }
  return {};
}

template <typename M>
std::expected<void, UiPaintError> PaintContext<M>::record_closing(const NodePaintState& state) {
  const UiRetainedNode<M>& node = *state.node;
  const UiNodeHandle handle = node.handle();
  if (const auto& border = state.modifier.border) {
    const std::int32_t radius = std::max(density_.pixels(border->radius), 0);
    // The minimum of 1 matters beyond visibility: a border width of 0 means a filled rectangle,
    // which would cover the node's content. The focus ring below needs the same minimum.
    const std::int32_t width = std::max(density_.pixels(border->width), 1);
    if (auto r = append(UiPaintRectangle{border->colour, radius, state.opacity, width, handle, node.bounds}); !r) {
      return r;
    }
  }
  if (state.feedback_enabled() && node.focused && !state.single_line()) {
    const std::int32_t width = std::max(density_.pixels(state.feedback->focus_ring_width), 1);
    if (auto r = append(UiPaintRectangle{state.feedback->focus_ring, state.fill_radius, state.opacity, width, handle,
                                         node.bounds});
        !r) {
      return r;
    }
  }
  // Comes last, so the border and focus ring are still inside the node's own clip.
  if (state.modifier.clip_radius) return append(UiPaintPopClip{handle});
  return {};
}

}  // namespace qorv_ui
