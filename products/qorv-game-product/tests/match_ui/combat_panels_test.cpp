// The combat panel (meters, weapon and ordnance blocks), the connection
// banner and the camera surface the tracking markers project through.
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "match_ui/match_ui_fixture.h"
#include "match_ui/painted.h"
#include "qorv_game_product/match_ui/combat_panels.h"
#include "qorv_game_product/match_ui/surface.h"
#include "qorv_presentation/camera.h"

namespace combat_panels_test {
namespace {

using namespace match_ui_test;
using namespace match_ui_test::painted;
namespace combat = qorv_game_product::match_ui::combat;
namespace ordnance = qorv_game_product::match_ui::combat::ordnance;

// Baseline facts for the panel tests, with values in thousandths, so the default shield of 800
// prints as 80%. Held and free energy add up to the total (250 + 550 = 800). The first three cells
// are full, while the fourth slot is the launch recovery in ticks rather than a cell, and 0 there
// means no recovery is running.
combat::CombatFacts facts_of(std::uint16_t shield = 800, std::uint16_t armour = 600) {
  combat::CombatFacts facts;
  facts.ship = ship(1);
  facts.ship.shield = shield;
  facts.ship.armour = armour;
  facts.energy = 800;
  facts.held_energy = 250;
  facts.free_energy = 550;
  facts.cells = {1000, 1000, 1000, 0};
  return facts;
}

// The width of fill `key`, or -1 when it was not drawn.
std::int32_t fill_width(UiDraft& draft, std::uint64_t key) {
  // Returning -1 keeps a fill that was not pushed apart from any real width, and avoids asking for
  // the rect of a missing key.
  return draft.find(key) == nullptr ? -1 : draft.rect(key).width;
}

// The top row is the height minus 258, the panel's 234 plus a margin of 24, but at least 240. A
// height of 1080 gives 822, while 400 would give 142 and is raised to 240. The largest signed
// height, 2147483647, gives 2147483389.
TEST(CombatPanel, SitsAboveTheCanvasBottomAndNeverAboveRow240) {
  struct Case {
    std::uint32_t height;
    std::int32_t top;
  };
  // 4294967295 does not fit a signed height: it counts as the largest one,
  // and every row below the top still fits.
  for (const Case c : {Case{400, 240}, Case{1080, 822}, Case{1152, 894}, Case{4294967295u, 2147483389}}) {
    SCOPED_TRACE(c.height);
    UiDraft draft;
    gp::MatchUi ui;
    // The canvas stores signed numbers, so 4294967295 wraps to -1 here. The expected top shows
    // that the panel reads it back as a huge height and not as a negative one.
    ui.canvas_size[1] = static_cast<std::int32_t>(c.height);
    ASSERT_TRUE(combat::publish_vitals(ui, *draft, facts_of()));
    EXPECT_EQ(box(draft.rect(300100)), (Box{24, c.top, 320, 234}));
    EXPECT_EQ(draft.colour(300100), kCard);
    EXPECT_EQ(draft.colour(300100 | mu::kOutlineBit), kSteel);
    // Each row is a fixed offset from the panel top. The three meters start 30 apart, at 12, 42
    // and 72, and a meter's track lies 17 below its label. A change to one block's height has to
    // move the offsets below it too.
    EXPECT_EQ(draft.rect(300110).y, c.top + 12);
    EXPECT_EQ(draft.rect(300121).y, c.top + 42 + 17);
    EXPECT_EQ(draft.rect(300130).y, c.top + 72);
    EXPECT_EQ(draft.rect(300201).y, c.top + 103);
    EXPECT_EQ(draft.rect(300150).y, c.top + 173);
    EXPECT_EQ(draft.rect(300161).y, c.top + 186);
  }
}

// The keys come back in the order they were pushed, so this pins the painting order as well as the
// set of commands. A meter pushes label, percentage, track and fill, which is why its key ending
// in 3 comes before those ending in 1 and 2. The weapon fill 300204 is absent because the default
// weapon facts have an empty meter.
TEST(CombatPanel, DrawsTheMetersWeaponAndOrdnanceInOrder) {
  UiDraft draft;
  gp::MatchUi ui;
  ASSERT_TRUE(combat::publish_vitals(ui, *draft, facts_of()));
  const std::vector<std::uint64_t> expected{
      300100, 300100 | mu::kOutlineBit, 300110, 300113, 300111, 300112, 300120, 300123, 300121, 300122,
      300130, 300133, 300131, 300132, 300201, 300202, 300203, 300205, 300150, 300151, 300152, 300153,
      300154, 300155, 300160, 300162, 300161};
  EXPECT_EQ(draft.keys(), expected);
  EXPECT_EQ(draft.text(300110), "SHIELD");
  EXPECT_EQ(draft.text(300113), "80%");
  EXPECT_EQ(draft.text(300120), "ARMOR");
  EXPECT_EQ(draft.text(300123), "60%");
  // The energy row spells out total and held energy in its label, which ends in the word FREE. The
  // free share follows as the meter's own percentage text, so the two strings read as one line.
  EXPECT_EQ(draft.text(300130), "CAP 80% // HELD 25% // FREE");
  EXPECT_EQ(draft.text(300133), "55%");
  EXPECT_EQ(draft.colour(300112), kTeal);
  EXPECT_EQ(draft.colour(300122), kGreen);
  EXPECT_EQ(draft.colour(300132), kAmber);
  // The energy fill shows free energy, not the total: 550 * 296 / 1000 is 162 after integer
  // division, where the total of 800 would give 236.
  EXPECT_EQ(draft.rect(300132).width, 550 * 296 / 1000);
}

// The facts are the same as in the ordering test, where these fills are teal and green, so the
// pulses alone cause the change. The two meters flash in different colours, and a pulse as small
// as 0.1 is enough.
TEST(CombatPanel, ImpactPulsesFlashTheShieldAndArmourFills) {
  UiDraft draft;
  gp::MatchUi ui;
  ui.impact_pulses = {0.4f, 0.1f};
  ASSERT_TRUE(combat::publish_vitals(ui, *draft, facts_of()));
  EXPECT_EQ(draft.colour(300112), kWhite);
  EXPECT_EQ(draft.colour(300122), kAmber);
}

TEST(Meter, FillsFromFourPermilleAndStopsAtTheTrack) {
  struct Case {
    std::uint16_t value;
    std::int32_t width;  // -1: no fill
    const char* percent;
  };
  // The width is value * 296 / 1000, rounded down, and a width of 0 pushes no fill. So 3 gives
  // 0.888 and nothing is drawn, while 4 gives 1.184 and one unit. The width is capped at the
  // track, but the percentage is just the value divided by 10: 65535 still prints 6553%.
  for (const Case c : {Case{0, -1, "0%"}, Case{3, -1, "0%"}, Case{4, 1, "0%"}, Case{500, 148, "50%"},
                       Case{1000, 296, "100%"}, Case{1001, 296, "100%"}, Case{65535, 296, "6553%"}}) {
    SCOPED_TRACE(c.value);
    UiDraft draft;
    ASSERT_TRUE(combat::publish_meter(draft.list(), 300110, 500, "SHIELD", c.value, kTeal));
    EXPECT_EQ(fill_width(draft, 300112), c.width);
    EXPECT_EQ(draft.text(300113), c.percent);
    EXPECT_EQ(box(draft.rect(300111)), (Box{36, 517, 296, 7}));
    // The percentage box ends at 284 + 48 = 332, the same right edge as the track at 36 + 296.
    // With end alignment the digits stay flush with the track however many there are.
    EXPECT_EQ(box(draft.rect(300113)), (Box{284, 500, 48, 16}));
    EXPECT_EQ(draft.content(300113).style.alignment, mu::kEnd);
    if (c.width > 0) {
      EXPECT_EQ(draft.rect(300112).y, 517);
    }
  }
}

TEST(WeaponBlock, FillRuleAndAccentFollowTheMeterModeAndWarning) {
  struct Case {
    // The fields are the meter, the status, then three flags. The first flag selects the shield
    // beam's title and teal accent over the cannon's amber, the second chooses ACTIVE or READY,
    // and the third is the warning that turns either accent red.
    combat::WeaponFacts weapon;
    std::int32_t fill;  // -1: none
    std::uint32_t accent;
    const char* title;
    const char* state;
  };
  // The first two rows sit on either side of the smallest drawn fill, as for the plain meters, and
  // 2000 checks the cap at 296. The last row pairs a capped charge with a cleared active flag and
  // still reads READY, so that word follows the flag and not the status.
  const Case cases[] = {
      {{3, combat::kCharging, false, true, false}, -1, kAmber, "PLASMA CANNON", "ACTIVE"},
      {{4, combat::kCharging, false, true, false}, 1, kAmber, "PLASMA CANNON", "ACTIVE"},
      {{1000, combat::kBeamReady, true, false, false}, 296, kTeal, "SHIELD BEAM", "READY"},
      {{2000, combat::kBeamFiring, true, true, true}, 296, kRed, "SHIELD BEAM", "ACTIVE"},
      {{0, combat::kChargeCapped, false, false, true}, -1, kRed, "PLASMA CANNON", "READY"},
  };
  for (const auto& c : cases) {
    // The meter value is part of the trace because several rows share a title.
    SCOPED_TRACE(c.title + std::to_string(c.weapon.meter));
    UiDraft draft;
    ASSERT_TRUE(combat::publish_weapon(*draft, c.weapon, 240));
    EXPECT_EQ(fill_width(draft, 300204), c.fill);
    EXPECT_EQ(draft.text(300201), c.title);
    EXPECT_EQ(draft.colour(300201), c.accent);
    EXPECT_EQ(draft.colour(300205), c.accent);
    // An empty meter pushes no fill command, so there is no colour to look up.
    if (c.fill > 0) {
      EXPECT_EQ(draft.colour(300204), c.accent);
    }
    EXPECT_EQ(draft.text(300202), c.state);
    // The state word keeps its secondary colour even when a warning turns the title, fill and
    // status line red.
    EXPECT_EQ(draft.colour(300202), kSecondary);
    EXPECT_EQ(box(draft.rect(300203)), (Box{36, 362, 296, 7}));
    EXPECT_EQ(box(draft.rect(300205)), (Box{36, 375, 296, 16}));
  }
}

TEST(WeaponBlock, StatusTexts) {
  struct Case {
    std::uint8_t status;
    std::uint16_t meter;
    const char* text;
  };
  // A full beam meter stands for 3.0 seconds, shown to the nearest tenth. A meter of 984 is 2.952
  // seconds and prints 3.0S, while 983 is 2.949 and prints 2.9S.
  const Case cases[] = {
      {combat::kBeamStarved, 0, "STARVED // RELEASE FIRE"},
      {combat::kBurstLimit, 0, "BURST LIMIT // RELEASE FIRE"},
      {combat::kBeamFiring, 1000, "ACTIVE // 3.0S REMAINING"},
      {combat::kBeamFiring, 500, "ACTIVE // 1.5S REMAINING"},
      {combat::kBeamFiring, 0, "ACTIVE // 0.0S REMAINING"},
      {combat::kBeamFiring, 984, "ACTIVE // 3.0S REMAINING"},  // the half tenth rounds up
      {combat::kBeamFiring, 983, "ACTIVE // 2.9S REMAINING"},
      {combat::kLowEnergy, 0, "LOW ENERGY"},
      {combat::kBeamReady, 1000, "READY // 3.0S MAX BURST"},
      {combat::kChargeCapped, 0, "CHARGE CAPPED // RELEASE FIRE"},
      {combat::kCharging, 400, "CHARGING // RELEASE TO FIRE"},
      {combat::kCannonReady, 0, "TAP FIRE // HOLD TO CHARGE"},
      {8, 0, ""},  // no such status: the line stays empty
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    UiDraft draft;
    // The beam flag is derived from the status number, so each status is painted with the weapon
    // it belongs to. The top is 0 because this test reads text and no positions.
    ASSERT_TRUE(combat::publish_weapon(*draft, {c.meter, c.status, c.status <= 4, false, false}, 0));
    EXPECT_EQ(draft.text(300205), c.text);
  }
}

TEST(OrdnanceBlock, CellsFillAboveTenPermilleAndCommittedCellTurnsRed) {
  ordnance::OrdnanceFacts facts;
  // A cell decoded from the ship's 10-bit field can read above full; its
  // fill still ends with its track.
  facts.cells = {10, 11, 1023, 0};
  {
    UiDraft draft;
    ASSERT_TRUE(ordnance::publish_ordnance(*draft, facts, 240));
    // A cell's width is its value * 92 / 1000, rounded down: 10 gives 0.92 and no fill, 11 gives
    // 1.012 and one unit. The shorter track is why the first drawn value is higher than the 4 of
    // the wide meters.
    EXPECT_EQ(fill_width(draft, 300151), -1);
    EXPECT_EQ(fill_width(draft, 300153), 1);
    // The three tracks start at 36, 136 and 236, so 92-wide cells leave gaps of 8. Cell i, counted
    // from 0, uses key 300150 + 2i for its track and the next key for its fill.
    EXPECT_EQ(box(draft.rect(300155)), (Box{236, 413, 92, 7}));
    EXPECT_EQ(box(draft.rect(300150)), (Box{36, 413, 92, 7}));
    EXPECT_EQ(draft.rect(300152).x, 136);
    EXPECT_EQ(draft.colour(300150), kSteel);
    EXPECT_EQ(draft.colour(300153), kAmber);
    // A cell counts as ready at exactly 1000. The 1023 here is not counted, and neither is a 999
    // in the status line test.
    EXPECT_EQ(draft.text(300162), "0/3 READY");
  }
  facts.cells = {600, 700, 800, 0};
  facts.committed = true;
  // The committed cell is an index from 0, while the text counts from 1. Index 1 therefore reddens
  // fill 300153 and reads CELL 2, and the other fills stay amber.
  facts.committed_cell = 1;
  facts.charge_source = 1;
  UiDraft draft;
  ASSERT_TRUE(ordnance::publish_ordnance(*draft, facts, 240));
  EXPECT_EQ(draft.colour(300151), kAmber);
  EXPECT_EQ(draft.colour(300153), kRed);
  EXPECT_EQ(draft.colour(300155), kAmber);
  EXPECT_EQ(draft.text(300161), "CELL 2 COMMITTED // SHIP CHARGE");
  EXPECT_EQ(draft.text(300162), "0/3 READY");
}

TEST(OrdnanceBlock, StatusLineAndTitle) {
  struct Case {
    std::array<std::uint16_t, 4> cells;
    std::optional<std::uint8_t> committed;
    std::uint8_t source;
    bool emp;
    const char* status;
    const char* ready;
  };
  // The rows fix which message wins. A committed cell beats launch recovery, and recovery beats
  // the cell states. Full cells read CELLS READY; otherwise the line names the charge source
  // alone, or SERVICE INTERRUPTED without a known one. Sources 1, 2 and 3 name ship, shared and
  // ordnance charge, and an unknown source such as 7 adds nothing. Elsewhere the source is
  // appended after the message.
  const Case cases[] = {
      {{1000, 1000, 1000, 0}, {}, 0, false, "CELLS READY", "3/3 READY"},
      {{1000, 1000, 1000, 0}, {}, 3, false, "CELLS READY // ORDNANCE CHARGE", "3/3 READY"},
      {{1000, 999, 1000, 0}, {}, 0, false, "SERVICE INTERRUPTED", "2/3 READY"},
      {{1000, 999, 1000, 0}, {}, 2, true, "SHARED CHARGE", "2/3 READY"},
      {{1000, 999, 1000, 0}, {}, 7, false, "SERVICE INTERRUPTED", "2/3 READY"},
      {{0, 0, 0, 12}, {}, 1, false, "LAUNCH RECOVERY 12T // SHIP CHARGE", "0/3 READY"},
      {{1000, 1000, 1000, 3}, {}, 0, false, "LAUNCH RECOVERY 3T", "3/3 READY"},
      {{1000, 1000, 1000, 3}, 0, 0, true, "CELL 1 COMMITTED", "3/3 READY"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    ordnance::OrdnanceFacts facts;
    facts.cells = c.cells;
    // Index 0 is a real cell, so the separate flag tells "cell 0 is committed" from "nothing is
    // committed", where the index also falls back to 0.
    facts.committed = c.committed.has_value();
    facts.committed_cell = c.committed.value_or(0);
    facts.charge_source = c.source;
    facts.emp_warhead = c.emp;
    UiDraft draft;
    ASSERT_TRUE(ordnance::publish_ordnance(*draft, facts, 240));
    EXPECT_EQ(draft.text(300161), c.status);
    EXPECT_EQ(draft.text(300162), c.ready);
    EXPECT_EQ(draft.text(300160), c.emp ? "ORDNANCE // EMP" : "ORDNANCE // KINETIC");
    EXPECT_EQ(draft.colour(300160), kAmber);
  }
}

// The struct stores the reason first; the helper takes it last so that most rows can leave it out.
// An official value of 1 reads as the game server and 0 as the LAN host.
mu::Interruption interruption(std::uint8_t official, std::uint8_t kind,
                              std::optional<std::string> reason = std::nullopt) {
  return mu::Interruption{std::move(reason), official, kind};
}

TEST(ConnectionBanner, IsCentredAndKeepsItsWidthBetweenTheLimits) {
  struct Case {
    std::uint32_t width;
    std::uint32_t height;
    // The canvas width clamped to 328..688. The banner is 48 narrower, so it spans 280 to 640 and
    // is centred from that: (500 - 452) / 2 = 24. Below the lower limit it keeps 280 and may start
    // left of the canvas, as a width of 0 does at -140.
    std::int32_t p;
    std::int32_t x;
    // Centred for a height of 116, but at least 136: a height of 1080 gives (1080 - 116) / 2 =
    // 482, while 200 would give 42 and is raised.
    std::int32_t y;
  };
  // The last row has sizes too big for a signed number. They count as 2147483647, which gives x =
  // (2147483647 - 640) / 2 = 1073741503.
  const Case cases[] = {
      {300, 1152, 328, 10, 518},   {1920, 1080, 688, 640, 482}, {2048, 200, 688, 704, 136},
      {500, 100, 500, 24, 136},    {0, 0, 328, -140, 136},
      {4294967295u, 4294967295u, 688, 1073741503, 1073741765},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    UiDraft draft;
    ASSERT_TRUE(combat::publish_connection_interruption(draft.list(), c.width, c.height, interruption(0, 3)));
    EXPECT_EQ(box(draft.rect(300350)), (Box{c.x, c.y, c.p - 48, 116}));
    EXPECT_EQ(box(draft.rect(300350 | mu::kOutlineBit)), (Box{c.x, c.y, c.p - 48, 116}));
    // The inner card is inset by 4 on every side and the two text lines by 32 left and right, so
    // their widths are the banner's minus 8 and minus 64.
    EXPECT_EQ(box(draft.rect(300351)), (Box{c.x + 4, c.y + 4, c.p - 56, 108}));
    EXPECT_EQ(box(draft.rect(300352)), (Box{c.x + 32, c.y + 28, c.p - 112, 28}));
    EXPECT_EQ(box(draft.rect(300353)), (Box{c.x + 32, c.y + 72, c.p - 112, 20}));
  }
  UiDraft draft;
  ASSERT_TRUE(combat::publish_connection_interruption(draft.list(), 2048, 1152, interruption(1, 2)));
  EXPECT_EQ(draft.colour(300350), kRed);
  EXPECT_EQ(draft.colour(300350 | mu::kOutlineBit), kSteel);
  EXPECT_EQ(draft.colour(300351), kCard);
  EXPECT_EQ(draft.colour(300351 | mu::kOutlineBit), kSteel);
  EXPECT_EQ(draft.colour(300352), kRed);
  EXPECT_EQ(draft.colour(300353), kAmber);
  EXPECT_EQ(draft.content(300352).style.family(), "ui-display");
  EXPECT_EQ(draft.content(300352).style.font_size, 20.0f);
  EXPECT_EQ(draft.content(300353).style.weight, 700);
}

TEST(ConnectionBanner, CopyByReasonLinkAndInterruption) {
  struct Case {
    mu::Interruption interruption;
    const char* title;  // null: nothing drawn
    const char* detail;
  };
  // A reason outranks the interruption kind: a mismatch is reported even with kind 0, and another
  // reason reads JOIN REJECTED. Without a reason, kinds 2, 3 and 4 give the not responding, lost
  // and rejoining texts, and other kinds draw nothing. An official value of 2 draws nothing, even
  // with a reason.
  const Case cases[] = {
      {interruption(0, 2, "BUILD_MISMATCH"), "GAME VERSION MISMATCH",
       "INSTALL THE SAME GAME BUILD AS THE HOST // ESC MENU"},
      {interruption(1, 0, "PROTOCOL_MISMATCH"), "GAME VERSION MISMATCH",
       "INSTALL THE SAME GAME BUILD AS THE HOST // ESC MENU"},
      {interruption(1, 3, "SERVER_FULL"), "JOIN REJECTED", "GAMEPLAY CONTROLS PAUSED // ESC NETWORK OPTIONS"},
      {interruption(1, 2), "GAME SERVER NOT RESPONDING", "GAMEPLAY TRAFFIC INTERRUPTED // CHECK HOST OR NETWORK"},
      {interruption(0, 2), "LAN HOST NOT RESPONDING", "GAMEPLAY TRAFFIC INTERRUPTED // CHECK HOST OR NETWORK"},
      {interruption(1, 3), "GAME SERVER CONNECTION LOST", "GAMEPLAY CONTROLS PAUSED // RECONNECTING // ESC MENU"},
      {interruption(0, 3), "LAN HOST CONNECTION LOST", "GAMEPLAY CONTROLS PAUSED // RECONNECTING // ESC MENU"},
      {interruption(1, 4), "REJOINING GAME SERVER", "GAMEPLAY CONTROLS PAUSED // RESTORING AUTHORITATIVE STATE"},
      {interruption(0, 4), "REJOINING LAN HOST", "GAMEPLAY CONTROLS PAUSED // RESTORING AUTHORITATIVE STATE"},
      {interruption(0, 0), nullptr, nullptr},
      {interruption(1, 1), nullptr, nullptr},
      {interruption(0, 5), nullptr, nullptr},
      {interruption(2, 3, "BUILD_MISMATCH"), nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title == nullptr ? "nothing" : c.title);
    UiDraft draft;
    // Having nothing to show still counts as success; an error is kept for a list that refuses a
    // command.
    ASSERT_TRUE(combat::publish_connection_interruption(draft.list(), 2048, 1152, c.interruption));
    if (c.title == nullptr) {
      EXPECT_TRUE(draft.keys().empty());
      continue;
    }
    EXPECT_EQ(draft.text(300352), c.title);
    EXPECT_EQ(draft.text(300353), c.detail);
  }
}

TEST(CombatPainters, StopAtTheFirstRefusalAndKeepWhatTheyPushed) {
  // A second panel in the same frame collides at once.
  UiDraft draft;
  gp::MatchUi ui;
  ASSERT_TRUE(combat::publish_vitals(ui, *draft, facts_of()));
  const auto count = draft.keys().size();
  // The repeated panel key 300100 is refused first, so the second call adds nothing and the count
  // stays the same.
  const auto again = combat::publish_vitals(ui, *draft, facts_of());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), mu::PaintRefusal::Duplicate);
  EXPECT_EQ(draft.keys().size(), count);

