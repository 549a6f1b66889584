// The tracking display: the launch panel, kill-cam banner, notification
// stack, control hints, cannon sight, teammate labels, target marker,
// minimap and objective marker as paint commands, their order, and the
// refusals that end a publication with what was pushed kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "match_ui/match_ui_fixture.h"
#include "match_ui/painted.h"
#include "qorv_game_product/match_ui/tracking_ui.h"

namespace tracking_display_test {
namespace {

using namespace match_ui_test;
using namespace match_ui_test::painted;
namespace tr = qorv_game_product::match_ui::tracking;
namespace tp = qorv_game_product::match_ui::tracking::presentation;
using qorv_presentation::UiPaintCommand;
using qorv_presentation::UiPaintKind;

// An outlined panel is two commands: the fill under the plain key and its outline under the same
// key with bit 59 set. The keys in these tests stay far below that bit, so the two cannot collide.
constexpr std::uint64_t kOutline = 1ull << 59;
constexpr std::uint32_t kPanel = 0x080e1696u;
constexpr std::uint32_t kPanelDark = 0x0e151ebeu;
constexpr std::uint32_t kTrack = 0x19232fccu;
constexpr std::uint32_t kOutlineDark = 0x03080fdcu;
constexpr std::uint32_t kRedFaint = 0xff281c12u;
constexpr std::uint32_t kKillCamBack = 0x18070bc8u;
constexpr std::uint32_t kMinimapBack = 0x080e16b8u;
constexpr std::uint32_t kLabelBack = 0x04161c9cu;
// The clip expected of a command that nothing clips further, at the canvas size record() uses when
// it is given none.
constexpr Box kCanvas{0, 0, 2048, 1152};

// Throws when the key is missing, so the test fails with the key named instead of dereferencing
// null. Use draft.find directly where absence is the expected result.
const UiPaintCommand& command(UiDraft& draft, std::uint64_t key) {
  const auto* found = draft.find(key);
  if (found == nullptr) throw std::runtime_error("no command " + std::to_string(key));
  return *found;
}
// Parameter 0 is the corner radius of rectangles and images. A Line command uses the same
// parameter for something else, so do not use this helper on the minimap arrow's segments.
float radius(UiDraft& draft, std::uint64_t key) { return command(draft, key).parameter_0_f32(); }
// Meant for rectangles: 0 means a filled one, above 0 an outline of that width. An Image command
// keeps its index into the list's images in parameter 1, so reading it as a float here would give
// nonsense.
float border(UiDraft& draft, std::uint64_t key) { return command(draft, key).parameter_1_f32(); }
Box clip(UiDraft& draft, std::uint64_t key) {
  const auto& c = command(draft, key).geometry.clip;
  return {c.x, c.y, c.width, c.height};
}
Box bounds(UiDraft& draft, std::uint64_t key) { return box(draft.rect(key)); }

// A tracking record on a canvas of width x height that draws nothing yet.
mu::TrackingUi record(std::uint32_t width = 2048, std::uint32_t height = 1152) {
  mu::TrackingUi ui;
  ui.canvas_width = width;
  ui.canvas_height = height;
  return ui;
}

// The owner is a default MatchUi made for the call, so what the tests see comes from the record
// alone.
mu::PaintStatus publish(const mu::TrackingUi& ui, UiDraft& draft) {
  const gp::MatchUi owner;
  return ui.publish(owner, *draft);
}

// A notification as the stack holds it.
void notify(mu::TrackingUi& ui, std::string text) { ui.notifications.push_back({std::move(text), 5.0f}); }

// Unwraps the result without checking it, so the text must be one that try_new accepts.
qorv_presentation::AssetLocator locator(std::string_view text) {
  return qorv_presentation::AssetLocator::try_new(text).value();
}

// The own marker is at 112, half of the 224 pixel disc. The origin of 0.25 keeps the image window
// clear of all four image edges, so tests about the edge replace it.
tr::Minimap minimap_at_centre() {
  tr::Minimap map;
  map.grid_reference = "C4";
  map.image = locator("ui/minimaps/rift-crucible-team-a.png");
  map.origin_u = 0.25f;
  map.origin_v = 0.25f;
  map.own_x = 112.0f;
  map.own_y = 112.0f;
  return map;
}

// A marker with no edge arrow, so the bracket is what gets drawn. The hull fraction of 0.5 gives a
// bar that is neither empty nor full, which makes a wrong width show.
tr::TargetMarker target_on_screen() {
  tr::TargetMarker marker;
  marker.label = "LOCK Raven 120M";
  marker.bracket_x = 12;
  marker.bracket_y = 12;
  marker.bracket_width = 76;
  marker.bracket_height = 76;
  marker.label_x = 20;
  marker.label_y = 104;
  marker.outline_width = 2.0f;
  marker.hull_fraction = 0.5f;
  return marker;
}

// ---- launch panel ----

TEST(LaunchPanel, IsCentredAndReplacesEverythingElse) {
  auto ui = record();
  // The launch text alone switches the display to the panel; the other fields are filled in to
  // prove that they are ignored.
  ui.launch_text = "WAITING FOR CLEAR LAUNCH BAY";
  // None of these shows while the launch panel does.
  notify(ui, "LAUNCH QUEUE • WAITING FOR CLEAR BAY");
  ui.instructions = "HINTS";
  ui.elimination_message = "Raven";
  ui.elimination_seconds = 10.0f;
  ui.target_marker = target_on_screen();
  UiDraft draft;
  ASSERT_TRUE(publish(ui, draft));

  // keys() lists the commands in the order they were pushed, so this checks the paint order as
  // well as the absence of every other element.
  EXPECT_EQ(draft.keys(), (std::vector<std::uint64_t>{400001, 400001 | kOutline, 400002, 400003, 400004}));
  // Centred on both axes: (2048 - 520) / 2 = 764 and (1152 - 112) / 2 = 520.
  EXPECT_EQ(bounds(draft, 400001), (Box{764, 520, 520, 112}));
  EXPECT_EQ(draft.colour(400001), kPanel);
  EXPECT_EQ(radius(draft, 400001), 8.0f);
  EXPECT_EQ(bounds(draft, 400001 | kOutline), (Box{764, 520, 520, 112}));
  EXPECT_EQ(draft.colour(400001 | kOutline), kAmber);
  EXPECT_EQ(border(draft, 400001 | kOutline), 1.0f);
  EXPECT_EQ(clip(draft, 400001), kCanvas);

  EXPECT_EQ(draft.text(400002), "HANGAR LAUNCH CONTROL");
  // Text is inset by 16 on each side: 764 + 16 = 780, 520 + 16 = 536, and 520 - 32 = 488 wide.
  EXPECT_EQ(bounds(draft, 400002), (Box{780, 536, 488, 18}));
  EXPECT_EQ(draft.colour(400002), kTeal);
  EXPECT_EQ(draft.text(400003), "WAITING FOR CLEAR LAUNCH BAY");
  EXPECT_EQ(bounds(draft, 400003), (Box{780, 562, 488, 26}));
  EXPECT_EQ(draft.colour(400003), kAmber);
  const auto& status = draft.content(400003).style;
  EXPECT_EQ(status.family(), "ui-display");
  EXPECT_EQ(status.font_size, 20.0f);
  EXPECT_EQ(status.line_height, 26.0f);
  EXPECT_EQ(status.weight, 700);
  EXPECT_EQ(status.letter_spacing, 0.2f);
  EXPECT_EQ(draft.text(400004), "STABLE SLOT SECURED // CONTROL FOLLOWS MATERIALIZATION");
  // The footer keeps the same margin below: 600 + 16 + 16 = 632, which is the panel's bottom edge
  // at 520 + 112.
  EXPECT_EQ(bounds(draft, 400004), (Box{780, 600, 488, 16}));
  EXPECT_EQ(draft.colour(400004), kSecondary);
}

TEST(LaunchPanel, CountdownGrowsThePanelAndReadsInTenths) {
  auto ui = record();
  ui.launch_text = "SHIP MATERIALIZATION IN PROGRESS";
  ui.countdown_visible = true;
  ui.countdown_tenths = 23;
  UiDraft draft;
  ASSERT_TRUE(publish(ui, draft));
  // The countdown line adds 20 to the height, and the panel is centred again with it: (1152 - 132)
  // / 2 = 510. The top therefore moves up by 10, and the title and status lines move with it.
  EXPECT_EQ(bounds(draft, 400001), (Box{764, 510, 520, 132}));
  EXPECT_EQ(draft.text(400005), "DEPLOYMENT LOCK // 2.3 S");
  EXPECT_EQ(bounds(draft, 400005), (Box{780, 582, 488, 20}));
  EXPECT_EQ(draft.colour(400005), kTeal);
  EXPECT_EQ(draft.content(400005).style.font_size, 14.0f);
  EXPECT_EQ(draft.content(400005).style.weight, 700);
  // The footer moves below the countdown.
  EXPECT_EQ(bounds(draft, 400004), (Box{780, 610, 488, 16}));
  // The countdown is pushed last although it sits above the footer, so the key order does not
  // follow the order on screen.
  EXPECT_EQ(draft.keys().back(), 400005u);

  // The visible flag, not the value, decides whether the line shows: zero tenths still prints.
  // Values below ten keep their leading zero, as in 0.1.
  for (const auto& [tenths, text] : std::vector<std::pair<std::uint16_t, std::string>>{
           {50, "DEPLOYMENT LOCK // 5.0 S"}, {1, "DEPLOYMENT LOCK // 0.1 S"}, {0, "DEPLOYMENT LOCK // 0.0 S"}}) {
    ui.countdown_tenths = tenths;
    // Each publication needs a fresh draft, since keys already in the list are refused as
    // duplicates.
    UiDraft again;
    ASSERT_TRUE(publish(ui, again));
    EXPECT_EQ(again.text(400005), text);
  }
}

TEST(LaunchPanel, NarrowAndShortCanvases) {
  struct Case {
    std::uint32_t w, h;
    Box panel;
  };
  // Width is W - 48 held between 280 and 520, and the top does not go above 96. For 327 x 200, 279
  // is raised to 280, x is (327 - 280) / 2 = 23 after integer division, and the centred top of 44
  // becomes 96.
  for (const auto& c : std::vector<Case>{
           {327, 200, {23, 96, 280, 112}},    // narrow: 280 wide; short: y 96
           {328, 400, {24, 144, 280, 112}},   // W - 48 = 280
           {500, 1152, {24, 520, 452, 112}},  // W - 48 below 520
           {600, 1152, {40, 520, 520, 112}},  // at most 520
           {1000, 308, {240, 98, 520, 112}},  // (308 - 112) / 2 = 98
       }) {
    auto ui = record(c.w, c.h);
    ui.launch_text = "WAITING FOR CLEAR LAUNCH BAY";
    UiDraft draft;
    ASSERT_TRUE(publish(ui, draft));
    EXPECT_EQ(bounds(draft, 400001), c.panel) << c.w << "x" << c.h;
    // The title is checked against the expected panel, so the inset of 16 must hold at each size
    // and not just on the full canvas.
    EXPECT_EQ(bounds(draft, 400002), (Box{c.panel[0] + 16, c.panel[1] + 16, c.panel[2] - 32, 18}));
  }
}

// ---- kill-cam banner, notifications, control hints ----

TEST(KillCamBanner, ShowsFromTwoPointEightSeconds) {
  auto ui = record();
  ui.elimination_message = "Raven";
  // Just under the threshold. The message is already set, so time alone is holding the banner
  // back.
  ui.elimination_seconds = 2.79f;
  {
    UiDraft draft;
    ASSERT_TRUE(publish(ui, draft));
    EXPECT_EQ(draft.find(400010), nullptr);
    EXPECT_EQ(draft.find(400011), nullptr);
  }
  // The threshold is inclusive: 2.8f itself shows the banner. A strict comparison in the publisher
  // would fail here.
  ui.elimination_seconds = 2.8f;
  UiDraft draft;
  ASSERT_TRUE(publish(ui, draft));
  EXPECT_EQ(bounds(draft, 400010), (Box{764, 136, 520, 42}));
  EXPECT_EQ(draft.colour(400010), kKillCamBack);
  EXPECT_EQ(radius(draft, 400010), 7.0f);
  EXPECT_EQ(draft.colour(400010 | kOutline), kRed);
  EXPECT_EQ(border(draft, 400010 | kOutline), 1.0f);
  EXPECT_EQ(draft.text(400011), "KILL CAM // DESTROYED BY Raven");
  // The text is inset by 18 on each side, 764 + 18 = 782 and 520 - 36 = 484, and starts 11 below
  // the banner's top.
  EXPECT_EQ(bounds(draft, 400011), (Box{782, 147, 484, 22}));
  EXPECT_EQ(draft.colour(400011), kRed);
  // Without a message nothing shows, however long ago.
  ui.elimination_message.reset();
  UiDraft none;
  ASSERT_TRUE(publish(ui, none));
  EXPECT_EQ(none.find(400010), nullptr);
}

TEST(NotificationStack, StackFromTheCappedTopAtTheCappedWidth) {
  // On this canvas both limits apply: 29 percent of the height is 334, cut to 320, and 34 percent
  // of the width is 696, cut to 480.
  auto ui = record();
  notify(ui, "ONE");
  notify(ui, "TWO");
  notify(ui, "THREE");
  UiDraft draft;
  ASSERT_TRUE(publish(ui, draft));
  const std::vector<std::string> texts{"ONE", "TWO", "THREE"};
  for (std::uint64_t i = 0; i < 3; ++i) {
    // Rows are 32 apart: a panel of 28 and a gap of 4. Entry i takes two keys, 400100 + 2i for its
    // panel and 400101 + 2i for its text, so the third entry ends at 400105.
    const std::int32_t y = 320 + 32 * static_cast<std::int32_t>(i);
    EXPECT_EQ(bounds(draft, 400100 + 2 * i), (Box{24, y, 480, 28}));
    EXPECT_EQ(draft.colour(400100 + 2 * i), kPanel);
    EXPECT_EQ(radius(draft, 400100 + 2 * i), 2.0f);
    EXPECT_EQ(draft.colour((400100 + 2 * i) | kOutline), kSteel);
    EXPECT_EQ(bounds(draft, 400101 + 2 * i), (Box{34, y + 5, 460, 18}));
    EXPECT_EQ(draft.text(400101 + 2 * i), texts[i]);
    EXPECT_EQ(draft.colour(400101 + 2 * i), kWhite);
  }
  EXPECT_EQ(draft.find(400106), nullptr);
}

TEST(NotificationStack, TopAndWidthFollowTheCanvasWithinTheirBounds) {
  struct Case {
    std::uint32_t w, h;
    std::int32_t top, width;
  };
  // Both values use integer arithmetic with 50 added before dividing by 100, so they round to the
  // nearest pixel. The top is held between 170 and 320, the width between 260 and 480. For 801
  // high, (801 * 29 + 50) / 100 = 232.
  for (const auto& c : std::vector<Case>{
           {600, 400, 170, 260},    // (400·29+50)/100 = 116 → 170; 204 → 260
           {1000, 800, 232, 340},   // both inside the bounds
           {1001, 801, 232, 340},   // 232.79 and 340.84 keep their integer parts
           {1413, 1103, 320, 480},  // 320.37 → 320; 480.92 → 480
       }) {
    auto ui = record(c.w, c.h);
    notify(ui, "A");
    notify(ui, "B");
    UiDraft draft;
    ASSERT_TRUE(publish(ui, draft));
    EXPECT_EQ(bounds(draft, 400100), (Box{24, c.top, c.width, 28})) << c.w << "x" << c.h;
    // Key 400103 is the second entry's text: one row of 32 plus the inset of 5 gives 37, and 10 on
    // each side takes 20 off the width.
    EXPECT_EQ(bounds(draft, 400103), (Box{34, c.top + 37, c.width - 20, 18})) << c.w << "x" << c.h;
  }
}

TEST(ControlHints, EndAlignedAtTheBottomRightUnlessTheCanvasIsSmall) {
  struct Case {
    std::uint32_t w, h;
    Box at;
  };
  // The line's right edge is 24 from the canvas edge and its bottom 8 above it: 2048 - 460 - 24 =
  // 1564 and 1152 - 18 - 8 = 1126. The two small canvases differ by one pixel, and 508 x 176 comes
  // out at exactly 24 and 150.
  for (const auto& c : std::vector<Case>{
           {2048, 1152, {1564, 1126, 460, 18}}, {509, 177, {25, 151, 460, 18}}, {508, 176, {24, 150, 460, 18}}}) {
    auto ui = record(c.w, c.h);
    ui.instructions = "PLASMA // ROCKET";
    UiDraft draft;
    ASSERT_TRUE(publish(ui, draft));
    EXPECT_EQ(bounds(draft, 400030), c.at);
    EXPECT_EQ(draft.text(400030), "PLASMA // ROCKET");
    EXPECT_EQ(draft.colour(400030), kTeal);
    EXPECT_EQ(draft.content(400030).style.alignment, mu::kEnd);
    EXPECT_EQ(draft.content(400030).style.font_size, 10.0f);
  }
  // A cleared line draws nothing.
  UiDraft draft;
  // A default record pushes no command at all, so the keys in the other tests come from the fields
  // they set.
  ASSERT_TRUE(publish(record(), draft));
  EXPECT_TRUE(draft.keys().empty());
}

// ---- cannon sight ----

TEST(CannonSightDisplay, RailsTicksElevationMarksAndText) {
  tr::CannonSight sight;
  sight.text = "GUN +2.5 DEG";
  sight.x = 400;
  sight.y = 300;
  // A quarter is exact in binary, so the mark's offset really is a half and tests the rounding
  // rule rather than float error.
  sight.elevation = 0.25f;
  sight.optical_zoom = 1;
  UiDraft draft;
  ASSERT_TRUE(tp::publish_cannon(*draft, sight));

  struct Part {
    std::uint64_t id;
    Box at;
  };
  // The rails start 26 to the left and right of the sight's x, at 374 and 426, and reach 40 above
  // and below its y.
  std::vector<Part> parts{{400300, {374, 260, 3, 80}}, {400301, {426, 260, 3, 80}}};
  // Five ticks 20 apart divide the 80 pixel rail into quarters. Each is 3 high and starts one
  // pixel above its quarter point, so the first begins at 259 while the rail begins at 260.
  const std::int32_t ticks[5]{259, 279, 299, 319, 339};
  for (std::uint64_t k = 0; k < 5; ++k) {
    // Left ticks start at their rail's left edge. Right ticks start at 420 so that they end at
    // 429, the right edge of theirs; both sets thus point inward.
    parts.push_back({400310 + 2 * k, {374, ticks[k], 9, 3}});
    parts.push_back({400311 + 2 * k, {420, ticks[k], 9, 3}});
  }
  // (1 - 0.25) · 80 + 5.5 = 65.5, rounded away from zero.
  parts.push_back({400320, {369, 318, 14, 5}});
  // The rounded 66 is counted from 48 above the sight: 300 - 48 + 66 = 318. Truncating 65.5 would
  // put both marks at 317.
  parts.push_back({400321, {421, 318, 14, 5}});
  // Each part is a square-cornered fill plus a dark outline with the very large radius of 999, on
  // the same rectangle.
  for (const auto& part : parts) {
    EXPECT_EQ(bounds(draft, part.id), part.at) << part.id;
    EXPECT_EQ(draft.colour(part.id), kTeal) << part.id;
    EXPECT_EQ(radius(draft, part.id), 0.0f) << part.id;
    EXPECT_EQ(bounds(draft, part.id | kOutline), part.at) << part.id;
    EXPECT_EQ(draft.colour(part.id | kOutline), kOutlineDark) << part.id;
    EXPECT_EQ(radius(draft, part.id | kOutline), 999.0f) << part.id;
    EXPECT_EQ(border(draft, part.id | kOutline), 1.0f) << part.id;
  }
  EXPECT_EQ(draft.text(400330), "GUN +2.5 DEG");
  EXPECT_EQ(bounds(draft, 400330), (Box{348, 346, 104, 18}));
  EXPECT_EQ(draft.colour(400330), kSecondary);
  EXPECT_EQ(draft.content(400330).style.alignment, mu::kCentre);
  EXPECT_EQ(draft.text(400331), "OPTICAL ZOOM");
  EXPECT_EQ(bounds(draft, 400331), (Box{340, 368, 120, 18}));
  EXPECT_EQ(draft.colour(400331), kTeal);
  EXPECT_EQ(draft.content(400331).style.weight, 700);
  // Two rails, ten ticks and two marks make 14 parts, or 28 commands, and the two texts bring the
  // total to 30. The count catches a stray command that the checks by key would miss.
  EXPECT_EQ(draft.keys().size(), parts.size() * 2 + 2);
}

TEST(CannonSightDisplay, ElevationMarkIsClampedAndCentredWhenUnknown) {
  struct Case {
    float elevation;
    std::int32_t y;  // of the marks, with the sight at y 300
  };
  // Finite values are clamped to 0 to 1, so 2 acts like 1: 252 + round(5.5) = 258. NaN and
  // infinity are both taken as 0.5, giving 252 + round(45.5) = 298; infinity is not treated as a
  // very large elevation.
  for (const auto& c : std::vector<Case>{{1.0f, 258},
                                         {2.0f, 258},
                                         {0.0f, 338},
                                         {-1.0f, 338},
                                         {std::numeric_limits<float>::quiet_NaN(), 298},
                                         {std::numeric_limits<float>::infinity(), 298}}) {
    tr::CannonSight sight;
    sight.x = 400;
    sight.y = 300;
    sight.elevation = c.elevation;
    UiDraft draft;
    ASSERT_TRUE(tp::publish_cannon(*draft, sight));
    EXPECT_EQ(draft.rect(400320).y, c.y) << c.elevation;
    EXPECT_EQ(draft.rect(400321).y, c.y) << c.elevation;
    // The zoom text is absent because optical_zoom was left at its default here.
    EXPECT_EQ(draft.find(400331), nullptr);
  }
}

// ---- teammate labels ----

TEST(TeammateLabelDisplay, BackAndCentredNameBySlot) {
  auto ui = record();
  // The last field is the slot, and it forms the keys: 401000 + slot for the back and 401100 +
  // slot for the name. Two labels with the same slot would therefore be refused as duplicates.
  ui.teammate_huds.push_back({"Kestrel", 100, 200, 72, 22, 3});
  ui.teammate_huds.push_back({"Osprey", 300, 240, 100, 22, 11});
  UiDraft draft;
  ASSERT_TRUE(publish(ui, draft));
  // Each label is finished before the next one starts, so a later label's back covers an earlier
  // label's name where they overlap.
  EXPECT_EQ(draft.keys(), (std::vector<std::uint64_t>{401003, 401103, 401011, 401111}));
  EXPECT_EQ(bounds(draft, 401003), (Box{100, 200, 72, 22}));
  EXPECT_EQ(draft.colour(401003), kLabelBack);
  EXPECT_EQ(radius(draft, 401003), 0.0f);
  // The name is inset by 6 at the sides and 2 above and below: 72 - 12 = 60 wide and 22 - 4 = 18
  // high.
  EXPECT_EQ(bounds(draft, 401103), (Box{106, 202, 60, 18}));
  EXPECT_EQ(draft.text(401103), "Kestrel");
  EXPECT_EQ(draft.colour(401103), kGreen);
  const auto& style = draft.content(401103).style;
  EXPECT_EQ(style.alignment, mu::kCentre);
  EXPECT_EQ(style.weight, 400);
  EXPECT_EQ(style.letter_spacing, 0.0f);
  EXPECT_EQ(bounds(draft, 401111), (Box{306, 242, 88, 18}));
}

// ---- target marker ----

TEST(TargetMarkerDisplay, BracketLabelAndHullBar) {
  UiDraft draft;
  ASSERT_TRUE(tp::publish_target(*draft, 2048, 1152, target_on_screen(), false));
  // The bracket's fill and outline have keys of their own, 400209 and 400210, while the label
  // panel marks its outline with the bit as other panels do.
  EXPECT_EQ(draft.keys(),
            (std::vector<std::uint64_t>{400209, 400210, 400220, 400220 | kOutline, 400221, 400222, 400223}));
  EXPECT_EQ(bounds(draft, 400209), (Box{12, 12, 76, 76}));
  EXPECT_EQ(draft.colour(400209), kRedFaint);
  EXPECT_EQ(radius(draft, 400209), 3.0f);
  EXPECT_EQ(border(draft, 400209), 0.0f);
  EXPECT_EQ(bounds(draft, 400210), (Box{12, 12, 76, 76}));
  EXPECT_EQ(draft.colour(400210), kRed);
  EXPECT_EQ(border(draft, 400210), 2.0f);
  EXPECT_EQ(bounds(draft, 400220), (Box{20, 104, 300, 36}));
  EXPECT_EQ(draft.colour(400220), kPanelDark);
  EXPECT_EQ(draft.colour(400220 | kOutline), kRed);
  EXPECT_EQ(draft.text(400221), "LOCK Raven 120M");
  EXPECT_EQ(bounds(draft, 400221), (Box{28, 108, 284, 16}));
  EXPECT_EQ(draft.content(400221).style.alignment, mu::kCentre);
  EXPECT_EQ(bounds(draft, 400222), (Box{28, 128, 284, 8}));
  EXPECT_EQ(draft.colour(400222), kTrack);
  EXPECT_EQ(radius(draft, 400222), 999.0f);
  // Half of the 284 pixel track is 142. The track lies 24 below the label panel's top and leaves 4
  // free beneath it.
  EXPECT_EQ(bounds(draft, 400223), (Box{28, 128, 142, 8}));
  EXPECT_EQ(draft.colour(400223), kRed);
}

TEST(TargetMarkerDisplay, CockpitShowsTheBracketWithoutItsLabel) {
  UiDraft draft;
  // The last argument selects the cockpit form, which drops the label panel, its text and the hull
  // bar together.
  ASSERT_TRUE(tp::publish_target(*draft, 2048, 1152, target_on_screen(), true));
  EXPECT_EQ(draft.keys(), (std::vector<std::uint64_t>{400209, 400210}));
}

TEST(TargetMarkerDisplay, ANonFiniteOrNegativeOutlineIsLeftOutAndAnEmptyHullFillsNothing) {
  auto marker = target_on_screen();
  // A NaN width drops the outline command without refusing the marker. The faint fill at 400209
  // does not depend on the width and stays.
  marker.outline_width = std::numeric_limits<float>::quiet_NaN();
  marker.hull_fraction = 0.0f;
  UiDraft draft;
  ASSERT_TRUE(tp::publish_target(*draft, 2048, 1152, marker, false));
  // With an empty hull the track 400222 is still drawn and its fill 400223 is left out, so a
  // target with no hull shows an empty bar, not a missing one.
  EXPECT_EQ(draft.keys(), (std::vector<std::uint64_t>{400209, 400220, 400220 | kOutline, 400221, 400222}));
  marker.outline_width = -1.0f;
  marker.hull_fraction = 7.0f;  // clamped: a full bar
  UiDraft again;
  ASSERT_TRUE(tp::publish_target(*again, 2048, 1152, marker, false));
  EXPECT_EQ(again.find(400210), nullptr);
  EXPECT_EQ(again.rect(400223).width, 284);
}

TEST(TargetMarkerDisplay, AnEdgeArrowIsAllThatIsDrawn) {
  struct Case {
    std::string arrow;
    std::uint32_t w, h;
    Box at;
  };
  // The arrow is 24 from its side, so on the right x = W - 80: 2048 gives 1968 and 104 gives 24.
  // It is centred vertically but not above 120: a height of 300 gives 122, while 200 would give 72
  // and is raised to 120.
  for (const auto& c : std::vector<Case>{{"<", 2048, 1152, {24, 548, 56, 56}},
                                         {">", 2048, 1152, {1968, 548, 56, 56}},
                                         {">", 105, 300, {25, 122, 56, 56}},
                                         {">", 104, 200, {24, 120, 56, 56}}}) {
    auto marker = target_on_screen();
    marker.edge_arrow = c.arrow;
    marker.bracket_width = 0;
    marker.bracket_height = 0;
    // Both views are tried because the arrow, unlike the label, must survive the cockpit view.
    for (const bool cockpit : {false, true}) {
      UiDraft draft;
      ASSERT_TRUE(tp::publish_target(*draft, c.w, c.h, marker, cockpit));
      // The marker still has a label and a hull fraction, yet the arrow replaces them too.
      EXPECT_EQ(draft.keys(), (std::vector<std::uint64_t>{400200}));
      EXPECT_EQ(bounds(draft, 400200), c.at) << c.arrow << " " << c.w << "x" << c.h;
      EXPECT_EQ(draft.text(400200), c.arrow);
      EXPECT_EQ(draft.colour(400200), kRed);
      EXPECT_EQ(draft.content(400200).style.font_size, 21.0f);
      EXPECT_EQ(draft.content(400200).style.alignment, mu::kCentre);
    }
  }
}

// ---- minimap ----

TEST(MinimapDisplay, HeaderDiscImageAndOwnArrow) {
  UiDraft draft;
  // Empty braces clear each entry, and none of the cleared entries draws a dot, as the key list
  // below confirms.
  tr::Contacts contacts{};
  ASSERT_TRUE(tp::publish_minimap(*draft, 2048, 1152, minimap_at_centre(), contacts));
  EXPECT_EQ(draft.keys(),
            (std::vector<std::uint64_t>{400400, 400401, 400401 | kOutline, 400402, 400403, 400404, 400405, 400406}));
  EXPECT_EQ(draft.text(400400), "SECTOR C4  //  ENEMY ^");
  // The map's right edge is 24 from the canvas edge, 2048 - 224 - 24 = 1800, and its top is at
  // 1152 - 280 = 872. The header takes 20, so the disc starts at 892 and ends 36 above the bottom.
  EXPECT_EQ(bounds(draft, 400400), (Box{1800, 872, 224, 20}));
  EXPECT_EQ(draft.colour(400400), kTeal);
  EXPECT_EQ(draft.content(400400).style.alignment, mu::kCentre);
  EXPECT_EQ(draft.content(400400).style.weight, 400);

  const Box disc{1800, 892, 224, 224};
  EXPECT_EQ(bounds(draft, 400401), disc);
  EXPECT_EQ(draft.colour(400401), kMinimapBack);
  // A radius of half the side turns the square into a disc; the image below repeats it so that its
  // corners do not stick out.
  EXPECT_EQ(radius(draft, 400401), 112.0f);
  EXPECT_EQ(draft.colour(400401 | kOutline), kTeal);
  EXPECT_EQ(border(draft, 400401 | kOutline), 1.0f);

  const auto& image = command(draft, 400402);
  EXPECT_EQ(image.kind, UiPaintKind::Image);
  EXPECT_EQ(bounds(draft, 400402), disc);
  EXPECT_EQ(image.parameter_0_f32(), 112.0f);
  EXPECT_EQ(image.geometry.opacity, 0.82f);
  EXPECT_EQ(image.geometry.colour, kWhite);
  // The payload holds the window's left, top, right and bottom as fractions of the image. The
  // window covers 112 x 112 of the 300 x 180 image and is shown at twice that size. The comparison
  // is exact, so the expected values are built by the same float sums.
  EXPECT_EQ(image.payload, (std::array<float, 4>{0.25f, 0.25f, 0.25f + 112.0f / 300.0f, 0.25f + 112.0f / 180.0f}));
  EXPECT_EQ(draft.list().images()[static_cast<std::size_t>(image.parameter_1)].locator.as_str(),
            "ui/minimaps/rift-crucible-team-a.png");

  // Heading 0 at the display's centre: origin (1800 + 103, 892 + 103); the
  // tip (0.5, 0.07) and the left point (0.18, 0.79) scaled by 18, truncated.
  const auto& tip_left = command(draft, 400403);
  EXPECT_EQ(tip_left.kind, UiPaintKind::Line);
  // For a Line command the rectangle's width and height hold the end point, not a size. The tip is
  // 1903 + 9 = 1912 and 995 + 1.26, cut to 996; the left point is 1903 + 3.24, cut to 1906, and
  // 995 + 14.22, cut to 1009.
  EXPECT_EQ(bounds(draft, 400403), (Box{1912, 996, 1906, 1009}));
  EXPECT_EQ(tip_left.parameter_0_f32(), 2.0f);
  EXPECT_EQ(tip_left.geometry.colour, kGreen);
  for (std::uint64_t id = 400403; id <= 400406; ++id) EXPECT_EQ(clip(draft, id), disc) << id;
  // The last segment closes the arrow at the tip.
  EXPECT_EQ(draft.rect(400406).width, 1912);
  EXPECT_EQ(draft.rect(400406).height, 996);
}

TEST(MinimapDisplay, CornerFollowsTheCanvasAndTheWindowAtTheImageEdgeIsAccepted) {
  struct Case {
    std::uint32_t w, h;
    std::int32_t mx, my;
  };
  // The corner is (W - 248, H - 280): 272 x 376 gives 24 and 96, and one pixel more each way moves
  // it by one.
  for (const auto& c : std::vector<Case>{{272, 376, 24, 96}, {273, 377, 25, 97}, {1024, 600, 776, 320}}) {
    auto map = minimap_at_centre();
    // The window's largest origin, (188, 68) of the 300 x 180 image.
    map.origin_u = 188.0f / 300.0f;
    // At this origin the window ends exactly on the image edge, 188 + 112 = 300 and 68 + 112 =
    // 180. A float sum can round to just above 1, so the checks below require the published edges
    // to stay within it.
    map.origin_v = 68.0f / 180.0f;
    UiDraft draft;
    ASSERT_TRUE(tp::publish_minimap(*draft, c.w, c.h, map, tr::Contacts{}));
    EXPECT_EQ(bounds(draft, 400400), (Box{c.mx, c.my, 224, 20})) << c.w << "x" << c.h;
    EXPECT_EQ(bounds(draft, 400402), (Box{c.mx, c.my + 20, 224, 224})) << c.w << "x" << c.h;
    EXPECT_LE(command(draft, 400402).payload[2], 1.0f);
    EXPECT_LE(command(draft, 400402).payload[3], 1.0f);
  }
}

TEST(MinimapDisplay, ContactsAreDotsClippedToTheDisc) {
  // A contact's index in the array gives its key, 400420 + index, so entries 2 and 5 appear as
  // 400422 and 400425 and skipped entries leave gaps.
  tr::Contacts contacts{};
  contacts[2] = {112, 112, tr::kFriendlyContact};
  contacts[5] = {224, 112, tr::kHostileContact};  // on the disc's right edge
  // The kind decides, not the position: this entry has coordinates inside the disc and still draws
  // nothing.
  contacts[7] = {50, 50, tr::kNoContact};
  contacts[9] = {10, 20, 7};  // not a kind: skipped
  UiDraft draft;
  const mu::Rect disc{1800, 892, 224, 224};
  ASSERT_TRUE(tp::publish_minimap_contacts(draft.list(), minimap_at_centre(), contacts, disc));
  EXPECT_EQ(draft.keys(), (std::vector<std::uint64_t>{400422, 400425}));
  // Dots are 6 wide and centred on the contact: 1800 + 112 - 3 = 1909 and 892 + 112 - 3 = 1001.
  EXPECT_EQ(bounds(draft, 400422), (Box{1909, 1001, 6, 6}));
  EXPECT_EQ(draft.colour(400422), kTeal);
  EXPECT_EQ(radius(draft, 400422), 3.0f);
  // Half of this dot lies past the disc's rectangle, which clips it.
  EXPECT_EQ(bounds(draft, 400425), (Box{2021, 1001, 6, 6}));
  EXPECT_EQ(draft.colour(400425), kRed);
  EXPECT_EQ(clip(draft, 400425), (Box{1800, 892, 224, 224}));
  EXPECT_EQ(clip(draft, 400422), (Box{1800, 892, 224, 224}));
}

TEST(MinimapDisplay, TargetCrossAndContactsInTheFullMinimap) {
  auto map = minimap_at_centre();
  map.target_on_map = true;
  map.target_x = 50.4f;
  map.target_y = 59.5f;
  tr::Contacts contacts{};
  contacts[0] = {0, 0, tr::kHostileContact};
  UiDraft draft;
  ASSERT_TRUE(tp::publish_minimap(*draft, 2048, 1152, map, contacts));
  // Contacts go between the image and the own arrow, and the target cross comes last, so neither
  // the player's arrow nor the cross can be hidden under a dot.
  EXPECT_EQ(draft.keys(), (std::vector<std::uint64_t>{400400, 400401, 400401 | kOutline, 400402, 400420, 400403, 400404,
                                                      400405, 400406, 400407}));
  // A contact at the disc's origin starts 3 pixels outside it, at 1797 and 889.
  EXPECT_EQ(bounds(draft, 400420), (Box{1797, 889, 6, 6}));
  EXPECT_EQ(draft.text(400407), "X");
  // The cross box is 18 wide and centred on the target with rounding: 1800 + 50.4 - 9 gives 1841
  // and 892 + 59.5 - 9 = 942.5 gives 943. The own arrow's points are truncated instead.
  EXPECT_EQ(bounds(draft, 400407), (Box{1841, 943, 18, 18}));
  EXPECT_EQ(draft.colour(400407), kRed);
  EXPECT_EQ(clip(draft, 400407), (Box{1800, 892, 224, 224}));
}

// ---- objective marker and bars ----

TEST(ObjectiveMarkerDisplay, WithTheShieldBar) {
  tr::ObjectiveMarker marker;
  marker.label = "ENEMY RELAY // HULL 2500/2500 // 100%";
  marker.status = "GRID SHIELDED // SUPPORT R2";
  marker.shield_bar = true;
  marker.shield_fraction = 0.5f;
  marker.hull_fraction = 1.0f;
  marker.x = 100;
  marker.y = 200;
  UiDraft draft;
  ASSERT_TRUE(tp::publish_power(draft.list(), marker));
  EXPECT_EQ(draft.keys(), (std::vector<std::uint64_t>{400500, 400500 | kOutline, 400501, 400502, 400509, 400510, 400511,
                                                      400519, 400520, 400521}));
  // Rows advance by their height plus 4: label at 204, status at 224, shield text at 244 and bar
  // at 264, hull text at 276 and bar at 296. The last bar ends at 304, and 4 more gives the height
  // of 108.
  EXPECT_EQ(bounds(draft, 400500), (Box{100, 200, 300, 108}));
  EXPECT_EQ(draft.colour(400500), kPanelDark);
  EXPECT_EQ(radius(draft, 400500), 3.0f);
  EXPECT_EQ(draft.colour(400500 | kOutline), kTeal);
  EXPECT_EQ(draft.text(400501), marker.label);
  EXPECT_EQ(bounds(draft, 400501), (Box{108, 204, 284, 16}));
  EXPECT_EQ(draft.colour(400501), kTeal);
  EXPECT_EQ(draft.text(400502), marker.status);
  EXPECT_EQ(bounds(draft, 400502), (Box{108, 224, 284, 16}));
  EXPECT_EQ(draft.colour(400502), kAmber);
  EXPECT_EQ(draft.text(400509), "SHIELD");
  EXPECT_EQ(bounds(draft, 400509), (Box{108, 244, 284, 16}));
  EXPECT_EQ(bounds(draft, 400510), (Box{108, 264, 284, 8}));
  EXPECT_EQ(bounds(draft, 400511), (Box{108, 264, 142, 8}));
  EXPECT_EQ(draft.colour(400511), kTeal);
  EXPECT_EQ(draft.text(400519), "HULL");
  EXPECT_EQ(bounds(draft, 400519), (Box{108, 276, 284, 16}));
  EXPECT_EQ(draft.colour(400519), kGreen);
  EXPECT_EQ(bounds(draft, 400520), (Box{108, 296, 284, 8}));
  EXPECT_EQ(bounds(draft, 400521), (Box{108, 296, 284, 8}));
  EXPECT_EQ(draft.colour(400521), kGreen);
}

TEST(ObjectiveMarkerDisplay, WithoutTheShieldBarTheHullBarSitsAtSixtyFour) {
  tr::ObjectiveMarker marker;
  marker.label = "ENEMY HANGAR CORE // HULL 1500/3000 // 50%";
  marker.status = "CORE EXPOSED // DESTROY TO DISABLE HANGAR";
  marker.hull_fraction = 0.5f;
  marker.x = 24;
  marker.y = 104;
  UiDraft draft;
  ASSERT_TRUE(tp::publish_power(draft.list(), marker));
  // Leaving out the shield text and bar saves 16 + 4 + 8 + 4 = 32, so the height drops from 108 to
  // 76 and the hull rows move up by as much: the bar is at 104 + 64 = 168.
  EXPECT_EQ(bounds(draft, 400500), (Box{24, 104, 300, 76}));
  EXPECT_EQ(draft.find(400509), nullptr);
  EXPECT_EQ(draft.find(400510), nullptr);
  EXPECT_EQ(bounds(draft, 400519), (Box{32, 148, 284, 16}));
  EXPECT_EQ(bounds(draft, 400520), (Box{32, 168, 284, 8}));
  EXPECT_EQ(bounds(draft, 400521), (Box{32, 168, 142, 8}));
}

TEST(TrackingBar, TrackAlwaysAndAFillOnlyWhenItRoundsAboveZero) {
  struct Case {
    float fraction;
    std::int32_t width;   // of the bar
    std::int32_t filled;  // 0: no fill command
  };
  // The fraction is clamped to 0 to 1, multiplied by the width and rounded, and NaN fills nothing.
  // A zero width is accepted too: it still pushes its track.
  for (const auto& c : std::vector<Case>{{0.5f, 284, 142},
                                         {1.0f, 100, 100},
                                         {1.5f, 100, 100},
                                         {0.0f, 100, 0},
                                         {-0.5f, 100, 0},
                                         {0.1f, 4, 0},    // 0.4 rounds to nothing
                                         {0.125f, 4, 1},  // 0.5 rounds away from zero
                                         {0.375f, 4, 2},  // 1.5 as well
                                         {std::numeric_limits<float>::quiet_NaN(), 100, 0},
                                         {0.5f, 0, 0}}) {
    UiDraft draft;
    ASSERT_TRUE(tp::publish_bar(draft.list(), 700, 10, 20, c.width, kAmber, c.fraction));
    EXPECT_EQ(bounds(draft, 700), (Box{10, 20, c.width, 8}));
    EXPECT_EQ(draft.colour(700), kTrack);
    EXPECT_EQ(radius(draft, 700), 999.0f);
    // An empty fill must be left out, not pushed with zero width, so the list holds the track
    // alone. The fill's key is the track's key plus one, which callers have to keep free.
    if (c.filled == 0) {
      EXPECT_EQ(draft.keys().size(), 1u) << c.fraction;
    } else {
      EXPECT_EQ(bounds(draft, 701), (Box{10, 20, c.filled, 8})) << c.fraction;
      EXPECT_EQ(draft.colour(701), kAmber);
      EXPECT_EQ(radius(draft, 701), 999.0f);
    }
  }
  UiDraft draft;
  // A negative width is refused before the track is pushed, so the list stays empty.
  EXPECT_EQ(tp::publish_bar(draft.list(), 700, 10, 20, -1, kAmber, 0.5f).error(), mu::PaintRefusal::Invalid);
  EXPECT_TRUE(draft.keys().empty());
}

// ---- the whole record: order and refusals ----

// A record that draws one of every element but the launch panel.
mu::TrackingUi everything() {
  auto ui = record();
  ui.elimination_message = "Raven";
  ui.elimination_seconds = 3.0f;
  notify(ui, "FIRST");
  notify(ui, "SECOND");
  ui.instructions = "PLASMA // ROCKET";
  // The final 0 is the optical zoom, so this sight has no zoom text and its elevation text 400330
  // is its last command.
  ui.cannon_sight = tr::CannonSight{"GUN +0.0 DEG", 1024, 576, 0.5f, 0};
  ui.teammate_huds.push_back({"Kestrel", 600, 400, 72, 22, 4});
  ui.target_marker = target_on_screen();
  ui.minimap = minimap_at_centre();
  // Entry 1 becomes key 400421, which the cockpit and invalid marker tests look for.
  ui.minimap_contacts[1] = {100, 100, tr::kFriendlyContact};
  tr::ObjectiveMarker objective;
  objective.label = "ALLY RELAY";
  objective.status = "SHIELD RECHARGING";
  objective.x = 900;
  objective.y = 700;
  objective.hull_fraction = 1.0f;
  ui.objective_marker = objective;
  return ui;
}

TEST(TrackingPublish, DrawsItsElementsInOrder) {
  UiDraft draft;
  ASSERT_TRUE(publish(everything(), draft));
  const auto keys = draft.keys();
  // The first identity of each element, in the order they must appear.
  const std::vector<std::uint64_t> firsts{400010, 400100, 400030, 400300, 401004, 400209, 400400, 400500};
  std::vector<std::size_t> at;
  for (const auto id : firsts) {
    const auto found = std::find(keys.begin(), keys.end(), id);
    ASSERT_NE(found, keys.end()) << id;
    at.push_back(static_cast<std::size_t>(found - keys.begin()));
  }
  // The positions were collected in the expected order, so they ascend exactly when the elements
  // were painted in that order.
  EXPECT_TRUE(std::is_sorted(at.begin(), at.end()));
  EXPECT_EQ(keys.back(), 400521u);
}

TEST(TrackingPublish, CockpitViewDrawsTheBracketAloneAndNoMinimap) {
  auto ui = everything();
  // Mode 4 is what makes the publisher use the cockpit form; the record is otherwise unchanged, so
  // each missing key below is due to the view.
  ui.camera_mode = 4;
  UiDraft draft;
  ASSERT_TRUE(publish(ui, draft));
  EXPECT_NE(draft.find(400209), nullptr);
  EXPECT_NE(draft.find(400210), nullptr);
  for (const std::uint64_t absent :
       {400220ull, 400221ull, 400223ull, 400400ull, 400401ull, 400402ull, 400403ull, 400421ull}) {
    EXPECT_EQ(draft.find(absent), nullptr) << absent;
  }
  // The rest still shows.
  EXPECT_NE(draft.find(400300), nullptr);
  EXPECT_NE(draft.find(400500), nullptr);
}

TEST(TrackingPublish, AFullListStopsTheCallAndKeepsWhatWasPushed) {
  UiDraft reference;
  ASSERT_TRUE(publish(everything(), reference));
  const auto all = reference.keys();
  // The capacities stop the publication at the first command, early on, further in and one short
  // of the end, so the rule is tested at different depths.
  for (const std::size_t capacity : {std::size_t{1}, std::size_t{5}, std::size_t{17}, all.size() - 1}) {
    UiDraft draft(capacity);
    const auto status = publish(everything(), draft);
    ASSERT_FALSE(status) << capacity;
    EXPECT_EQ(status.error(), mu::PaintRefusal::Full);
    // What remains must be an exact prefix of the full list: nothing is rolled back, and no later
    // command is pushed once one has been refused.
    EXPECT_EQ(draft.keys(),
              std::vector<std::uint64_t>(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(capacity)));
  }
}

TEST(TrackingPublish, ADuplicateIdentityStopsTheCallWhereItOccurs) {
  UiDraft draft;
  // Something else already holds the second notification's panel.
  ASSERT_TRUE(mu::push_rect(draft.list(), 400102, {0, 0, 1, 1}, 0.0f, 0.0f, kTeal));
  const auto status = publish(everything(), draft);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), mu::PaintRefusal::Duplicate);
  // The blocking key is first because it was pushed first. The kill-cam banner and the whole first
  // notification follow, and the second notification stops at its panel, before its outline or
  // text.
  EXPECT_EQ(draft.keys(),
            (std::vector<std::uint64_t>{400102, 400010, 400010 | kOutline, 400011, 400100, 400100 | kOutline, 400101}));
  // A second publication into the same frame fails at its first element.
  UiDraft twice;
  ASSERT_TRUE(publish(everything(), twice));
  const auto size = twice.keys().size();
  // The kill-cam panel 400010 is the first command of the second run and is already held, so the
  // list does not grow.
  EXPECT_EQ(publish(everything(), twice).error(), mu::PaintRefusal::Duplicate);
  EXPECT_EQ(twice.keys().size(), size);
}

