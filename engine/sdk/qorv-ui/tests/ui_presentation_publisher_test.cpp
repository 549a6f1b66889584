// The interface presentation publisher: clip resolution, keys and their
// stability across passes, the per-node limits, text scaling, images and
// lines, world-space panels with their roll-back, and no allocation once
// warm.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qorv_presentation/presentation_store.h"
#include "qorv_presentation/ui_paint_list.h"
#include "qorv_testing/counting_allocator.h"
#include "qorv_ui/ui_presentation_publisher.h"
#include "qorv_ui/ui_text_measurer.h"
#include "veva_varu/numeric.h"

namespace qorv_ui {
namespace ui_presentation_publisher_test {
namespace {

namespace qp = qorv_presentation;
using Commands = std::vector<UiPaintCommand>;
using ErrorKind = UiPresentationErrorKind;

// The default generation of 1 matters to tests that reuse an index: a publisher accepts one
// generation per index within a pass, so paints built with the default always agree with each
// other.
UiNodeHandle node(std::uint64_t index, std::uint32_t generation = 1) { return {index, generation}; }

UiPaintCommand push(UiNodeHandle n, UiRect r) { return UiPaintPushClip{0, n, r}; }
UiPaintCommand pop(UiNodeHandle n) { return UiPaintPopClip{n}; }
UiPaintCommand rect(UiNodeHandle n, UiRect r = {0, 0, 10, 10}, std::uint32_t colour = 0x102030FFu) {
  return UiPaintRectangle{colour, 4, 0.5f, 0, n, r};
}
// Style fields not set here keep their defaults. The line count starts as unlimited, which the
// publisher caps to 65,535 instead of refusing, so a plain text from this helper publishes as it
// is.
UiPaintCommand text(UiNodeHandle n, std::string_view s, float size = 16.0f, float line_height = 20.0f) {
  UiPaintText t;
  t.node = n;
  t.rect = {5, 6, 100, 20};
  t.text = UiSharedText(s);
  t.style.family = UiSharedText("ui");
  t.style.size = size;
  t.style.line_height = line_height;
  t.max_lines = UiTextOptions::kUnlimitedLines;
  return t;
}
// The source is given as edges, left, top, right and bottom, in fractions of the image: this one
// runs from 0 to 0.5 across and from 0.25 to 1 down. The four values reach the command payload
// unchanged.
UiPaintCommand image(UiNodeHandle n, std::string_view locator) {
  UiPaintImage i;
  i.node = n;
  i.rect = {1, 2, 30, 40};
  i.radius = 3;
  i.source = {0.0f, 0.25f, 0.5f, 1.0f};
  i.locator = UiSharedText(locator);
  return i;
}
UiPaintCommand line(UiNodeHandle n, UiPoint a, UiPoint b, std::int32_t thickness = 2) {
  return UiPaintLine{0xFF0000FFu, thickness, 1.0f, a, b, n};
}

UiPresentationError err(ErrorKind kind) { return UiPresentationError::of(kind); }
UiPresentationError presentation_error(qp::PresentationError e) { return UiPresentationError::of_presentation(e); }

// Reads the clip the publisher resolved for a command. The painted list has no push or pop
// commands of its own, so this rectangle is the only trace that clips leave in it.
qp::PixelRect clip_of(const qp::UiPaintList& list, std::size_t i) { return list.commands()[i].geometry.clip; }

// Everything the host reads of one command, texts and images resolved.
std::string describe(const qp::UiPaintList& list, std::size_t i) {
  const qp::UiPaintCommand& c = list.commands()[i];
  const qp::UiPaintGeometry& g = c.geometry;
  // The parameters are printed as raw integers because their meaning depends on the kind: a text's
  // parameter 0 is an index into the texts, while an image's is the bit pattern of a float radius.
  // Equal strings therefore also mean equal table indices.
  std::string out = std::to_string(static_cast<unsigned>(c.kind)) + " " + std::to_string(c.parameter_0) + " " +
                    std::to_string(c.parameter_1);
  for (const float v : c.payload) out += " " + std::to_string(v);
  for (const std::int32_t v : {g.bounds.x, g.bounds.y, g.bounds.width, g.bounds.height, g.clip.x, g.clip.y,
                               g.clip.width, g.clip.height}) {
    out += " " + std::to_string(v);
  }
  // The key is part of the description, so comparing two passes also checks that keys are stable,
  // not only that the picture is the same.
  out += " key=" + std::to_string(g.key) + " " + std::to_string(g.colour) + " " + std::to_string(g.opacity);
  if (c.kind == qp::UiPaintKind::Text) {
    const qp::UiTextContent& t = list.texts()[c.parameter_0];
    out += " \"" + std::string(t.as_str()) + "\" " + std::string(t.style.family()) + " " +
           std::to_string(t.style.font_size) + "/" + std::to_string(t.style.line_height);
  }
  if (c.kind == qp::UiPaintKind::Image) out += " " + std::string(list.images()[c.parameter_1].locator.as_str());
  return out;
}

// Copies everything into strings, so a snapshot stays valid after the list is cleared, refilled or
// rolled back.
std::vector<std::string> describe_all(const qp::UiPaintList& list) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < list.commands().size(); ++i) out.push_back(describe(list, i));
  return out;
}

// One screen publisher with key byte 1 and the list it fills. Neither is reset between runs: a
// second run appends to what the first left, and a repeated key is refused as a duplicate unless
// the list is cleared first.
struct Publish {
  UiPresentationPublisher publisher{1};
  // Room for 1024 commands keeps the list out of the way of the per-node limit test, which appends
  // 257 and must stop on the publisher's own limit.
  qp::UiPaintList list{1024, 64, 8};

