/*
 * Drives the match UI's basic painting helpers (countdown text, plain and outlined panels, label
 * pills) and compares what they leave in a draft paint list with written-out numbers. A case
 * builds a `UiDraft`, pushes through `draft.list()`, then reads paints back by identity; a draft
 * serves as one frame, so reusing an identity in it is a refusal. Composite shapes push fill,
 * outline and text in that order, and a refusal part way leaves the earlier pieces in place.
 * Refusals come back as `PaintRefusal` values, while a zero identity throws.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "match_ui/match_ui_fixture.h"

namespace match_ui_test {
namespace primitives_test {
namespace {

using qorv_presentation::UiPaintKind;

constexpr qorv_presentation::PixelRect kCanvasClip{0, 0, 2048, 1152};

// Any started second counts as a whole one: 59001 ms is 60 s and reads 01:00, 60999 ms is 61 s and
// reads 01:01. Minutes are not cut at two digits or carried into hours. From 4294966297 ms on,
// adding 999 in 32 bits would wrap to a tiny count, so the expected text stays at 71582:47 up to
// the top of the range.
TEST(CountdownText, RoundsUpToWholeSecondsAndNeverWraps) {
  struct Case {
    std::uint32_t ms;
    const char* text;
  };
  for (const Case& c : {Case{0, "00:00"}, Case{1, "00:01"}, Case{1000, "00:01"}, Case{1001, "00:02"},
                        Case{59001, "01:00"}, Case{60999, "01:01"}, Case{6000000, "100:00"},
                        Case{4294966296u, "71582:47"}, Case{4294966297u, "71582:47"}, Case{4294967295u, "71582:47"}}) {
    EXPECT_EQ(mu::format_countdown(c.ms), c.text) << c.ms << " ms";
  }
}

// The plain panel paints under the fixed identity 300004, which is why one draft takes it a single
// time.
TEST(Panels, PlainPanelIsTheHudFillOnTheCanvasAndServesOncePerFrame) {
  UiDraft draft;
  ASSERT_TRUE(mu::push_panel(draft.list(), {24, 24, 156, 56}));
  const auto* panel = draft.find(300004);
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->kind, UiPaintKind::Rectangle);
  EXPECT_TRUE(draft.rect(300004) == (mu::Rect{24, 24, 156, 56}));
  EXPECT_EQ(panel->geometry.clip, kCanvasClip);
  EXPECT_EQ(panel->geometry.colour, 0x080e1696u);
  EXPECT_EQ(panel->geometry.opacity, 1.0f);
  EXPECT_EQ(panel->parameter_0_f32(), 0.0f);
  EXPECT_EQ(panel->parameter_1_f32(), 0.0f);

  // The second rectangle differs from the first, so the refusal hangs on the identity and not on
  // the geometry.
  const auto again = mu::push_panel(draft.list(), {0, 0, 10, 10});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), mu::PaintRefusal::Duplicate);
  EXPECT_EQ(draft.keys().size(), 1u);
}

// One negative side is enough, in either direction. The outlined variant must notice it before its
// fill goes in, or the key list would not stay empty.
TEST(Panels, NegativeExtentIsRefusedWithoutPushing) {
  UiDraft draft;
  for (const mu::Rect& rect : {mu::Rect{0, 0, -1, 10}, mu::Rect{0, 0, 10, -1}}) {
    const auto plain = mu::push_panel(draft.list(), rect);
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error(), mu::PaintRefusal::Invalid);
    const auto outlined = mu::push_panel_with_outline(draft.list(), rect);
    ASSERT_FALSE(outlined);
    EXPECT_EQ(outlined.error(), mu::PaintRefusal::Invalid);
  }
  EXPECT_TRUE(draft.keys().empty());
}

// The outline shares the fill's bounds and its identity, with `kOutlineBit` added. Parameter 0 is
// the corner radius, equal on both so the edges meet; parameter 1 is the border width, 0 for a
// filled shape.
TEST(Panels, OutlinedPanelDrawsFillThenSteelOutline) {
  UiDraft draft;
  ASSERT_TRUE(mu::push_panel_with_outline(draft.list(), {100, 200, 300, 50}));
  EXPECT_EQ(draft.keys(), (std::vector<std::uint64_t>{500007, 500007 | mu::kOutlineBit}));
  const auto* fill = draft.find(500007);
  const auto* outline = draft.find(500007 | mu::kOutlineBit);
  EXPECT_EQ(fill->geometry.colour, 0x080e1696u);
  EXPECT_EQ(fill->parameter_0_f32(), 5.0f);
  EXPECT_EQ(fill->parameter_1_f32(), 0.0f);
  EXPECT_EQ(outline->geometry.colour, 0x4f6c81ffu);
  EXPECT_EQ(outline->geometry.bounds, fill->geometry.bounds);
  EXPECT_EQ(outline->parameter_0_f32(), 5.0f);
  EXPECT_EQ(outline->parameter_1_f32(), 1.0f);
  EXPECT_EQ(outline->geometry.clip, kCanvasClip);
}

TEST(Panels, OutlinedPanelKeepsItsFillWhenTheOutlineIsRefused) {
  {
    // Room for one paint: the fill takes it and the outline finds the list full. The fill is not
    // rolled back.
    UiDraft draft(1);
    const auto full = mu::push_panel_with_outline(draft.list(), {0, 0, 10, 10});
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error(), mu::PaintRefusal::Full);
    EXPECT_EQ(draft.keys(), (std::vector<std::uint64_t>{500007}));
  }
  {
    UiDraft draft;
    // Takes the outline's identity beforehand, so the fill succeeds and the second push is the one
    // that collides.
    ASSERT_TRUE(mu::push_rect(draft.list(), 500007 | mu::kOutlineBit, {0, 0, 1, 1}, 0.0f, 0.0f, 0));
    const auto taken = mu::push_panel_with_outline(draft.list(), {0, 0, 10, 10});
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error(), mu::PaintRefusal::Duplicate);
    EXPECT_NE(draft.find(500007), nullptr);
  }
}

// Builds a pill with fixed identities, 77 for the capsule and 78 for the text, so tests vary just
// the rectangle and the line height.
mu::LabelPill pill(mu::Rect rect, float line_height) {
  mu::LabelPill p;
  p.rect = rect;
  p.text = "LOCK";
  p.background_id = 77;
  p.text_id = 78;
  p.style = mu::text_style("ui", 11.0f, line_height, 600);
  p.fill = 0x0e151ebeu;
  p.outline = 0x4f6c81ffu;
  p.text_colour = 0x49e7c0ffu;
  return p;
}

// The radius of 13 is half the pill's height of 26, which makes the ends round. The text is pushed
// last so that it lies over the capsule.
TEST(LabelPill, CapsuleOutlineAndCentredText) {
  UiDraft draft;
  ASSERT_TRUE(mu::push_label_pill(draft.list(), pill({28, 22, 278, 26}, 15.0f)));
  EXPECT_EQ(draft.keys(), (std::vector<std::uint64_t>{77, 77 | mu::kOutlineBit, 78}));
  const auto* background = draft.find(77);
  EXPECT_EQ(background->geometry.colour, 0x0e151ebeu);
  EXPECT_EQ(background->parameter_0_f32(), 13.0f);
  EXPECT_EQ(background->parameter_1_f32(), 0.0f);
  const auto* outline = draft.find(77 | mu::kOutlineBit);
  EXPECT_EQ(outline->geometry.colour, 0x4f6c81ffu);
  EXPECT_EQ(outline->parameter_0_f32(), 13.0f);
  EXPECT_EQ(outline->parameter_1_f32(), 1.0f);
  EXPECT_EQ(draft.text(78), "LOCK");
  EXPECT_EQ(draft.colour(78), 0x49e7c0ffu);
  EXPECT_EQ(draft.content(78).style.alignment, mu::kCentre);
  EXPECT_EQ(draft.content(78).style.font_size, 11.0f);
  EXPECT_EQ(draft.find(78)->geometry.clip, kCanvasClip);
}

TEST(LabelPill, TextBoxPaddingAndVerticalPlacement) {
  struct Case {
    mu::Rect rect;
    float line_height;
    mu::Rect text;
    bool outlined;
  };
  const Case cases[] = {
      {{0, 0, 100, 26}, 15.0f, {8, 5, 84, 15}, true},  // (26 - 15) / 2 truncated
      {{0, 0, 10, 26}, 15.0f, {5, 5, 0, 15}, true},    // half the width when narrower than 16
      {{0, 0, 11, 26}, 15.0f, {5, 5, 1, 15}, true},
      {{10, 20, 100, 0}, 15.0f, {18, 20, 84, 0}, false},  // flat pill: no radius, no outline, no text height
      {{0, 0, 100, 26}, 40.0f, {8, 0, 84, 26}, true},     // a tall line is held inside the pill
      {{0, 0, 100, 26}, 15.5f, {8, 5, 84, 16}, true},     // line height rounds half away from zero
      {{0, 0, 100, 26}, 14.4f, {8, 6, 84, 14}, true},
      {{0, 0, 100, 25}, 16.0f, {8, 4, 84, 16}, true},
      {{-50, -30, 0, 26}, 15.0f, {-50, -25, 0, 15}, true},
  };
  // A new draft for each case, since the pill's identities repeat.
  for (const Case& c : cases) {
    UiDraft draft;
    ASSERT_TRUE(mu::push_label_pill(draft.list(), pill(c.rect, c.line_height)));
    EXPECT_TRUE(draft.rect(78) == c.text) << c.rect.width << "x" << c.rect.height << " line " << c.line_height;
    EXPECT_EQ(draft.find(77 | mu::kOutlineBit) != nullptr, c.outlined) << c.rect.height;
  }
}

TEST(LabelPill, RefusalsStopWhereTheyHappen) {
  {
    UiDraft draft;
    const auto negative = mu::push_label_pill(draft.list(), pill({0, 0, -4, 26}, 15.0f));
    ASSERT_FALSE(negative);
    EXPECT_EQ(negative.error(), mu::PaintRefusal::Invalid);
    EXPECT_TRUE(draft.keys().empty());
  }
  {
    UiDraft draft;
    auto clash = pill({0, 0, 100, 26}, 15.0f);
    // Text and capsule now share 77, so the clash shows up at the third push, after fill and
    // outline went in.
    clash.text_id = clash.background_id;
    const auto duplicate = mu::push_label_pill(draft.list(), clash);
    ASSERT_FALSE(duplicate);
    EXPECT_EQ(duplicate.error(), mu::PaintRefusal::Duplicate);
    EXPECT_EQ(draft.keys(), (std::vector<std::uint64_t>{77, 77 | mu::kOutlineBit}));
  }
  {
    // Two places hold the fill and the outline; the text is the piece that no longer fits.
    UiDraft draft(2);
    const auto full = mu::push_label_pill(draft.list(), pill({0, 0, 100, 26}, 15.0f));
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error(), mu::PaintRefusal::Full);
    EXPECT_EQ(draft.keys().size(), 2u);
  }
}

// A zero identity is a caller's mistake and throws, unlike a full list or a duplicate, which are
// returned for the caller to handle.
TEST(LabelPill, ZeroIdentitiesAreBrokenInvariants) {
  {
    UiDraft draft;
    auto blank = pill({0, 0, 100, 26}, 15.0f);
    blank.background_id = 0;
    EXPECT_THROW(mu::push_label_pill(draft.list(), blank), std::logic_error);
    EXPECT_TRUE(draft.keys().empty());
  }
  {
    UiDraft draft;
    auto blank = pill({0, 0, 100, 26}, 15.0f);
    blank.text_id = 0;
    // Caught by hand instead of with EXPECT_THROW so that the message can be compared too.
    try {
      (void)mu::push_label_pill(draft.list(), blank);
      FAIL() << "a zero text identity was accepted";
    } catch (const std::logic_error& e) {
      EXPECT_STREQ(e.what(), "match UI identities are non-zero");
    }
    // The capsule went in before the text's identity was looked at.
    EXPECT_EQ(draft.keys(), (std::vector<std::uint64_t>{77, 77 | mu::kOutlineBit}));
  }
}

}  // namespace
}  // namespace primitives_test
}  // namespace match_ui_test