TEST(TrackingPublish, AnInvalidElementStopsTheCall) {
  auto ui = everything();
  // The negative height makes the label's back invalid, and as that is pushed before the name, the
  // label leaves nothing behind.
  ui.teammate_huds.front().height = -1;
  UiDraft draft;
  EXPECT_EQ(publish(ui, draft).error(), mu::PaintRefusal::Invalid);
  const auto keys = draft.keys();
  // The cannon sight before the labels stays; nothing after them is drawn.
  EXPECT_NE(std::find(keys.begin(), keys.end(), 400330u), keys.end());
  EXPECT_EQ(draft.find(401004), nullptr);
  EXPECT_EQ(draft.find(400209), nullptr);
  EXPECT_EQ(draft.find(400500), nullptr);

  // A non-finite own marker cannot be placed: the minimap stops after its
  // contacts.
  auto lost = everything();
  // Contacts are pushed before the own arrow, so the dot 400421 is kept. The refusal then ends the
  // whole publication, which is why the objective marker is absent too.
  lost.minimap->own_x = std::numeric_limits<float>::quiet_NaN();
  UiDraft minimap;
  EXPECT_EQ(publish(lost, minimap).error(), mu::PaintRefusal::Invalid);
  EXPECT_NE(minimap.find(400421), nullptr);
  EXPECT_EQ(minimap.find(400403), nullptr);
  EXPECT_EQ(minimap.find(400500), nullptr);
}

