#pragma once
// Input routing: pointer phases, keyboard navigation and typed text turned
// into the retained tree's interaction state (hovered, pressed, focused,
// dragged) and into a small, fixed batch of typed events carrying the
// application's messages. Hit testing reads the placed bounds of the last
// layout; the modifiers' behaviour elements decide what is interactive,
// focusable, draggable or a text target. Every change of a node's hovered,
// pressed or focused flag marks it for repaint. Main thread only.
//
// The member bodies are in ui_input_router_impl.h (see ui_reconciler.h for
// how message types are instantiated).
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "qorv_ui/ui_node_arena.h"

namespace qorv_ui {

enum class UiPointerPhase : std::uint8_t { Move = 0, Press = 1, Release = 2, Leave = 3 };

enum class UiNavigation : std::uint8_t {
  Next = 0,
  Previous = 1,
  Up = 2,
  Down = 3,
  Left = 4,
  Right = 5,
  Activate = 6,
  Cancel = 7,
};

enum class UiInputEventKind : std::uint8_t {
  DragStarted = 0,     // node, bounds, pointer, start, previous, the drag message
  DragMoved = 1,       // as DragStarted
  DragEnded = 2,       // as DragStarted
  DragCancelled = 3,   // node, the drag message
  Activated = 4,       // the activation message
  TextInput = 5,       // node, text
  TextNavigation = 6,  // node, forward
};

// "drag-started", "drag-moved", "drag-ended", "drag-cancelled", "activated",
// "text", "text-nav".
std::string_view ui_input_event_name(UiInputEventKind kind);

// One input event; the fields a kind does not carry keep their defaults.
template <typename M>
struct UiInputEvent {
  UiInputEventKind kind = UiInputEventKind::Activated;
  UiNodeHandle node;
  UiRect bounds;       // the node's bounds when the event was made
  UiPoint pointer;     // where the pointer is now
  UiPoint start;       // where the drag started
  UiPoint previous;    // where the pointer was at the drag's last event
  std::optional<M> message;
  UiSharedText text;   // TextInput: a shared copy of what was typed
  bool forward = false;  // TextNavigation: towards the text's end
};

// The events of one dispatch, in the order they were made. No dispatch makes
// more than three; a fifth push is a broken invariant.
template <typename M>
class UiInputEvents {
 public:
  static constexpr std::size_t kSlots = 4;

  void push(UiInputEvent<M> event);

  std::uint64_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  const UiInputEvent<M>& operator[](std::size_t i) const { return slots_[i]; }
  std::span<const UiInputEvent<M>> items() const { return {slots_.data(), static_cast<std::size_t>(count_)}; }
  const UiInputEvent<M>* begin() const { return slots_.data(); }
  const UiInputEvent<M>* end() const { return slots_.data() + count_; }

 private:
  std::array<UiInputEvent<M>, kSlots> slots_{};
  std::uint64_t count_ = 0;
};

template <typename M>
struct UiInputResult {
  std::optional<UiNodeHandle> target;   // the node under the pointer, or the focus after a navigation
  std::optional<UiNodeHandle> focused;  // the focus after the dispatch
  UiInputEvents<M> events;
  bool handled = false;
  bool text_focus = false;  // the focus takes typed text: the host should deliver it
};

// What the modifier's behaviour elements say of a node, each read from the
// last element backwards.
// A valued FocusTarget decides; else the last Interaction's `enabled`.
bool ui_focusable(const UiModifier& modifier);
// Focusable, or else the last valued Drag decides.
bool ui_pointer_interactive(const UiModifier& modifier);
// The last valued Drag, when true.
bool ui_draggable(const UiModifier& modifier);
// The last valued Drag's value; none without one.
std::optional<bool> ui_drag_value(const UiModifier& modifier);
// The last valued TextInput, when true.
bool ui_text_target(const UiModifier& modifier);
// The last Interaction, when enabled.
bool ui_activatable(const UiModifier& modifier);
// Whether (px, py) lies within `tolerance` pixels of the segment a-b
// (a point segment measures the distance to a).
bool ui_segment_hit(UiPoint a, UiPoint b, std::int32_t px, std::int32_t py, float tolerance);

template <typename M>
class UiInputRouter {
 public:
  using Result = std::expected<UiInputResult<M>, UiReconcileError>;

