/*
 * Turns pointer, navigation and text input into interaction flags on retained nodes and a batch of
 * events for the caller. Each dispatch starts in begin_dispatch, which drops dead references and
 * delivers a waiting drag cancellation; the rest of the dispatch then dereferences the remaining
 * handles without looking for dead ones. Pointer input goes through hit_test, navigation through
 * the list from collect_focusable, and text straight to the focus. Hover, press and focus changes
 * made by a dispatch pass through set_reference, which keeps the router's handles and the flags
 * stored on the nodes in step. Drag state is kept apart and reaches the caller only as events.
 */
#pragma once
// The member bodies of UiInputEvents<M> and UiInputRouter<M>. Include only
// in the source that instantiates input routing for a message type.
#include <algorithm>
#include <variant>

#include "qorv_ui/ui_input_router.h"
#include "qorv_ui/ui_paint.h"
#include "veva_varu/panic.h"

namespace qorv_ui {

namespace ui_paint_detail {
// The node's bounds less its padding, sizes at least 0 (ui_paint.cpp).
UiRect content_box(UiRect bounds, const UiInsets& padding);
}  // namespace ui_paint_detail

namespace ui_input_detail {

// Left and top edges are inside, right and bottom edges are not: x = 10 with width 5 accepts 10 to
// 14 and refuses 15, so adjoining rectangles never both claim a pixel and a zero width contains
// nothing. The sums are 64-bit because x + width may exceed the 32-bit range.
inline bool contains(UiRect r, std::int32_t x, std::int32_t y) {
  return static_cast<std::int64_t>(r.x) <= x && x < static_cast<std::int64_t>(r.x) + r.width &&
         static_cast<std::int64_t>(r.y) <= y && y < static_cast<std::int64_t>(r.y) + r.height;
}

}  // namespace ui_input_detail

// The check comes before the write, so a full batch panics rather than writing past the array or
// silently dropping an event.
template <typename M>
void UiInputEvents<M>::push(UiInputEvent<M> event) {
  if (count_ >= kSlots) veva_varu::panic("the fixed UI input event batch is large enough for every dispatch path");
  slots_[static_cast<std::size_t>(count_)] = std::move(event);
  ++count_;
}

// Depth-first search that returns the first accepted node. The node itself is considered only
// after its children have declined, so an interactive child wins over its interactive parent. A
// stale handle anywhere on the searched path ends the search with an error instead of counting as
// a miss.
template <typename M>
std::expected<std::optional<UiNodeHandle>, UiReconcileError> UiInputRouter<M>::hit_test(UiNodeArena<M>& arena,
                                                                                         UiNodeHandle handle,
                                                                                         std::int32_t x,
                                                                                         std::int32_t y,
                                                                                         UiDensity density) const {
  UiRetainedNode<M>* node = arena.get(handle);
  if (node == nullptr) return std::unexpected(UiReconcileError::stale(handle));
  const bool inside = ui_input_detail::contains(node->bounds, x, y);
  // Only a clipping node prunes its subtree here. Without a UiClip the children are still tried,
  // since they may be placed outside their parent's bounds and must stay reachable there.
  if (!inside && ui_last_element<UiClip>(node->modifier) != nullptr) return std::nullopt;
  for (std::size_t i = node->children.size(); i-- > 0;) {
    auto hit = hit_test(arena, node->children[i], x, y, density);
    if (!hit) return hit;
    if (*hit) return hit;
  }
  if (!inside) return std::nullopt;
  // A line node is hit near its stroke, not across its whole box. The end points are projected
  // into the padded content box, and the reach is half the thickness but at least 6 units
  // converted by the density. If those convert to 6 pixels, a 4 pixel line reaches 6 and a 20
  // pixel line reaches 10. Points outside the node's bounds were already refused above, however
  // close to the stroke.
  if (const auto* line = std::get_if<UiContentLine>(&node->content)) {
    const UiRect box = ui_paint_detail::content_box(node->bounds, node->resolved_modifier(density).padding);
    const float thickness = static_cast<float>(std::max(density.pixels(line->thickness), 1));
    const float tolerance = std::max(thickness * 0.5f, static_cast<float>(density.pixels(6.0f)));
    if (!ui_segment_hit(projected_point(box, line->x0, line->y0), projected_point(box, line->x1, line->y1), x, y,
                        tolerance)) {
      return std::nullopt;
    }
  }
  if (!ui_pointer_interactive(node->modifier)) return std::nullopt;
  return handle;
}

// Derives the flags from the router's three references, so those must be updated before the call.
// An empty reference compares unequal to every handle and clears its flag.
template <typename M>
std::expected<bool, UiReconcileError> UiInputRouter<M>::publish_interaction(UiNodeArena<M>& arena,
                                                                           UiNodeHandle handle) {
  UiRetainedNode<M>* node = arena.get(handle);
  if (node == nullptr) return std::unexpected(UiReconcileError::stale(handle));
  const bool hovered = hovered_ == handle;
  const bool pressed = pressed_ == handle;
  const bool focused = focused_ == handle;
  // Leaving early when nothing differs avoids a needless repaint and keeps
  // take_interaction_changed from reporting a change that did not happen.
  if (node->hovered == hovered && node->pressed == pressed && node->focused == focused) return false;
  node->hovered = hovered;
  node->pressed = pressed;
  node->focused = focused;
  // The paint bit is added with OR so that other work already marked on the node is kept.
  node->dirty = static_cast<std::uint8_t>(node->dirty | ui_dirty::kPaint);
  interaction_changed_ = true;
  return true;
}

// Does not test whether the node is focusable; callers choose a suitable one first. The text
// answer is worked out even when the focus stays put, because the focused node's modifier may have
// changed meanwhile.
template <typename M>
std::expected<std::pair<bool, bool>, UiReconcileError> UiInputRouter<M>::update_focus(
    UiNodeArena<M>& arena, std::optional<UiNodeHandle> focus) {
  if (focus == focused_) return std::pair{false, focus_takes_text(arena)};
  if (auto set = set_reference(arena, focused_, focus); !set) return std::unexpected(set.error());
  return std::pair{true, focus_takes_text(arena)};
}

template <typename M>
void UiInputRouter<M>::sanitize(const UiNodeArena<M>& arena) {
  // These slots are reset without publishing, because a node that is gone has no flags left to
  // clear.
  for (std::optional<UiNodeHandle>* slot : {&hovered_, &pressed_, &focused_}) {
    if (*slot && !arena.live(**slot)) slot->reset();
  }
  if (!drag_) return;
  const UiRetainedNode<M>* node = arena.get(*drag_);
  if (node != nullptr && ui_draggable(node->modifier)) return;
  // Comparing the optional with false is true only for a Drag element that holds false. A node
  // with no valued Drag at all gives an empty optional, which is unequal to false, so its drag
  // ends without an event. The event waits in pending_ because no batch exists at this point.
  if (node != nullptr && ui_drag_value(node->modifier) == false && node->drag) {
    UiInputEvent<M> cancelled;
    cancelled.kind = UiInputEventKind::DragCancelled;
    cancelled.node = *drag_;
    cancelled.message = node->drag;
    pending_ = std::move(cancelled);
  }
  clear_drag();
}

// sanitize runs before pending_ is read, so a drag it drops just now is reported in this same
// batch, ahead of whatever the dispatch itself adds.
template <typename M>
UiInputResult<M> UiInputRouter<M>::begin_dispatch(const UiNodeArena<M>& arena) {
  sanitize(arena);
  UiInputResult<M> result;
  if (pending_) {
    result.events.push(std::move(*pending_));
    pending_.reset();
  }
  return result;
}

template <typename M>
std::expected<void, UiReconcileError> UiInputRouter<M>::set_reference(UiNodeArena<M>& arena,
                                                                     std::optional<UiNodeHandle>& slot,
                                                                     std::optional<UiNodeHandle> value) {
  // The slot must change before publishing, since publish_interaction reads it to compute the
  // flags. The old node then loses its flag and the new one gains it. When both are the same node
  // it is published once, through the second branch. The slot keeps the new value even if
  // publishing fails.
  const std::optional<UiNodeHandle> old = std::exchange(slot, value);
  if (old && old != value) {
    if (auto r = publish_interaction(arena, *old); !r) return std::unexpected(r.error());
  }
  if (value) {
    if (auto r = publish_interaction(arena, *value); !r) return std::unexpected(r.error());
  }
  return {};
}

// Any valued Drag is enough for the event here, true or false, whereas sanitize asks for false.
// The drag state is cleared whether or not an event was made, and with no drag running the call
// does nothing.
template <typename M>
void UiInputRouter<M>::cancel_drag(const UiNodeArena<M>& arena, UiInputEvents<M>& events) {
  if (!drag_) return;
  const UiRetainedNode<M>* node = arena.get(*drag_);
  if (node != nullptr && ui_drag_value(node->modifier).has_value() && node->drag) {
    UiInputEvent<M> cancelled;
    cancelled.kind = UiInputEventKind::DragCancelled;
    cancelled.node = *drag_;
    cancelled.message = node->drag;
    events.push(std::move(cancelled));
  }
  clear_drag();
}

template <typename M>
void UiInputRouter<M>::clear_drag() {
  drag_.reset();
  start_.reset();
  last_.reset();
}

template <typename M>
bool UiInputRouter<M>::focus_takes_text(const UiNodeArena<M>& arena) const {
  if (!focused_) return false;
  const UiRetainedNode<M>* node = arena.get(*focused_);
  return node != nullptr && ui_text_target(node->modifier);
}

template <typename M>
std::expected<UiInputResult<M>, UiReconcileError> UiInputRouter<M>::dispatch_pointer(UiNodeArena<M>& arena,
                                                                                      UiNodeHandle root,
                                                                                      UiPointerPhase phase,
                                                                                      std::int32_t x, std::int32_t y,
                                                                                      UiDensity density) {
  UiInputResult<M> result = begin_dispatch(arena);
  // Copied after sanitize, so a drag that was just dropped does not count, and kept because drag_
  // may be cleared below while the result still needs to know that a drag was running.
  const std::optional<UiNodeHandle> dragging = drag_;
  auto hit = hit_test(arena, root, x, y, density);
  if (!hit) return std::unexpected(hit.error());
  const UiPoint pointer{x, y};

  // A drag event for the dragged node; the node is live (sanitize ran).
  auto drag_event = [&](UiInputEventKind kind, UiPoint start, UiPoint previous) {
    const UiRetainedNode<M>& node = *arena.get(*drag_);
    if (!node.drag) return;
    UiInputEvent<M> event;
    event.kind = kind;
    event.node = *drag_;
    event.bounds = node.bounds;
    event.pointer = pointer;
    event.start = start;
    event.previous = previous;
    event.message = node.drag;
    result.events.push(std::move(event));
  };

  switch (phase) {
    case UiPointerPhase::Move: {
      if (auto r = set_reference(arena, hovered_, *hit); !r) return std::unexpected(r.error());
      if (drag_) {
        const UiRetainedNode<M>& node = *arena.get(*drag_);
        if (ui_draggable(node.modifier)) {
          // The event goes out before last_ moves on, so previous is the position of the preceding
          // drag step. Press at (10, 10), move to (14, 10), then to (20, 12): the second DragMoved
          // has start (10, 10) and previous (14, 10).
          drag_event(UiInputEventKind::DragMoved, start_.value_or(pointer), last_.value_or(pointer));
          last_ = pointer;
        } else {
          if (ui_drag_value(node.modifier) == false && node.drag) cancel_drag(arena, result.events);
          clear_drag();
        }
      }
      break;
    }
    case UiPointerPhase::Press: {
      if (auto r = set_reference(arena, hovered_, *hit); !r) return std::unexpected(r.error());
      if (auto r = set_reference(arena, pressed_, *hit); !r) return std::unexpected(r.error());
      // A press on empty space or on a node that is not focusable leaves the focus where it was.
      if (*hit && ui_focusable(arena.get(**hit)->modifier)) {
        if (auto r = update_focus(arena, *hit); !r) return std::unexpected(r.error());
      }
      // Any drag still running is cancelled before the new one is recorded. The other way round,
      // cancel_drag would read the new handle and clear it. The batch therefore holds
      // DragCancelled before DragStarted.
      cancel_drag(arena, result.events);
      if (*hit && ui_draggable(arena.get(**hit)->modifier)) {
        drag_ = *hit;
        start_ = pointer;
        last_ = pointer;
        drag_event(UiInputEventKind::DragStarted, pointer, pointer);
      }
      break;
    }
    case UiPointerPhase::Release: {
      if (auto r = set_reference(arena, hovered_, *hit); !r) return std::unexpected(r.error());
      // DragEnded has to be made before clear_drag, because drag_event reads drag_ and the start
      // and last points.
      if (drag_ && ui_draggable(arena.get(*drag_)->modifier)) {
        drag_event(UiInputEventKind::DragEnded, start_.value_or(pointer), last_.value_or(pointer));
      }
      clear_drag();
      if (pressed_) {
        // The handle is copied because the next line empties pressed_. Activation needs the
        // release to land on the node that was pressed; a release over nothing gives an empty hit,
        // which equals no handle. On a node that is both draggable and activatable, DragEnded
        // precedes Activated.
        const UiNodeHandle was_pressed = *pressed_;
        if (auto r = set_reference(arena, pressed_, std::nullopt); !r) return std::unexpected(r.error());
        if (was_pressed == *hit) {
          const UiRetainedNode<M>& node = *arena.get(was_pressed);
          if (ui_activatable(node.modifier) && node.activation) {
            UiInputEvent<M> activated;
            activated.kind = UiInputEventKind::Activated;
            activated.node = was_pressed;
            activated.message = node.activation;
            result.events.push(std::move(activated));
          }
        }
      }
      break;
    }
    case UiPointerPhase::Leave: {
      cancel_drag(arena, result.events);
      if (auto r = set_reference(arena, hovered_, std::nullopt); !r) return std::unexpected(r.error());
      if (auto r = set_reference(arena, pressed_, std::nullopt); !r) return std::unexpected(r.error());
      break;
    }
  }

  // While dragging, a move or release over no interactive node still reports the dragged node as
  // target, so the drag keeps its target outside the node's bounds. An interactive node under the
  // pointer takes precedence.
  const bool drag_target = !*hit && dragging && (phase == UiPointerPhase::Move || phase == UiPointerPhase::Release);
  result.target = drag_target ? dragging : *hit;
  result.focused = focused_;
  result.handled = hit->has_value() || dragging.has_value() || phase == UiPointerPhase::Leave;
  result.text_focus = focus_takes_text(arena);
  return result;
}

template <typename M>
std::expected<UiInputResult<M>, UiReconcileError> UiInputRouter<M>::dispatch_navigation(UiNodeArena<M>& arena,
                                                                                         UiNodeHandle root,
                                                                                         UiNavigation navigation) {
  UiInputResult<M> result = begin_dispatch(arena);
  // Reads the focus when called, so focus changes must be done first. It moves the result out and
  // may therefore run only once per dispatch.
  auto finish = [&](bool handled) {
    result.target = focused_;
    result.focused = focused_;
    result.handled = handled;
    result.text_focus = focus_takes_text(arena);
    return std::move(result);
  };

  const bool left = navigation == UiNavigation::Left;
  const bool right = navigation == UiNavigation::Right;
  // A focused text node takes Left and Right for itself, so they do not move the focus there. Up,
  // Down, Next and Previous still do.
  if ((left || right) && focus_takes_text(arena)) {
    UiInputEvent<M> moved;
    moved.kind = UiInputEventKind::TextNavigation;
    moved.node = *focused_;
    moved.forward = right;
    result.events.push(std::move(moved));
    return finish(true);
  }

  switch (navigation) {
    case UiNavigation::Activate: {
      if (!focused_) return finish(false);
      const UiRetainedNode<M>* node = arena.get(*focused_);
      if (node != nullptr && ui_activatable(node->modifier) && node->activation) {
        UiInputEvent<M> activated;
        activated.kind = UiInputEventKind::Activated;
        activated.node = *focused_;
        activated.message = node->activation;
        result.events.push(std::move(activated));
      }
      // Counts as handled whenever something is focused, even if that node produced no activation.
      return finish(true);
    }
    case UiNavigation::Cancel: {
      // Recorded before the references are cleared, so that Cancel is reported as handled only if
      // there was a focus or a press to drop.
      const bool had = focused_.has_value() || pressed_.has_value();
      if (auto r = set_reference(arena, pressed_, std::nullopt); !r) return std::unexpected(r.error());
      if (auto r = update_focus(arena, std::nullopt); !r) return std::unexpected(r.error());
      return finish(had);
    }
    default:
      break;
  }

  focusable_.clear();
  // The cap of 64 limits only the initial reservation; the list still grows past it when the tree
  // has more focusable nodes.
  focusable_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(arena.live_nodes(), 64)));
  if (auto r = collect_focusable(arena, root, focusable_); !r) return std::unexpected(r.error());
  if (focusable_.empty()) return finish(false);

  const bool backwards = navigation == UiNavigation::Previous || navigation == UiNavigation::Up || left;
  const auto at = focused_ ? std::find(focusable_.begin(), focusable_.end(), *focused_) : focusable_.end();
  const std::size_t n = focusable_.size();
  std::size_t next = 0;
  // With no focus, or a focus that is not in the list, going forwards starts at the first node and
  // backwards at the last. Otherwise the index steps by one and wraps: with three nodes, Next from
  // 2 gives 0 and Previous from 0 gives 2.
  if (at == focusable_.end()) {
    next = backwards ? n - 1 : 0;
  } else {
    const auto i = static_cast<std::size_t>(at - focusable_.begin());
    next = backwards ? (i == 0 ? n - 1 : i - 1) : (i + 1 == n ? 0 : i + 1);
  }
  if (auto r = update_focus(arena, focusable_[next]); !r) return std::unexpected(r.error());
  return finish(true);
}

