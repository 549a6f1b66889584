// Input routing through a real document: trees described with the builder,
// reconciled, laid out and painted by UiDocument, then pointer, navigation
// and typed text dispatched against them and the events, focus and
// interaction flags checked.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qorv_ui/ui_document_impl.h"
#include "qorv_ui/ui_text_measurer.h"
#include "veva_varu/panic.h"

namespace qorv_ui {

// The tests' own message: a name.
struct RouterTestMessage {
  std::string name;
  bool operator==(const RouterTestMessage&) const = default;
};

namespace ui_input_router_test {
namespace {

using M = RouterTestMessage;
using Document = UiDocument<M, DeterministicUiTextMeasurer>;
using Scope = UiScope<M>;
using Events = UiInputEvents<M>;

// Dereferenced unchecked, so the name has to be a valid key.
UiKey key(std::string_view text) { return *UiKey::try_new(text); }

// then() consumes the modifier, so each result is moved back before the next element goes on.
UiModifier modifier(std::initializer_list<UiModifierElement> elements) {
  UiModifier m;
  for (const UiModifierElement& e : elements) m = *std::move(m).then(e);
  return m;
}

// A message is set only when its name is given, so a node can be interactive or draggable without
// having anything to send.
UiNodeSetup<M> node(std::string_view name, UiModifier m, std::optional<std::string> activation = std::nullopt,
                    std::optional<std::string> drag = std::nullopt) {
  UiNodeSetup<M> setup;
  setup.key = key(name);
  setup.modifier = std::move(m);
  if (activation) setup.activation = M{*activation};
  if (drag) setup.drag = M{*drag};
  return setup;
}

// A w x h box at (x, y) within its parent.
UiModifier placed(float x, float y, float w, float h, std::initializer_list<UiModifierElement> more = {}) {
  // Offset, width and height come first and `more` follows them in the order given.
  UiModifier m = modifier({UiOffset{x, y}, UiWidth{w}, UiHeight{h}});
  for (const UiModifierElement& e : more) m = *std::move(m).then(e);
  return m;
}

const UiInteraction kButton{0x11111111u, 0x22222222u, 0x33333333u, 2.0f, true};

// A document over a describe function the test can swap.
class Fixture {
 public:
  // describe_ is set before the body runs update(), so a test starts with a tree that is already
  // laid out and painted.
  explicit Fixture(std::function<void(Scope&)> describe) : describe_(std::move(describe)) { update(); }

  const UiUpdateOutput& update() {
    // The viewport is 400 by 300, and the null host selects the document's own measurer; the
    // tests' coordinates rely on this size.
    auto out = document_.update_impl(400, 300, nullptr, [&](Scope& scope) { describe_(scope); });
    EXPECT_TRUE(out.has_value()) << (out ? "" : detail_string(out.error()));
    return **out;
  }
  void redescribe(std::function<void(Scope&)> describe) {
    describe_ = std::move(describe);
    // Without this request the update would keep the old tree, as the viewport has not changed.
    document_.request_describe();
    update();
  }

  // Dispatches straight to the router without an update in between, so successive calls meet the
  // same layout. Node flags such as `hovered` can be read right afterwards.
  UiInputResult<M> pointer(UiPointerPhase phase, std::int32_t x, std::int32_t y) {
    return *document_.dispatch_pointer(phase, x, y);
  }
  UiInputResult<M> nav(UiNavigation navigation) { return *document_.dispatch_navigation(navigation); }
  // Returns the release's result alone, which is where an activation appears; events from the move
  // and the press are dropped.
  UiInputResult<M> click(std::int32_t x, std::int32_t y) {
    pointer(UiPointerPhase::Move, x, y);
    pointer(UiPointerPhase::Press, x, y);
    return pointer(UiPointerPhase::Release, x, y);
  }