// ---- through the match interface ----

TEST(TrackingThroughMatchUi, TheLiveScreenShowsOnlyTheLaunchPanelWhileLaunching) {
  gp::MatchUi ui;
  ui.match_view = mu::kViewLive;
  ui.tracking.launch_text = "WAITING FOR CLEAR LAUNCH BAY";
  notify(ui.tracking, "LAUNCH QUEUE • WAITING FOR CLEAR BAY");
  UiDraft draft;
  ASSERT_TRUE(ui.publish(*draft, default_arena().data));
  // There is no lobby state, as in the next test, yet the awaiting card 300500 is missing: the
  // launch panel replaces the live screen's own content as well as the notification.
  EXPECT_EQ(draft.keys(), (std::vector<std::uint64_t>{400001, 400001 | kOutline, 400002, 400003, 400004}));
}

TEST(TrackingThroughMatchUi, TheAwaitingCardIsFollowedByTheTrackingDisplay) {
  gp::MatchUi ui;
  ui.match_view = mu::kViewLive;
  notify(ui.tracking, "RELAY OUT OF RANGE // MOVE CLOSER");
  UiDraft draft;
  ASSERT_TRUE(ui.publish(*draft, default_arena().data));
  const auto keys = draft.keys();
  ASSERT_FALSE(keys.empty());
  // The card comes first in the list and the tracking display last, so notifications are painted
  // over the card.
  EXPECT_EQ(keys.front(), 300500u);
  EXPECT_EQ(draft.text(400101), "RELAY OUT OF RANGE // MOVE CLOSER");
  EXPECT_EQ(keys.back(), 400101u);
}