  // A list with room for five commands takes the panel and the shield meter.
  UiDraft small(5);
  const auto full = combat::publish_vitals(ui, *small, facts_of());
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error(), mu::PaintRefusal::Full);
  // The five that fit are the panel, its outline, and the shield's label, percentage and track.
  // The sixth, shield fill 300112, meets the full list, and what was already pushed is not rolled
  // back.
  EXPECT_EQ(small.keys(), (std::vector<std::uint64_t>{300100, 300100 | mu::kOutlineBit, 300110, 300113, 300111}));

  // The banner pushes two boxes with outlines and two texts, so room for three cuts it off
  // partway.
  UiDraft banner(3);
  const auto cut = combat::publish_connection_interruption(banner.list(), 2048, 1152, interruption(1, 2));
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error(), mu::PaintRefusal::Full);
  EXPECT_EQ(banner.keys().size(), 3u);
}

// ---- camera surface ----

using Vec4 = std::array<float, 4>;

// Matrices are stored column by column, so element (row, col) is at col * 4 + row and a view's
// translation sits in elements 12 to 14. Swapping the indices would apply the transpose.
Vec4 transform(const std::array<float, 16>& m, const Vec4& v) {
  Vec4 out{};
  for (int row = 0; row < 4; ++row) {
    for (int col = 0; col < 4; ++col) out[row] += m[col * 4 + row] * v[col];
  }
  return out;
}