  // The live node of the described key at any depth (none when absent).
  std::optional<UiNodeHandle> find(std::string_view name) { return find_under(document_.root(), name); }
  // The name must be in the tree, because the result of find() is dereferenced unchecked.
  UiRetainedNode<M>& at(std::string_view name) { return *document_.arena().get(*find(name)); }

  Document& document() { return document_; }

 private:
  // Searches depth first, a node before its children, so a key used under two parents gives the
  // first in tree order.
  std::optional<UiNodeHandle> find_under(UiNodeHandle handle, std::string_view name) {
    const auto* n = document_.arena().get(handle);
    if (n->key.as_str() == name) return handle;
    for (const UiNodeHandle child : n->children) {
      if (auto found = find_under(child, name)) return found;
    }
    return std::nullopt;
  }

  Document document_ = *Document::create(UiDocumentLimits{});
  std::function<void(Scope&)> describe_;
};

// "activated:ok drag-started:knob ..." for a batch.
std::string names(const Events& events) {
  // Keeps the order of the events, which lets a test check a whole batch with one string. Typed
  // text comes out in quotes, as in text:"é!", and a text navigation adds its direction.
  std::string out;
  for (const auto& e : events) {
    if (!out.empty()) out += ' ';
    out += std::string(ui_input_event_name(e.kind));
    if (e.message) out += ":" + e.message->name;
    if (e.kind == UiInputEventKind::TextInput) out += ":\"" + std::string(e.text.as_str()) + "\"";
    if (e.kind == UiInputEventKind::TextNavigation) out += e.forward ? ":forward" : ":back";
  }
  return out;
}

// Each row describes a tree, moves the pointer to one point and names the node that must be hit.
// No expected key means that the move has no target and is not handled.
TEST(UiInputRouter, HitTestingFindsTheInteractiveNodeOnTop) {
  struct Row {
    std::string name;
    std::function<void(Scope&)> describe;
    std::int32_t x;
    std::int32_t y;
    std::optional<std::string> expected;  // the key hit
  };
  const auto button = [](Scope& s, std::string_view name, float x, float y) {
    (void)s.add(node(name, placed(x, y, 100, 40, {kButton}), "press"), UiNodeKind::Box, UiContentEmpty{});
  };
  const auto label_over_button = [&](Scope& s) {
    button(s, "button", 0, 0);
    (void)s.text(node("label", placed(0, 0, 100, 40)), "Label", UiTextOptions());
  };
  const auto panel = [&](bool clips) {
    // `clips` is captured by value because the returned function outlives the call that received
    // it.
    return [&, clips](Scope& s) {
      // The panel ends at x 50 and its button starts at x 60, so x 70 is on the button but outside
      // the panel. Clipping alone decides whether it is hit.
      UiModifier m = placed(0, 0, 50, 50);
      if (clips) m = *std::move(m).then(UiClip{});
      (void)s.container(node("panel", std::move(m)), UiContentEmpty{},
                        [&](Scope& inner) { button(inner, "inner", 60, 0); });
    };
  };
  const auto line = [](float thickness) {
    return [thickness](Scope& s) {
      // The ends are fractions of the 200 by 100 node, so the segment runs from (0, 50) to (200,
      // 50). The rows expect a reach of 6 pixels for thickness 1 and of 10, half the thickness,
      // for thickness 20.
      UiNodeSetup<M> setup = node("line", placed(0, 0, 200, 100, {kButton}), "line");
      (void)s.add(std::move(setup), UiNodeKind::Line, *ui_line_content(0xFFFFFFFFu, thickness, {0, 0.5f, 1, 0.5f}));
    };
  };
  const auto two_buttons = [&](Scope& s) {
    button(s, "first", 0, 0);
    button(s, "second", 50, 0);  // overlaps the first from x 50 to 99, painted later
  };
  const Row rows[] = {
      {"a label covering a button passes the pointer on", label_over_button, 10, 10, "button"},
      {"outside every node", label_over_button, 150, 10, std::nullopt},
      {"the later sibling is on top", two_buttons, 60, 10, "second"},
      {"the earlier sibling where only it lies", two_buttons, 10, 10, "first"},
      {"a clipping panel hides what lies outside it", panel(true), 70, 10, std::nullopt},
      {"without the clip the same point hits the button", panel(false), 70, 10, "inner"},
      // the segment runs at y 50 across the node
      {"thin line: 6 pixels away", line(1), 100, 56, "line"},
      {"thin line: 7 pixels away", line(1), 100, 57, std::nullopt},
      {"thin line: inside its bounds beside the segment's end", line(1), 199, 44, "line"},
      {"thick line: 10 pixels away", line(20), 100, 60, "line"},
      {"thick line: 11 pixels away", line(20), 100, 61, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new document for each row, so no hover carries over.
    Fixture f(row.describe);
    const auto result = f.pointer(UiPointerPhase::Move, row.x, row.y);
    // Both sides must agree on having a value before either one is dereferenced below.
    ASSERT_EQ(result.target.has_value(), row.expected.has_value());
    if (row.expected) {
      EXPECT_EQ(*result.target, *f.find(*row.expected));
      EXPECT_TRUE(f.at(*row.expected).hovered);
    }
    EXPECT_EQ(result.handled, row.expected.has_value());
  }
}

// An activation needs the press and the release on the same enabled node. The other cases release
// elsewhere, use a disabled button or leave in between.
TEST(UiInputRouter, ClickActivatesOnlyWhenPressAndReleaseMeet) {
  Fixture f([](Scope& s) {
    (void)s.add(node("ok", placed(0, 0, 100, 40, {kButton}), "ok"), UiNodeKind::Box, UiContentEmpty{});
    (void)s.add(node("off", placed(0, 100, 100, 40, {UiInteraction{0, 0, 0, 0, false}}), "off"), UiNodeKind::Box,
                UiContentEmpty{});
  });
  EXPECT_EQ(names(f.click(10, 10).events), "activated:ok");

  f.pointer(UiPointerPhase::Press, 10, 10);
  EXPECT_TRUE(f.at("ok").pressed);
  // No node lies at (300, 200). The release still clears the pressed flag, so a later release
  // cannot complete this click.
  const auto elsewhere = f.pointer(UiPointerPhase::Release, 300, 200);
  EXPECT_EQ(names(elsewhere.events), "");
  EXPECT_FALSE(f.at("ok").pressed);

  // A disabled button is neither interactive nor activated.
  const auto disabled = f.click(10, 110);
  // The node does carry the message "off"; the disabled interaction is what keeps it from being
  // sent.
  EXPECT_EQ(names(disabled.events), "");
  EXPECT_FALSE(disabled.target.has_value());

  // Leaving clears hover and press and is always handled.
  f.pointer(UiPointerPhase::Press, 10, 10);
  // The point (0, 0) is inside "ok", yet hover is cleared: a leave does not go by its coordinates.
  const auto left = f.pointer(UiPointerPhase::Leave, 0, 0);
  EXPECT_TRUE(left.handled);
  EXPECT_FALSE(f.at("ok").pressed);
  EXPECT_FALSE(f.at("ok").hovered);
  // The leave dropped the press, so this release over the button activates nothing.
  EXPECT_EQ(names(f.pointer(UiPointerPhase::Release, 10, 10).events), "");
}

// Previous and Up step back through the focusable nodes, Next and Down step on, and both
// directions wrap. Outside a text field Left and Right do the same.
TEST(UiInputRouter, NavigationWrapsThroughTheFocusableNodesInOrder) {
  // The nodes lie on the same spot, so the expected order can only come from the order of
  // description, not from position.
  const auto three = [](Scope& s) {
    for (const char* name : {"a", "b", "c"}) {
      (void)s.add(node(name, placed(0, 0, 10, 10, {kButton}), name), UiNodeKind::Box, UiContentEmpty{});
    }
    // Not focusable: a plain box and one whose focus target says no.
    (void)s.add(node("plain", placed(0, 0, 10, 10)), UiNodeKind::Box, UiContentEmpty{});
    (void)s.add(node("refuses", placed(0, 0, 10, 10, {kButton, UiFocusTarget{UiSharedText("r"), false}})),
                UiNodeKind::Box, UiContentEmpty{});
  };
  struct Row {
    std::string name;
    std::optional<std::string> start;
    UiNavigation navigation;
    std::string expected;
  };
  const Row rows[] = {
      {"previous from the first wraps to the last", "a", UiNavigation::Previous, "c"},
      {"next from the last wraps to the first", "c", UiNavigation::Next, "a"},
      {"next without focus takes the first", std::nullopt, UiNavigation::Next, "a"},
      {"previous without focus takes the last", std::nullopt, UiNavigation::Previous, "c"},
      {"down moves on", "a", UiNavigation::Down, "b"},
      {"up moves back", "b", UiNavigation::Up, "a"},
      {"right moves on outside a text field", "b", UiNavigation::Right, "c"},
      {"left moves back outside a text field", "b", UiNavigation::Left, "a"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Fixture f(three);
    if (row.start) {
      // Sets the focus through the router, so the row's own navigation is the first one
      // dispatched. A row without a start begins with no focus.
      ASSERT_TRUE(f.document().router().update_focus(f.document().arena(), f.find(*row.start)).has_value());
    }
    const auto result = f.nav(row.navigation);
    EXPECT_TRUE(result.handled);
    EXPECT_EQ(result.focused, f.find(row.expected));
    EXPECT_EQ(result.target, f.find(row.expected));
    EXPECT_TRUE(f.at(row.expected).focused);
    // The flag on the node left behind must be cleared as well, or two nodes would show as
    // focused.
    if (row.start && *row.start != row.expected) {
      EXPECT_FALSE(f.at(*row.start).focused);
    }
  }

  // Activate sends the focused node's message; Cancel drops the focus.
  Fixture f(three);
  // With no focus yet, Next takes "a".
  f.nav(UiNavigation::Next);
  EXPECT_EQ(names(f.nav(UiNavigation::Activate).events), "activated:a");
  const auto cancelled = f.nav(UiNavigation::Cancel);
  EXPECT_TRUE(cancelled.handled);
  EXPECT_FALSE(cancelled.focused.has_value());
  EXPECT_FALSE(f.at("a").focused);
  // With the focus gone, neither a second Cancel nor an Activate has a node to act on.
  EXPECT_FALSE(f.nav(UiNavigation::Cancel).handled);
  EXPECT_FALSE(f.nav(UiNavigation::Activate).handled);

  // Nothing focusable: nothing moves and nothing is handled.
  Fixture empty([](Scope& s) { (void)s.add(node("plain", placed(0, 0, 10, 10)), UiNodeKind::Box, UiContentEmpty{}); });
  const auto none = empty.nav(UiNavigation::Next);
  EXPECT_FALSE(none.handled);
  EXPECT_FALSE(none.focused.has_value());
}

// In a focused text field Left and Right become text navigation events and the focus stays, while
// Up and Down still move between nodes.
TEST(UiInputRouter, AFocusedTextFieldTakesTextAndSideways) {
  Fixture f([](Scope& s) {
    // The selection is empty with the caret at 2, after the "b".
    UiTextFieldSpec request(key("name"), "Name", "ab", UiTextSelection{2, 2, 2});
    (void)s.text_field(std::move(request));
    (void)s.add(node("go", placed(300, 250, 10, 10, {kButton}), "go"), UiNodeKind::Box, UiContentEmpty{});
  });
  // The field's key is "name"; its editable box gets the child key "name.textbox".
  const auto textbox = f.find("name.textbox");
  ASSERT_TRUE(textbox.has_value());
  // Typing with nothing focused reaches nobody.
  const auto unfocused = f.document().text_input("x");
  EXPECT_FALSE(unfocused->handled);
  EXPECT_EQ(names(unfocused->events), "");

  const auto focused = f.nav(UiNavigation::Next);
  // The box is described before "go", so it is the first focusable node.
  EXPECT_EQ(focused.focused, textbox);
  EXPECT_TRUE(focused.text_focus);

  const auto right = f.nav(UiNavigation::Right);
  EXPECT_EQ(names(right.events), "text-nav:forward");
  EXPECT_EQ(right.events[0].node, *textbox);
  EXPECT_EQ(right.focused, textbox);
  EXPECT_EQ(names(f.nav(UiNavigation::Left).events), "text-nav:back");

  // Two characters in three bytes arrive as one event with the text unchanged.
  const auto typed = f.document().text_input("é!");
  EXPECT_TRUE(typed->handled);
  EXPECT_TRUE(typed->text_focus);
  EXPECT_EQ(names(typed->events), "text:\"é!\"");

  // From the first focusable node Up wraps to the last, "go", and text_focus ends with the move.
  const auto up = f.nav(UiNavigation::Up);
  EXPECT_EQ(up.focused, f.find("go"));
  EXPECT_FALSE(up.text_focus);

  // A press on a label does not take the focus away.
  const auto label = f.at("name.label").bounds;
  f.pointer(UiPointerPhase::Press, label.x + 1, label.y + 1);
  EXPECT_EQ(f.document().router().focused(), f.find("go"));
}

// `start` stays at the point of the press, while `previous` is the pointer's position at the event
// before: (15, 15), then (100, 120), then (110, 130).
TEST(UiInputRouter, DragFollowsThePointerUntilReleased) {
  Fixture f([](Scope& s) {
    (void)s.add(node("knob", placed(10, 10, 20, 20, {UiDrag{true}}), std::nullopt, "knob"), UiNodeKind::Box,
                UiContentEmpty{});
  });
  const auto started = f.pointer(UiPointerPhase::Press, 15, 15);
  ASSERT_EQ(names(started.events), "drag-started:knob");
  EXPECT_EQ(started.events[0].start, (UiPoint{15, 15}));
  EXPECT_EQ(started.events[0].bounds, (UiRect{10, 10, 20, 20}));

  // Off the node the drag is still the target.
  const auto moved = f.pointer(UiPointerPhase::Move, 100, 120);
  ASSERT_EQ(names(moved.events), "drag-moved:knob");
  // No node lies at (100, 120); the target comes from the drag and not from hit testing.
  EXPECT_EQ(moved.target, f.find("knob"));
  EXPECT_TRUE(moved.handled);
  EXPECT_EQ(moved.events[0].pointer, (UiPoint{100, 120}));
  EXPECT_EQ(moved.events[0].previous, (UiPoint{15, 15}));
  const auto again = f.pointer(UiPointerPhase::Move, 110, 130);
  EXPECT_EQ(again.events[0].previous, (UiPoint{100, 120}));
  EXPECT_EQ(again.events[0].start, (UiPoint{15, 15}));

  const auto ended = f.pointer(UiPointerPhase::Release, 120, 140);
  ASSERT_EQ(names(ended.events), "drag-ended:knob");
  EXPECT_EQ(ended.events[0].previous, (UiPoint{110, 130}));
  // The release ends the drag, so the move below gives no event even though the pointer is back
  // over the knob.
  EXPECT_FALSE(f.document().router().dragged().has_value());
  EXPECT_EQ(names(f.pointer(UiPointerPhase::Move, 15, 15).events), "");

  // A second press cancels a drag still held (no release came) and starts anew.
  f.pointer(UiPointerPhase::Press, 15, 15);
  // One batch carries both events, the cancel first, so a receiver can close the old drag before
  // the new one opens.
  EXPECT_EQ(names(f.pointer(UiPointerPhase::Press, 16, 16).events), "drag-cancelled:knob drag-started:knob");
  EXPECT_EQ(names(f.pointer(UiPointerPhase::Leave, 0, 0).events), "drag-cancelled:knob");
}

// What becomes of a held drag depends on the new description: a removed node or an unvalued drag
// element drops it without an event, while an element that says false leaves a cancel to deliver.
TEST(UiInputRouter, ARedescriptionEndsTheDrag) {
  const auto knob = [](std::optional<bool> draggable) {
    return [draggable](Scope& s) {
      (void)s.add(node("knob", placed(10, 10, 20, 20, {UiDrag{draggable}, kButton}), std::nullopt, "knob"),
                  UiNodeKind::Box, UiContentEmpty{});
    };
  };
  // Removed: the drag is dropped without an event.
  {
    Fixture f(knob(true));
    f.pointer(UiPointerPhase::Press, 15, 15);
    f.redescribe([](Scope&) {});
    EXPECT_FALSE(f.document().router().dragged().has_value());
    EXPECT_EQ(names(f.pointer(UiPointerPhase::Move, 15, 15).events), "");
  }
  // Kept but no longer draggable: the next batch starts with the cancel.
  {
    Fixture f(knob(true));
    f.pointer(UiPointerPhase::Press, 15, 15);
    f.redescribe(knob(false));
    // redescribe() returns no events, so the router holds the cancel until the next dispatch.
    ASSERT_TRUE(f.document().router().pending().has_value());
    // The release adds nothing of its own; the batch is just the held cancel, which is then
    // cleared.
    const auto next = f.pointer(UiPointerPhase::Release, 15, 15);
    EXPECT_EQ(names(next.events), "drag-cancelled:knob");
    EXPECT_FALSE(f.document().router().pending().has_value());
  }
  // Kept with its drag element unvalued: dropped silently.
  {
    Fixture f(knob(true));
    f.pointer(UiPointerPhase::Press, 15, 15);
    f.redescribe(knob(std::nullopt));
    EXPECT_FALSE(f.document().router().pending().has_value());
    EXPECT_FALSE(f.document().router().dragged().has_value());
  }
}

// Hover, press and focus refer to nodes by handle. "other" has the same place and size as "ok" but
// a different key, so it is a new node and must not inherit them.
TEST(UiInputRouter, ReferencesToRemovedNodesAreDropped) {
  Fixture f([](Scope& s) {
    (void)s.add(node("ok", placed(0, 0, 100, 40, {kButton}), "ok"), UiNodeKind::Box, UiContentEmpty{});
  });
  f.pointer(UiPointerPhase::Press, 10, 10);
  f.nav(UiNavigation::Next);
  f.redescribe([](Scope& s) {
    (void)s.add(node("other", placed(0, 0, 100, 40, {kButton}), "other"), UiNodeKind::Box, UiContentEmpty{});
  });
  const auto& router = f.document().router();
  EXPECT_FALSE(router.hovered().has_value());
  EXPECT_FALSE(router.pressed().has_value());
  EXPECT_FALSE(router.focused().has_value());
  // The release lands on the new node, which was never pressed.
  EXPECT_EQ(names(f.pointer(UiPointerPhase::Release, 10, 10).events), "");
}

// A batch holds four events. One more is a programming error that throws, not an event quietly
// dropped.
TEST(UiInputEvents, AFifthEventIsABrokenInvariant) {
  Events events;
  for (int i = 0; i < 4; ++i) events.push(UiInputEvent<M>{});
  EXPECT_EQ(events.size(), 4u);
  try {
    events.push(UiInputEvent<M>{});
    // Reached only if push() returned normally, as the exception would have left the block before
    // this.
    FAIL() << "a fifth event was accepted";
  } catch (const veva_varu::InvariantViolation& e) {
    EXPECT_STREQ(e.what(), "the fixed UI input event batch is large enough for every dispatch path");
  }
}

}  // namespace
}  // namespace ui_input_router_test
}  // namespace qorv_ui