// ---- from the tracking update to the paint list ----

// Frames of a live match for pilot 1 of CROWN, whose ship is `local`.
struct LiveFrames {
  gp::MatchUi ui;
  tr::ShipList ships;
  tr::EliminationRing eliminations;

  LiveFrames() {
    ui.match_view = mu::kViewLive;
    ui.viewer_player_id = 1;
    ui.lobby_state = lobby({slot(1, mu::kCrown), slot(2, mu::kRoots)}, mu::kPhasePlaying, 30000);
    ships.count = 1;
    // The ship starts present, active and with hull left, so a test begins from a flying pilot and
    // changes just the fields it is about through local().
    ships.entries[0].presence = tr::kShipPresent;
    ships.entries[0].slot = 1;
    ships.entries[0].hull = 100.0f;
    ships.entries[0].active = 1;
  }
  tr::ShipEntry& local() { return ships.entries[0]; }
  // One update of `delta` seconds, then the frame's paint list.
  std::vector<std::uint64_t> frame(float delta, UiDraft& draft) {
    mu::TrackingInput input;
    input.ships = &ships;
    input.eliminations = &eliminations;
    // Takes the address of the optional's content, so lobby_state must hold a value. The
    // constructor sets it; a test that clears it must not call frame().
    input.lobby = &*ui.lobby_state;
    input.delta = delta;
    input.local_known = true;
    input.local_slot = 1;
    // The update has to come before publish, which draws from the record that the update fills in.
    // Swapping them would show the previous frame's state.
    ui.tracking.update(input);
    // Throws because gtest's ASSERT macros need a function that returns void, and this one returns
    // the keys.
    if (!ui.publish(*draft, default_arena().data)) throw std::runtime_error("the frame was refused");
    return draft.keys();
  }
};

