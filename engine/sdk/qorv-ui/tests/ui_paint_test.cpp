// Paint: trees described with the builder and made by the reconciler, with
// bounds and input state set on the retained nodes as layout and the input
// router would leave them, recorded into command lists that are compared in
// a compact text form (one line per command).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qorv_ui/ui_paint_impl.h"
#include "qorv_ui/ui_reconciler_impl.h"
#include "qorv_ui/ui_scope.h"
#include "qorv_ui/ui_theme.h"
#include "veva_varu/panic.h"

namespace qorv_ui {
namespace ui_paint_test {
namespace {

using M = UiNoMessage;
using Node = UiRetainedNode<M>;

// Colours are packed with red in the highest byte and alpha in the lowest, and `describe` prints
// them in hexadecimal in that order: kRed reads #ff0000ff.
constexpr std::uint32_t kRed = 0xFF0000FFu;
constexpr std::uint32_t kGreen = 0x00FF00FFu;
constexpr std::uint32_t kBlue = 0x0000FFFFu;
constexpr std::uint32_t kGrey = 0x808080FFu;
// 18 is 0x12, so this overlay shows up as #ffffff12 in the expected lines, and the pressed one,
// 36, as #ffffff24.
constexpr std::uint32_t kHover = ui_rgba(255, 255, 255, 18);  // 7 % white
constexpr std::uint32_t kPressed = ui_rgba(255, 255, 255, 36);
constexpr std::uint32_t kRing = 0x49E7C0FFu;

UiKey key(std::string_view text) { return *UiKey::try_new(text); }

UiModifier modifier(std::initializer_list<UiModifierElement> elements) {
  UiModifier m;
  for (const UiModifierElement& e : elements) m = *std::move(m).then(e);
  return m;
}

UiNodeSetup<M> keyed(std::string_view text, UiModifier m = {}) {
  UiNodeSetup<M> setup;
  setup.key = key(text);
  setup.modifier = std::move(m);
  return setup;
}

UiNodeContent text_content(std::string_view text) { return *ui_text_content(text, UiTextOptions()); }

// 10 pixels for every ASCII byte, nothing for other bytes (as a combining
// mark would measure), one 20-pixel line.
class TenPixelMeasurer final : public UiTextMeasurer {
 public:
  UiTextMetrics measure(std::string_view text, const UiTextStyle&, std::int32_t, UiDensity, std::int32_t) override {
    std::int32_t n = 0;
    // The cast is needed because plain char may be signed; a byte such as 0xC3 would then be
    // negative and be counted. A two-byte character thus adds 0 pixels.
    for (const char c : text) n += static_cast<unsigned char>(c) < 0x80u ? 1 : 0;
    // The width limit and the density are ignored, so expected positions depend on the text alone:
    // 18 letters are 180 pixels at any density.
    return UiTextMetrics{10 * n, 20, 1, 16};
  }
  std::uint64_t metrics_revision() const override { return 0; }
};

// A retained tree under "@root", built with the builder and the reconciler.
class Tree {
 public:
  template <typename Build>
  explicit Tree(Build&& build, UiModifier root_modifier = {}) : arena_(*UiNodeArena<M>::create(64)) {
    // The root is described by hand below rather than through the scope, so it is counted here in
    // advance.
    std::uint64_t nodes = 1;
    auto scope = *UiScope<M>::root(nodes, 256, 16);
    build(scope);
    // The scope yields just the children; this description puts them under a root whose key,
    // "@root", is the name it has in the recorded lines.
    const UiDescription<M> root{std::move(root_modifier), scope.take_children(), UiContentEmpty{}, key("@root"),
                                std::nullopt, std::nullopt, std::nullopt, true, UiNodeKind::Root};
    UiReconcileStats stats;
    root_ = *UiReconciler<M>(arena_).create_subtree(std::nullopt, root, stats);
  }

  UiNodeArena<M>& arena() { return arena_; }
  UiNodeHandle root() const { return root_; }
  Node& root_node() { return *arena_.get(root_); }

  // The node with `text` as its key anywhere in the tree (keys are unique in
  // these tests).
  Node& operator[](std::string_view text) {
    // Searches from the root on every call, so it finds nodes that are reachable through the lists
    // of children, and `text` has to be the key of one of them.
    Node* found = find(root_, text);
    EXPECT_NE(found, nullptr) << text;
    return *found;
  }
  Node& set_bounds(std::string_view text, UiRect bounds) {
    Node& n = (*this)[text];
    n.bounds = bounds;
    return n;
  }