// Without a text focus the typed text is dropped and handled stays false, but the result can still
// carry a pending DragCancelled, so callers should read the events in either case.
template <typename M>
std::expected<UiInputResult<M>, UiReconcileError> UiInputRouter<M>::text_input(UiNodeArena<M>& arena,
                                                                                std::string_view text) {
  UiInputResult<M> result = begin_dispatch(arena);
  if (focus_takes_text(arena)) {
    UiInputEvent<M> typed;
    typed.kind = UiInputEventKind::TextInput;
    typed.node = *focused_;
    typed.text = UiSharedText(text);
    result.events.push(std::move(typed));
    result.target = focused_;
    result.handled = true;
    result.text_focus = true;
  }
  result.focused = focused_;
  return result;
}

// Descends through nodes that are not focusable too, and ignores bounds and clipping. The
// resulting order is the order in which navigation steps. Entries appended before a stale handle
// is met remain in the list.
template <typename M>
std::expected<void, UiReconcileError> UiInputRouter<M>::collect_focusable(const UiNodeArena<M>& arena,
                                                                         UiNodeHandle handle,
                                                                         std::vector<UiNodeHandle>& list) {
  const UiRetainedNode<M>* node = arena.get(handle);
  if (node == nullptr) return std::unexpected(UiReconcileError::stale(handle));
  if (ui_focusable(node->modifier)) list.push_back(handle);
  for (const UiNodeHandle child : node->children) {
    if (auto r = collect_focusable(arena, child, list); !r) return r;
  }
  return {};
}

// Applies the same modifier test as the last step of hit_test, without any geometry.
template <typename M>
std::expected<bool, UiReconcileError> UiInputRouter<M>::is_pointer_interactive(const UiNodeArena<M>& arena,
                                                                              UiNodeHandle handle) {
  const UiRetainedNode<M>* node = arena.get(handle);
  if (node == nullptr) return std::unexpected(UiReconcileError::stale(handle));
  return ui_pointer_interactive(node->modifier);
}

}  // namespace qorv_ui