TEST(TrackingFromTheUpdate, QueuedThenMaterialisingThenReady) {
  LiveFrames live;
  // Queued and materializing are separate flags: while queued, the panel shows its waiting text
  // and has no countdown line.
  live.local().materialization_queued = 1;
  {
    UiDraft draft;
    live.frame(0.016f, draft);
    EXPECT_EQ(draft.text(400003), "WAITING FOR CLEAR LAUNCH BAY");
    EXPECT_EQ(draft.find(400005), nullptr);
    EXPECT_EQ(draft.rect(400001).height, 112);
  }
  live.local().materialization_queued = 0;
  live.local().materializing = 1;
  // No ticks done reads as 5.0 seconds, and 300 ticks end the wait below, which matches 60 ticks a
  // second.
  live.local().materialization_ticks = 0;
  {
    UiDraft draft;
    live.frame(0.016f, draft);
    EXPECT_EQ(draft.text(400003), "SHIP MATERIALIZATION IN PROGRESS");
    EXPECT_EQ(draft.text(400005), "DEPLOYMENT LOCK // 5.0 S");
    EXPECT_EQ(box(draft.rect(400001)), (Box{764, 510, 520, 132}));
    // The panel hides the notification the release pushed.
    EXPECT_EQ(draft.find(400100), nullptr);
  }
  // The materializing flag is left at 1, so reaching 300 ticks is enough to take the panel down.
  live.local().materialization_ticks = 300;
  UiDraft draft;
  live.frame(0.016f, draft);
  EXPECT_EQ(draft.find(400001), nullptr);
  // Key 400101 is the text of the first entry, so the notification that the panel was hiding is
  // now at the top of the stack.
  EXPECT_EQ(draft.text(400101), "LAUNCH BAY READY");
  EXPECT_EQ(box(draft.rect(400100)), (Box{24, 320, 480, 28}));
}

