// Keys, the description builder (generated keys, node and depth limits, text
// and lines nodes, containers), the content constructors, the default text
// options and the dark theme.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "qorv_ui/ui_scope.h"
#include "qorv_ui/ui_theme.h"

namespace qorv_ui {
namespace ui_scope_test {
namespace {

// A message type with a payload, as an application's would be.
struct Message {
  int action = 0;
  bool operator==(const Message&) const = default;
};

// Kinds that report a limit, such as Capacity, NodeCapacity and Depth, need that limit passed
// here. The other kinds are expected with the default 0.
UiBuildError err(UiBuildErrorKind kind, std::uint64_t limit = 0) { return UiBuildError::of(kind, limit); }

// The result of try_new is dereferenced unchecked, so pass only text it accepts: not blank and at
// most 128 bytes. Cases that expect a refusal call try_new themselves.
UiKey key(std::string_view text) { return *UiKey::try_new(text); }

// Sets the key and leaves every other field at its default. Passing {} as the setup instead makes
// the scope generate the key.
UiNodeSetup<Message> keyed(std::string_view text) {
  UiNodeSetup<Message> setup;
  setup.key = key(text);
  return setup;
}

TEST(UiKey, TryNewAndChild) {
  struct Row {
    std::string name;
    std::string text;
    // Empty when the text must be accepted. Otherwise it is the whole expected error, limit
    // included.
    std::optional<UiBuildError> refusal;
  };
  // Length is counted in bytes and surrounding spaces count towards it: 1 + 126 + 1 is 128, which
  // just fits, while 129 is refused. Unicode white space is as blank as ASCII white space, and
  // bytes that are not UTF-8 are refused with the same BlankKey.
  const Row rows[] = {
      {"three spaces", "   ", err(UiBuildErrorKind::BlankKey)},
      {"empty", "", err(UiBuildErrorKind::BlankKey)},
      {"tab, line feed and no-break space", "\t\n\xc2\xa0", err(UiBuildErrorKind::BlankKey)},
      {"ideographic space", "\xe3\x80\x80", err(UiBuildErrorKind::BlankKey)},
      {"not UTF-8", "\xff\xfe", err(UiBuildErrorKind::BlankKey)},
      {"129 bytes", std::string(129, 'k'), err(UiBuildErrorKind::Capacity, 128)},
      {"128 bytes with spaces around", " " + std::string(126, 'k') + " ", std::nullopt},
      {"one letter", "k", std::nullopt},
      {"non-ASCII", "b\xc3\xa4r", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto k = UiKey::try_new(row.text);
    // The ASSERT in each branch guards the access after it, because an accepted key has no error
    // to read and a refused one has no text. A failing ASSERT leaves the whole test, so later rows
    // are not tried.
    if (row.refusal) {
      ASSERT_FALSE(k.has_value());
      EXPECT_EQ(k.error(), *row.refusal);
    } else {
      ASSERT_TRUE(k.has_value());
      EXPECT_EQ(k->as_str(), row.text) << "kept as given, whitespace included";
    }
  }

  const UiKey panel = key("panel");
  EXPECT_EQ(panel.child("ok")->as_str(), "panel.ok");
  // The suffix is judged blank by itself. Joined first, "panel. " would contain visible characters
  // and pass.
  EXPECT_EQ(panel.child(" ").error(), err(UiBuildErrorKind::BlankKey));
  EXPECT_EQ(panel.child("").error(), err(UiBuildErrorKind::BlankKey));
  // "panel" + "." + 122 bytes is 128: kept; one more byte is refused.
  EXPECT_EQ(panel.child(std::string(122, 'x'))->as_str().size(), 128u);
  EXPECT_EQ(panel.child(std::string(123, 'x')).error(), err(UiBuildErrorKind::Capacity, 128));
  // A parent that already fills the 128 bytes can have no child, since even the shortest suffix
  // needs 128 + 1 + 1 = 130.
  EXPECT_EQ(key(std::string(128, 'k')).child("a").error(), err(UiBuildErrorKind::Capacity, 128));
  EXPECT_EQ(panel.as_str(), "panel") << "child leaves its parent as it was";
}

TEST(UiBuildError, CodesSkipThirteen) {
  // A modifier error is carried inside a build error and reported under code 11. The codes are
  // pinned one by one because they have gaps, such as 12 to 14 and 16 to 22, so inserting a kind
  // must not shift its neighbours.
  EXPECT_EQ(UiBuildError::of_modifier(UiModifierError::of(UiModifierErrorKind::InvalidAlpha)).code(), 11);
  EXPECT_EQ(err(UiBuildErrorKind::Capacity, 128).code(), 12);
  EXPECT_EQ(err(UiBuildErrorKind::BlankKey).code(), 14);
  EXPECT_EQ(err(UiBuildErrorKind::InvalidLimits).code(), 15);
  EXPECT_EQ(err(UiBuildErrorKind::NodeCapacity, 256).code(), 16);
  EXPECT_EQ(err(UiBuildErrorKind::InvalidLine).code(), 22);
  EXPECT_EQ(err(UiBuildErrorKind::InvalidScrollExtent).code(), 23);
  // The two kinds with a limit print differently: NodeCapacity names its field, Capacity only puts
  // the number in parentheses.
  EXPECT_EQ(debug_string(err(UiBuildErrorKind::NodeCapacity, 256)), "NodeCapacity { maximum: 256 }");
  EXPECT_EQ(debug_string(err(UiBuildErrorKind::Capacity, 128)), "Capacity(128)");
}

// Keeps the node counter next to the scope that counts into it. The scope works on this very
// counter, which is how tests can read root.nodes after adding through the scope, so a Root has to
// stay in place while its scope is used.
struct Root {
  // Declared before scope because members are initialised in declaration order, and creating the
  // scope checks this count against the node limit.
  std::uint64_t nodes = 1;  // the root counts itself
  UiScope<Message> scope;

  // The result is dereferenced unchecked, so node_limit must be at least 1, the count of the root.
  // Tests of refused limits call UiScope::root directly.
  explicit Root(std::uint64_t node_limit = 256, std::uint64_t depth_limit = 16)
      : scope(*UiScope<Message>::root(nodes, node_limit, depth_limit)) {}
};

TEST(UiScope, GeneratedKeysCountEveryChildOfTheScope) {
  Root root;
  auto& s = root.scope;
  ASSERT_TRUE(s.add(keyed("title"), UiNodeKind::Row, UiContentLinear{}).has_value());
  ASSERT_TRUE(s.add({}, UiNodeKind::Image, UiContentEmpty{}).has_value());
  ASSERT_TRUE(s.text({}, "Ready", UiTextOptions{}).has_value());
  ASSERT_TRUE(s.add({}, UiNodeKind::ScrollColumn, UiContentLinear{}).has_value());
  ASSERT_EQ(s.children().size(), 4u);
  // The number in a generated key is the child's position among all children, not among those of
  // its kind. The keyed title takes position 0 without showing it, so the first image is
  // "@image:1" and the first text "@text:2".
  const std::array<std::pair<std::string_view, bool>, 4> expected = {{
      {"title", true}, {"@image:1", false}, {"@text:2", false}, {"@scroll-column:3", false}}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(s.children()[i].key.as_str(), expected[i].first);
    // The flag tells a key given by the caller from a generated one, which the key text alone
    // would not do reliably.
    EXPECT_EQ(s.children()[i].explicit_key, expected[i].second);
  }
  EXPECT_EQ(s.children()[2].kind, UiNodeKind::Text);
  // The root's 1 plus four children. Keyed and generated nodes count alike.
  EXPECT_EQ(root.nodes, 5u);
  // The largest 64-bit index is written out in full. With its 10-byte prefix and 20 digits the key
  // takes 30 bytes, well inside the 128-byte limit.
  EXPECT_EQ(ui_generated_key(UiNodeKind::FlowRow, 18446744073709551615u)->as_str(), "@flow-row:18446744073709551615");
}

TEST(UiScope, DescriptionsCarryWhatTheSpecGave) {
  Root root;
  UiNodeSetup<Message> setup;
  setup.key = key("deploy");
  setup.modifier = *UiModifier{}.size(120, 40);
  // Two message slots get different values and drag stays unset, so a value landing in the wrong
  // slot shows up in the checks below.
  setup.activation = Message{1};
  setup.third = Message{3};
  ASSERT_TRUE(root.scope.add(setup, UiNodeKind::Stack, UiContentEmpty{}).has_value());
  // Refers into the scope's children, so it is read before anything else is added to that scope.
  const UiDescription<Message>& d = root.scope.children().front();
  EXPECT_EQ(d.modifier, setup.modifier);
  EXPECT_EQ(d.activation, Message{1});
  EXPECT_FALSE(d.drag.has_value());
  EXPECT_EQ(d.third, Message{3});
  EXPECT_EQ(d.kind, UiNodeKind::Stack);
  EXPECT_TRUE(d.children.empty());

  // Documents without messages.
  std::uint64_t nodes = 1;
  // With UiNoMessage as the message type a scope builds and numbers its nodes the same way. The
  // counter is a separate one, because each root scope counts into the variable it is given.
  auto quiet = *UiScope<UiNoMessage>::root(nodes, 4, 1);
  ASSERT_TRUE(quiet.add({}, UiNodeKind::Box, UiContentEmpty{}).has_value());
  EXPECT_EQ(quiet.children().front().key.as_str(), "@box:0");
}

TEST(UiScope, NodeLimitCountsTheRootAndEveryNestedNode) {
  Root root(256);
  auto& s = root.scope;
  // 1 root + 100 nested in one container (plus the container) + 153 leaves = 255.
  ASSERT_TRUE(s.container({}, UiContentEmpty{}, [](UiScope<Message>& inner) -> std::expected<void, UiBuildError> {
                 for (int i = 0; i < 100; ++i) {
                   if (auto r = inner.add({}, UiNodeKind::Box, UiContentEmpty{}); !r) return r;
                 }
                 return {};
               }).has_value());
  for (int i = 0; i < 153; ++i) ASSERT_TRUE(s.add({}, UiNodeKind::Box, UiContentEmpty{}).has_value()) << i;
  EXPECT_EQ(s.node_count(), 255u);
  // The 256th node fits; the one after it is refused.
  ASSERT_TRUE(s.add({}, UiNodeKind::Box, UiContentEmpty{}).has_value());
  // The refusal reports the limit of 256, not the count that was asked for.
  EXPECT_EQ(s.add({}, UiNodeKind::Box, UiContentEmpty{}).error(), err(UiBuildErrorKind::NodeCapacity, 256));
  // The container, 153 leaves and the one that filled the limit make 155. The refused node left no
  // child behind.
  EXPECT_EQ(s.children().size(), 155u);
  EXPECT_EQ(s.children().front().children.size(), 100u);
  // The last child sits at position 154. The 100 nested boxes use up the node limit but not the
  // numbers of the outer scope.
  EXPECT_EQ(s.children().back().key.as_str(), "@box:154");
}

TEST(UiScope, NodeLimitRefusesTheLastOfAFullDescription) {
  // With a limit of 256 the root and 254 children leave room for one more:
  // the 256th node the builder is asked for (the root being the first
  // counted) fails.
  Root root(256);
  // The root's 1 plus 255 boxes is exactly 256, so each of these adds fits and the one after them
  // is refused.
  for (int i = 0; i < 255; ++i) ASSERT_TRUE(root.scope.add({}, UiNodeKind::Box, UiContentEmpty{}).has_value());
  EXPECT_EQ(root.scope.add({}, UiNodeKind::Box, UiContentEmpty{}).error(), err(UiBuildErrorKind::NodeCapacity, 256));
}

TEST(UiScope, ContainersNestToTheDepthLimit) {
  Root root(256, 2);
  std::vector<std::uint64_t> depths;
  // The lambda receives itself as self because it cannot name itself in its own body, and the
  // return type is spelled out because it could not be deduced through the recursion. Nothing in
  // it ends the nesting: only the depth limit does, so without that check it would recurse
  // forever.
  const auto nest = [&](UiScope<Message>& s, auto& self) -> std::expected<void, UiBuildError> {
    depths.push_back(s.depth());
    return s.container({}, UiContentEmpty{}, [&](UiScope<Message>& inner) { return self(inner, self); });
  };
  // With a limit of 2, the scopes at depth 0 and 1 may each open a container, and the scope at
  // depth 2 is refused. The error then travels back through both enclosing containers unchanged.
  EXPECT_EQ(nest(root.scope, nest).error(), err(UiBuildErrorKind::Depth, 2));
  // Three entries show that the refused container's builder was never run. Otherwise a 3 would
  // follow.
  EXPECT_EQ(depths, (std::vector<std::uint64_t>{0, 1, 2}));
  EXPECT_TRUE(root.scope.children().empty()) << "a failed build adds no box";

  Root flat(256, 0);
  // This builder returns nothing, so container takes both void builders and those returning an
  // expected. A depth limit of 0 is valid for a root and forbids containers only.
  EXPECT_EQ(flat.scope.container({}, UiContentEmpty{}, [](UiScope<Message>&) {}).error(),
            err(UiBuildErrorKind::Depth, 0));
  EXPECT_TRUE(flat.scope.text({}, "leaves still fit", UiTextOptions{}).has_value());

  // A nested scope numbers its own children from 0.
  Root numbered;
  // Takes position 0 in the outer scope, so the panel is child 1 there while the texts inside it
  // start again from 0.
  ASSERT_TRUE(numbered.scope.add({}, UiNodeKind::Text, UiContentEmpty{}).has_value());
  ASSERT_TRUE(numbered.scope
                  .container(keyed("panel"), UiContentLinear{1, 2, 8.0f},
                             [](UiScope<Message>& inner) {
                               (void)inner.text({}, "a", UiTextOptions{});
                               (void)inner.text({}, "b", UiTextOptions{});
                             })
                  .has_value());
  const auto& panel = numbered.scope.children()[1];
  // A container is a Box even when its content is linear, as the content does not decide the kind.
  EXPECT_EQ(panel.kind, UiNodeKind::Box);
  EXPECT_EQ(panel.content, UiNodeContent(UiContentLinear{1, 2, 8.0f}));
  ASSERT_EQ(panel.children.size(), 2u);
  // Only the second text is checked. Had numbering gone on from the outer scope, it would be
  // higher than 1.
  EXPECT_EQ(panel.children[1].key.as_str(), "@text:1");
}

TEST(UiScope, RootLimits) {
  std::uint64_t nodes = 1;
  // The count on entry is already 1, so a limit of 0 is exceeded before anything is added.
  EXPECT_EQ(UiScope<Message>::root(nodes, 0, 4).error(), err(UiBuildErrorKind::InvalidLimits));
  nodes = 3;
  // The rule compares with the count as it stands, not with 1: three nodes already counted do not
  // fit a limit of 2.
  EXPECT_EQ(UiScope<Message>::root(nodes, 2, 4).error(), err(UiBuildErrorKind::InvalidLimits));
  nodes = 1;
  // A limit equal to the count is valid. It makes a root that can hold no children, so the first
  // add is refused with NodeCapacity rather than InvalidLimits.
  auto only_root = UiScope<Message>::root(nodes, 1, 4);
  ASSERT_TRUE(only_root.has_value());
  EXPECT_EQ(only_root->add({}, UiNodeKind::Box, UiContentEmpty{}).error(), err(UiBuildErrorKind::NodeCapacity, 1));
}

TEST(UiScope, TextAndLinesRules) {
  Root root;
  auto& s = root.scope;
  UiTextOptions no_lines;
  no_lines.max_lines = 0;
  // Zero lines is an error, not a way to say "no limit". The default for that is the largest
  // 32-bit signed number.
  EXPECT_EQ(s.text({}, "x", no_lines).error(), err(UiBuildErrorKind::InvalidTextLines));

  // One segment more than the 256 allowed, each of them a valid line, so only the number of
  // segments can cause the refusal.
  std::vector<UiLineSegment> segments(257, UiLineSegment{0, 0, 1, 1});
  EXPECT_EQ(s.lines({}, segments, 0xffffffffu, 1.0f).error(), err(UiBuildErrorKind::InvalidLine));
  EXPECT_EQ(s.lines({}, {}, 0xffffffffu, 1.0f).error(), err(UiBuildErrorKind::InvalidLine));
  // Brings the count down to the allowed maximum, leaving the thickness as the only thing wrong in
  // the next two calls.
  segments.resize(256);
  EXPECT_EQ(s.lines({}, segments, 0xffffffffu, 0.0f).error(), err(UiBuildErrorKind::InvalidLine));
  EXPECT_EQ(s.lines({}, segments, 0xffffffffu, -1.0f).error(), err(UiBuildErrorKind::InvalidLine));
  EXPECT_EQ(root.nodes, 1u) << "a refused node is not counted";
  EXPECT_TRUE(s.children().empty());

  ASSERT_TRUE(s.lines({}, segments, 0x00ff00ffu, 2.0f).has_value());
  // Refers into the children, so it is used up before the text is added below.
  const auto& lines = std::get<UiContentLines>(s.children().back().content);
  EXPECT_EQ(lines.segments.size(), 256u);
  EXPECT_EQ(s.children().back().kind, UiNodeKind::Lines);
  // The number is 0 although five nodes were refused before it: a refusal uses up neither a count
  // nor a position.
  EXPECT_EQ(s.children().back().key.as_str(), "@lines:0");

  UiTextOptions options;
  // Each option set here differs from its default, so one that was dropped on the way into the
  // node would be noticed.
  options.max_lines = 1;
  options.overflow = UiTextOverflow::EndEllipsis;
  options.style.colour = 0x123456ffu;
  ASSERT_TRUE(s.text({}, "Power grid online", options).has_value());
  const auto& text = std::get<UiContentText>(s.children().back().content);
  EXPECT_EQ(text.text.as_str(), "Power grid online");
  EXPECT_EQ(text.max_lines, 1);
  EXPECT_EQ(text.overflow, UiTextOverflow::EndEllipsis);
  EXPECT_EQ(text.style, options.style);
  EXPECT_EQ(s.children().back().key.as_str(), "@text:1");
}

TEST(UiScope, CopiesShareTextAndSegments) {
  Root root;
  const std::array<UiLineSegment, 2> segments{{{0, 0, 1, 0}, {0, 1, 1, 1}}};
  ASSERT_TRUE(root.scope.text({}, "shared", UiTextOptions{}).has_value());
  ASSERT_TRUE(root.scope.lines({}, segments, 0xffffffffu, 1.0f).has_value());
  // Copying the children copies the nodes but not the text or segments behind them, so keeping a
  // description does not duplicate its long contents.
  const auto copy = root.scope.children();  // what a retained tree keeps
  const auto& a = std::get<UiContentText>(root.scope.children()[0].content);
  const auto& b = std::get<UiContentText>(copy[0].content);
  // Equal contents would not be enough here: the two nodes have to refer to the same block.
  EXPECT_TRUE(a.text.shares_block_with(b.text));
  EXPECT_TRUE(a.style.family.shares_block_with(b.style.family)) << "the default family is one block";
  EXPECT_TRUE(std::get<UiContentLines>(root.scope.children()[1].content)
                  .segments.shares_block_with(std::get<UiContentLines>(copy[1].content).segments));
}

TEST(UiNodeContent, ConstructorRules) {
  using Make = std::function<std::expected<UiNodeContent, UiBuildError>()>;
  // Selection and caret are byte offsets into the UTF-8 text, passed as start, end and caret.
  const auto field = [](std::string_view text, std::uint64_t start, std::uint64_t end, std::uint64_t caret) {
    UiContentEditableText f;
    f.text = UiSharedText(text);
    f.selection_start = start;
    f.selection_end = end;
    f.caret = caret;
    return ui_editable_text_content(f);
  };
  // Ordering comparisons with NaN are false, so a check written as "refuse if below 0" would let
  // it through. Hence the rows for a size, a source edge and a line end.
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  struct Row {
    std::string name;
    // Kept as a function so that the content is made inside the loop, under the trace that names
    // its row.
    Make make;
    std::optional<UiBuildErrorKind> refusal;
  };
  // Image sources must lie within 0 to 1 and have an extent: from 0.5 to 0.5 is empty. In the
  // accented word the second letter takes bytes 1 and 2, so 1, 3 and 6 are valid offsets and 2 is
  // not. The caret is checked against the text's length, not the selection: 6 passes there outside
  // the selection 1 to 3, but fails in the five-byte "hello".
  const Row rows[] = {
      {"image", [] { return ui_image_content("ui/ship.png", 64, 32, {0, 0, 1, 1}, 0xffffffffu); }, std::nullopt},
      {"blank locator", [] { return ui_image_content("  ", 64, 32, {0, 0, 1, 1}, 0); }, UiBuildErrorKind::BlankAssetId},
      {"negative width", [] { return ui_image_content("a", -1, 32, {0, 0, 1, 1}, 0); },
       UiBuildErrorKind::InvalidImageSource},
      {"empty source", [] { return ui_image_content("a", 1, 1, {0.5f, 0, 0.5f, 1}, 0); },
       UiBuildErrorKind::InvalidImageSource},
      {"source past 1", [] { return ui_image_content("a", 1, 1, {0, 0, 1, 1.5f}, 0); },
       UiBuildErrorKind::InvalidImageSource},
      {"NaN source", [=] { return ui_image_content("a", 1, 1, {kNaN, 0, 1, 1}, 0); },
       UiBuildErrorKind::InvalidImageSource},
      {"line", [] { return ui_line_content(0xffu, 2.0f, {0, 0.5f, 1, 0.5f}); }, std::nullopt},
      {"line of thickness 0", [] { return ui_line_content(0xffu, 0.0f, {0, 0, 1, 1}); }, UiBuildErrorKind::InvalidLine},
      {"line of NaN thickness", [=] { return ui_line_content(0xffu, kNaN, {0, 0, 1, 1}); },
       UiBuildErrorKind::InvalidLine},
      {"line with a NaN end", [=] { return ui_line_content(0xffu, 1.0f, {0, 0, kNaN, 1}); },
       UiBuildErrorKind::InvalidLine},
      {"selection", [=] { return field("h\xc3\xa9llo", 1, 3, 6); }, std::nullopt},
      {"selection inside a character", [=] { return field("h\xc3\xa9llo", 2, 3, 0); },
       UiBuildErrorKind::InvalidTextSelection},
      {"reversed selection", [=] { return field("hello", 3, 1, 0); }, UiBuildErrorKind::InvalidTextSelection},
      {"caret past the end", [=] { return field("hello", 0, 0, 6); }, UiBuildErrorKind::InvalidTextSelection},
      {"empty field", [=] { return field("", 0, 0, 0); }, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto content = row.make();
    if (row.refusal) {
      ASSERT_FALSE(content.has_value());
      // These refusals carry no limit, so the expected error is built from the kind alone.
      EXPECT_EQ(content.error(), err(*row.refusal));
    } else {
      EXPECT_TRUE(content.has_value());
    }
  }
}

TEST(UiTextOptions, Defaults) {
  const UiTextOptions o;
  EXPECT_EQ(o.style.family.as_str(), "ui");
  EXPECT_EQ(o.style.size, 16.0f);
  EXPECT_EQ(o.style.line_height, 20.0f);
  EXPECT_EQ(o.style.weight, 400u);
  EXPECT_EQ(o.style.letter_spacing, 0.0f);
  // Opaque white: the lowest byte is alpha.
  EXPECT_EQ(o.style.colour, 0xffffffffu);
  EXPECT_EQ(o.style.alignment, 0);
  EXPECT_EQ(o.style.italic, 0);
  // The largest 32-bit signed number, so in practice text is not cut by lines unless the caller
  // asks for it.
  EXPECT_EQ(o.max_lines, 2147483647);
  EXPECT_EQ(o.overflow, UiTextOverflow::Clip);
}

TEST(UiTheme, DarkThemeValues) {
  const UiTheme& t = dark_theme();
  // Compares addresses, not values: both functions must hand out the same object.
  EXPECT_EQ(&t, &DefaultUiTheme::dark()) << "made once and kept";
  // Exact comparison is fine because small whole numbers have an exact float representation.
  EXPECT_EQ(t.space, (std::array<float, 8>{2, 4, 8, 12, 16, 24, 32, 48}));

  struct Colour {
    const char* name;
    std::uint32_t value;
    // Red, green, blue and alpha in decimal, checked byte by byte so that a failure shows which
    // channel is wrong.
    std::array<std::uint8_t, 4> rgba;
  };
  const Colour colours[] = {
      {"backdrop", t.backdrop, {5, 8, 13, 96}},          {"surface", t.surface, {14, 21, 30, 190}},
      {"surface_raised", t.surface_raised, {25, 35, 47, 204}}, {"outline", t.outline, {79, 108, 129, 255}},
      {"text", t.text, {235, 246, 250, 255}},            {"text_muted", t.text_muted, {151, 176, 188, 255}},
      {"accent", t.accent, {73, 231, 192, 255}},         {"on_accent", t.on_accent, {3, 20, 18, 255}},
      {"success", t.success, {92, 232, 143, 255}},       {"warning", t.warning, {255, 190, 76, 255}},
      {"danger", t.danger, {255, 91, 108, 255}},         {"scrim", t.scrim, {0, 0, 0, 72}},
  };
  for (const Colour& c : colours) {
    SCOPED_TRACE(c.name);
    // Red in the highest byte, alpha in the lowest.
    EXPECT_EQ(c.value >> 24, c.rgba[0]);
    EXPECT_EQ((c.value >> 16) & 0xff, c.rgba[1]);
    EXPECT_EQ((c.value >> 8) & 0xff, c.rgba[2]);
    EXPECT_EQ(c.value & 0xff, c.rgba[3]);
  }
  // The same accent as one number, tying the byte order down: 73, 231, 192, 255 are 49, e7, c0, ff
  // in hexadecimal.
  EXPECT_EQ(t.accent, 0x49e7c0ffu);

  EXPECT_EQ((std::array<float, 4>{t.radius_small, t.radius_medium, t.radius_large, t.radius_pill}),
            (std::array<float, 4>{3, 6, 10, 999}));

  struct Style {
    const char* name;
    // Refers to the theme's own style, which lives on because the theme is made once and kept.
    const UiTextStyle& style;
    std::string_view family;
    float size;
    float line_height;
  };
  const Style styles[] = {
      {"display_large", t.display_large, "ui-display", 44, 48}, {"display", t.display, "ui-display", 30, 36},
      {"title", t.title, "ui", 21, 26},   {"body", t.body, "ui", 16, 22},
      {"label", t.label, "ui", 14, 18},   {"caption", t.caption, "ui", 12, 16},
  };
  for (const Style& s : styles) {
    SCOPED_TRACE(s.name);
    // Only family, size and line height are replaced. The rest comes from the defaults of
    // UiTextStyle, so changing those defaults moves this expectation too.
    UiTextStyle expected;
    expected.family = UiSharedText(s.family);
    expected.size = s.size;
    expected.line_height = s.line_height;
    EXPECT_EQ(s.style, expected) << "weight 400, no spacing, opaque white, left, upright";
  }
  EXPECT_EQ((std::array<std::uint32_t, 3>{t.motion_fast, t.motion_normal, t.motion_slow}),
            (std::array<std::uint32_t, 3>{90, 160, 240}));
}

}  // namespace
}  // namespace ui_scope_test
}  // namespace qorv_ui
