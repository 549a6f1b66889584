// ui-probe's publication lines over a document the probe itself reads, lays
// out and paints: the line of every kind of command, keys that stay the same
// when one publisher publishes the same paints again, text sizes scaled to
// pixels, and the outcome line of a success, a refusal and an empty canvas.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "probe_document.h"
#include "probe_publish.h"
#include "qorv_ui/ui_presentation_publisher.h"
#include "tree_document.h"

namespace ui_probe {
namespace probe_publish_test {
namespace {

using Lines = std::vector<std::string>;

// A 400 x 300 document: a clipping panel with a background and, in a
// column, a text, an image and a line.
constexpr std::string_view kPanel = R"({"viewport": [400, 300], "children": [
  {"kind": "box", "key": "panel", "modifiers": [["width", 200], ["height", 100], ["clip", 4],
    ["background", "#10203040"], ["alpha", 0.5]], "children": [
    {"kind": "column", "key": "body", "children": [
      {"kind": "text", "key": "title", "text": "Hull \"A\"\n", "maxLines": 2, "overflow": 1,
       "style": {"family": "ui display", "size": 16, "lineHeight": 20, "letterSpacing": 0.75,
                 "weight": 600, "colour": "#ebf6faff", "alignment": 1, "italic": true}},
      {"kind": "image", "key": "icon", "image": {"locator": "ui/icons/gear.png", "width": 16, "height": 16,
       "tint": "#49e7c0ff", "source": [0, 0.25, 0.5, 1]}},
      {"kind": "line", "key": "rule", "modifiers": [["width", 100], ["height", 10]], "line": [0, 0.5, 1, 0.5],
       "colour": "#ff5b6cff", "thickness": 2}
    ]}
  ]}
]})";

// The paints of `json` as the probe's `layout` makes them.
std::vector<qorv_ui::UiPaintCommand> paints_of(std::string_view json) {
  auto tree = read_tree(json);
  EXPECT_TRUE(tree.has_value());
  if (!tree) return {};
  auto document = ProbeDocument::create(tree->limits.arena);
  EXPECT_TRUE(document.has_value());
  if (!document) return {};
  document->set_viewport(tree->width, tree->height, tree->density);
  EXPECT_TRUE(document->describe(tree->children).has_value());
  EXPECT_TRUE(document->layout().has_value());
  auto painting = document->paint(tree->limits.paint);
  EXPECT_TRUE(painting.has_value());
  return painting ? painting->commands : std::vector<qorv_ui::UiPaintCommand>{};
}

TEST(ProbePublish, EveryKindOfCommandHasItsLineAndKeysStayWhenPublishedAgain) {
  const auto paints = paints_of(kPanel);
  qorv_ui::UiPresentationPublisher publisher(0x2A);
  const Lines first = publish_lines(publisher, paints, 400, 300, 1.0f, 1.0f);
  // Keys: byte 0x2a, generation 1, node index (panel 1, title 3, icon 4,
  // rule 5) shifted by 10, slot (rect 0, text 1, image 2, line 3) by 8.
  const Lines expected = {
      "rect key=0x2a00000001000400 0,0,200,100 clip=0,0,200,100 #10203040 o=0.5 r=4 b=0",
      "text key=0x2a00000001000d00 0,0,84,40 clip=0,0,200,100 #ebf6faff o=0.5 family=\"ui display\" size=16 "
      "line=20 weight=600 ls=1 al=1 it=1 ov=1 lines=2 \"Hull \\\"A\\\"\\n\"",
      "image key=0x2a00000001001200 0,40,16,16 clip=0,0,200,100 #49e7c0ff o=0.5 r=0 src=0,0.25,0.5,1 "
      "\"ui/icons/gear.png\"",
      "line key=0x2a00000001001700 0,61,100,61 clip=0,0,200,100 #ff5b6cff o=0.5 t=2",
      "publish ok read=6 commands=4 depth=2",
  };
  EXPECT_EQ(first, expected);
  // The next pass of the same publisher, into its own fresh list: the same
  // keys and commands.
  EXPECT_EQ(publish_lines(publisher, paints, 400, 300, 1.0f, 1.0f), first);
  // The canvas clips the panel; only the clip rectangles change.
  const Lines small = publish_lines(publisher, paints, 150, 50, 1.0f, 1.0f);
  ASSERT_EQ(small.size(), first.size());
  EXPECT_EQ(small[3], "line key=0x2a00000001001700 0,61,100,61 clip=0,0,150,50 #ff5b6cff o=0.5 t=2");
}

TEST(ProbePublish, TextSizesArePixelsAtTheDensityAndTextScale) {
  const auto paints = paints_of(kPanel);
  qorv_ui::UiPresentationPublisher publisher(1);
  const Lines lines = publish_lines(publisher, paints, 400, 300, 2.0f, 1.5f);
  ASSERT_EQ(lines.size(), 5u);
  // Size and line height × 3; letter spacing 0.75 × density 2, rounded.
  EXPECT_NE(lines[1].find(" family=\"ui display\" size=48 line=60 weight=600 ls=2 "), std::string::npos) << lines[1];
  EXPECT_EQ(lines[4], "publish ok read=6 commands=4 depth=2");
}

TEST(ProbePublish, ARefusalFollowsTheCommandsAppendedBeforeIt) {
  using qorv_ui::UiPaintCommand;
  struct Row {
    std::string name;
    void (*change)(std::vector<UiPaintCommand>&);
    std::int32_t width;
    std::size_t commands;  // lines before the outcome
    std::string outcome;
  };
  const std::vector<Row> rows = {
      {"the panel's clip left open", [](auto& p) { p.pop_back(); }, 400, 4, "publish error=UnbalancedClip 1"},
      {"a text below half a pixel", [](auto& p) { std::get<qorv_ui::UiPaintText>(p[2]).style.size = 0.4f; }, 400, 1,
       "publish error=InvalidTextSize"},
      {"an absolute image locator",
       [](auto& p) { std::get<qorv_ui::UiPaintImage>(p[3]).locator = qorv_ui::UiSharedText("/ui/gear.png"); }, 400, 2,
       "publish error=InvalidImageLocator"},
      {"a line the list refuses", [](auto& p) { std::get<qorv_ui::UiPaintLine>(p[4]).thickness = 0; }, 400, 3,
       "publish error=Presentation Invalid"},
      {"a pop of another node", [](auto& p) { std::get<qorv_ui::UiPaintPopClip>(p[5]).node = {9, 1}; }, 400, 4,
       "publish error=ClipMismatch 9:1 1:1"},
      {"a negative canvas", [](auto&) {}, -400, 0, "publish error=InvalidViewport"},
      // A zero-sized canvas publishes nothing and reports the paints read.
      {"an empty canvas", [](auto&) {}, 0, 0, "publish ok read=6 commands=0 depth=0"},
  };
  for (const Row& row : rows) {
    auto paints = paints_of(kPanel);
    ASSERT_EQ(paints.size(), 6u);
    row.change(paints);
    qorv_ui::UiPresentationPublisher publisher(1);
    const Lines lines = publish_lines(publisher, paints, row.width, 300, 1.0f, 1.0f);
    ASSERT_EQ(lines.size(), row.commands + 1) << row.name;
    EXPECT_EQ(lines.back(), row.outcome) << row.name;
    if (row.commands > 0) {
      EXPECT_EQ(lines[0].substr(0, 5), "rect ") << row.name;
    }
  }
}

}  // namespace
}  // namespace probe_publish_test
}  // namespace ui_probe
