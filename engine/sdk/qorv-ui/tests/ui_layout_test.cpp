// Layout of retained trees built with the description builder: rows and
// columns with spacing and weights, flows, scroll columns, texts through the
// deterministic measurer, sizes from modifiers, placement with alignments,
// padding and offsets, the dirty flags a pass raises and clears, typed
// errors and invariant stops, a warm pass that allocates nothing, and the
// density a display is laid out at.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <initializer_list>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qorv_testing/counting_allocator.h"
#include "qorv_ui/ui_layout_impl.h"
#include "qorv_ui/ui_reconciler_impl.h"
#include "qorv_ui/ui_scope.h"
#include "veva_varu/panic.h"

namespace qorv_ui {
namespace ui_layout_test {
namespace {

using Description = UiDescription<UiNoMessage>;
using Scope = UiScope<UiNoMessage>;
using Layout = LayoutContext<UiNoMessage>;
using Node = UiRetainedNode<UiNoMessage>;

// Folds the elements left to right, since `then` consumes the modifier and gives back a longer
// one. The order given here is therefore the order in which elements are added, and a kind may
// appear twice, as the two offsets of one box do further down.
UiModifier mods(std::initializer_list<UiModifierElement> elements) {
  UiModifier modifier;
  for (const UiModifierElement& element : elements) {
    auto next = std::move(modifier).then(element);
    EXPECT_TRUE(next.has_value());
    modifier = std::move(*next);
  }
  return modifier;
}

// Lengths are in units before density is applied: a width of 100.4 at density 1.5 becomes 151
// pixels.
UiModifier sized(float width, float height) { return mods({UiWidth{width}, UiHeight{height}}); }

// The key given here is what `Tree::at` later searches for, so siblings that a test looks up need
// different keys.
UiNodeSetup<UiNoMessage> keyed(std::string_view key, UiModifier modifier = {}) {
  UiNodeSetup<UiNoMessage> setup;
  setup.key = *UiKey::try_new(key);
  setup.modifier = std::move(modifier);
  return setup;
}

// Takes the spacing first because the tests nearly always set it, while the struct wants it last.
// For `main`, 0 is start, 1 centre, 2 end and 3 space between; for `cross`, 0 is start, 1 centre
// and 2 end.
UiContentLinear linear(float spacing, std::uint8_t main = 0, std::uint8_t cross = 0) {
  return UiContentLinear{main, cross, spacing};
}

// Descriptions share one node counter, as the nested scopes of one
// description do.
struct Builder {
  std::uint64_t nodes = 1;  // the root

  // Trees are described from the inside out: one call yields the children of an inner node, which
  // are then moved into the `put` of a second call that describes their parent. Both calls must go
  // through the same Builder so that they go on counting in `nodes`.
  std::vector<Description> children(const std::function<void(Scope&)>& describe) {
    auto scope = Scope::root(nodes, 256, 16);
    EXPECT_TRUE(scope.has_value());
    describe(*scope);
    return scope->take_children();
  }
};

// Returns void because a failing ASSERT leaves the function with a plain return. It leaves only
// `put`, so the describing lambda carries on and the test is still marked as failed.
void put(Scope& scope, std::string_view key, UiNodeKind kind, UiNodeContent content, UiModifier modifier = {},
         std::vector<Description> children = {}) {
  ASSERT_TRUE(scope.add(keyed(key, std::move(modifier)), kind, std::move(content), std::move(children)).has_value());
}

// A Box without children or content, so its size comes from its modifier and constraints alone.
// Without either it measures 0 x 0, which makes it a neutral leaf for layout arithmetic.
void box(Scope& scope, std::string_view key, UiModifier modifier) {
  put(scope, key, UiNodeKind::Box, UiContentEmpty{}, std::move(modifier));
}

// A retained tree under a root "@root", reconciled from a description.
struct Tree {
  UiNodeArena<UiNoMessage> arena;
  UiNodeHandle root;
  DeterministicUiTextMeasurer measurer;
  // Number of the last pass started. Each context gets a new one, which lets a node measured in an
  // earlier pass be measured again in the next.
  std::uint64_t pass = 0;

  // Builds the root description by hand, since the builder yields only children, and turns it into
  // live nodes in the arena. New nodes come out with their dirty flags raised and without a
  // layout; a test has to run a pass before it reads sizes or bounds.
  Tree(std::vector<Description> children, UiModifier root_modifier = {})
      : arena(*UiNodeArena<UiNoMessage>::create(256)) {
    const Description description{std::move(root_modifier), std::move(children), UiContentEmpty{},
                                  *UiKey::try_new("@root"), std::nullopt, std::nullopt, std::nullopt, true,
                                  UiNodeKind::Root};
    UiReconcileStats stats;
    // No parent is passed, so the created subtree stands on its own and its handle is the root
    // that passes start from.
    root = *UiReconciler<UiNoMessage>(arena).create_subtree(std::nullopt, description, stats);
  }

  // The node at `path`: keys from the root joined by "/".
  UiNodeHandle at(std::string_view path) {
    // Each round takes one key off the front and steps to the child that bears it. For
    // "line/light" the first round finds "line" and leaves "light", the second finds "light" and
    // leaves nothing. An empty path never enters the loop and names the root itself.
    UiNodeHandle handle = root;
    while (!path.empty()) {
      const std::size_t slash = path.find('/');
      const std::string_view key = path.substr(0, slash);
      // Without a slash `find` gives npos: `substr(0, npos)` above took the whole rest as the key,
      // and the path must become empty here for the loop to end.
      path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
      const Node* parent = arena.get(handle);
      bool found = false;
      for (const UiNodeHandle child : parent->children) {
        if (arena.get(child)->key.as_str() == key) {
          handle = child;
          found = true;
          break;
        }
      }
      EXPECT_TRUE(found) << key;
      // An ASSERT can't be used in a function that returns a value, so a missing key is recorded
      // as a failure and the root stands in as a valid handle.
      if (!found) return root;
    }
    return handle;
  }
  // Gives the live node, not a copy, so tests can also write to it: they reset dirty flags, swap
  // content and plant a negative size through this reference.
  Node& node(std::string_view path) { return *arena.get(at(path)); }
  UiSize measured(std::string_view path) { return node(path).measured; }
  UiRect bounds(std::string_view path) { return node(path).bounds; }