TEST(TrackingFromTheUpdate, TheKillCamFollowsTheEliminationAfterTwoPointEightSeconds) {
  LiveFrames live;
  live.local().active = 0;
  live.local().hull = 0.0f;
  // The entry carries two texts: the third field is the name shown in the kill-cam banner, the
  // fourth the line shown in the notification stack.
  live.eliminations.push({1, std::uint8_t{2}, "Raven", "Raven > Pilot 1"});
  {
    UiDraft draft;
    // Two seconds is below 2.8, so the notification appears at once while the banner waits.
    live.frame(2.0f, draft);
    EXPECT_EQ(draft.find(400010), nullptr);
    EXPECT_EQ(draft.text(400101), "Raven > Pilot 1");
  }
  UiDraft draft;
  // Neither step reaches 2.8 alone, but 2.0 + 1.0 = 3.0 does. The time of the frame that first
  // sees the elimination must therefore count.
  live.frame(1.0f, draft);
  EXPECT_EQ(draft.text(400011), "KILL CAM // DESTROYED BY Raven");
  // Back in a ship, the banner goes.
  live.local().active = 1;
  live.local().hull = 100.0f;
  UiDraft back;
  live.frame(0.016f, back);
  EXPECT_EQ(back.find(400010), nullptr);
}

}  // namespace
}  // namespace tracking_display_test