  // The interactive node that takes the pointer at (x, y) in the subtree of
  // `handle`: a clipping node refuses points outside its bounds for its whole
  // subtree; children are tried last first (the last painted is on top);
  // non-interactive nodes never block the nodes below them.
  std::expected<std::optional<UiNodeHandle>, UiReconcileError> hit_test(UiNodeArena<M>& arena, UiNodeHandle handle,
                                                                        std::int32_t x, std::int32_t y,
                                                                        UiDensity density) const;
  // Recomputes the node's hovered, pressed and focused flags from the
  // router; true when any changed (the node is then marked for paint).
  std::expected<bool, UiReconcileError> publish_interaction(UiNodeArena<M>& arena, UiNodeHandle handle);
  // Moves the focus to `focus`: (changed, whether the new focus takes text).
  std::expected<std::pair<bool, bool>, UiReconcileError> update_focus(UiNodeArena<M>& arena,
                                                                      std::optional<UiNodeHandle> focus);
  // Drops references to nodes that are gone. A drag whose node stays but
  // stopped being draggable is dropped too and, when its last valued Drag
  // element says false and it has a drag message, leaves a pending
  // DragCancelled for the next dispatch.
  void sanitize(const UiNodeArena<M>& arena);

  std::expected<UiInputResult<M>, UiReconcileError> dispatch_pointer(UiNodeArena<M>& arena, UiNodeHandle root,
                                                                     UiPointerPhase phase, std::int32_t x,
                                                                     std::int32_t y, UiDensity density);
  std::expected<UiInputResult<M>, UiReconcileError> dispatch_navigation(UiNodeArena<M>& arena, UiNodeHandle root,
                                                                        UiNavigation navigation);
  // Typed text for the focused node, when it takes text.
  std::expected<UiInputResult<M>, UiReconcileError> text_input(UiNodeArena<M>& arena, std::string_view text);

  // Appends the focusable nodes of the subtree, parents before children,
  // children in order.
  static std::expected<void, UiReconcileError> collect_focusable(const UiNodeArena<M>& arena, UiNodeHandle handle,
                                                                 std::vector<UiNodeHandle>& list);
  static std::expected<bool, UiReconcileError> is_pointer_interactive(const UiNodeArena<M>& arena,
                                                                      UiNodeHandle handle);

  // True when a node's hovered, pressed or focused flag changed since the
  // last call; clears the flag.
  bool take_interaction_changed() { return std::exchange(interaction_changed_, false); }

  std::optional<UiNodeHandle> hovered() const { return hovered_; }
  std::optional<UiNodeHandle> pressed() const { return pressed_; }
  std::optional<UiNodeHandle> focused() const { return focused_; }
  std::optional<UiNodeHandle> dragged() const { return drag_; }
  const std::optional<UiInputEvent<M>>& pending() const { return pending_; }

 private:
  // A batch that starts with the pending event, if any.
  UiInputResult<M> begin_dispatch(const UiNodeArena<M>& arena);
  // Sets one of the three references, publishing the old and the new node.
  std::expected<void, UiReconcileError> set_reference(UiNodeArena<M>& arena, std::optional<UiNodeHandle>& slot,
                                                     std::optional<UiNodeHandle> value);
  // Ends the drag; a DragCancelled when its node has a valued Drag element
  // and a drag message.
  void cancel_drag(const UiNodeArena<M>& arena, UiInputEvents<M>& events);
  void clear_drag();
  bool focus_takes_text(const UiNodeArena<M>& arena) const;

  std::optional<UiNodeHandle> hovered_;
  std::optional<UiNodeHandle> pressed_;
  std::optional<UiNodeHandle> focused_;
  std::optional<UiNodeHandle> drag_;
  std::optional<UiPoint> start_;
  std::optional<UiPoint> last_;
  std::optional<UiInputEvent<M>> pending_;
  std::vector<UiNodeHandle> focusable_;  // reused by navigation
  bool interaction_changed_ = false;
};

}  // namespace qorv_ui