// Normalised device x and y of world point p.
std::array<float, 2> project(const qorv_host_api::PresentationSurfaceSnapshot& s, const std::array<float, 3>& p) {
  // The view is applied before the projection. The fourth component of 1 lets the view's
  // translation act on the point.
  const Vec4 clip = transform(s.projection, transform(s.view, {p[0], p[1], p[2], 1.0f}));
  return {clip[0] / clip[3], clip[1] / clip[3]};
}

// The near and far distances are repeated as literals in the projection test, so change them
// together. The up hint and projection offset keep their defaults unless a test sets them.
qorv_presentation::Camera camera(std::array<float, 3> eye, std::array<float, 3> target, float fov = 90.0f) {
  qorv_presentation::Camera c;
  c.eye = eye;
  c.target = target;
  c.vertical_fov_degrees = fov;
  c.near = 0.5f;
  c.far = 2000.0f;
  return c;
}

// Looking straight down, the forward direction is parallel to +y, so +y cannot serve as the up
// hint: their cross product is zero and gives no right axis. The surface must fall back to another
// axis.
TEST(CameraSurface, StraightDownUsesMinusZAsScreenUp) {
  const auto surface =
      mu::surface::current_camera_surface(1920, 1080, camera({10.0f, 100.0f, 20.0f}, {10.0f, 0.0f, 20.0f}));
  ASSERT_TRUE(surface);
  EXPECT_TRUE(surface->is_valid());
  // The view's rows: right (1, 0, 0), up (0, 0, -1), back (0, 1, 0).
  const std::array<float, 16> view{1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, -10, 20, -100, 1};
  // The translation is minus each row's dot product with the eye (10, 100, 20): -10 for right, +20
  // for up because that row is (0, 0, -1), and -100 for back.
  for (std::size_t i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(surface->view[i], view[i]) << i;
  EXPECT_EQ(surface->camera_forward, (std::array<float, 3>{0.0f, -1.0f, 0.0f}));
  EXPECT_EQ(surface->camera_position, (std::array<float, 3>{10.0f, 100.0f, 20.0f}));
  EXPECT_EQ(surface->pixel_width, 1920u);
  EXPECT_EQ(surface->pixel_height, 1080u);

  // The point below the eye lands in the middle; +x to the right, -z up the
  // screen (device y grows downward).
  const auto centre = project(*surface, {10.0f, 0.0f, 20.0f});
  EXPECT_NEAR(centre[0], 0.0f, 1e-6f);
  EXPECT_NEAR(centre[1], 0.0f, 1e-6f);
  // The point is 50 to the side at a depth of 100. A 90 degree field of view has a scale of 1, so
  // this is 0.5, then multiplied by height over width because the field of view is vertical.
  const auto east = project(*surface, {60.0f, 0.0f, 20.0f});
  EXPECT_NEAR(east[0], 0.5f * 1080.0f / 1920.0f, 1e-5f);
  EXPECT_NEAR(east[1], 0.0f, 1e-6f);
  const auto north = project(*surface, {10.0f, 0.0f, -30.0f});
  EXPECT_NEAR(north[0], 0.0f, 1e-6f);
  EXPECT_NEAR(north[1], -0.5f, 1e-5f);
}

TEST(CameraSurface, ProjectionHeadingAndLensShift) {
  auto level = camera({0.0f, 5.0f, 0.0f}, {0.0f, 5.0f, 50.0f}, 60.0f);
  level.projection_offset = 0.25f;
  const auto surface = mu::surface::current_camera_surface(800, 400, level);
  ASSERT_TRUE(surface);
  // The cotangent of half the field of view, with 60 degrees converted to radians first; k is
  // about 1.732. The x scale is k divided by the aspect ratio 800 / 400 = 2, and the y scale is
  // negative because device y grows downward.
  const float k = 1.0f / std::tan(60.0f * 0.017453292f * 0.5f);
  const auto& m = surface->projection;
  EXPECT_FLOAT_EQ(m[0], k / 2.0f);
  EXPECT_FLOAT_EQ(m[5], -k);
  // This element multiplies view z, and the later division is by -z, so an offset of 0.25 moves
  // points by +0.25 in device x at any depth.
  EXPECT_FLOAT_EQ(m[8], -0.25f);
  // Together with element 14 this maps the near distance to a device depth of -1 and the far
  // distance to +1.
  EXPECT_FLOAT_EQ(m[10], 2000.5f / (0.5f - 2000.0f));
  EXPECT_FLOAT_EQ(m[11], -1.0f);
  EXPECT_FLOAT_EQ(m[14], 2.0f * 2000.0f * 0.5f / (0.5f - 2000.0f));
  for (std::size_t i : {1u, 2u, 3u, 4u, 6u, 7u, 9u, 12u, 13u, 15u}) EXPECT_EQ(m[i], 0.0f) << i;
  // The heading is measured from +x towards +z: looking along +z gives 90, +x gives 0, and (-1, 0,
  // -1) gives -135.
  EXPECT_NEAR(surface->heading_degrees, 90.0f, 1e-4f);

  const auto east = mu::surface::current_camera_surface(800, 400, camera({0, 0, 0}, {1, 0, 0}));
  ASSERT_TRUE(east);
  EXPECT_NEAR(east->heading_degrees, 0.0f, 1e-4f);
  const auto west = mu::surface::current_camera_surface(800, 400, camera({0, 0, 0}, {-1, 0, -1}));
  ASSERT_TRUE(west);
  EXPECT_NEAR(west->heading_degrees, -135.0f, 1e-4f);
}

TEST(CameraSurface, TheCamerasOwnUpHintGoesFirst) {
  auto down = camera({0.0f, 100.0f, 0.0f}, {0.0f, 0.0f, 0.0f});
  // This hint is the opposite of the -z fallback used for a straight-down camera, so a surface
  // that ignored it would flip the signs of both results below.
  down.up = std::array<float, 3>{0.0f, 0.0f, 1.0f};
  const auto surface = mu::surface::current_camera_surface(1000, 1000, down);
  ASSERT_TRUE(surface);
  // With +z as the hint, +z goes up the screen and +x to the left.
  const auto south = project(*surface, {0.0f, 0.0f, 50.0f});
  EXPECT_NEAR(south[1], -0.5f, 1e-5f);
  const auto east = project(*surface, {50.0f, 0.0f, 0.0f});
  EXPECT_NEAR(east[0], -0.5f, 1e-5f);
}

TEST(CameraSurface, NoneForAnEmptyDrawableOrAnInvalidCamera) {
  const auto good = camera({0, 10, 0}, {0, 0, 30});
  EXPECT_FALSE(mu::surface::current_camera_surface(0, 1080, good));
  EXPECT_FALSE(mu::surface::current_camera_surface(1920, 0, good));
  EXPECT_TRUE(mu::surface::current_camera_surface(1, 1, good));
  // With the eye on the target there is no viewing direction to normalise.
  EXPECT_FALSE(mu::surface::current_camera_surface(1920, 1080, camera({0, 10, 0}, {0, 10, 0})));
  auto wide = good;
  wide.vertical_fov_degrees = 179.5f;
  EXPECT_FALSE(mu::surface::current_camera_surface(1920, 1080, wide));
  auto nan = good;
  nan.eye[0] = std::nanf("");
  EXPECT_FALSE(mu::surface::current_camera_surface(1920, 1080, nan));
  // Finite inputs whose view overflows to infinity are refused by the
  // snapshot's own check.
  const auto far_out = camera({3.0e38f, 3.0e38f, 3.0e38f}, {-3.0e38f, -3.0e38f, 0.0f});
  // The assertion is aimed at the snapshot's check, so it runs when the camera's own validation
  // lets these values through.
  if (far_out.is_valid()) {
    EXPECT_FALSE(mu::surface::current_camera_surface(1920, 1080, far_out));
  }
}

}  // namespace

}  // namespace combat_panels_test