  // Starts a new pass on each call. Calls that belong to one pass, such as measuring and then
  // placing, must share the returned context where the once-per-pass rule or the counters matter.
  Layout context(UiDensity density = {}) { return Layout(arena, measurer, density, ++pass); }

  // One pass: the root measured tight to the viewport, then placed at (x, y).
  Layout run(std::int32_t width, std::int32_t height, UiDensity density = {}, std::int32_t x = 0, std::int32_t y = 0) {
    Layout layout = context(density);
    // Tight constraints have equal minimum and maximum, so the root comes out exactly width x
    // height whatever its children need. Measuring has to come first, because placement works from
    // the sizes it stores in the nodes.
    const auto size = layout.measure_node(root, UiConstraints::tight(width, height));
    EXPECT_TRUE(size.has_value());
    EXPECT_TRUE(layout.place_node(root, x, y).has_value());
    // Handed back so that a test can read the counters of this pass or go on using the same pass.
    return layout;
  }
};

// The message of the invariant stop `action` runs into; empty when none.
std::string stop_message(const std::function<void()>& action) {
  // Only an invariant stop is caught; any other exception passes through and fails the test. The
  // text is copied into a string because the exception object ends with the handler. Typed errors
  // are returned, not thrown, so they give an empty message here.
  try {
    action();
  } catch (const veva_varu::InvariantViolation& stop) {
    return stop.what();
  }
  return {};
}

TEST(UiLayout, WeightsShareWhatTheFixedChildrenAndSpacingLeave) {
  // A fixed child 100 long and two weighted children of weights 1 and 3
  // whose own size (30, 50) is what they take when the axis is unbounded.
  // 300 - 10 x 2 - 100 = 180 remain: shares 45 and 135.
  struct Row {
    const char* name;
    UiNodeKind kind;
    std::int32_t main_maximum;
    // With fill a weighted child is made exactly as long as its share; without it the share merely
    // caps the child.
    bool fill;
    std::int32_t fixed, light, heavy, total;
  };
  // The total is the three lengths plus two gaps: 100 + 10 + 45 + 10 + 135 = 300 when the shares
  // are filled, and 100 + 10 + 30 + 10 + 50 = 200 when the children keep their own lengths. In the
  // last case the own lengths 30 and 50 lie below the shares 45 and 135, so the caps change
  // nothing.
  const Row rows[] = {
      {"row", UiNodeKind::Row, 300, true, 100, 45, 135, 300},
      {"column", UiNodeKind::Column, 300, true, 100, 45, 135, 300},
      {"unbounded row: natural widths + spacing", UiNodeKind::Row, kUiUnbounded, true, 100, 30, 50, 200},
      {"unbounded column", UiNodeKind::Column, kUiUnbounded, true, 100, 30, 50, 200},
      {"without fill a share is only a maximum", UiNodeKind::Row, 300, false, 100, 30, 50, 200},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const bool horizontal = row.kind == UiNodeKind::Row;
    // Swaps the two axes for a column, so one table of main and cross lengths serves both kinds.
    const auto length = [&](float main, float cross) { return horizontal ? sized(main, cross) : sized(cross, main); };
    const auto weighted = [&](float main, float weight) {
      UiModifier modifier = length(main, 20);
      return *std::move(modifier).then(UiWeight{weight, row.fill});
    };
    Builder builder;
    auto line = builder.children([&](Scope& s) {
      box(s, "fixed", length(100, 40));
      box(s, "light", weighted(30, 1));
      box(s, "heavy", weighted(50, 3));
    });
    Tree tree(builder.children([&](Scope& s) { put(s, "line", row.kind, linear(10), {}, std::move(line)); }));
    Layout layout = tree.context();
    // The line is measured directly and not through the root, because a pass started by `run`
    // gives the root a bounded size and could not offer an unbounded main axis.
    const UiConstraints incoming =
        horizontal ? UiConstraints::loose(row.main_maximum, 100) : UiConstraints::loose(100, row.main_maximum);
    const auto size = layout.measure_node(tree.at("line"), incoming);
    ASSERT_TRUE(size.has_value());
    const auto main = [&](UiSize s) { return horizontal ? s.width : s.height; };
    const auto cross = [&](UiSize s) { return horizontal ? s.height : s.width; };
    EXPECT_EQ(main(tree.measured("line/fixed")), row.fixed);
    EXPECT_EQ(main(tree.measured("line/light")), row.light);
    EXPECT_EQ(main(tree.measured("line/heavy")), row.heavy);
    EXPECT_EQ(main(*size), row.total);
    EXPECT_EQ(cross(*size), 40) << "the largest cross size";
    // Four is the line itself and its three children. Weighted children must wait for the second
    // pass, since their shares are known only after the fixed child has been measured.
    EXPECT_EQ(layout.measured(), 4u) << "each weighted child is measured once, in the second pass";

    ASSERT_TRUE(layout.place_node(tree.at("line"), 0, 0).has_value());
    const auto start = [&](std::string_view path) {
      const UiRect b = tree.bounds(path);
      return horizontal ? b.x : b.y;
    };
    // In the first case light starts at 100 + 10 = 110 and heavy at 110 + 45 + 10 = 165.
    EXPECT_EQ(start("line/light"), row.fixed + 10);
    EXPECT_EQ(start("line/heavy"), row.fixed + 10 + row.light + 10);
  }
}

TEST(UiLayout, SpacingOnlyFallsBetweenChildren) {
  // Spacing 10 and padding 4 all round: no child, one child 30 x 10, two.
  struct Row {
    UiNodeKind kind;
    int children;
    UiSize expected;
  };
  // Two children in a row give 4 + 30 + 10 + 30 + 4 = 78 wide and 4 + 10 + 4 = 18 high; in a
  // column the height is 4 + 10 + 10 + 10 + 4 = 38. With no child only the padding is left, 8 x 8,
  // so no gap may be counted for an empty line.
  const Row rows[] = {
      {UiNodeKind::Row, 0, {8, 8}},      {UiNodeKind::Row, 1, {38, 18}},     {UiNodeKind::Row, 2, {78, 18}},
      {UiNodeKind::Column, 0, {8, 8}},   {UiNodeKind::Column, 1, {38, 18}},  {UiNodeKind::Column, 2, {38, 38}},
      {UiNodeKind::FlowRow, 0, {8, 8}},  {UiNodeKind::FlowRow, 1, {38, 18}}, {UiNodeKind::FlowRow, 2, {78, 18}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(ui_node_kind_name(row.kind)) + " of " + std::to_string(row.children));
    Builder builder;
    auto items = builder.children([&](Scope& s) {
      for (int i = 0; i < row.children; ++i) box(s, "c" + std::to_string(i), sized(30, 10));
    });
    Tree tree(builder.children([&](Scope& s) {
      // Main alignment 3 spreads free space over the gaps between children, and a line with one
      // child has no gap. That child must still land at the content origin.
      put(s, "line", row.kind, linear(10, 3), mods({UiPadding{4, 4, 4, 4}}), std::move(items));
    }));
    tree.run(1280, 720);
    EXPECT_EQ(tree.measured("line"), row.expected);
    if (row.children > 0) {
      EXPECT_EQ(tree.bounds("line/c0"), (UiRect{4, 4, 30, 10})) << "the first child starts the line";
    }
  }
}

TEST(UiLayout, FlowRowsWrapIntoLinesAndAlignEachLine) {
  // Five 60 x 20 children in 200 with spacing 10: 60 + 10 + 60 + 10 + 60 =
  // 200 fits, so lines of three and two; the second line leaves 70 free.
  struct Row {
    const char* name;
    std::uint8_t main;
    std::vector<std::int32_t> xs;
  };
  // The first line is full, so its positions are the same in each case. The second is 60 + 10 + 60
  // = 130 long with 70 free: centre shifts it by 35, to 35 and 105; end shifts it by 70, to 70 and
  // 140; space between adds the 70 to the gap of 10, which puts the last child at 60 + 80 = 140.
  const Row rows[] = {
      {"start", 0, {0, 70, 140, 0, 70}},
      {"centre", 1, {0, 70, 140, 35, 105}},
      {"end", 2, {0, 70, 140, 70, 140}},
      {"space between", 3, {0, 70, 140, 0, 140}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Builder builder;
    auto items = builder.children([&](Scope& s) {
      for (const char* key : {"a", "b", "c", "d", "e"}) box(s, key, sized(60, 20));
    });
    Tree tree(builder.children([&](Scope& s) {
      put(s, "flow", UiNodeKind::FlowRow, linear(10, row.main), mods({UiWidth{200}}), std::move(items));
    }));
    tree.run(1280, 720);
    // The spacing also separates the lines: 20 + 10 + 20 = 50 high, with the second line at y 30.
    EXPECT_EQ(tree.measured("flow"), (UiSize{200, 50}));
    const char* keys[] = {"flow/a", "flow/b", "flow/c", "flow/d", "flow/e"};
    for (std::size_t i = 0; i < 5; ++i) {
      EXPECT_EQ(tree.bounds(keys[i]), (UiRect{row.xs[i], i < 3 ? 0 : 30, 60, 20})) << keys[i];
    }
  }
}

TEST(UiLayout, FlowLinesTakeTheTallestChildAndAlignAcross) {
  // 50 and 30 high in one line 50 high, then a line alone.
  const std::pair<std::uint8_t, std::int32_t> cases[] = {{0, 0}, {1, 10}, {2, 20}};
  for (const auto& [cross, short_y] : cases) {
    SCOPED_TRACE(static_cast<int>(cross));
    Builder builder;
    auto items = builder.children([&](Scope& s) {
      box(s, "tall", sized(40, 50));
      box(s, "short", sized(40, 30));
      box(s, "next", sized(100, 10));
    });
    Tree tree(builder.children([&](Scope& s) {
      put(s, "flow", UiNodeKind::FlowRow, linear(4, 0, cross), {}, std::move(items));
    }));
    Layout layout = tree.context();
    // The first two take 40 + 4 + 40 = 84; another 4 + 100 would make 188, over the 120 allowed,
    // so the third child wraps. The flow is as wide as its longest line, 100, and 50 + 4 + 10 = 64
    // high.
    ASSERT_EQ(layout.measure_node(tree.at("flow"), UiConstraints::loose(120, 500)), (UiSize{100, 64}));
    ASSERT_TRUE(layout.place_node(tree.at("flow"), 0, 0).has_value());
    EXPECT_EQ(tree.bounds("flow/tall"), (UiRect{0, 0, 40, 50}));
    EXPECT_EQ(tree.bounds("flow/short"), (UiRect{44, short_y, 40, 30}));
    EXPECT_EQ(tree.bounds("flow/next"), (UiRect{0, 54, 100, 10}));
  }
}

TEST(UiLayout, ModifiersSizeTheNodeWithinItsConstraints) {
  // The box holds one child 40 x 30; in a second tree it holds a child of
  // width fraction 1, which shows the maximum its content was allowed.
  struct Row {
    const char* name;
    UiModifier modifier;
    UiConstraints incoming;
    UiSize expected;
    // The widest the content may become, in pixels after padding, as seen by the probe child.
    std::int32_t content_maximum;
    UiDensity density = {};
  };
  // Constraints are written minimum width, maximum width, minimum height, maximum height, and
  // padding left, top, right, bottom. Padding of 5 and 7 makes the width 40 + 12 = 52 and leaves
  // 300 - 12 = 288 to the content. Fractions truncate, 301 x 0.5 = 150.5 to 150, while scaled
  // lengths round: 100.4 x 1.5 = 150.6 gives 151. At that density the padding of 2 becomes 3 on
  // each side, so the height is 30 + 6 = 36.
  const Row rows[] = {
      {"natural", {}, UiConstraints::loose(300, 300), {40, 30}, 300},
      {"explicit 500 in 300: limit and result 300", mods({UiWidth{500}}), UiConstraints::loose(300, 300), {300, 30},
       300},
      {"explicit below the maximum is the limit", mods({UiWidth{120}}), UiConstraints::loose(300, 300), {120, 30},
       120},
      {"a minimum raises the explicit width", mods({UiWidth{50}, UiMinWidth{80}}), UiConstraints::loose(300, 300),
       {80, 30}, 80},
      {"a minimum raises the natural height", mods({UiMinHeight{45}}), UiConstraints::loose(300, 300), {40, 45}, 300},
      {"fraction 0.5 of 301 truncates, for the content too", mods({UiFraction{0.5f, std::nullopt}}),
       UiConstraints::loose(301, 300), {150, 30}, 150},
      {"a fraction wins over an explicit size", mods({UiWidth{20}, UiFraction{0.25f, std::nullopt}}),
       UiConstraints::loose(300, 300), {75, 30}, 75},
      {"a minimum raises a fraction", mods({UiFraction{0.1f, std::nullopt}, UiMinWidth{50}}),
       UiConstraints::loose(300, 300), {50, 30}, 50},
      {"a fraction is ignored when unbounded: the probe keeps its natural 0", mods({UiFraction{0.5f, 0.5f}}),
       UiConstraints::loose(kUiUnbounded, kUiUnbounded), {40, 30}, 0},
      {"padding around the content", mods({UiPadding{5, 6, 7, 8}}), UiConstraints::loose(300, 300), {52, 44}, 288},
      {"padding inside an explicit size", mods({UiWidth{100}, UiPadding{10, 0, 10, 0}}),
       UiConstraints::loose(300, 300), {100, 30}, 80},
      {"incoming minimums raise the result", {}, UiConstraints{200, 300, 100, 300}, {200, 100}, 300},
      {"density 1.5 scales every length", mods({UiWidth{100.4f}, UiPadding{0, 2, 0, 2}}),
       UiConstraints::loose(300, 300), {151, 36}, 151, UiDensity{1.5f, 1.0f}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Builds a new tree for each child, since the two measurements need different content in the
    // same box. The child's size can be read after the context is gone because it is stored in the
    // node.
    const auto measure = [&](UiModifier child) {
      Builder builder;
      auto inner = builder.children([&](Scope& s) { box(s, "child", std::move(child)); });
      Tree tree(builder.children([&](Scope& s) {
        put(s, "box", UiNodeKind::Box, UiContentEmpty{}, row.modifier, std::move(inner));
      }));
      const auto size = tree.context(row.density).measure_node(tree.at("box"), row.incoming);
      EXPECT_TRUE(size.has_value());
      return std::pair{size.value_or(UiSize{}), tree.measured("box/child")};
    };
    // 40 x 30 pixels at any of the densities used here.
    const float scale = row.density.scale;
    EXPECT_EQ(measure(sized(40.0f / scale, 30.0f / scale)).first, row.expected);
    // A child with fraction 1 takes all the width it is offered, so its measured width is the
    // limit the box passed down. With an unbounded width there is nothing to take a fraction of,
    // and the empty probe measures 0.
    EXPECT_EQ(measure(mods({UiFraction{1.0f, std::nullopt}})).second.width, row.content_maximum);
  }
}

TEST(UiLayout, ScrollColumnsTakeTheirNaturalHeight) {
  Builder builder;
  // Called twice because a description is moved into its parent and can't serve both lists. The
  // same keys appear in both, which works as they are looked up among the children of one parent.
  const auto rows = [&] {
    return builder.children([&](Scope& s) {
      for (int i = 0; i < 40; ++i) box(s, "row" + std::to_string(i), sized(100, 30));
    });
  };
  auto free_rows = rows();
  auto capped_rows = rows();
  Tree tree(builder.children([&](Scope& s) {
    put(s, "list", UiNodeKind::ScrollColumn, linear(0), {}, std::move(free_rows));
    put(s, "capped", UiNodeKind::ScrollColumn, linear(0), mods({UiHeight{400}}), std::move(capped_rows));
  }));
  tree.run(1280, 720);
  // 40 rows of 30 make 1200, and the last row starts at 39 x 30 = 1170. A scroll column measures
  // its content without a height limit; an explicit height, as in the second list, still fixes its
  // own size.
  EXPECT_EQ(tree.measured("list"), (UiSize{100, 1200})) << "taller than the 720 its parent allows";
  EXPECT_EQ(tree.measured("capped"), (UiSize{100, 400}));
  EXPECT_EQ(tree.bounds("list/row39"), (UiRect{0, 1170, 100, 30}));
}

TEST(UiLayout, TextsTakeTheMeasurersSize) {
  Builder builder;
  UiContentEditableText empty_field;
  empty_field.placeholder = UiSharedText("Type here");
  // Copied from the empty field, so this one has a placeholder as well as a text and shows that
  // the text is measured when there is one.
  UiContentEditableText filled = empty_field;
  filled.text = UiSharedText("abc\nde");
  Tree tree(builder.children([&](Scope& s) {
    ASSERT_TRUE(s.text(keyed("free"), "Hello", UiTextOptions{}).has_value());
    // 20 wide: two characters a line, three lines: 19 x 60.
    ASSERT_TRUE(s.text(keyed("narrow", mods({UiWidth{20}})), "Hello", UiTextOptions{}).has_value());
    ASSERT_TRUE(s.text(keyed("padded", mods({UiWidth{40}, UiPadding{10, 0, 10, 0}})), "Hello", UiTextOptions{})
                    .has_value());
    // 1 % of 1280 is 12: one character a line.
    ASSERT_TRUE(s.text(keyed("fraction", mods({UiFraction{0.01f, std::nullopt}})), "Hello", UiTextOptions{})
                    .has_value());
    put(s, "placeholder", UiNodeKind::Text, *ui_editable_text_content(empty_field));
    put(s, "field", UiNodeKind::Text, *ui_editable_text_content(filled));
  }));
  tree.run(1280, 720);
  // The expected widths fit 9.6 a character, truncated, and 20 a line: 5 characters give 48, the 9
  // of the placeholder give 86 and the 3 of "abc" give 28. Where a width is set, the node keeps
  // that width and the text decides the height, so "Hello" at two characters a line is three
  // lines, 60 high.
  EXPECT_EQ(tree.measured("free"), (UiSize{48, 20}));
  EXPECT_EQ(tree.measured("narrow"), (UiSize{20, 60}));
  EXPECT_EQ(tree.measured("padded"), (UiSize{40, 60})) << "wrapped in the 20 left inside the padding";
  EXPECT_EQ(tree.measured("fraction"), (UiSize{12, 100})) << "wrapped in the width the fraction gives";
  EXPECT_EQ(tree.measured("placeholder"), (UiSize{86, 20})) << "the placeholder of an empty field";
  EXPECT_EQ(tree.measured("field"), (UiSize{28, 20})) << "a field measures one line";
}

TEST(UiLayout, LinearPlacementAlignsAlongAndAcross) {
  // Children 30 x 10 and 50 x 20, spacing 10, in 200 x 50: 110 free along,
  // and for a column the same with both axes swapped.
  struct Row {
    std::uint8_t main, cross;
    UiPoint first, second;  // row coordinates
  };
  // Along the line, centre shifts both children by 55 and end by 110, while space between puts the
  // second against the far edge at 200 - 50 = 150. Across, each child is aligned on its own:
  // centre gives (50 - 10) / 2 = 20 and (50 - 20) / 2 = 15, end gives 40 and 30.
  const Row rows[] = {
      {0, 0, {0, 0}, {40, 0}},     {1, 0, {55, 0}, {95, 0}},     {2, 0, {110, 0}, {150, 0}},
      {3, 0, {0, 0}, {150, 0}},    {0, 1, {0, 20}, {40, 15}},    {0, 2, {0, 40}, {40, 30}},
      {7, 9, {0, 0}, {40, 0}},  // unknown alignments place at the start
  };
  for (const bool horizontal : {true, false}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(horizontal ? "row" : "column") + " main " + std::to_string(row.main) + " cross " +
                   std::to_string(row.cross));
      const auto along = [&](float main, float cross) { return horizontal ? sized(main, cross) : sized(cross, main); };
      // The table holds row coordinates, so the expected point is mirrored for a column.
      const auto point = [&](UiPoint p) { return horizontal ? p : UiPoint{p.y, p.x}; };
      Builder builder;
      auto items = builder.children([&](Scope& s) {
        box(s, "a", along(30, 10));
        box(s, "b", along(50, 20));
      });
      Tree tree(builder.children([&](Scope& s) {
        put(s, "line", horizontal ? UiNodeKind::Row : UiNodeKind::Column, linear(10, row.main, row.cross),
            along(200, 50), std::move(items));
      }));
      tree.run(1280, 720);
      const UiRect a = tree.bounds("line/a");
      const UiRect b = tree.bounds("line/b");
      EXPECT_EQ((UiPoint{a.x, a.y}), point(row.first));
      EXPECT_EQ((UiPoint{b.x, b.y}), point(row.second));
    }
  }
}

TEST(UiLayout, PaddingAndOffsetsMoveNodesAndTheirContent) {
  Builder builder;
  auto inner = builder.children([&](Scope& s) {
    box(s, "a", sized(20, 10));
    box(s, "b", mods({UiWidth{30}, UiHeight{10}, UiOffset{-4, 2}, UiOffset{1, 1}}));
  });
  Tree tree(builder.children([&](Scope& s) {
              put(s, "panel", UiNodeKind::Stack, UiContentEmpty{}, mods({UiPadding{5, 6, 0, 0}, UiOffset{100, 200}}),
                  std::move(inner));
            }),
            mods({UiPadding{8, 8, 8, 8}}));
  // The root is placed at (3, 4) and not at the origin, so a position that forgot to add its
  // parent's would show.
  tree.run(1280, 720, {}, 3, 4);
  EXPECT_EQ(tree.bounds(""), (UiRect{3, 4, 1280, 720}));
  // The position is 3 + 8 + 100 = 111 and 4 + 8 + 200 = 212: parent origin, parent padding, own
  // offset. The size is the padding plus the largest child, 5 + 30 by 6 + 10; the children's
  // offsets don't enlarge it.
  EXPECT_EQ(tree.bounds("panel"), (UiRect{111, 212, 35, 16}));
  EXPECT_EQ(tree.bounds("panel/a"), (UiRect{116, 218, 20, 10})) << "stacked at the content origin";
  // From the content origin (116, 218) the offsets add -4 + 1 = -3 and 2 + 1 = 3, giving (113,
  // 221).
  EXPECT_EQ(tree.bounds("panel/b"), (UiRect{113, 221, 30, 10})) << "offsets sum";
}

TEST(UiLayout, APassMeasuresAndPlacesEveryNodeOnce) {
  Builder builder;
  auto items = builder.children([&](Scope& s) {
    box(s, "a", sized(60, 20));
    box(s, "b", sized(60, 20));
  });
  Tree tree(builder.children([&](Scope& s) { put(s, "flow", UiNodeKind::FlowRow, linear(0), {}, std::move(items)); }));
  Layout layout = tree.run(640, 480);
  // The root, the flow and its two children.
  EXPECT_EQ(layout.measured(), 4u);
  EXPECT_EQ(layout.placed(), 4u);

  // The pass in `layout` has already measured this node from the root, so a second call stops even
  // though its constraints differ. Code that needs a size again within a pass has to read the
  // stored one.
  EXPECT_EQ(stop_message([&] { (void)layout.measure_node(tree.at("flow/b"), UiConstraints::loose(10, 10)); }),
            "a retained UI node was measured more than once in one pass");
  Layout next = tree.context();
  EXPECT_TRUE(next.measure_node(tree.at("flow/b"), UiConstraints::loose(10, 10)).has_value())
      << "the next pass measures it again";
}

TEST(UiLayout, DirtyFlagsFollowWhatChanged) {
  Builder builder;
  Tree tree(builder.children([&](Scope& s) { box(s, "a", sized(50, 20)); }));
  // Cast to int so that a failure prints a number.
  const auto flags = [&](std::string_view path) { return static_cast<int>(tree.node(path).dirty); };
  // Placing leaves the paint and input bits raised, as layout doesn't clear them. The flags are
  // therefore zeroed before each stage, so that what is seen afterwards was raised by that stage
  // alone.
  const auto clean = [&] {
    tree.node("").dirty = 0;
    tree.node("a").dirty = 0;
  };

  // New nodes (0x7f): measuring clears 2, placing clears 1 and 4.
  Layout first = tree.context();
  ASSERT_TRUE(first.measure_node(tree.root, UiConstraints::tight(200, 100)).has_value());
  EXPECT_EQ(flags(""), 0x7d);
  ASSERT_TRUE(first.place_node(tree.root, 0, 0).has_value());
  EXPECT_EQ(flags(""), 0x78);
  EXPECT_EQ(flags("a"), 0x78);

  // The same sizes and places raise nothing.
  clean();
  // The stages build on each other: each pass is compared with the size and place the previous one
  // stored. This one repeats 200 x 100 at the origin; the next widens the root to 300, and the
  // last keeps 300 and only moves it, so their order matters.
  tree.run(200, 100);
  EXPECT_EQ(flags(""), 0);
  EXPECT_EQ(flags("a"), 0);

  // A new size: place, paint and input geometry; the child keeps its size
  // and place.
  clean();
  Layout resized = tree.context();
  ASSERT_TRUE(resized.measure_node(tree.root, UiConstraints::tight(300, 100)).has_value());
  // 0x1c is 4, 8 and 16 together. Placing then clears the 4, which leaves 0x18 for the stages
  // after layout.
  EXPECT_EQ(flags(""), 0x1c);
  EXPECT_EQ(flags("a"), 0);
  ASSERT_TRUE(resized.place_node(tree.root, 0, 0).has_value());
  EXPECT_EQ(flags(""), 0x18);
  EXPECT_EQ(flags("a"), 0);

  // A new place only: paint and input geometry for the node and its child.
  clean();
  tree.run(300, 100, {}, 5, 0);
  EXPECT_EQ(flags(""), 0x18);
  EXPECT_EQ(flags("a"), 0x18);
  EXPECT_EQ(tree.bounds("a"), (UiRect{5, 0, 50, 20}));
}

TEST(UiLayout, ContentThatDoesNotFitItsKindIsRefused) {
  struct Row {
    const char* name;
    UiNodeKind kind;
    UiNodeContent content;
  };
  const Row rows[] = {
      {"row without a linear content", UiNodeKind::Row, UiContentEmpty{}},
      {"column", UiNodeKind::Column, UiContentImage{}},
      {"scroll column", UiNodeKind::ScrollColumn, UiContentEmpty{}},
      {"flow row", UiNodeKind::FlowRow, UiContentEmpty{}},
      {"image without an image", UiNodeKind::Image, UiContentEmpty{}},
      {"text without a text", UiNodeKind::Text, UiContentLinear{}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Builder builder;
    Tree tree(builder.children([&](Scope& s) { put(s, "odd", row.kind, row.content); }));
    Layout layout = tree.context();
    // Measured from the root to show that the error passes up through the parent unchanged and
    // still names the child that caused it.
    const auto size = layout.measure_node(tree.root, UiConstraints::tight(100, 100));
    ASSERT_FALSE(size.has_value());
    EXPECT_EQ(size.error(), UiReconcileError::invalid_content(tree.at("odd")));
  }

  // A weight inside a flow names the weighted child.
  Builder builder;
  auto items = builder.children([&](Scope& s) { box(s, "w", mods({UiWeight{1, true}})); });
  Tree flow(builder.children([&](Scope& s) { put(s, "flow", UiNodeKind::FlowRow, linear(0), {}, std::move(items)); }));
  // The flow's own content is valid here; the error must point at the child carrying the weight,
  // since a flow doesn't share out free space.
  EXPECT_EQ(flow.context().measure_node(flow.root, UiConstraints::tight(100, 100)).error(),
            UiReconcileError::invalid_content(flow.at("flow/w")));

  // Content swapped between measure and place is refused by placement too.
  Builder again;
  Tree swapped(again.children([&](Scope& s) {
    put(s, "row", UiNodeKind::Row, linear(0));
    put(s, "flow", UiNodeKind::FlowRow, linear(0));
  }));
  for (const char* path : {"row", "flow"}) {
    SCOPED_TRACE(path);
    Layout layout = swapped.context();
    ASSERT_TRUE(layout.measure_node(swapped.root, UiConstraints::tight(100, 100)).has_value());
    // Measuring has accepted the linear content by now, so the refusal that follows can only come
    // from placement reading the content again.
    swapped.node(path).content = UiContentEmpty{};
    EXPECT_EQ(layout.place_node(swapped.root, 0, 0).error(), UiReconcileError::invalid_content(swapped.at(path)));
    // Put back so that the measurement in the next round, which covers both nodes, succeeds.
    swapped.node(path).content = linear(0);
  }

  // A handle this three-node tree never gave out. Measuring and placing both answer it with a
  // typed error and not with an invariant stop.
  const UiNodeHandle stale{200, 1};
  EXPECT_EQ(swapped.context().measure_node(stale, UiConstraints::loose(1, 1)).error(), UiReconcileError::stale(stale));
  EXPECT_EQ(swapped.context().place_node(stale, 0, 0).error(), UiReconcileError::stale(stale));
}

TEST(UiLayout, BrokenInvariantsStopWithTheirMessage) {
  struct Row {
    const char* message;
    std::function<void(Tree&)> action;
  };
  // These are broken promises between layout steps, so they stop by throwing and return no error.
  // The inputs are a minimum above its maximum (50 over 10), maximums below zero, a negative share
  // and a negative stored size. Several inner steps are called directly, as the check under test
  // belongs to that step.
  const Row rows[] = {
      {"natural scroll constraints",
       [](Tree& t) { (void)t.context().measure_node(t.at("list"), UiConstraints{50, 10, 0, 100}); }},
      {"resolved UI constraints remain ordered",
       [](Tree& t) { (void)t.context().measure_node(t.at("box"), UiConstraints{0, -1, 0, 10}); }},
      {"loose constraints remain ordered", [](Tree& t) { (void)t.context().measure_stack(t.root, 10, -1); }},
      {"loose constraints remain ordered",
       [](Tree& t) { (void)t.context().measure_linear(t.at("list"), UiConstraints{0, -1, 0, 10}, false); }},
      {"weighted allocation is non-negative and ordered",
       [](Tree&) { (void)Layout::weighted_child_constraints(true, true, -1, UiConstraints::loose(10, 10)); }},
      {"weighted allocation is non-negative and ordered",
       [](Tree&) { (void)Layout::weighted_child_constraints(false, true, 5, UiConstraints{0, -2, 0, 10}); }},
      {"measured bounds remain non-negative",
       [](Tree& t) {
         // Written straight into the node, because placement takes the stored size as it finds it
         // and this is the simplest way to give it a negative one.
         t.node("box").measured = UiSize{-1, 0};
         (void)t.context().place_node(t.at("box"), 0, 0);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    Builder builder;
    Tree tree(builder.children([&](Scope& s) {
      put(s, "list", UiNodeKind::ScrollColumn, linear(0));
      box(s, "box", {});
    }));
    // Each action gets a new tree, so a pass cut short by one stop can't affect the next. An
    // action that doesn't stop yields an empty message and fails the comparison.
    EXPECT_EQ(stop_message([&] { row.action(tree); }), row.message);
  }
}

TEST(UiLayout, AWarmPassAllocatesNothing) {
  Builder builder;
  // The tree mixes the paths that could need working memory: weights with and without fill,
  // wrapped lines, texts, a scroll column, an image and line segments.
  auto row = builder.children([&](Scope& s) {
    box(s, "fixed", sized(80, 20));
    box(s, "weighted", mods({UiWeight{2, true}}));
    ASSERT_TRUE(s.text(keyed("label", mods({UiWeight{1, false}})), "Weighted label", UiTextOptions{}).has_value());
  });
  auto flow = builder.children([&](Scope& s) {
    for (int i = 0; i < 6; ++i) box(s, "chip" + std::to_string(i), sized(90, 24));
  });
  auto list = builder.children([&](Scope& s) {
    for (int i = 0; i < 12; ++i) {
      ASSERT_TRUE(s.text({}, "Entry number " + std::to_string(i), UiTextOptions{}).has_value());
    }
  });
  Tree tree(builder.children([&](Scope& s) {
    put(s, "row", UiNodeKind::Row, linear(8, 3, 1), mods({UiPadding{4, 4, 4, 4}}), std::move(row));
    put(s, "flow", UiNodeKind::FlowRow, linear(6, 1, 2), mods({UiFraction{0.5f, std::nullopt}}), std::move(flow));
    put(s, "list", UiNodeKind::ScrollColumn, linear(2), mods({UiOffset{0, -40}}), std::move(list));
    put(s, "picture", UiNodeKind::Image, *ui_image_content("ship", 64, 32, {0, 0, 1, 1}, 0xFFFFFFFFu));
    const UiLineSegment segments[] = {{0, 0, 1, 1}, {0, 1, 1, 0}};
    ASSERT_TRUE(s.lines({}, segments, 0xFF0000FFu, 2.0f).has_value());
  }));

  // The first pass may allocate what later ones reuse, so counting starts after it. The second
  // pass repeats the same size and density, as other values could ask for new work.
  tree.run(1280, 720, UiDensity{1.25f, 1.1f});
  const std::uint64_t before = qorv_testing::allocation_count();
  Layout warm = tree.run(1280, 720, UiDensity{1.25f, 1.1f});
  EXPECT_EQ(qorv_testing::allocation_count() - before, 0u);
  // One measurement and one placement for each live node: nothing was skipped to reach zero
  // allocations.
  EXPECT_EQ(warm.measured(), tree.arena.live_nodes());
  EXPECT_EQ(warm.placed(), tree.arena.live_nodes());
}

TEST(UiConstraints, OrderedAndConstrain) {
  // Equal minimum and maximum count as ordered. A negative minimum does not, even when it lies
  // below its maximum.
  EXPECT_TRUE((UiConstraints{0, 10, 5, 5}).ordered());
  EXPECT_FALSE((UiConstraints{-1, 10, 0, 5}).ordered());
  EXPECT_FALSE((UiConstraints{0, 10, 6, 5}).ordered());
  // 150 is cut to the maximum 100 and 5 is raised to the minimum 20, each axis on its own.
  EXPECT_EQ((UiConstraints{10, 100, 20, 30}).constrain(150, 5), (UiSize{100, 20}));
  EXPECT_EQ((UiConstraints{10, 100, 20, 30}).constrain(50, 25), (UiSize{50, 25}));
}

TEST(UiDisplay, DensityFollowsTheSurfaceAndThePlayersScales) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  struct Row {
    const char* name;
    std::array<std::int32_t, 4> stored;  // framebuffer, window
    float ui_scale, text_scale;
    std::int32_t width, height;
    bool native_only;
    float density, text_density;
  };
  // The density is the clamped ui scale times a surface factor. When all four stored sizes are set
  // and the framebuffer equals the surface, the factor is framebuffer over window on the smaller
  // axis: 2000 / 1000 = 2 and 1000 / 800 = 1.25 give 1.25. Otherwise it comes from a reference
  // size and stays between 1 and 2, or is 1 when native only is asked for. The text scale is
  // clamped separately, from 0.8 to 2, and isn't multiplied in.
  const Row rows[] = {
      {"backing scale 2", {3840, 2160, 1920, 1080}, 1, 1, 3840, 2160, false, 2, 1},
      {"native only: backing scale 2", {3840, 2160, 1920, 1080}, 1, 1, 3840, 2160, true, 2, 1},
      {"ui scale 3 clamps to 2", {3840, 2160, 1920, 1080}, 3, 1, 3840, 2160, false, 4, 1},
      {"no stored sizes, below the reference", {0, 0, 0, 0}, 1, 1, 1280, 720, false, 1, 1},
      {"no stored sizes, twice the reference", {0, 0, 0, 0}, 1, 1, 3840, 2160, false, 2, 1},
      {"native only ignores the reference", {0, 0, 0, 0}, 1, 1, 3840, 2160, true, 1, 1},
      {"reference capped at 2", {0, 0, 0, 0}, 1, 1, 7680, 4320, false, 2, 1},
      {"a surface other than the framebuffer", {3840, 2160, 1920, 1080}, 1, 1, 1280, 720, false, 1, 1},
      {"one stored size missing", {3840, 2160, 0, 1080}, 1, 1, 3840, 2160, true, 1, 1},
      {"backing scale from the smaller axis", {2000, 1000, 1000, 800}, 1, 1, 2000, 1000, true, 1.25f, 1},
      {"empty surface", {0, 0, 0, 0}, 1.5f, 1, 0, 720, false, 1.5f, 1},
      {"scales clamp low", {0, 0, 0, 0}, 0.5f, 0.5f, 1280, 720, false, 0.75f, 0.8f},
      {"text scale clamps high", {0, 0, 0, 0}, 1, 3, 1280, 720, false, 1, 2},
      {"scales not finite", {0, 0, 0, 0}, kNaN, kInf, 1280, 720, false, 1, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new display for each case, so no cached answer from an earlier one can be returned.
    UiDisplay display(row.ui_scale, row.text_scale);
    display.set_sizes(row.stored[0], row.stored[1], row.stored[2], row.stored[3]);
    const auto [density, text_density] = display.density_for(row.width, row.height, row.native_only);
    EXPECT_FLOAT_EQ(density, row.density);
    EXPECT_FLOAT_EQ(text_density, row.text_density);
  }
}

TEST(UiDisplay, NewSizesOrScalesEmptyTheCache) {
  UiDisplay display(1.0f, 1.0f);
  // No sizes are stored yet, so native only gives 1, while the same surface without the flag gives
  // 2 from the reference size.
  EXPECT_EQ(display.density_for(3840, 2160, true), (std::pair{1.0f, 1.0f}));
  EXPECT_EQ(display.density_for(3840, 2160, false), (std::pair{2.0f, 1.0f})) << "the flag is part of the key";
  display.set_sizes(3840, 2160, 1920, 1080);
  // The same question as the first one, with a new answer: an entry kept from before `set_sizes`
  // would still say 1.
  EXPECT_EQ(display.density_for(3840, 2160, true), (std::pair{2.0f, 1.0f}));
  display.set_scales(1.5f, 1.25f);
  // Backing scale 2 times the new ui scale 1.5 is 3. The repeated question below must give the
  // same pair, whether it is computed or taken from the cache.
  EXPECT_EQ(display.density_for(3840, 2160, true), (std::pair{3.0f, 1.25f}));
  EXPECT_EQ(display.density_for(3840, 2160, true), (std::pair{3.0f, 1.25f}));
}

}  // namespace
}  // namespace ui_layout_test
}  // namespace qorv_ui