  // One line per command.
  std::string describe(const UiPaintCommand& command) const {
    char buffer[512];
    // Handles are turned back into keys through the arena, so lines have to be made while the tree
    // is alive. A handle whose node has been freed prints as "?".
    const auto name = [&](UiNodeHandle h) {
      const Node* n = arena_.get(h);
      return n != nullptr ? std::string(n->key.as_str()) : std::string("?");
    };
    const auto rect = [](const UiRect& r) {
      return std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.width) + "," +
             std::to_string(r.height);
    };
    if (const auto* c = std::get_if<UiPaintPushClip>(&command)) {
      std::snprintf(buffer, sizeof buffer, "clip %s r=%d %s", name(c->node).c_str(), c->radius, rect(c->rect).c_str());
    } else if (const auto* c = std::get_if<UiPaintPopClip>(&command)) {
      std::snprintf(buffer, sizeof buffer, "pop %s", name(c->node).c_str());
    } else if (const auto* c = std::get_if<UiPaintRectangle>(&command)) {
      std::snprintf(buffer, sizeof buffer, "rect %s %s #%08x r=%d o=%g b=%d", name(c->node).c_str(),
                    rect(c->rect).c_str(), c->colour, c->radius, double{c->opacity}, c->border_width);
    } else if (const auto* c = std::get_if<UiPaintText>(&command)) {
      std::snprintf(buffer, sizeof buffer, "text %s %s #%08x o=%g lines=%d ov=%d \"%s\"", name(c->node).c_str(),
                    rect(c->rect).c_str(), c->style.colour, double{c->opacity}, c->max_lines,
                    static_cast<int>(c->overflow), std::string(c->text.as_str()).c_str());
    } else if (const auto* c = std::get_if<UiPaintImage>(&command)) {
      std::snprintf(buffer, sizeof buffer, "image %s %s #%08x o=%g r=%d src=%g,%g,%g,%g \"%s\"", name(c->node).c_str(),
                    rect(c->rect).c_str(), c->tint, double{c->opacity}, c->radius, double{c->source[0]},
                    double{c->source[1]}, double{c->source[2]}, double{c->source[3]},
                    std::string(c->locator.as_str()).c_str());
    } else if (const auto* c = std::get_if<UiPaintLine>(&command)) {
      std::snprintf(buffer, sizeof buffer, "line %s %d,%d-%d,%d #%08x t=%d o=%g", name(c->node).c_str(), c->start.x,
                    c->start.y, c->end.x, c->end.y, c->colour, c->thickness, double{c->opacity});
    }
    return buffer;
  }
  std::vector<std::string> describe(const std::vector<UiPaintCommand>& commands) const {
    std::vector<std::string> out;
    for (const UiPaintCommand& c : commands) out.push_back(describe(c));
    return out;
  }

 private:
  Node* find(UiNodeHandle handle, std::string_view text) {
    // The search goes depth first, a parent before its children. A freed child gives null here and
    // the caller's loop goes on with its siblings.
    Node* n = arena_.get(handle);
    if (n == nullptr) return nullptr;
    if (n->key.as_str() == text) return n;
    for (const UiNodeHandle child : n->children) {
      if (Node* f = find(child, text)) return f;
    }
    return nullptr;
  }

