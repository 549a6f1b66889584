// The live screen (heads-up display, awaiting-ship card), the operator panel
// with its feedback banner, and the friendly turret list.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "match_ui/match_ui_fixture.h"
#include "match_ui/painted.h"
#include "qorv_game_product/match_ui/hud.h"
#include "support/strategic_states.h"

namespace hud_test {
namespace {

using namespace match_ui_test;
using namespace match_ui_test::painted;
namespace hud = qorv_game_product::match_ui::hud;
namespace dop = qorv_game_product::match_ui::deployable_operator;
using qorv_protocol::ReplicatedTeam;
using qorv_protocol::StrategicDeployable;

// Builds a strategic state from the shared test parts, replacing the two team counters and the
// turrets. The counters are in thousandths of the number the display prints: 12500 reads "12". The
// parts go through try_new, so a test can't hold a state that the protocol type itself would
// refuse.
qorv_protocol::StrategicState state(std::int64_t crown, std::int64_t roots,
                                    const std::vector<StrategicDeployable>& deployables = {}) {
  auto parts = qorv_game_product_testing::strategic_parts(1000);
  parts.team_counters = {crown, roots};
  parts.deployables = deployables;
  auto built = qorv_protocol::StrategicState::try_new(parts);
  // Throws instead of asserting, because gtest's ASSERT macros work only in functions that return
  // void. The exception fails the calling test with this message.
  if (!built) throw std::runtime_error("the strategic state was refused");
  return *built;
}

// Makes a turret whose defaults read as a live cannon at 0%: configuration 0 prints CAN, lifecycle
// 2 without a pause prints LIVE, and a charge of 0 over a capacity of 1 gives 0%. The tests below
// override just the fields they are about. The owner is a text such as "player-3", from which the
// list takes its P3 label.
StrategicDeployable turret(std::uint64_t id, const std::string& owner, ReplicatedTeam team,
                           std::uint8_t configuration = 0, std::uint8_t lifecycle = 2, std::int32_t charge = 0,
                           std::int32_t capacity = 1, std::uint8_t pause = 0) {
  auto t = StateRecords::turret(id, 0, team, 0, 0, 0);
  t.operator_id = strategic_test::actor(owner);
  t.configuration = configuration;
  t.lifecycle = lifecycle;
  t.pause = pause;
  t.charge = charge;
  t.capacity = capacity;
  return t;
}

// Facts of a healthy plasma cannon that neither charges nor runs low.
mu::combat::CombatFacts calm_facts() {
  // The 800 units of free energy lie far above the low-energy limits of both weapons, 10 for the
  // cannon and 25 for the beam. A test that wants the energy line must therefore give it a reason
  // to appear.
  mu::combat::CombatFacts facts;
  facts.ship = ship(3);
  facts.energy = 800;
  facts.free_energy = 800;
  return facts;
}

// A lobby of CROWN pilots 1 and 2 and ROOTS pilots 3, 4 and 5.
mu::LobbyView five_pilots(std::uint32_t countdown_ms = 30000) {
  // The uneven teams, two against three, make swapped sides visible: the counts must end in /2 for
  // CROWN and in /3 for ROOTS.
  return lobby({slot(1, mu::kCrown), slot(2, mu::kCrown), slot(3, mu::kRoots), slot(4, mu::kRoots),
                slot(5, mu::kRoots)},
               mu::kPhasePlaying, countdown_ms);
}

// ---- heads-up display ----

TEST(HeadsUp, ARootsViewerSeesItsOwnTeamInRedOnTheLeft) {
  // The slot stays in the lobby while its ship is switched off, so pilot 2 still counts in CROWN's
  // total but not among its active ships.
  auto inactive = ship(2);
  inactive.v_flag = false;
  gp::MatchUi ui;
  ui.viewer_player_id = 3;
  ui.lobby_state = five_pilots();
  // Pilot 2 is out; ship 9 has no lobby slot and counts for nobody.
  ui.world_frame = world({ship(1), inactive, ship(3), ship(4), ship(9)});
  // Neither counter is a whole thousand, and 7999 is one short of 8. A display that rounded would
  // show 8 instead of 7.
  ui.strategic_state = state(12500, 7999);
  UiDraft draft;
  ASSERT_TRUE(hud::publish_heads_up(ui, *draft, default_arena().data, calm_facts()));

  // The strip is 320 wide and centred on the 2048 canvas: (2048 - 320) / 2 = 864.
  EXPECT_EQ(box(draft.rect(300001)), (Box{864, 24, 320, 42}));
  EXPECT_EQ(draft.colour(300001), kHudPanel);
  EXPECT_EQ(draft.text(300002), "7");
  EXPECT_EQ(draft.colour(300002), kRed);
  // The left score starts 16 units inside the strip, 864 + 16 = 880. The right one mirrors it: it
  // is aligned to its end, and 1128 + 40 = 1168 is 16 short of the strip's right edge at 1184.
  EXPECT_EQ(box(draft.rect(300002)), (Box{880, 32, 56, 26}));
  EXPECT_EQ(draft.text(300008), "12");
  EXPECT_EQ(draft.colour(300008), kGreen);
  EXPECT_EQ(box(draft.rect(300008)), (Box{1128, 32, 40, 26}));
  EXPECT_EQ(draft.content(300008).style.alignment, mu::kEnd);
  // Ships 3 and 4 are in the world and pilot 5 has none, which gives 2 of 3. The viewer's own team
  // takes the upper row.
  EXPECT_EQ(draft.text(300005), "ROOTS 2/3");
  EXPECT_EQ(draft.colour(300005), kRed);
  EXPECT_EQ(box(draft.rect(300005)), (Box{32, 32, 140, 18}));
  EXPECT_EQ(draft.text(300006), "CROWN 1/2");
  EXPECT_EQ(draft.colour(300006), kGreen);
  EXPECT_EQ(box(draft.rect(300006)), (Box{32, 54, 140, 18}));
}

TEST(HeadsUp, CrownIsOwnTeamForCrownViewersAndWithoutALobby) {
  {
    // No world frame is set in this block, so both teams show 0 active ships while the totals
    // still come from the lobby.
    gp::MatchUi ui;
    ui.viewer_player_id = 1;
    ui.lobby_state = five_pilots();
    // A negative counter is cut towards zero: -1500 becomes -1, where rounding down would give -2.
    ui.strategic_state = state(-1500, 3000);
    UiDraft draft;
    ASSERT_TRUE(hud::publish_heads_up(ui, *draft, default_arena().data, calm_facts()));
    EXPECT_EQ(draft.text(300002), "-1");
    EXPECT_EQ(draft.colour(300002), kGreen);
    EXPECT_EQ(draft.text(300008), "3");
    EXPECT_EQ(draft.colour(300008), kRed);
    EXPECT_EQ(draft.text(300005), "CROWN 0/2");
    EXPECT_EQ(draft.text(300006), "ROOTS 0/3");
  }
  gp::MatchUi ui;
  // The ship has no lobby slot to give it a team. It is left out of the counts, and both rows read
  // 0/0.
  ui.world_frame = world({ship(3)});
  // A narrower canvas shows that the strip is centred from the canvas width: (1000 - 320) / 2 =
  // 340.
  ui.canvas_size = {1000, 700};
  UiDraft draft;
  ASSERT_TRUE(hud::publish_heads_up(ui, *draft, default_arena().data, calm_facts()));
  EXPECT_EQ(draft.rect(300001).x, 340);
  EXPECT_EQ(draft.text(300002), "0");
  EXPECT_EQ(draft.colour(300002), kGreen);
  EXPECT_EQ(draft.text(300005), "CROWN 0/0");
  EXPECT_EQ(draft.text(300006), "ROOTS 0/0");
  // Without a team, a calm cannon shows no energy line.
  EXPECT_EQ(draft.find(302000), nullptr);
}

// Each row gives the weapon, its free energy and the reasons to show the line, then the expected
// text or none. The limits are exclusive: a cannon at 10 and a beam at 25 are not low, 9 and 24
// are. The starved bit forces the warning even at 600 energy. The printed thrust grows with the
// energy left, from 15% when empty through 57% at 100 up to 100% at 600.
TEST(EnergyLine, ShowsWhilePowerMattersAndWarnsWhenStarvedOrLow) {
  struct Case {
    const char* name;
    bool beam;
    std::uint16_t free_energy;
    bool starved;
    bool charging;
    bool on_team;
    const char* text;  // null: not drawn
    std::uint32_t colour;
  };
  // No strategic state is set in this test, so there is no grid to read. The healthy text says OFF
  // GRID, and the warnings end in a flow of 0/S.
  const char* kHealthy = "OFF GRID // NO ENERGY FLOW";
  const Case cases[] = {
      {"calm cannon, no team", false, 800, false, false, false, nullptr, 0},
      {"calm cannon on a team", false, 800, false, false, true, kHealthy, kTeal},
      {"charging cannon", false, 800, false, true, false, kHealthy, kTeal},
      {"beam selected", true, 800, false, false, false, kHealthy, kTeal},
      {"cannon at its threshold", false, 10, false, false, false, nullptr, 0},
      {"cannon below it", false, 9, false, false, false,
       "POWER STARVED // THRUST 18% // WEAPONS OFFLINE // OFF GRID // 0/S", kRed},
      {"beam at its threshold", true, 25, false, false, false, kHealthy, kTeal},
      {"beam below it", true, 24, false, false, false,
       "POWER STARVED // THRUST 25% // WEAPONS OFFLINE // OFF GRID // 0/S", kRed},
      {"empty", false, 0, false, false, false, "POWER STARVED // THRUST 15% // WEAPONS OFFLINE // OFF GRID // 0/S",
       kRed},
      {"starved beam with energy", true, 600, true, false, false,
       "POWER STARVED // THRUST 100% // WEAPONS OFFLINE // OFF GRID // 0/S", kRed},
      {"starved at 100", true, 100, true, false, false,
       "POWER STARVED // THRUST 57% // WEAPONS OFFLINE // OFF GRID // 0/S", kRed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gp::MatchUi ui;
    // A team alone is enough to make a calm cannon show its line, so the viewer and lobby are
    // filled in just for the row that tests this.
    if (c.on_team) {
      ui.viewer_player_id = 3;
      ui.lobby_state = five_pilots();
    }
    auto facts = calm_facts();
    facts.beam_mode = c.beam;
    facts.free_energy = c.free_energy;
    // The bit is added with an or, which leaves whatever other state bits the fixture's ship
    // carries.
    if (c.starved) facts.ship.mechanical_state |= mu::combat::kBeamStarvedBit;
    if (c.charging) facts.ship.pc_value = 300;
    UiDraft draft;
    ASSERT_TRUE(hud::publish_heads_up(ui, *draft, default_arena().data, facts));
    // For a row without text the command must be absent altogether, not merely empty. The loop
    // moves on because there is then no text, colour or style to look up.
    if (c.text == nullptr) {
      EXPECT_EQ(draft.find(302000), nullptr);
      continue;
    }
    EXPECT_EQ(draft.text(302000), c.text);
    EXPECT_EQ(draft.colour(302000), c.colour);
    EXPECT_EQ(draft.content(302000).style.font_size, 9.0f);
  }
}

// The line's top is the canvas height less 50, but at least 448: 498 - 50 gives exactly 448, 499
// gives 449, and 400 would give 350 and is held at 448. A height of -1 counts as 2147483647, the
// largest signed 32-bit value, hence 2147483597.
TEST(EnergyLine, SitsFiftyAboveTheBottomOrAt448OnShortCanvases) {
  struct Case {
    std::int32_t height;
    std::int32_t y;
  };
  for (const Case c : {Case{400, 448}, Case{498, 448}, Case{499, 449}, Case{1152, 1102}, Case{-1, 2147483597}}) {
    SCOPED_TRACE(c.height);
    gp::MatchUi ui;
    ui.canvas_size = {2048, c.height};
    auto facts = calm_facts();
    // With the beam selected the line is drawn at full energy and without a team, so the test
    // needs no lobby.
    facts.beam_mode = true;
    UiDraft draft;
    ASSERT_TRUE(hud::publish_heads_up(ui, *draft, default_arena().data, facts));
    EXPECT_EQ(box(draft.rect(302000)), (Box{36, c.y, 296, 16}));
  }
}

// ---- awaiting-ship card ----

TEST(AwaitingShip, CentredCardAndItsCopy) {
  // The card is 560 by 120 and centred: (2048 - 560) / 2 = 744 and (1152 - 120) / 2 = 516. On a
  // canvas 328 wide it shrinks to 280, and it stays at 280 when the canvas is 300 wide. Its top is
  // held at 96 or lower down: a height of 200 would give 40. A size of -1 counts as 2147483647, so
  // x is (2147483647 - 560) / 2, cut to 1073741543.
  struct Case {
    std::int32_t width;
    std::int32_t height;
    Box card;
  };
  const Case cases[] = {
      {2048, 1152, {744, 516, 560, 120}}, {1000, 1080, {220, 480, 560, 120}}, {328, 400, {24, 140, 280, 120}},
      {300, 200, {10, 96, 280, 120}},     {-1, -1, {1073741543, 1073741763, 560, 120}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    gp::MatchUi ui;
    ui.canvas_size = {c.width, c.height};
    UiDraft draft;
    ASSERT_TRUE(hud::publish_awaiting_ship(ui, draft.list()));
    EXPECT_EQ(box(draft.rect(300500)), c.card);
    // An outline is a command of its own, keyed by the card's id with the outline bit set, and it
    // must cover the same rectangle.
    EXPECT_EQ(box(draft.rect(300500 | mu::kOutlineBit)), c.card);
    // Both text rows are inset 32 units on each side, so they narrow with the card. For the 560
    // card they start at 776 and are 496 wide.
    const auto [x, y, w, h] = c.card;
    EXPECT_EQ(box(draft.rect(300501)), (Box{x + 32, y + 30, w - 64, 30}));
    EXPECT_EQ(box(draft.rect(300502)), (Box{x + 32, y + 76, w - 64, 20}));
  }
  gp::MatchUi ui;
  UiDraft bare;
  ASSERT_TRUE(hud::publish_awaiting_ship(ui, bare.list()));
  EXPECT_EQ(bare.text(300501), "AWAITING AUTHORITATIVE SHIP");
  EXPECT_EQ(bare.colour(300501), kAmber);
  EXPECT_EQ(bare.text(300502), "SESSION SYNCHRONISING");
  EXPECT_EQ(bare.colour(300502), kSecondary);
  EXPECT_EQ(bare.colour(300500), kCard);
  EXPECT_EQ(bare.colour(300500 | mu::kOutlineBit), kSteel);
  // Just the lobby changes between the two passes, so the new second line must come from the
  // lobby's presence.
  ui.lobby_state = five_pilots();
  UiDraft in_lobby;
  ASSERT_TRUE(hud::publish_awaiting_ship(ui, in_lobby.list()));
  EXPECT_EQ(in_lobby.text(300502), "FORMATION ASSIGNED  //  LAUNCH BAY SYNCHRONISING");
}

// ---- live screen ----

TEST(LiveScreen, WithoutTheViewersShipShowsTheAwaitingCardAndRefusesASecondPass) {
  // No world frame is set, so the viewer's ship can't be found and the live view falls back to the
  // card.
  gp::MatchUi ui;
  ui.match_view = mu::kViewLive;
  UiDraft draft;
  const auto arena = default_arena();
  ASSERT_TRUE(ui.publish(*draft, arena.data));
  // The keys are compared in the order they were pushed: card, outline, title, detail. The same
  // list also shows that no part of the normal display was added.
  EXPECT_EQ(draft.keys(), (std::vector<std::uint64_t>{300500, 300500 | mu::kOutlineBit, 300501, 300502}));
  EXPECT_EQ(draft.text(300502), "SESSION SYNCHRONISING");
  // The draft still holds the first pass, so the first identity pushed again is refused as a
  // duplicate. The list stays at four commands.
  const auto again = ui.publish(*draft, arena.data);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), mu::PaintRefusal::Duplicate);
  EXPECT_EQ(draft.keys().size(), 4u);
}

TEST(LiveScreen, TheHeldScoreboardReplacesTheWholeLiveScreen) {
  gp::MatchUi ui;
  ui.match_view = mu::kViewLive;
  ui.scoreboard_requested = true;
  ui.viewer_player_id = 3;
  ui.lobby_state = five_pilots();
  // The viewer's ship is present, so without the scoreboard request this setup would draw the
  // normal display. That makes the missing keys below meaningful.
  ui.world_frame = world({ship(3)});
  UiDraft draft;
  ASSERT_TRUE(hud::publish_live_screen(ui, *draft, default_arena().data));
  EXPECT_NE(draft.find(200001), nullptr) << "the scoreboard's backdrop";
  // Nothing of the heads-up display: strip, team panel, objective card,
  // combat panel, awaiting card, energy line (scoreboard rows start at
  // 300000 + 16 x player id and sit between them).
  for (const std::uint64_t key : {300001ull, 300004ull, 300100ull, 300300ull, 300500ull, 302000ull}) {
    EXPECT_EQ(draft.find(key), nullptr) << key;
  }
}

// ---- operator panel ----

gp::game_controls::deployable_operator::OperatorView operator_view() {
  // The numbers are picked so that a wrong scale or rounding shows in the text. Service is in
  // tenths of a percent (655 prints 65%), yaw and the cursor in thousandths (-45500 prints -45,
  // 12345 prints 12, 999 prints 0), and all of them are cut towards zero. Socket 7 prints with two
  // digits, as 07. Verdict 3 is the turret spacing refusal.
  gp::game_controls::deployable_operator::OperatorView view;
  view.active = 1;
  view.configuration = 1;
  view.verdict = 3;
  view.node_found = 1;
  view.node_socket = 7;
  view.service = 655;
  view.build_ticks = 450;
  view.range = 180;
  view.recharge_ticks = 90;
  view.personal_count = 2;
  view.team_count = 11;
  view.yaw = -45500;
  view.cursor_x = 12345;
  view.cursor_y = -1500;
  view.cursor_z = 999;
  return view;
}

TEST(OperatorPanel, TextsOfTheOperatorView) {
  gp::MatchUi ui;
  // The viewer and the lobby stay unset, so no team can be found for the turret list and it reads
  // NONE DEPLOYED.
  ui.operator_view = operator_view();
  UiDraft draft;
  ASSERT_TRUE(hud::publish_tail(ui, draft.list()));
  EXPECT_EQ(draft.text(500002), "DEPLOYABLE OPERATOR");
  EXPECT_EQ(draft.text(500003), "LASER // 96 M TURRET SPACING REQUIRED");
  EXPECT_EQ(draft.text(500004), "GRID NODE 07 // SERVICE 65%");
  EXPECT_EQ(draft.text(500005), "BUILD 450 TICKS // RANGE 180 // RECHARGE 90 TICKS");
  EXPECT_EQ(draft.text(500006), "PERSONAL 2/3 // TEAM 11/18 // YAW -45 DEG");
  EXPECT_EQ(draft.text(500008), "96 M TURRET SPACING REQUIRED");
  EXPECT_EQ(draft.content(500008).style.max_lines, 2);
  EXPECT_EQ(draft.content(500008).style.alignment, mu::kCentre);
  EXPECT_EQ(draft.text(500009),
            "[ / ] OR BUMPERS CONFIG // ENTER / A PLACE\nDELETE / X RECYCLE // ESC / B EXIT");
  EXPECT_EQ(draft.text(500010), "X 12 // Y -1 // Z 0");
  EXPECT_EQ(draft.text(500011), "FRIENDLY TURRETS // OWNER / CONFIG / STATE / CAP");
  EXPECT_EQ(draft.text(500012), "NONE DEPLOYED");
  EXPECT_EQ(draft.content(500012).style.max_lines, 3);
  // The card's outline, the status line and the verdict text share one accent colour, red here
  // because of verdict 3.
  for (const auto key : {500001ull | mu::kOutlineBit, 500003ull, 500008ull}) EXPECT_EQ(draft.colour(key), kRed) << key;
  EXPECT_EQ(draft.colour(500001), kOperatorCard);
  EXPECT_EQ(draft.colour(500004), kSecondary);
  EXPECT_EQ(draft.colour(500012), kWhite);

  // A pending request takes the accent and the state; the box keeps the verdict.
  ui.operator_view.pending = 1;
  ui.operator_view.pending_sequence = 42;
  // The socket number stays 7 in the view. The text must go by node_found and drop the number once
  // that is 0.
  ui.operator_view.node_found = 0;
  ui.operator_view.service = 0;
  UiDraft pending;
  // A fresh draft is needed, because the panel's keys are already in the first one and would be
  // refused as duplicates.
  ASSERT_TRUE(hud::publish_tail(ui, pending.list()));
  EXPECT_EQ(pending.text(500003), "LASER // REQUEST 42 PENDING");
  EXPECT_EQ(pending.text(500004), "NO GRID NODE // SERVICE 0%");
  EXPECT_EQ(pending.text(500008), "96 M TURRET SPACING REQUIRED");
  for (const auto key : {500001ull | mu::kOutlineBit, 500003ull, 500008ull}) EXPECT_EQ(pending.colour(key), kBlue);
}

// Verdicts 0 to 6 are red, the capacity and cooldown verdicts 7 to 9 amber, and 10 is green.
// Values past the table fall back: verdict 11 reads like verdict 0, and configuration 4 reads
// UNKNOWN.
TEST(OperatorPanel, VerdictsAndWeaponKinds) {
  struct Case {
    std::uint8_t verdict;
    std::uint8_t configuration;
    const char* kind;
    const char* text;
    std::uint32_t colour;
  };
  const Case cases[] = {
      {0, 0, "CANNON", "PLACEMENT UNAVAILABLE", kRed},
      {1, 1, "LASER", "OUTSIDE PLAYABLE AREA", kRed},
      {2, 2, "BALLISTIC", "BEYOND 180 M OPERATOR RANGE", kRed},
      {3, 3, "EMP", "96 M TURRET SPACING REQUIRED", kRed},
      {4, 0, "CANNON", "NO VISIBLE POWER-GRID SERVICE", kRed},
      {5, 0, "CANNON", "PLACEMENT OBSTRUCTED", kRed},
      {6, 0, "CANNON", "PROTECTED STAGING AREA", kRed},
      {7, 0, "CANNON", "PERSONAL CAPACITY REACHED", kAmber},
      {8, 0, "CANNON", "TEAM CAPACITY REACHED", kAmber},
      {9, 0, "CANNON", "REPLACEMENT COOLING DOWN", kAmber},
      {10, 0, "CANNON", "PLACEMENT CLEAR // READY TO CONFIRM", kGreen},
      // Values the controls never produce stay readable.
      {11, 4, "UNKNOWN", "PLACEMENT UNAVAILABLE", kRed},
      {255, 255, "UNKNOWN", "PLACEMENT UNAVAILABLE", kRed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    gp::MatchUi ui;
    ui.operator_view = operator_view();
    // The rest of the view stays as filled in, with no request pending. A pending request would
    // replace the verdict in the status line and in the accent.
    ui.operator_view.verdict = c.verdict;
    ui.operator_view.configuration = c.configuration;
    UiDraft draft;
    ASSERT_TRUE(hud::publish_tail(ui, draft.list()));
    EXPECT_EQ(draft.text(500003), std::string(c.kind) + " // " + c.text);
    EXPECT_EQ(draft.text(500008), c.text);
    EXPECT_EQ(draft.colour(500008), c.colour);
    EXPECT_EQ(draft.colour(500001 | mu::kOutlineBit), c.colour);
  }
}

// The card is 430 by 410, with 28 units free to its right and centred in height: x = 2048 - 28 -
// 430 = 1590 and y = (1152 - 410) / 2 = 371. On a canvas 400 wide it shrinks to 352, and at 300
// wide to 280, with its left edge held at 24. The top is held at 64 or below, since a height of
// 300 would give -55.
TEST(OperatorPanel, PlacementOverTheCanvas) {
  struct Case {
    std::int32_t width;
    std::int32_t height;
    // The x that the rows are measured from; the card itself starts 28 to its left. For the 2048
    // canvas it is 1618, which puts the card at 1590.
    std::int32_t b;
    std::int32_t y;
    std::int32_t w;
  };
  const Case cases[] = {
      {2048, 1152, 1618, 371, 430},
      {300, 300, 52, 64, 280},
      {400, 800, 52, 195, 352},
      {-1, -1, 2147483217, 1073741618, 430},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    gp::MatchUi ui;
    ui.canvas_size = {c.width, c.height};
    ui.operator_view = operator_view();
    UiDraft draft;
    ASSERT_TRUE(hud::publish_tail(ui, draft.list()));
    EXPECT_EQ(box(draft.rect(500001)), (Box{c.b - 28, c.y, c.w, 410}));
    EXPECT_EQ(box(draft.rect(500002)), (Box{c.b - 6, c.y + 18, c.w - 44, 28}));
    EXPECT_EQ(box(draft.rect(500008)), (Box{c.b + 2, c.y + 193, c.w - 60, 36}));
    EXPECT_EQ(box(draft.rect(500009)), (Box{c.b - 4, c.y + 253, c.w - 48, 40}));
    EXPECT_EQ(box(draft.rect(500010)), (Box{c.b - 4, c.y + 300, c.w - 48, 16}));
    EXPECT_EQ(box(draft.rect(500012)), (Box{c.b - 6, c.y + 346, c.w - 44, 52}));
  }
}

TEST(OperatorPanel, ListsTheViewersTeamTurrets) {
  gp::MatchUi ui;
  ui.operator_view = operator_view();
  ui.viewer_player_id = 3;
  ui.lobby_state = five_pilots();
  // Pilot 3 flies for ROOTS, which is team B here. The turret of team A must be left out, and 50
  // of 200 charge gives the 25%.
  ui.strategic_state =
      state(0, 0, {turret(1, "player-1", ReplicatedTeam::A), turret(2, "player-3", ReplicatedTeam::B, 3, 2, 50, 200)});
  UiDraft draft;
  ASSERT_TRUE(hud::publish_tail(ui, draft.list()));
  EXPECT_EQ(draft.text(500012), "P3 EMP LIVE 25%");
}

// ---- feedback banner ----

TEST(FeedbackBanner, GreenForSuccessRedForRejections) {
  // Kinds 1 and 2 are successes and green, and the rejections checked between 3 and 20 are red.
  // The values just outside, 0 and 21, draw nothing.
  struct Case {
    std::uint8_t kind;
    const char* text;  // null: no banner
    std::uint32_t colour;
  };
  const Case cases[] = {
      {1, "DEPLOYABLE ACCEPTED // FABRICATION STARTED", kGreen},
      {2, "DEPLOYABLE RECYCLED", kGreen},
      {3, "REJECTED // OPERATOR UNKNOWN", kRed},
      {11, "REJECTED // PLACEMENT OBSTRUCTED", kRed},
      {17, "REJECTED // RELOCATION TARGET MISSING", kRed},
      {20, "REJECTED // REQUEST TIMELINE EXHAUSTED", kRed},
      {0, nullptr, 0},
      {21, nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    gp::MatchUi ui;
    // The operator view is otherwise left at its defaults and is not active. Feedback gets its own
    // banner just in that state.
    ui.operator_view.feedback = gp::game_controls::deployable_operator::PlacementFeedback{c.kind, 5};
    UiDraft draft;
    ASSERT_TRUE(hud::publish_tail(ui, draft.list()));
    if (c.text == nullptr) {
      // The panel is inactive as well, so the whole list must be empty, not just free of the
      // banner.
      EXPECT_TRUE(draft.keys().empty());
      continue;
    }
    EXPECT_EQ(draft.keys(), (std::vector<std::uint64_t>{500020, 500020 | mu::kOutlineBit, 500021}));
    EXPECT_EQ(draft.text(500021), c.text);
    EXPECT_EQ(draft.colour(500021), c.colour);
    EXPECT_EQ(draft.colour(500020 | mu::kOutlineBit), c.colour);
    EXPECT_EQ(draft.colour(500020), kOperatorCard);
  }
}

// The banner is up to 520 wide and centred: (2048 - 520) / 2 = 764 and (600 - 520) / 2 = 40. On a
// canvas 300 wide it shrinks to 280, and its left edge is held at 24 where centring would give 10.
// Its top is at 132 in all three cases.
TEST(FeedbackBanner, PlacementAndTheActivePanelGoingFirst) {
  struct Case {
    std::int32_t width;
    std::int32_t x;
    std::int32_t w;
  };
  for (const Case c : {Case{2048, 764, 520}, Case{600, 40, 520}, Case{300, 24, 280}}) {
    SCOPED_TRACE(c.width);
    gp::MatchUi ui;
    ui.canvas_size = {c.width, 1152};
    ui.operator_view.feedback = gp::game_controls::deployable_operator::PlacementFeedback{2, 1};
    UiDraft draft;
    ASSERT_TRUE(hud::publish_tail(ui, draft.list()));
    EXPECT_EQ(box(draft.rect(500020)), (Box{c.x, 132, c.w, 54}));
    EXPECT_EQ(box(draft.rect(500021)), (Box{c.x + 18, 149, c.w - 36, 22}));
  }
  gp::MatchUi ui;
  // Feedback and an active panel are set together. The panel wins, and the banner is not drawn at
  // all.
  ui.operator_view = operator_view();
  ui.operator_view.feedback = gp::game_controls::deployable_operator::PlacementFeedback{2, 1};
  UiDraft draft;
  ASSERT_TRUE(hud::publish_tail(ui, draft.list()));
  EXPECT_EQ(draft.find(500020), nullptr);
  EXPECT_NE(draft.find(500001), nullptr);
}

// ---- friendly turret list ----

TEST(FriendlyTurretCopy, ListsTheViewersTeamTwoToALine) {
  // The list holds six turrets, five of team A and one of team B. Owner "bot-alpha" has no player
  // number and reads TEAM, while "player-" has the prefix but no digits and reads a bare P.
  // Configuration 9 reads UNK. A pause replaces the state at lifecycle 0, as for turret 5, but not
  // at lifecycle 3, where turret 6 still reads DOWN.
  const std::vector<StrategicDeployable> five{
      turret(1, "player-1", ReplicatedTeam::A, 0, 2, 0, 1),
      turret(2, "player-12", ReplicatedTeam::B, 1, 2),
      turret(3, "player-2", ReplicatedTeam::A, 1, 1, 50, 200),
      turret(4, "bot-alpha", ReplicatedTeam::A, 2, 0, 199, 200),
      turret(5, "player-", ReplicatedTeam::A, 3, 0, 0, 1, 1),
      turret(6, "player-4", ReplicatedTeam::A, 9, 3, 7, 7, 2),
  };
  // The turrets keep their input order. Two share a line, and an odd last one stands alone.
  EXPECT_EQ(dop::friendly_turret_copy(five, mu::kCrown),
            "P1 CAN LIVE 0%  |  P2 LAS COMM 25%\nTEAM BAL FAB 99%  |  P EMP PAUSE 0%\nP4 UNK DOWN 100%");
  EXPECT_EQ(dop::friendly_turret_copy(five, mu::kRoots), "P12 LAS LIVE 0%");
  EXPECT_EQ(dop::friendly_turret_copy(five, std::nullopt), "NONE DEPLOYED");
  EXPECT_EQ(dop::friendly_turret_copy(five, mu::kNoTeam), "NONE DEPLOYED");
  EXPECT_EQ(dop::friendly_turret_copy({}, mu::kCrown), "NONE DEPLOYED");
  // The span holds just the ROOTS turret. A list that is empty after filtering must read the same
  // as one that was empty from the start.
  EXPECT_EQ(dop::friendly_turret_copy(std::span(five).subspan(1, 1), mu::kCrown), "NONE DEPLOYED");
}

TEST(FriendlyTurretCopy, StopsAtSixAndNamesEveryState) {
  std::vector<StrategicDeployable> seven;
  // The lifecycle runs from 0 to 6 along with the player number, so each named state appears once
  // and value 5 shows the UNK fallback. The seventh turret is there to be cut off.
  for (std::uint64_t i = 1; i <= 7; ++i) {
    seven.push_back(turret(i, "player-" + std::to_string(i), ReplicatedTeam::B, 0, static_cast<std::uint8_t>(i - 1)));
  }
  // Lifecycle 0 would read FAB; the pause turns the first entry into PAUSE.
  seven[0].pause = 2;
  EXPECT_EQ(dop::friendly_turret_copy(seven, mu::kRoots),
            "P1 CAN PAUSE 0%  |  P2 CAN COMM 0%\nP3 CAN LIVE 0%  |  P4 CAN DOWN 0%\nP5 CAN RET 0%  |  P6 CAN UNK 0%");
}

// The percentage is charge x 100 / capacity with the fraction cut: 199 x 100 / 200 = 99.5 prints
// 99%. In the last row the product is capped at 4294967295, and dividing that by 2147483647 gives
// 2.
TEST(FriendlyTurretCopy, CapacityPercentTruncatesAndSaturates) {
  struct Case {
    std::int32_t charge;
    std::int32_t capacity;
    const char* percent;
  };
  const Case cases[] = {
      {50, 200, "25%"},         {199, 200, "99%"}, {200, 200, "100%"}, {0, 1, "0%"},
      // 2147483647 x 100 does not fit 32 bits: it counts as 4294967295.
      {2147483647, 2147483647, "2%"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.percent);
    const std::vector<StrategicDeployable> one{turret(1, "player-9", ReplicatedTeam::A, 0, 2, c.charge, c.capacity)};
    EXPECT_EQ(dop::friendly_turret_copy(one, mu::kCrown), std::string("P9 CAN LIVE ") + c.percent);
  }
}

// ---- the whole live screen over the default arena ----

// The CROWN pilot 3 at a-north (68, 28) over the default arena, every socket
// lane empty and both hangars standing, 60,999 ms on the match clock.
struct LiveMatch {
  qorv_arena_data::PreparedArena arena = default_arena();
  StateRecords records;
  gp::MatchUi ui;

  LiveMatch() {
    // One record is needed for each socket of the arena. It also lets build() reach a socket by
    // its index.
    records.sockets.resize(arena.data.sockets.size());
    ui.match_view = mu::kViewLive;
    ui.viewer_player_id = 3;
    // The teams are swapped against five_pilots: here pilot 3 is CROWN. The viewer's slot and ship
    // both sit at index 1, which later tests rely on when they change them.
    ui.lobby_state = lobby({slot(1, mu::kRoots), slot(3, mu::kCrown)}, mu::kPhasePlaying, 60999);
    // World positions are in hundredths of a map unit, so 6800 and 2800 stand for (68, 28).
    ui.world_frame = world({ship(1), ship(3, 6800, 2800)});
  }
  // Changes the records alone. It has to be called before publish(), which turns them into the
  // state that the interface reads.
  void build(std::size_t socket, ReplicatedTeam owner) { records.sockets.at(socket) = StateRecords::built(owner, 800); }
  // Rebuilds the strategic state from the records on each call. Changes to the records take
  // effect, but a state set directly on the interface would be overwritten.
  mu::PaintStatus publish(UiDraft& draft) {
    ui.strategic_state = records.build();
    return ui.publish(*draft, arena.data);
  }
};

// Gives a command's place in push order, or -1 when it is absent. In the order checks a missing
// later command therefore fails, since no position is below -1.
std::ptrdiff_t position_of(UiDraft& draft, std::uint64_t key) {
  const auto keys = draft.keys();
  const auto it = std::find(keys.begin(), keys.end(), key);
  return it == keys.end() ? -1 : it - keys.begin();
}

TEST(LiveScreen, HeadsUpThenConnectionBannerThenCombatPanel) {
  LiveMatch match;
  match.ui.interruption = mu::Interruption{std::nullopt, 1, 3};
  UiDraft draft;
  ASSERT_TRUE(match.publish(draft));
  const auto keys = draft.keys();
  ASSERT_FALSE(keys.empty());
  EXPECT_EQ(keys.front(), 300001u);
  EXPECT_EQ(keys.back(), 300161u);
  const std::uint64_t order[] = {300001, 300003, 300004, 300300, 302000, 300350, 300100, 300161};
  for (std::size_t i = 1; i < std::size(order); ++i) {
    EXPECT_LT(position_of(draft, order[i - 1]), position_of(draft, order[i])) << order[i - 1] << " before " << order[i];
  }
  // The 60,999 ms are cut to 60 whole seconds, so the clock reads 01:00 and not 01:01.
  EXPECT_EQ(draft.text(300003), "01:00");
  EXPECT_EQ(draft.text(300005), "CROWN 1/1");
  EXPECT_EQ(draft.text(300301), "TOWERS SECURED // DESTROY EXPOSED HANGAR CORE // CORE 3000");
  EXPECT_EQ(draft.text(302000), "OFF GRID // NO ENERGY FLOW");
  EXPECT_EQ(draft.text(300352), "GAME SERVER CONNECTION LOST");
  EXPECT_EQ(draft.text(300113), "100%");
  EXPECT_EQ(draft.text(300161), "CELLS READY");
}

TEST(LiveScreen, TheCockpitViewKeepsOnlyTheConnectionBanner) {
  LiveMatch match;
  match.ui.tracking.camera_mode = 4;
  // The first pass has no interruption and must leave the list empty. That proves the six commands
  // of the second pass all belong to the banner.
  UiDraft quiet;
  ASSERT_TRUE(match.publish(quiet));
  EXPECT_TRUE(quiet.keys().empty());
  match.ui.interruption = mu::Interruption{"BUILD_MISMATCH", 0, 2};
  UiDraft draft;
  ASSERT_TRUE(match.publish(draft));
  EXPECT_EQ(draft.keys(), (std::vector<std::uint64_t>{300350, 300350 | mu::kOutlineBit, 300351,
                                                      300351 | mu::kOutlineBit, 300352, 300353}));
  EXPECT_EQ(draft.text(300352), "GAME VERSION MISMATCH");
}

// The card is up to 760 wide and centred: (2048 - 760) / 2 = 644. At 700 it leaves 24 on each
// side, and at 320 it keeps a width of 280, so x = 20. Its top stays at 86, which is 20 below the
// strip's bottom edge at 66.
TEST(HeadsUp, TheObjectiveCardIsCentredUnderTheStrip) {
  struct Case {
    std::int32_t width;
    Box card;
  };
  for (const Case c : {Case{2048, {644, 86, 760, 34}}, Case{700, {24, 86, 652, 34}}, Case{320, {20, 86, 280, 34}}}) {
    SCOPED_TRACE(c.width);
    LiveMatch match;
    match.ui.canvas_size = {c.width, 1152};
    UiDraft draft;
    ASSERT_TRUE(match.publish(draft));
    const auto [x, y, w, h] = c.card;
    EXPECT_EQ(box(draft.rect(300300)), c.card);
    EXPECT_EQ(box(draft.rect(300300 | mu::kOutlineBit)), c.card);
    EXPECT_EQ(draft.colour(300300), kHudPanel);
    EXPECT_EQ(draft.colour(300300 | mu::kOutlineBit), kAmber);
    EXPECT_EQ(box(draft.rect(300301)), (Box{x + 12, 94, w - 24, 18}));
    EXPECT_EQ(draft.colour(300301), kAmber);
    EXPECT_EQ(draft.content(300301).style.alignment, mu::kCentre);
  }
  // Without a team there is no objective.
  LiveMatch match;
  // Slot index 1 belongs to the viewer, pilot 3. The other pilot keeps a team, so it is the
  // viewer's team that decides.
  match.ui.lobby_state->slots[1].team = mu::kNoTeam;
  UiDraft draft;
  ASSERT_TRUE(match.publish(draft));
  EXPECT_EQ(draft.find(300300), nullptr);
}

TEST(HeadsUp, ClockPillAndTeamPanel) {
  LiveMatch match;
  UiDraft draft;
  ASSERT_TRUE(match.publish(draft));
  // The pill is centred in the strip both ways: 995 + 58 / 2 = 1024 is the middle of the canvas,
  // and 33 + 24 / 2 = 45 is the middle of the strip.
  EXPECT_EQ(box(draft.rect(300007)), (Box{995, 33, 58, 24}));
  EXPECT_EQ(draft.colour(300007), 0x49e7c02au);
  EXPECT_EQ(draft.colour(300003), kTeal);
  EXPECT_EQ(draft.text(300003), "01:00");
  EXPECT_EQ(box(draft.rect(300004)), (Box{24, 24, 156, 56}));
  EXPECT_EQ(draft.colour(300004), kHudPanel);

  // The live view without a lobby still runs its clock at zero.
  match.ui.lobby_state.reset();
  UiDraft bare;
  ASSERT_TRUE(match.publish(bare));
  EXPECT_EQ(bare.text(300003), "00:00");
  EXPECT_EQ(bare.text(300005), "CROWN 0/0");
}

// A friendly socket gives +7.50 a second. Adding the hostile one halves that to +3.75, and the
// hostile one alone drains 10.74. When the ship is starved the same three flows return inside the
// warning in a shorter wording: SUPPLIED, CONTESTED and DRAIN.
TEST(EnergyLine, ReadsTheGridAtTheShip) {
  struct Case {
    std::vector<std::pair<std::size_t, ReplicatedTeam>> sockets;
    bool starved;
    const char* text;
  };
  // The ship sits on a-forward-south (420, 516); util-south (468, 564) is
  // 48 units east and 48 south of it.
  const auto friendly = std::make_pair(std::size_t{4}, ReplicatedTeam::A);
  const auto hostile = std::make_pair(std::size_t{16}, ReplicatedTeam::B);
  const Case cases[] = {
      {{friendly}, false, "FRIENDLY GRID // +7.50 ENERGY/S"},
      {{friendly, hostile}, false, "GRID CONTESTED // +3.75 ENERGY/S"},
      {{hostile}, false, "HOSTILE GRID // -10.74 ENERGY/S"},
      {{friendly}, true, "POWER STARVED // THRUST 100% // WEAPONS OFFLINE // SUPPLIED // +7.50/S"},
      {{friendly, hostile}, true, "POWER STARVED // THRUST 100% // WEAPONS OFFLINE // CONTESTED // +3.75/S"},
      {{hostile}, true, "POWER STARVED // THRUST 100% // WEAPONS OFFLINE // DRAIN // -10.74/S"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    LiveMatch match;
    // Moves the viewer's ship; 42000 and 51600 are hundredths, so it stands at (420, 516).
    match.ui.world_frame->ships[1].motion.position = {42000, 0, 51600};
    for (const auto& [socket, owner] : c.sockets) match.build(socket, owner);
    if (c.starved) {
      // Both bits are set, so the ship has the beam selected and starved. The assignment replaces
      // the whole state word rather than adding to it.
      match.ui.world_frame->ships[1].mechanical_state = mu::combat::kBeamSelectedBit | mu::combat::kBeamStarvedBit;
    }
    UiDraft draft;
    ASSERT_TRUE(match.publish(draft));
    EXPECT_EQ(draft.text(302000), c.text);
    EXPECT_EQ(draft.colour(302000), c.starved ? kRed : kTeal);
  }
}

// The box is placed from the card at (1590, 371): 18 in from the left, 186 down, and 36 narrower
// than the card's 430. It has to be pushed before its text 500008, which lies inside it.
TEST(OperatorPanel, VerdictBoxUnderTheDetails) {
  gp::MatchUi ui;
  ui.operator_view = operator_view();
  UiDraft draft;
  ASSERT_TRUE(hud::publish_tail(ui, draft.list()));
  EXPECT_EQ(box(draft.rect(500007)), (Box{1608, 557, 394, 50}));
  EXPECT_EQ(box(draft.rect(500007 | mu::kOutlineBit)), (Box{1608, 557, 394, 50}));
  EXPECT_LT(position_of(draft, 500006), position_of(draft, 500007));
  EXPECT_LT(position_of(draft, 500007 | mu::kOutlineBit), position_of(draft, 500008));
}

}  // namespace

}  // namespace hud_test