  std::expected<UiPublishStats, UiPresentationError> run(const Commands& paints, std::int32_t width = 200,
                                                         std::int32_t height = 100, float density = 1.0f,
                                                         float text_scale = 1.0f) {
    return publisher.publish_paints(paints, width, height, list, density, text_scale);
  }
};

TEST(UiPresentationPublisher, AZeroSizedCanvasPublishesNothingAndReportsThePaintsRead) {
  // The pair 0 by -5 fixes the order of the checks: a zero side makes the canvas empty before the
  // sign of the other side is looked at, so it succeeds, while -1 by 10 further down is an invalid
  // viewport.
  for (const auto& [w, h] : {std::pair{0, 50}, std::pair{50, 0}, std::pair{0, -5}}) {
    Publish p;
    const auto stats = p.run({push(node(1), {0, 0, 5, 5}), rect(node(1)), pop(node(1))}, w, h);
    ASSERT_TRUE(stats.has_value()) << w << "x" << h;
    // The three numbers are paints read, commands appended and the deepest clip stack. All three
    // paints are counted, but no root clip is ever opened, so the depth is 0 and not 1.
    EXPECT_EQ(*stats, (UiPublishStats{3, 0, 0}));
    EXPECT_TRUE(p.list.commands().empty());
  }
  Publish p;
  EXPECT_EQ(p.run({rect(node(1))}, -1, 10).error(), err(ErrorKind::InvalidViewport));
  EXPECT_EQ(p.run({rect(node(1))}, 10, -1).error(), err(ErrorKind::InvalidViewport));
  EXPECT_TRUE(p.list.commands().empty());
}

// Each clip is intersected with the one that encloses it, and each command carries the result. The
// last push spans x -20 to 25 and y 30 to 130; its parent spans 10 to 50 both ways, which leaves x
// 10 to 25 and y 30 to 50, or {10, 30, 15, 20}.
TEST(UiPresentationPublisher, NestedClipsBecomeOneRectanglePerCommand) {
  Publish p;
  const auto stats = p.run(
      {
          rect(node(1)),                         // root clip
          push(node(2), {10, 10, 100, 100}),     // inside a 50 x 50 root
          rect(node(2)),
          push(node(3), {200, 200, 10, 10}),     // wholly outside: empty, still drawn
          rect(node(3)),
          line(node(3), {0, 0}, {5, 5}),
          pop(node(3)),
          push(node(4), {-20, 30, 45, 100}),     // crosses the left and bottom edges
          rect(node(4)),
          pop(node(4)),
          rect(node(2), {1, 1, 2, 2}),           // back to the first clip
          pop(node(2)),
          rect(node(1), {3, 3, 1, 1}),           // back to the root
      },
      50, 50);
  ASSERT_TRUE(stats.has_value()) << detail_string(stats.error());
  // Of 13 paints, the three pushes and three pops append nothing, which leaves 7 commands. The
  // depth of 3 counts the root, node 2 and node 3; node 4 replaces node 3 at the same level.
  EXPECT_EQ(*stats, (UiPublishStats{13, 7, 3}));
  // The clip wholly outside keeps its origin of 200, 200 and gets a size of zero. Its rectangle
  // and line are still appended, so the command count does not depend on what is visible.
  const std::vector<qp::PixelRect> expected = {
      {0, 0, 50, 50}, {10, 10, 40, 40}, {200, 200, 0, 0}, {200, 200, 0, 0},
      {10, 30, 15, 20}, {10, 10, 40, 40}, {0, 0, 50, 50},
  };
  ASSERT_EQ(p.list.commands().size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(clip_of(p.list, i), expected[i]) << i;
}

// A pop must name the node of the innermost open clip, generation included, and the root clip
// can't be popped. Screen publishing has no roll-back: commands appended before the error stay in
// the list, which is what the last field of each row counts.
TEST(UiPresentationPublisher, ClipPushesAndPopsMustPair) {
  struct Row {
    std::string name;
    Commands paints;
    UiPresentationError error;
    std::size_t appended;  // commands left in the list
  };
  // A mismatch names the popped node first and the open one second. The unbalanced count leaves
  // out the root, so the last row gives 2, for nodes 2 and 4, since node 3 was closed properly.
  const std::vector<Row> rows = {
      {"pop at the root", {rect(node(1)), pop(node(1)), rect(node(1))}, err(ErrorKind::MissingClip), 1},
      {"pop of another node",
       {push(node(2), {0, 0, 9, 9}), rect(node(2)), pop(node(3))},
       UiPresentationError::clip_mismatch(node(3), node(2)),
       1},
      {"pop of another generation",
       {push(node(2, 4), {0, 0, 9, 9}), pop(node(2, 5))},
       UiPresentationError::clip_mismatch(node(2, 5), node(2, 4)),
       0},
      {"one left open", {push(node(2), {0, 0, 9, 9}), rect(node(2))}, UiPresentationError::unbalanced(1), 1},
      {"two left open",
       {push(node(2), {0, 0, 9, 9}), push(node(3), {0, 0, 9, 9}), rect(node(3)), pop(node(3)),
        push(node(4), {0, 0, 9, 9})},
       UiPresentationError::unbalanced(2),
       1},
  };
  for (const Row& row : rows) {
    Publish p;
    const auto stats = p.run(row.paints);
    ASSERT_FALSE(stats.has_value()) << row.name;
    EXPECT_EQ(stats.error(), row.error) << row.name << ": " << detail_string(stats.error());
    EXPECT_EQ(p.list.commands().size(), row.appended) << row.name;
    // The next pass starts from a clean clip stack.
    p.list.clear();
    // The list has to be cleared before this run. The first row left a rectangle of node 1 behind,
    // and the same paint would otherwise be refused as a duplicate key instead of showing that the
    // clip stack was reset.
    EXPECT_TRUE(p.run({rect(node(1))}).has_value()) << row.name;
  }
}

// The sequence number takes the low 8 bits of a key, so one node can tell 256 paints of a slot
// apart. One more would run into the slot bits, so it is refused instead of wrapping round to a
// key already in use.
TEST(UiPresentationPublisher, ANodeMakesAtMost256PaintsOfOneSlotPerPass) {
  Commands paints(256, rect(node(7, 2)));
  paints.push_back(line(node(7, 2), {0, 0}, {1, 1}));  // another slot counts on its own
  Publish p;
  const auto stats = p.run(paints);
  ASSERT_TRUE(stats.has_value()) << detail_string(stats.error());
  EXPECT_EQ(stats->appended, 257u);

  paints.push_back(rect(node(7, 2)));
  Publish q;
  EXPECT_EQ(q.run(paints).error(), UiPresentationError::slot_overflow(7, UiPaintSlot::Rectangle));
  // The 256 rectangles and the line remain. Only the paint that went over the limit is missing.
  EXPECT_EQ(q.list.commands().size(), 257u);
  // Counters start again each pass.
  q.list.clear();
  EXPECT_TRUE(q.run(Commands(256, rect(node(7, 2)))).has_value());
}

TEST(UiPresentationPublisher, NodeIndicesAndGenerations) {
  Publish p;
  // The index has 14 bits in a key, so 16,383 is the largest that fits and 16,384 is the first to
  // be refused.
  EXPECT_TRUE(p.run({rect(node(16'383))}).has_value());
  EXPECT_EQ(p.run({rect(node(16'384))}).error(), UiPresentationError::node_index_limit());
  EXPECT_EQ(detail_string(UiPresentationError::node_index_limit()), "NodeIndexLimit 16384");
  // A clip names its node by the full index: no limit there.
  EXPECT_TRUE(p.run({push(node(1'000'000), {0, 0, 5, 5}), pop(node(1'000'000))}).has_value());

  // One generation per node index within a pass; a reused slot in a later pass.
  EXPECT_EQ(p.run({rect(node(3, 1)), rect(node(3, 2))}).error(), UiPresentationError::generation_mismatch(3, 2));
  // The list is not cleared here and still holds the rectangle of node 3, generation 1, from the
  // failed run. This one gets in because the generation is part of the key, and because the
  // publisher forgets which generation it saw once a pass ends.
  EXPECT_TRUE(p.run({rect(node(3, 2))}).has_value());
}

// From the top, a key holds 8 bits of publisher byte, 32 of generation, 14 of index, 2 of slot and
// 8 of sequence. Here 0x2345 shifted left by 10 is 0x8D1400; slot 1 for text adds 0x100, which
// gives 0x8D1500, and the second text adds 1.
TEST(UiPresentationPublisher, KeysCarryTheByteGenerationIndexSlotAndSequence) {
  UiPresentationPublisher publisher(0x1AB);  // only the low 8 bits count
  qp::UiPaintList list(8, 8, 0);
  const Commands two = {text(node(0x2345, 0x12345678), "a"), text(node(0x2345, 0x12345678), "b")};
  ASSERT_TRUE(publisher.publish_paints(two, 10, 10, list, 1.0f, 1.0f).has_value());
  EXPECT_EQ(list.commands()[0].geometry.key, 0xAB123456788D1500u);
  EXPECT_EQ(list.commands()[1].geometry.key, 0xAB123456788D1501u);

  // Byte 0, generation 0, index 0, slot 0, first paint: the one key that is 0.
  UiPresentationPublisher zero(0x100);
  // The byte 0x100 is cut down to 0, so every field of the key is 0. The publisher refuses that
  // value itself, before the list is asked to take it.
  EXPECT_EQ(zero.publish_paints(Commands{rect(node(0, 0))}, 10, 10, list, 1.0f, 1.0f).error(),
            err(ErrorKind::ZeroKey));
}

// The byte is all that separates the keys of two publishers painting the same nodes. With equal
// bytes the very first paint collides, so the failed pass adds nothing and the final count is 2 +
// 2 = 4.
TEST(UiPresentationPublisher, TwoPublishersShareAListOnlyWithDifferentBytes) {
  const Commands paints = {rect(node(1)), text(node(2), "x")};
  qp::UiPaintList list(16, 8, 0);
  UiPresentationPublisher first(1);
  UiPresentationPublisher same(1);
  UiPresentationPublisher other(2);
  ASSERT_TRUE(first.publish_paints(paints, 10, 10, list, 1.0f, 1.0f).has_value());
  EXPECT_EQ(same.publish_paints(paints, 10, 10, list, 1.0f, 1.0f).error(),
            presentation_error(qp::PresentationError::duplicate()));
  EXPECT_TRUE(other.publish_paints(paints, 10, 10, list, 1.0f, 1.0f).has_value());
  EXPECT_EQ(list.commands().size(), 4u);
}

// A document's paints: a clipped panel with a title, an icon, a divider and
// two buttons.
Commands document(bool with_second_button) {
  // Built so that leaving out the second button removes commands from the middle of the list, with
  // a rectangle still following them. Indices 5 and 6 keep their nodes either way.
  Commands paints = {
      push(node(0), {0, 0, 320, 200}),  rect(node(0), {0, 0, 320, 200}, 0x202020FFu),
      text(node(1), "Settings"),        image(node(2), "ui/icons/gear.png"),
      line(node(3), {0, 40}, {320, 40}), rect(node(4), {10, 60, 100, 30}), text(node(4), "Apply"),
  };
  if (with_second_button) {
    paints.push_back(rect(node(5), {120, 60, 100, 30}));
    paints.push_back(text(node(5), "Cancel"));
  }
  paints.push_back(rect(node(6), {10, 150, 300, 2}));
  paints.push_back(pop(node(0)));
  return paints;
}

TEST(UiPresentationPublisher, OneListPublishedTwiceGivesTheSameKeysAndCommands) {
  Publish p;
  const Commands paints = document(true);
  ASSERT_TRUE(p.run(paints, 640, 360).has_value());
  const std::vector<std::string> first = describe_all(p.list);
  ASSERT_EQ(first.size(), 9u);

  p.list.clear();
  ASSERT_TRUE(p.run(paints, 640, 360).has_value());
  EXPECT_EQ(describe_all(p.list), first);

  // A node that stops painting leaves every other node's keys as they were.
  p.list.clear();
  ASSERT_TRUE(p.run(document(false), 640, 360).has_value());
  std::vector<std::string> without = first;
  // Commands 6 and 7 are the second button's rectangle and label; the push at the start appends
  // nothing and so takes no position. The label is also the last text, so the text indices printed
  // for the other commands don't shift.
  without.erase(without.begin() + 6, without.begin() + 8);
  EXPECT_EQ(describe_all(p.list), without);
}

// Font size and line height are multiplied by density and text scale and then rounded, while
// letter spacing uses density alone: 10 x 2 x 3 gives 60, but -1.3 x 2 = -2.6 gives -3. Sizes that
// round to 0 or aren't numbers are refused.
TEST(UiPresentationPublisher, TextsBecomePixelStyles) {
  struct Row {
    std::string name;
    float size, line_height, spacing, density, text_scale;
    std::int32_t max_lines;
    std::uint32_t weight;
    std::size_t family_bytes;
    std::optional<UiPresentationError> error;
    float font_px = 0, line_px = 0, spacing_px = 0;
    std::uint16_t list_lines = 0;
  };
  const auto invalid = presentation_error(qp::PresentationError::invalid());
  // Two layers refuse texts, and the error tells which. The publisher reports its own kinds, such
  // as a weight of 65,536 that does not fit in 16 bits; a weight of 1001 fits, is passed on, and
  // comes back as a wrapped presentation error, as does the empty family.
  const std::vector<Row> rows = {
      {"plain", 16, 20, 0, 1, 1, 3, 400, 2, {}, 16, 20, 0, 3},
      {"0.5 rounds to 1 pixel", 0.5f, 0.5f, 0, 1, 1, 1, 400, 2, {}, 1, 1, 0, 1},
      {"0.4 rounds to 0", 0.4f, 20, 0, 1, 1, 1, 400, 2, err(ErrorKind::InvalidTextSize)},
      {"line height 0.4", 16, 0.4f, 0, 1, 1, 1, 400, 2, err(ErrorKind::InvalidTextSize)},
      {"density and text scale", 10, 13, 0.6f, 2, 1.5f, 2, 700, 2, {}, 30, 39, 1, 2},
      {"spacing ignores the text scale", 10, 10, -1.3f, 2, 3, 1, 400, 2, {}, 60, 60, -3, 1},
      {"NaN density", 16, 20, 0, std::numeric_limits<float>::quiet_NaN(), 1, 1, 400, 2,
       err(ErrorKind::InvalidTextSize)},
      {"unlimited lines are capped", 16, 20, 0, 1, 1, UiTextOptions::kUnlimitedLines, 400, 2, {}, 16, 20, 0, 65'535},
      {"no lines", 16, 20, 0, 1, 1, 0, 400, 2, err(ErrorKind::InvalidMaxLines)},
      {"family of 64 bytes", 16, 20, 0, 1, 1, 1, 400, 64, {}, 16, 20, 0, 1},
      {"family of 65 bytes", 16, 20, 0, 1, 1, 1, 400, 65, err(ErrorKind::FontFamilyTooLong)},
      {"empty family", 16, 20, 0, 1, 1, 1, 400, 0, invalid},
      {"weight 65,536", 16, 20, 0, 1, 1, 1, 65'536, 2, err(ErrorKind::InvalidFontWeight)},
      {"weight the renderer refuses", 16, 20, 0, 1, 1, 1, 1001, 2, invalid},
  };
  for (const Row& row : rows) {
    UiPaintText t = std::get<UiPaintText>(text(node(9), "Hello"));
    t.style.size = row.size;
    t.style.line_height = row.line_height;
    t.style.letter_spacing = row.spacing;
    t.style.weight = row.weight;
    t.style.family = UiSharedText(std::string(row.family_bytes, 'f'));
    t.style.alignment = 2;
    t.style.italic = 1;
    t.overflow = UiTextOverflow::MiddleEllipsis;
    t.max_lines = row.max_lines;
    Publish p;
    const auto stats = p.run({t}, 100, 100, row.density, row.text_scale);
    if (row.error) {
      ASSERT_FALSE(stats.has_value()) << row.name;
      EXPECT_EQ(stats.error(), *row.error) << row.name << ": " << detail_string(stats.error());
      // A refused text must leave no command behind, whichever layer refused it.
      EXPECT_TRUE(p.list.commands().empty()) << row.name;
      continue;
    }
    ASSERT_TRUE(stats.has_value()) << row.name << ": " << detail_string(stats.error());
    ASSERT_EQ(p.list.texts().size(), 1u);
    const qp::UiTextContent& content = p.list.texts()[0];
    EXPECT_EQ(content.as_str(), "Hello");
    EXPECT_EQ(content.style.family(), std::string(row.family_bytes, 'f')) << row.name;
    EXPECT_EQ(content.style.font_size, row.font_px) << row.name;
    EXPECT_EQ(content.style.line_height, row.line_px) << row.name;
    EXPECT_EQ(content.style.letter_spacing, row.spacing_px) << row.name;
    EXPECT_EQ(content.style.weight, row.weight) << row.name;
    EXPECT_EQ(content.style.max_lines, row.list_lines) << row.name;
    EXPECT_EQ(content.style.alignment, 2);
    EXPECT_EQ(content.style.overflow, 2);
    EXPECT_EQ(content.style.italic, 1);
    const qp::UiPaintGeometry& g = p.list.commands()[0].geometry;
    // The bounds are the same in every row, also where density is 2: only the text style is scaled
    // here, and rectangles are taken as pixels already.
    EXPECT_EQ(g.bounds, (qp::PixelRect{5, 6, 100, 20}));
    EXPECT_EQ(g.colour, t.style.colour);
  }
}

// Documents lay out at density (1, 1) and are published at (1, 1): a text is
// drawn at the size it was measured at.
TEST(UiPresentationPublisher, ATextKeepsItsMeasuredPixelSize) {
  DeterministicUiTextMeasurer measurer;
  // Sizes are chosen to have fractions, so that measuring and publishing agree only if both round
  // in the same way. At 20.7 the font becomes 21 pixels and two characters advance 0.6 x 21 x 2 =
  // 25.2, against 24.84 for the unrounded size.
  for (const auto& [size, line_height] : {std::pair{13.3f, 17.6f}, std::pair{13.5f, 18.5f}, std::pair{20.7f, 24.2f}}) {
    UiPaintText t = std::get<UiPaintText>(text(node(1), "Mm"));
    t.style.size = size;
    t.style.line_height = line_height;
    const UiTextMetrics measured = measurer.measure("Mm", t.style, kUiUnbounded, UiDensity{1.0f, 1.0f}, 1);
    Publish p;
    ASSERT_TRUE(p.run({t}).has_value());
    const qp::UiTextStyle& style = p.list.texts()[0].style;
    EXPECT_EQ(style.line_height, veva_varu::numeric::i128_to_f32(measured.height)) << size;
    // The estimate advances 0.6 of the font's pixel size per character.
    EXPECT_EQ(measured.width, veva_varu::numeric::f32_to_i32_saturating(0.6f * style.font_size * 2.0f)) << size;
  }
}

TEST(UiPresentationPublisher, ImagesAndLines) {
  Publish p;
  ASSERT_TRUE(p.run({image(node(2), "ui/icons/gear.png"), line(node(3), {4, 5}, {60, 7}, 3)}).has_value());
  const qp::UiPaintCommand& img = p.list.commands()[0];
  EXPECT_EQ(img.kind, qp::UiPaintKind::Image);
  EXPECT_EQ(img.parameter_0_f32(), 3.0f);
  EXPECT_EQ(img.payload, (std::array<float, 4>{0.0f, 0.25f, 0.5f, 1.0f}));
  EXPECT_EQ(p.list.images()[img.parameter_1].locator.as_str(), "ui/icons/gear.png");
  EXPECT_EQ(img.geometry.colour, 0xFFFFFFFFu);
  const qp::UiPaintCommand& ln = p.list.commands()[1];
  EXPECT_EQ(ln.kind, qp::UiPaintKind::Line);
  EXPECT_EQ(ln.parameter_0_f32(), 3.0f);
  // A line's bounds hold its two end points and not an origin and a size: the last two values are
  // the second point, 60 and 7, where a rectangle would have width and height.
  EXPECT_EQ(ln.geometry.bounds, (qp::PixelRect{4, 5, 60, 7}));

  const auto invalid = presentation_error(qp::PresentationError::invalid());
  UiPaintImage bad_source = std::get<UiPaintImage>(image(node(2), "ui/a.png"));
  // The left and right edges are both 0.5, so the source has no width.
  bad_source.source = {0.5f, 0.0f, 0.5f, 1.0f};
  UiPaintRectangle negative_radius = std::get<UiPaintRectangle>(rect(node(1)));
  negative_radius.radius = -1;
  UiPaintRectangle too_opaque = std::get<UiPaintRectangle>(rect(node(1)));
  too_opaque.opacity = 1.5f;
  const std::vector<std::pair<UiPaintCommand, UiPresentationError>> refused = {
      {image(node(2), "/ui/a.png"), err(ErrorKind::InvalidImageLocator)},
      {image(node(2), "assets/a.png"), err(ErrorKind::InvalidImageLocator)},
      {bad_source, invalid},
      {line(node(3), {0, 0}, {5, 5}, 0), invalid},
      {negative_radius, invalid},
      {too_opaque, invalid},
  };
  for (const auto& [paint, error] : refused) {
    Publish q;
    // The leading rectangle is valid and shows that a refusal stops the pass without taking back
    // what was already appended.
    const auto stats = q.run({rect(node(8)), paint});
    ASSERT_FALSE(stats.has_value());
    EXPECT_EQ(stats.error(), error) << detail_string(error);
    EXPECT_EQ(q.list.commands().size(), 1u);  // what came before stays
  }
}

// These strings fix the order of the details: node index before slot number, node index before
// generation, and for a clip mismatch the popped node before the open one, each written as
// index:generation.
TEST(UiPresentationPublisher, ErrorDetails) {
  EXPECT_EQ(detail_string(err(ErrorKind::MissingClip)), "MissingClip");
  EXPECT_EQ(detail_string(UiPresentationError::slot_overflow(3, UiPaintSlot::Line)), "PaintSlotOverflow 3 3");
  EXPECT_EQ(detail_string(UiPresentationError::generation_mismatch(3, 2)), "NodeGenerationMismatch 3 2");
  EXPECT_EQ(detail_string(UiPresentationError::clip_mismatch(node(4), node(2))), "ClipMismatch 4:1 2:1");
  EXPECT_EQ(detail_string(UiPresentationError::unbalanced(1)), "UnbalancedClip 1");
  EXPECT_EQ(detail_string(presentation_error(qp::PresentationError::full(4))), "Presentation Capacity(4)");
  EXPECT_EQ(UiPresentationError::of_presentation({}).code(), 14);
  EXPECT_EQ(err(ErrorKind::InvalidViewport).code(), 1);
}

qp::Camera camera() {
  qp::Camera c;
  c.eye = {0.0f, 5.0f, -10.0f};
  c.target = {0.0f, 0.0f, 0.0f};
  c.vertical_fov_degrees = 60.0f;
  c.near = 0.1f;
  c.far = 2000.0f;
  return c;
}

// Only the id and canvas size are set. The canvas is the root clip for the panel's paints, and the
// id must be unique within a frame.
qp::WorldUiPanel panel(std::uint64_t id) {
  qp::WorldUiPanel p;
  p.id = id;
  p.canvas_width = 256;
  p.canvas_height = 128;
  return p;
}

// A store with room for four panels, and a publisher with byte 2. All panels of a frame share one
// world list and this one byte, so paints in different panels need different nodes or slots, or
// their keys collide.
struct World {
  qp::PresentationStore store =
      qp::PresentationStore::new_with_world_ui(qp::PresentationCapacity{4, 64, 16, 4}, 0);
  UiPresentationPublisher publisher{2};

  std::expected<UiPublishStats, UiPresentationError> run(qp::PresentationDraft& draft, const Commands& paints,
                                                         const qp::WorldUiPanel& p) {
    return publisher.publish_world_panel(paints, p, draft, 1.0f, 1.0f);
  }
};

TEST(UiPresentationPublisher, WorldPanelsTakeTheirSpanOfTheWorldList) {
  World w;
  auto draft = *w.store.begin(1280, 720, 1.0f);
  ASSERT_TRUE(draft.set_camera(camera()).has_value());
  const auto first = w.run(draft, {rect(node(1), {0, 0, 400, 400}), text(node(2), "Speed")}, panel(10));
  ASSERT_TRUE(first.has_value()) << detail_string(first.error());
  EXPECT_EQ(*first, (UiPublishStats{2, 2, 1}));
  // The node table starts afresh for each panel but the list does not. Node 1 can appear again
  // only because it paints a line here and a rectangle in the first panel.
  const auto second = w.run(draft, {line(node(1), {0, 0}, {9, 9}), rect(node(3)), rect(node(3))}, panel(11));
  ASSERT_TRUE(second.has_value()) << detail_string(second.error());

  const qp::WorldUiFrame& world = *draft.frame().world_ui;
  ASSERT_EQ(world.panels.size(), 2u);
  // Each panel records where its commands start and how many there are. The second starts at 2,
  // right after the first panel's two, so the spans follow one another without gaps.
  EXPECT_EQ(world.panels[0].first_command, 0u);
  EXPECT_EQ(world.panels[0].command_count, 2u);
  EXPECT_EQ(world.panels[1].first_command, 2u);
  EXPECT_EQ(world.panels[1].command_count, 3u);
  // The rectangle asks for 400 by 400, but its clip is the panel's canvas and not the 1280 by 720
  // screen.
  EXPECT_EQ(world.ui.commands()[0].geometry.clip, (qp::PixelRect{0, 0, 256, 128}));
  EXPECT_TRUE(draft.frame().ui.commands().empty());  // the screen list is untouched
}

TEST(UiPresentationPublisher, WorldPanelRefusals) {
  const auto invalid = presentation_error(qp::PresentationError::invalid());
  const Commands paints = {rect(node(1))};
  {
    World w;  // no camera
    auto draft = *w.store.begin(1280, 720, 1.0f);
    EXPECT_EQ(w.run(draft, paints, panel(1)).error(), invalid);
  }
  {
    // This store is made without a world interface list, so even with a camera set a panel has
    // nowhere to go.
    auto store = qp::PresentationStore::new_with_particle_emitters(qp::PresentationCapacity{4, 64, 16, 4}, 0);
    auto draft = *store.begin(1280, 720, 1.0f);
    ASSERT_TRUE(draft.set_camera(camera()).has_value());
    UiPresentationPublisher publisher(2);
    EXPECT_EQ(publisher.publish_world_panel(paints, panel(1), draft, 1.0f, 1.0f).error(), invalid);
  }
  World w;
  auto draft = *w.store.begin(1280, 720, 1.0f);
  ASSERT_TRUE(draft.set_camera(camera()).has_value());
  qp::WorldUiPanel huge = panel(1);
  // This width does not fit a signed 32-bit integer, so the publisher reports a bad viewport. The
  // 1025 below does fit, and is refused by the presentation side instead.
  huge.canvas_width = 0x8000'0000u;
  EXPECT_EQ(w.run(draft, paints, huge).error(), err(ErrorKind::InvalidViewport));
  qp::WorldUiPanel wide = panel(1);
  wide.canvas_width = 1025;
  EXPECT_EQ(w.run(draft, paints, wide).error(), invalid);
  // Panel 1 and node 1 are used again here, which works only because the refusals above left
  // neither a panel nor a key behind.
  for (std::uint64_t id = 1; id <= 4; ++id) ASSERT_TRUE(w.run(draft, {rect(node(id))}, panel(id)).has_value());
  // All four places are taken by now, yet a repeated id is reported as a duplicate: that check
  // comes before the one for room.
  EXPECT_EQ(w.run(draft, {rect(node(9))}, panel(3)).error(),
            presentation_error(qp::PresentationError::duplicate()));
  EXPECT_EQ(w.run(draft, {rect(node(9))}, panel(5)).error(), presentation_error(qp::PresentationError::full(4)));
  EXPECT_EQ(draft.frame().world_ui->ui.commands().size(), 4u);
}

// Unlike a screen pass, a world panel is all or nothing. On any error the commands, texts and text
// bytes it added are taken back, since leftovers would belong to no panel's span and would shift
// where the next panel starts.
TEST(UiPresentationPublisher, APanelWhosePaintsFailLeavesTheWorldListAsItWas) {
  World w;
  auto draft = *w.store.begin(1280, 720, 1.0f);
  ASSERT_TRUE(draft.set_camera(camera()).has_value());
  ASSERT_TRUE(w.run(draft, {rect(node(1)), text(node(2), "Hull")}, panel(1)).has_value());
  const qp::WorldUiFrame& world = *draft.frame().world_ui;
  const std::vector<std::string> before = describe_all(world.ui);
  // Text bytes are checked on their own, because the number of texts could be restored while the
  // storage used for their characters was not.
  const std::uint64_t bytes_before = world.ui.text_bytes();

  const std::vector<std::pair<Commands, UiPresentationError>> failing = {
      // Text and rectangles appended, then a clip left open.
      {{push(node(5), {0, 0, 9, 9}), text(node(5), "Shield"), rect(node(5))}, UiPresentationError::unbalanced(1)},
      // The world list holds no images.
      {{text(node(5), "Ammo"), image(node(6), "ui/ammo.png")}, presentation_error(qp::PresentationError::full(0))},
  };
  for (const auto& [paints, error] : failing) {
    EXPECT_EQ(w.run(draft, paints, panel(2)).error(), error) << detail_string(error);
    EXPECT_EQ(describe_all(world.ui), before);
    EXPECT_EQ(world.ui.texts().size(), 1u);
    EXPECT_EQ(world.ui.text_bytes(), bytes_before);
    EXPECT_EQ(world.panels.size(), 1u);
  }
  // The room the failed panels took is free again.
  ASSERT_TRUE(w.run(draft, {text(node(5), "Shield")}, panel(2)).has_value());
  // Starting at 2 shows that the commands of both failed attempts are gone. The text of node 5
  // also reuses a key that both attempts had appended, which would be a duplicate had it stayed.
  EXPECT_EQ(world.panels[1].first_command, 2u);
}

TEST(UiPresentationPublisher, AWarmPublisherAllocatesNothing) {
  // All paints are built before counting starts, as the vectors and shared texts allocate. What
  // remains inside the frame is only the store's and the publishers' own work.
  const Commands paints = document(true);
  const Commands world_paints = {rect(node(1)), text(node(2), "Speed"), line(node(3), {0, 0}, {4, 4})};
  const Commands unbalanced = {push(node(1), {0, 0, 5, 5}), rect(node(1))};
  const Commands with_image = document(false);
  World w;
  UiPresentationPublisher screen(1);
  // Runs good and failing passes in one frame, so error returns and the panel roll-back are held
  // to the same rule. The unbalanced paints use a rectangle of node 1, which the document paints
  // only as a text, so they get past the key check and fail on the open clip.
  const auto frame = [&] {
    auto draft = *w.store.begin(1280, 720, 1.0f);
    if (!draft.set_camera(camera())) return false;
    const bool published = screen.publish_paints(paints, 640, 360, draft.ui(), 1.0f, 1.0f).has_value() &&
                           !screen.publish_paints(unbalanced, 640, 360, draft.ui(), 1.0f, 1.0f).has_value() &&
                           w.run(draft, world_paints, panel(1)).has_value() &&
                           !w.run(draft, with_image, panel(2)).has_value();  // the world list holds no images
    draft.publish();
    return published;
  };
  // Both frames of the store once, so the node table and clip stack have grown.
  ASSERT_TRUE(frame());
  ASSERT_TRUE(frame());
  const std::uint64_t before = qorv_testing::allocation_count();
  // The expectation is on the result as well as the count, since a frame that stopped early would
  // also allocate nothing.
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(frame());
  EXPECT_EQ(qorv_testing::allocation_count(), before);
}

}  // namespace
}  // namespace ui_presentation_publisher_test
}  // namespace qorv_ui