  // Owns the nodes that root_ and the recorded commands refer to by handle; it is initialised
  // before the constructor's body creates the root in it.
  UiNodeArena<M> arena_;
  UiNodeHandle root_;
};

// The outcome of painting a whole tree from its root.
struct Painted {
  // On a failure the lines and commands recorded up to that point are kept beside the error, so
  // tests can see where painting stopped.
  std::expected<void, UiPaintError> result;
  std::vector<std::string> lines;
  std::vector<UiPaintCommand> commands;
  std::uint64_t painted_nodes = 0;
};

Painted paint(Tree& tree, UiTextMeasurer& measurer, UiDensity density = {}, std::uint64_t limit = 512,
              float opacity = 1.0f) {
  auto context = *PaintContext<M>::create(tree.arena(), measurer, limit, density);
  Painted out;
  out.result = context.record_node(tree.root(), opacity);
  out.painted_nodes = context.painted_nodes();
  out.commands = context.take_commands();
  out.lines = tree.describe(out.commands);
  return out;
}

Painted paint(Tree& tree, UiDensity density = {}, std::uint64_t limit = 512, float opacity = 1.0f) {
  DeterministicUiTextMeasurer measurer;
  return paint(tree, measurer, density, limit, opacity);
}

using Lines = std::vector<std::string>;

TEST(UiPaint, ClippingNodeWrapsItsBackgroundAndChildrenInOneClip) {
  Tree tree([](UiScope<M>& s) {
    (void)s.container(keyed("panel", modifier({UiClip{4.0f}, UiBackground{kGrey}})), UiContentLinear{},
                      [](UiScope<M>& inner) {
                        (void)inner.add(keyed("a", modifier({UiBackground{kRed}})), UiNodeKind::Box, UiContentEmpty{});
                        (void)inner.add(keyed("b", modifier({UiBackground{kGreen}})), UiNodeKind::Box,
                                        UiContentEmpty{});
                      });
    (void)s.add(keyed("after", modifier({UiBackground{kBlue}})), UiNodeKind::Box, UiContentEmpty{});
  });
  // Bounds are not relative to the parent: a starts at the panel's own corner with 10,20, and both
  // rectangles are recorded as given.
  tree.set_bounds("panel", {10, 20, 200, 100});
  tree.set_bounds("a", {10, 20, 50, 100});
  tree.set_bounds("b", {60, 20, 50, 100});
  tree.set_bounds("after", {0, 200, 5, 5});

  const Painted p = paint(tree);
  ASSERT_TRUE(p.result.has_value());
  // The panel's background takes the clip's radius of 4, while the children keep 0. The pop comes
  // before "after", which would otherwise be cut to the panel's rectangle.
  EXPECT_EQ(p.lines, (Lines{
                         "clip panel r=4 10,20,200,100",
                         "rect panel 10,20,200,100 #808080ff r=4 o=1 b=0",
                         "rect a 10,20,50,100 #ff0000ff r=0 o=1 b=0",
                         "rect b 60,20,50,100 #00ff00ff r=0 o=1 b=0",
                         "pop panel",
                         "rect after 0,200,5,5 #0000ffff r=0 o=1 b=0",
                     }));
  EXPECT_EQ(p.painted_nodes, 5u) << "the root and its four descendants";
  // Newly made nodes start with every dirty bit set, so what is left shows exactly which bit the
  // paint took.
  for (const char* k : {"@root", "panel", "a", "b", "after"}) {
    EXPECT_EQ(tree[k].dirty, ui_dirty::kAll & ~ui_dirty::kPaint) << k << ": only the paint bit is cleared";
  }
}

// A button: clip, background, border and two Interaction elements (the last
// counts), a text as its content and one child.
TEST(UiPaint, InteractionFeedbackFollowsHoverPressAndFocus) {
  struct Row {
    const char* name;
    bool hovered, pressed, focused, enabled;
    Lines expected;
  };
  const std::string clip = "clip button r=6 0,0,120,40";
  const std::string background = "rect button 0,0,120,40 #808080ff r=6 o=1 b=0";
  const std::string hover = "rect button 0,0,120,40 #ffffff12 r=6 o=1 b=0";
  const std::string pressed = "rect button 0,0,120,40 #ffffff24 r=6 o=1 b=0";
  // The content box is the bounds less 3 pixels of padding on each side: 120 - 6 = 114 wide and 40
  // - 6 = 34 high. The line limit is the largest 32-bit value, the default.
  const std::string content = "text button 3,3,114,34 #ffffffff o=1 lines=2147483647 ov=0 \"OK\"";
  const std::string child = "rect icon 90,5,20,20 #0000ffff r=0 o=1 b=0";
  // The border keeps its own radius of 10 x 1.5 = 15, while the overlays and the ring follow the
  // clip's 4 x 1.5 = 6. Its width, 1.4 x 1.5 = 2.1, rounds to 2.
  const std::string border = "rect button 0,0,120,40 #ff0000ff r=15 o=1 b=2";
  const std::string ring = "rect button 0,0,120,40 #49e7c0ff r=6 o=1 b=3";
  const std::string pop = "pop button";
  // The order decides what lies on top: the overlay goes between background and content so that it
  // does not tint the text, the children come next, and border and ring are drawn over them. All
  // of it stays inside the clip.
  const Row rows[] = {
      {"idle", false, false, false, true, {clip, background, content, child, border, pop}},
      {"hovered and focused", true, false, true, true, {clip, background, hover, content, child, border, ring, pop}},
      {"pressed replaces hover", true, true, true, true,
       {clip, background, pressed, content, child, border, ring, pop}},
      {"pressed without hover", false, true, false, true, {clip, background, pressed, content, child, border, pop}},
      {"focused only", false, false, true, true, {clip, background, content, child, border, ring, pop}},
      {"disabled: no overlay, no ring", true, true, true, false, {clip, background, content, child, border, pop}},
  };
  // The earlier interaction element has the opposite `enabled` and a ring of 9, so reading it by
  // mistake changes the result: the disabled row would show a red overlay and a ring floor(13.5 +
  // 0.5) = 14 wide.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Density 1.5: clip 4 -> 6, padding 2 -> 3, border 1.4 -> 2 with radius
    // 10 -> 15, ring 2 -> 3.
    const UiModifier m = modifier({
        UiClip{4.0f},
        UiBackground{kGrey},
        UiPadding{2.0f, 2.0f, 2.0f, 2.0f},
        UiInteraction{kRed, kRed, kRed, 9.0f, !row.enabled},
        UiBorder{1.4f, kRed, 10.0f},
        UiInteraction{kHover, kPressed, kRing, 2.0f, row.enabled},
    });
    Tree tree([&](UiScope<M>& s) {
      (void)s.container(keyed("button", m), text_content("OK"), [](UiScope<M>& inner) {
        (void)inner.add(keyed("icon", modifier({UiBackground{kBlue}})), UiNodeKind::Box, UiContentEmpty{});
      });
    });
    Node& button = tree.set_bounds("button", {0, 0, 120, 40});
    button.hovered = row.hovered;
    button.pressed = row.pressed;
    button.focused = row.focused;
    tree.set_bounds("icon", {90, 5, 20, 20});
    const Painted p = paint(tree, UiDensity{1.5f, 1.0f});
    ASSERT_TRUE(p.result.has_value());
    EXPECT_EQ(p.lines, row.expected);
  }
}

TEST(UiPaint, OpacityMultipliesDownTheTreeWithinZeroToOne) {
  // There are three backgrounds and no clip, so the commands are exactly root, parent and child,
  // at indices 0, 1 and 2.
  Tree tree(
      [](UiScope<M>& s) {
        (void)s.container(keyed("parent", modifier({UiAlpha{0.5f}, UiBackground{kGrey}})), UiContentEmpty{},
                          [](UiScope<M>& inner) {
                            (void)inner.add(keyed("child", modifier({UiAlpha{0.5f}, UiBackground{kRed}})),
                                            UiNodeKind::Box, UiContentEmpty{});
                          });
      },
      modifier({UiBackground{kBlue}}));
  const Painted nested = paint(tree);
  ASSERT_TRUE(nested.result.has_value());
  ASSERT_EQ(nested.commands.size(), 3u);
  EXPECT_EQ(std::get<UiPaintRectangle>(nested.commands[1]).opacity, 0.5f);
  EXPECT_EQ(std::get<UiPaintRectangle>(nested.commands[2]).opacity, 0.25f) << "alpha 0.5 under alpha 0.5";

  struct Row {
    const char* name;
    float inherited;
    float root, child;
  };
  // Clamping comes before the multiplication: with -1 the root is 0 and the child 0 x 0.5 x 0.5 =
  // 0. NaN also counts as 0, and the commands are still recorded, with opacity 0.
  const Row rows[] = {
      {"above 1 clamps", 3.0f, 1.0f, 0.25f},  // the root is clamped first, so 1 x 0.5 x 0.5
      {"below 0 clamps", -1.0f, 0.0f, 0.0f},
      {"NaN paints nothing", std::numeric_limits<float>::quiet_NaN(), 0.0f, 0.0f},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The tree's paint bits were already cleared by the first paint, yet all its commands are
    // expected again: recording does not skip clean nodes.
    const Painted p = paint(tree, UiDensity{}, 512, row.inherited);
    ASSERT_TRUE(p.result.has_value());
    EXPECT_EQ(std::get<UiPaintRectangle>(p.commands[0]).opacity, row.root);
    EXPECT_EQ(std::get<UiPaintRectangle>(p.commands[2]).opacity, row.child);
  }
}

TEST(UiPaint, TextAndImageContentFillTheContentBoxAndShareTheirTexts) {
  UiTextOptions options;
  options.style.family = UiSharedText("ui-display");
  options.style.colour = kGreen;
  options.max_lines = 2;
  options.overflow = UiTextOverflow::EndEllipsis;
  Tree tree([&](UiScope<M>& s) {
    (void)s.text(keyed("label", modifier({UiPadding{4.0f, 2.0f, 6.0f, 8.0f}, UiAlpha{0.5f}})), "Ready", options);
    (void)s.add(keyed("badge", modifier({UiClip{3.0f}, UiPadding{1.0f, 1.0f, 1.0f, 1.0f}})), UiNodeKind::Image,
                *ui_image_content("ui/badge.png", 16, 16, {0.25f, 0.0f, 0.5f, 0.5f}, kRed));
    // Padding wider than the node leaves an empty content box.
    (void)s.text(keyed("squeezed", modifier({UiPadding{30.0f, 0.0f, 30.0f, 50.0f}})), "x", UiTextOptions());
  });
  // Padding is in the order left, top, right, bottom and doubles at density 2 to 8, 4, 12 and 16.
  // The text box starts at 100 + 8 = 108 and 50 + 4 = 54 and is 200 - 20 = 180 wide and 40 - 20 =
  // 20 high.
  tree.set_bounds("label", {100, 50, 200, 40});
  // The clip covers the whole node, 20 x 20, whereas the image fills the content box, 2 pixels in
  // on each side, and repeats the clip radius of 3 x 2 = 6.
  tree.set_bounds("badge", {0, 0, 20, 20});
  // The left padding of 60 moves the box to 5 + 60 = 65, past the node's right edge at 45. The
  // width, 40 - 120, and the height, 40 - 100, are held at 0, and the text command is still
  // recorded.
  tree.set_bounds("squeezed", {5, 5, 40, 40});

  const Painted p = paint(tree, UiDensity{2.0f, 1.0f});
  ASSERT_TRUE(p.result.has_value());
  EXPECT_EQ(p.lines, (Lines{
                         "text label 108,54,180,20 #00ff00ff o=0.5 lines=2 ov=1 \"Ready\"",
                         "clip badge r=6 0,0,20,20",
                         "image badge 2,2,16,16 #ff0000ff o=1 r=6 src=0.25,0,0.5,0.5 \"ui/badge.png\"",
                         "pop badge",
                         "text squeezed 65,5,0,0 #ffffffff o=1 lines=2147483647 ov=0 \"x\"",
                     }));
  ASSERT_EQ(p.commands.size(), 5u);
  const auto& text = std::get<UiPaintText>(p.commands[0]);
  const auto& label = std::get<UiContentText>(tree["label"].content);
  EXPECT_TRUE(text.text.shares_block_with(label.text)) << "the command holds the node's text, not a copy";
  EXPECT_TRUE(text.style.family.shares_block_with(label.style.family));
  EXPECT_EQ(text.style, options.style) << "logical sizes, unscaled";
  const auto& image = std::get<UiPaintImage>(p.commands[2]);
  EXPECT_TRUE(image.locator.shares_block_with(std::get<UiContentImage>(tree["badge"].content).locator));
}

TEST(UiPaint, ProjectedPointTruncatesAndSaturates) {
  struct Row {
    const char* name;
    UiRect box;
    float fx, fy;
    UiPoint expected;
  };
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  // Each coordinate is the origin plus size x fraction cut towards zero: 101 x 0.5 = 50.5 gives
  // 50, and -50.5 gives -50 where flooring would give -51. Both the product and the sum saturate:
  // in the fifth row the product, 100, fits, but kMax - 5 + 100 does not. Fractions outside 0 to 1
  // are accepted.
  const Row rows[] = {
      {"corners", {10, 20, 100, 50}, 1.0f, 1.0f, {110, 70}},
      {"half of an odd width truncates", {0, 0, 101, 51}, 0.5f, 0.5f, {50, 25}},
      {"negative fractions truncate towards zero", {0, 0, 101, 51}, -0.5f, -0.5f, {-50, -25}},
      {"a product beyond i32 saturates", {0, 0, kMax, kMax}, 4.0f, -4.0f, {kMax, kMin}},
      {"a sum beyond i32 saturates", {kMax - 5, kMin + 5, 100, 100}, 1.0f, -1.0f, {kMax, kMin}},
      {"NaN counts 0", {7, 9, 100, 100}, std::numeric_limits<float>::quiet_NaN(), 0.0f, {7, 9}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(projected_point(row.box, row.fx, row.fy), row.expected);
  }
}

// Lines are drawn between the projected ends in the content box; a single
// line draws its feedback as wider lines beneath it, a lines node as the
// usual rectangles.
TEST(UiPaint, LinesAndTheirFeedback) {
  const UiModifier feedback = modifier({UiPadding{10.0f, 10.0f, 10.0f, 10.0f},
                                        UiInteraction{kHover, kPressed, kRing, 1.0f, true}});
  const std::array<UiLineSegment, 2> segments{UiLineSegment{0.0f, 0.0f, 1.0f, 1.0f},
                                              UiLineSegment{0.0f, 0.5f, 0.25f, 0.5f}};
  struct Row {
    const char* name;
    bool hovered, pressed, focused;
    Lines expected;
  };
  // The content box is 180 x 30 at 30,30, so the short segment lies at y = 30 + 15 = 45 and ends
  // at x = 30 + 45 = 75. Beneath the single line the widest feedback comes first, as a wider line
  // drawn later would cover the narrower ones: ring 3 + 2 x 2 = 7, overlay 5, stroke 3. The lines
  // node has its overlay before the segments and its ring after them, both over the whole bounds.
  const Row rows[] = {
      {"idle", false, false, false,
       {"line stroke 30,30-210,60 #00ff00ff t=3 o=1", "line strokes 30,45-75,45 #0000ffff t=1 o=1",
        "line strokes 30,30-210,60 #0000ffff t=1 o=1"}},
      {"focused and hovered", true, false, true,
       {"line stroke 30,30-210,60 #49e7c0ff t=7 o=1", "line stroke 30,30-210,60 #ffffff12 t=5 o=1",
        "line stroke 30,30-210,60 #00ff00ff t=3 o=1", "rect strokes 10,10,220,70 #ffffff12 r=0 o=1 b=0",
        "line strokes 30,45-75,45 #0000ffff t=1 o=1", "line strokes 30,30-210,60 #0000ffff t=1 o=1",
        "rect strokes 10,10,220,70 #49e7c0ff r=0 o=1 b=2"}},
      {"pressed", true, true, false,
       {"line stroke 30,30-210,60 #ffffff24 t=5 o=1", "line stroke 30,30-210,60 #00ff00ff t=3 o=1",
        "rect strokes 10,10,220,70 #ffffff24 r=0 o=1 b=0", "line strokes 30,45-75,45 #0000ffff t=1 o=1",
        "line strokes 30,30-210,60 #0000ffff t=1 o=1"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // "strokes" is given its segments in reverse, which shows that they are painted in the order
    // given.
    Tree tree([&](UiScope<M>& s) {
      (void)s.add(keyed("stroke", feedback), UiNodeKind::Line,
                  *ui_line_content(kGreen, 1.5f, UiLineSegment{0.0f, 0.0f, 1.0f, 1.0f}));
      // Thickness 0.2 rounds to 0 pixels and is drawn 1 wide.
      (void)s.lines(keyed("strokes", feedback), std::array{segments[1], segments[0]}, kBlue, 0.2f);
    });
    for (const char* k : {"stroke", "strokes"}) {
      Node& n = tree.set_bounds(k, {10, 10, 220, 70});
      n.hovered = row.hovered;
      n.pressed = row.pressed;
      n.focused = row.focused;
    }
    // Density 2: padding 10 -> 20 each side, thickness 1.5 -> 3, ring 1 -> 2.
    const Painted p = paint(tree, UiDensity{2.0f, 1.0f});
    ASSERT_TRUE(p.result.has_value());
    EXPECT_EQ(p.lines, row.expected);
  }
}

// A field 100 wide at (50, 10) measured by the ten-pixel measurer unless a
// row says otherwise.
struct FieldRow {
  const char* name;
  std::string text;
  // Offsets count bytes, not characters: after nine letters and one two-byte character the caret
  // is at 11.
  std::uint64_t caret, selection_start, selection_end;
  bool focused;
  UiDensity density;
  Lines expected;
};

void check_field(const FieldRow& row, UiTextMeasurer& measurer) {
  SCOPED_TRACE(row.name);
  UiContentEditableText field;
  field.placeholder_colour = kGrey;
  field.selection_colour = kBlue;
  field.caret_colour = kRed;
  field.text = UiSharedText(row.text);
  field.placeholder = UiSharedText("Name");
  field.caret = row.caret;
  field.selection_start = row.selection_start;
  field.selection_end = row.selection_end;
  field.style.colour = kGreen;
  auto content = ui_editable_text_content(field);
  ASSERT_TRUE(content.has_value());
  Tree tree([&](UiScope<M>& s) { (void)s.add(keyed("field"), UiNodeKind::Text, *content); });
  tree.set_bounds("field", {50, 10, 100, 30}).focused = row.focused;
  const Painted p = paint(tree, measurer, row.density);
  ASSERT_TRUE(p.result.has_value());
  EXPECT_EQ(p.lines, row.expected);
  for (const UiPaintCommand& command : p.commands) {
    if (const auto* text = std::get_if<UiPaintText>(&command)) {
      const auto& retained = std::get<UiContentEditableText>(tree["field"].content);
      // An empty field draws its placeholder, so that is the block the command has to share in
      // that case.
      EXPECT_TRUE(text->text.shares_block_with(row.text.empty() ? retained.placeholder : retained.text));
    }
  }
}

TEST(UiPaint, EditableTextScrollsToKeepTheCaretInside) {
  // Long enough to overflow: 180 pixels in a field of 100. Scrolling by 82 puts the text at 50 -
  // 82 = -32 and widens its box to 100 + 82 = 182, so it still ends at the field's right edge,
  // 150. The caret lands on 50 + 180 - 82 = 148 and, 2 wide, ends there too.
  const std::string eighteen(18, 'w');
  // The selection moves with the text: bytes 2 to 5 measure 20 to 50, which gives x = -32 + 20 =
  // -12 and a width of 30. A combining mark adds no width, so offsets 2 and 4 both measure 20 and
  // the rectangle is widened from 0 to 1. That literal is split before the c because c is a
  // hexadecimal digit and would be read as part of the escape.
  const FieldRow rows[] = {
      // Caret at 180, caret width 2: the text moves 180 - (100 - 2) = 82 left.
      {"caret measured at 180",
       eighteen,
       18,
       0,
       0,
       true,
       {},
       {"text field -32,10,182,30 #00ff00ff o=1 lines=1 ov=0 \"" + eighteen + "\"",
        "rect field 148,10,2,30 #ff0000ff r=0 o=1 b=0"}},
      {"caret near the start does not scroll; unfocused draws no caret",
       eighteen,
       3,
       0,
       0,
       false,
       {},
       {"text field 50,10,182,30 #00ff00ff o=1 lines=1 ov=0 \"" + eighteen + "\""}},
      {"caret just inside",
       std::string(9, 'w') + "\xc3\xa9",
       11,
       0,
       0,
       true,
       {},
       {"text field 50,10,100,30 #00ff00ff o=1 lines=1 ov=0 \"wwwwwwwww\xc3\xa9\"",
        "rect field 140,10,2,30 #ff0000ff r=0 o=1 b=0"}},
      {"selection between the ends, before the text",
       eighteen,
       18,
       2,
       5,
       true,
       {},
       {"rect field -12,10,30,30 #0000ffff r=0 o=1 b=0",
        "text field -32,10,182,30 #00ff00ff o=1 lines=1 ov=0 \"" + eighteen + "\"",
        "rect field 148,10,2,30 #ff0000ff r=0 o=1 b=0"}},
      {"a selection whose ends measure equal still paints 1 pixel",
       "ab\xcc\x81" "c",
       1,
       2,
       4,
       false,
       {},
       {"rect field 70,10,1,30 #0000ffff r=0 o=1 b=0",
        "text field 50,10,100,30 #00ff00ff o=1 lines=1 ov=0 \"ab\xcc\x81" "c\""}},
      {"empty text shows the placeholder in its colour, caret at the start",
       "",
       0,
       0,
       0,
       true,
       {},
       {"text field 50,10,100,30 #808080ff o=1 lines=1 ov=0 \"Name\"",
        "rect field 50,10,2,30 #ff0000ff r=0 o=1 b=0"}},
      // Caret width floor(1.5 x 2 + 0.5) = 3: scroll 180 - 97 = 83.
      {"density 1.5 widens the caret",
       eighteen,
       18,
       0,
       0,
       true,
       {1.5f, 1.0f},
       {"text field -33,10,183,30 #00ff00ff o=1 lines=1 ov=0 \"" + eighteen + "\"",
        "rect field 147,10,3,30 #ff0000ff r=0 o=1 b=0"}},
      {"a tiny density still draws a 1-pixel caret",
       "",
       0,
       0,
       0,
       true,
       {0.2f, 1.0f},
       {"text field 50,10,100,30 #808080ff o=1 lines=1 ov=0 \"Name\"",
        "rect field 50,10,1,30 #ff0000ff r=0 o=1 b=0"}},
  };
  // The measurer keeps no state, so one serves all rows. As it ignores density, the 1.5 row
  // changes the caret's width but not the measured 180. At density 0.2 the caret would be
  // floor(0.2 x 2 + 0.5) = 0 wide and is raised to 1.
  TenPixelMeasurer measurer;
  for (const FieldRow& row : rows) check_field(row, measurer);

  // The real estimate measures on one unbounded line: 30 letters at size 16
  // advance 9.6 each, 288 in all, so the text moves 288 - 98 = 190 left.
  DeterministicUiTextMeasurer deterministic;
  const std::string thirty(30, 'm');
  // With 190 of scroll the text starts at 50 - 190 = -140 in a box 100 + 190 = 290 wide, and the
  // caret is at 50 + 288 - 190 = 148. Measured with wrapping at the field's 100 pixels, the caret
  // could not reach 288.
  check_field({"deterministic measurer",
               thirty,
               30,
               0,
               0,
               true,
               {},
               {"text field -140,10,290,30 #00ff00ff o=1 lines=1 ov=0 \"" + thirty + "\"",
                "rect field 148,10,2,30 #ff0000ff r=0 o=1 b=0"}},
              deterministic);
}

TEST(UiPaint, EditableTextOffsetsOffCharacterBoundariesStop) {
  struct Row {
    const char* name;
    std::uint64_t caret, selection_start, selection_end;
    std::string message;
  };
  // The text is three bytes, one letter and one two-byte character, so 0, 1 and 3 are boundaries,
  // 2 is inside a character and 9 is past the end. In the selection rows the caret stays at the
  // valid 0, so that its own check cannot stop the paint first.
  const Row rows[] = {
      {"caret inside a character", 2, 0, 0, "editable text caret lies on a character boundary"},
      {"caret past the end", 9, 0, 0, "editable text caret lies on a character boundary"},
      {"selection end inside a character", 0, 0, 2, "editable text selection lies on character boundaries"},
      {"selection end past the end", 0, 1, 9, "editable text selection lies on character boundaries"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Content made without the builder's checks, as only a broken caller could.
    UiContentEditableText field;
    field.text = UiSharedText("a\xc3\xa9");
    field.caret = row.caret;
    field.selection_start = row.selection_start;
    field.selection_end = row.selection_end;
    // `add` takes the content as it is, so the bad offsets reach the paint.
    Tree tree([&](UiScope<M>& s) { (void)s.add(keyed("field"), UiNodeKind::Text, field); });
    tree.set_bounds("field", {0, 0, 100, 20});
    TenPixelMeasurer measurer;
    // Made before the try block, so that an invariant broken while creating it cannot pass for the
    // expected stop.
    auto context = *PaintContext<M>::create(tree.arena(), measurer, 16, UiDensity{});
    try {
      (void)context.record_node(tree.root(), 1.0f);
      // Any return from record_node, with a value or with an error, fails the row: such offsets
      // are reported as a broken invariant, by exception, and not as a UiPaintError.
      ADD_FAILURE() << "painted";
    } catch (const veva_varu::InvariantViolation& stop) {
      EXPECT_EQ(std::string(stop.what()), row.message);
    }
  }
}

TEST(UiPaint, CapacityRefusesTheCommandBeyondTheLimit) {
  // The root's background and two lines nodes of 256 segments: 513 commands.
  std::vector<UiLineSegment> segments(256, UiLineSegment{0.0f, 0.0f, 1.0f, 1.0f});
  Tree tree(
      [&](UiScope<M>& s) {
        (void)s.lines(keyed("first"), segments, kRed, 1.0f);
        (void)s.lines(keyed("second"), segments, kGreen, 1.0f);
      },
      modifier({UiBackground{kBlue}}));

  // The background takes 1 command, the first lines node 256 and the second 255, which makes 512;
  // the last green segment is the one refused.
  const Painted full = paint(tree, UiDensity{}, 512);
  ASSERT_FALSE(full.result.has_value());
  EXPECT_EQ(full.result.error(), UiPaintError::capacity(512));
  EXPECT_EQ(full.result.error().code(), 7);
  EXPECT_EQ(detail_string(full.result.error()), "Capacity 512");
  EXPECT_EQ(full.commands.size(), 512u) << "the commands before the refusal stay";
  EXPECT_EQ(std::get<UiPaintLine>(full.commands.back()).colour, kGreen);
  EXPECT_EQ(full.painted_nodes, 3u);
  EXPECT_NE(tree.root_node().dirty & ui_dirty::kPaint, 0) << "a failed paint leaves the root marked";

  // The same tree fits once the limit equals its number of commands, so the limit itself may be
  // reached.
  const Painted fits = paint(tree, UiDensity{}, 513);
  EXPECT_TRUE(fits.result.has_value());
  EXPECT_EQ(fits.commands.size(), 513u);

  DeterministicUiTextMeasurer measurer;
  const auto zero = PaintContext<M>::create(tree.arena(), measurer, 0, UiDensity{});
  ASSERT_FALSE(zero.has_value());
  EXPECT_EQ(zero.error(), UiPaintError::invalid_capacity());
  EXPECT_EQ(zero.error().code(), 6);
  EXPECT_EQ(detail_string(zero.error()), "InvalidCapacity");

  auto one = *PaintContext<M>::create(tree.arena(), measurer, 1, UiDensity{});
  // `append` checks the count and not the pairing: a pop without a clip before it is accepted.
  EXPECT_TRUE(one.append(UiPaintPopClip{tree.root()}).has_value());
  EXPECT_EQ(one.append(UiPaintPopClip{tree.root()}).error(), UiPaintError::capacity(1));
  EXPECT_EQ(one.commands().size(), 1u);
}

TEST(UiPaint, StaleHandlesAreReconcileErrors) {
  Tree tree(
      [](UiScope<M>& s) {
        (void)s.add(keyed("gone"), UiNodeKind::Box, UiContentEmpty{});
        (void)s.add(keyed("kept", modifier({UiBackground{kRed}})), UiNodeKind::Box, UiContentEmpty{});
      },
      modifier({UiClip{0.0f}, UiBackground{kBlue}}));
  const UiNodeHandle gone = tree["gone"].handle();
  // Freeing through the arena leaves the handle in the root's list of children, which is how
  // painting comes upon a stale one.
  ASSERT_TRUE(tree.arena().free(gone).has_value());  // freed behind its parent's back

  const Painted p = paint(tree);
  ASSERT_FALSE(p.result.has_value());
  EXPECT_EQ(p.result.error(), UiPaintError::of_reconcile(UiReconcileError::stale(gone)));
  EXPECT_EQ(p.result.error().code(), 4);
  EXPECT_EQ(detail_string(p.result.error()),
            "StaleHandle " + std::to_string(gone.index) + ":" + std::to_string(gone.generation));
  // The root has no bounds set, hence the zeros, and a clip of radius 0 is still recorded. "kept"
  // is missing because the error ends the walk before that sibling is reached. The commands of a
  // failed paint can therefore hold a clip that is never closed.
  EXPECT_EQ(p.lines, (Lines{"clip @root r=0 0,0,0,0", "rect @root 0,0,0,0 #0000ffff r=0 o=1 b=0"}))
      << "stops at the stale child; no pop follows";
  EXPECT_EQ(p.painted_nodes, 2u) << "the stale node is counted before it is checked";

  // Errors passed on from the reconciler have codes of their own, here 1 and above 4, beside the
  // paint's 6 and 7.
  EXPECT_EQ(UiPaintError::of_reconcile(UiReconcileError::exhausted(4)).code(), 1);
  EXPECT_EQ(detail_string(UiPaintError::of_reconcile(UiReconcileError::exhausted(4))), "ArenaExhausted 4");
}

}  // namespace
}  // namespace ui_paint_test
}  // namespace qorv_ui
