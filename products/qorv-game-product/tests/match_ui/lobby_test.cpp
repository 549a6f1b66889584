/*
 * Publishes the lobby screen and its parts into a draft paint list, then reads elements back by
 * numeric key to check text, colour, rectangle and order. Each test builds a MatchUi from the
 * fixture's slots, adjusts the link, viewer, focus or phase, and calls either one publishing
 * function or the record's own publish. A key is taken once per list, so each publication gets a
 * fresh UiDraft unless the refusal itself is under test. The last group covers the record behind
 * the screen: reset, the viewer's team, turning a selection into a request, and choosing a screen
 * by view and phase.
 */
#include "qorv_game_product/match_ui/lobby.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "match_ui/match_ui_fixture.h"
#include "qorv_game_product/match_ui/hud.h"

namespace match_ui_test {
namespace qorv_game_product_lobby_test {
namespace {

namespace lobby_ui = mu::lobby;
using qorv_presentation::UiPaintKind;

// Each side's panel owns a run of keys from its base: +1 to +5 for the header parts and footer,
// then four keys per row from +10 (row, number, name, status), and open places from +120. The
// third row's number is therefore 10 + 2 * 4 + 1 = +19. With 24 rows the last key is 10 + 23 * 4 +
// 3 = +105, still below the open places.
constexpr std::uint64_t kCrownBase = 100100;
constexpr std::uint64_t kRootsBase = 100300;

// Taking the rectangles as function arguments lets a test write the expected one as a braced list.
// Passed straight to EXPECT_EQ, the commas in the braces would split it into several macro
// arguments.
bool same(const mu::Rect& a, const mu::Rect& b) { return a == b; }

// The element is dereferenced without a null check, so the key must already have been published.
// The ring's width is held in the second parameter as a float, while the corner value the tests
// read is in the first.
float outline_width(UiDraft& draft, std::uint64_t key) { return draft.find(key)->parameter_1_f32(); }

// The session as a local match where the viewer (player 1) holds a CROWN
// slot among eight: CROWN 1 (viewer, human), 2 (human, ready), 3 (bot);
// ROOTS 4 (human), 5 (human, ready), 6 and 7 (bots), 8 (human, ready).
gp::MatchUi eight_slot_session() {
  gp::MatchUi ui;
  // The third and fourth arguments of slot are human and ready, and left out they give a human who
  // is not ready. That makes five humans, of whom 2, 5 and 8 are ready, which is where the later
  // "3 / 5 OPERATORS READY" comes from.
  ui.lobby_state = lobby({slot(1, mu::kCrown), slot(2, mu::kCrown, true, true), slot(3, mu::kCrown, false),
                          slot(4, mu::kRoots), slot(5, mu::kRoots, true, true), slot(6, mu::kRoots, false),
                          slot(7, mu::kRoots, false), slot(8, mu::kRoots, true, true)});
  ui.viewer_player_id = 1;
  return ui;
}

// The same lobby seen over an official link that is still verifying.
gp::MatchUi locked_session() {
  // The viewer keeps the CROWN slot, so whatever is hidden in tests using this session is hidden
  // because of the link and not for want of a seat.
  auto ui = eight_slot_session();
  ui.network_health.kind = mu::kOfficialLink;
  ui.network_health.state = 4;
  return ui;
}

TEST(LobbyCountdown, LinkTroubleThenMapPreparationThenRoundedUpSeconds) {
  // One input triple and the label and value it must give. The status uses the same numbers as
  // link_status, 0 to 7.
  struct Case {
    std::uint32_t ms;
    std::uint8_t intermission;
    std::uint8_t status;
    std::string_view label;
    std::string_view value;
  };
  // Statuses 2 to 7 replace the countdown whatever the intermission is, and only 0 and 1 let it
  // through. Seconds round up and stop at 99: 4001 ms gives 05 and 150000 ms gives 99. The largest
  // 32-bit value guards the rounding, because adding 999 to it in 32 bits would wrap to 998 and
  // show 00.
  const Case cases[] = {
      {4001, mu::kIntermissionNone, 0, "AUTO DEPLOY IN", "05"},
      {0, mu::kIntermissionNone, 0, "AUTO DEPLOY IN", "00"},
      {1000, mu::kIntermissionAutonomous, 1, "AUTO DEPLOY IN", "01"},
      {150000, mu::kIntermissionNone, 1, "AUTO DEPLOY IN", "99"},
      {4294967295u, mu::kIntermissionForcedStart, 0, "AUTO DEPLOY IN", "99"},
      {4001, mu::kIntermissionLockIn, 0, "LOCK IN", "05"},
      {4001, mu::kIntermissionMapPreparing, 1, "MAP STATUS", "PREPARING"},
      {4001, mu::kIntermissionMapPreparing, 2, "SQUAD STATUS", "HOLD"},
      {4001, mu::kIntermissionLockIn, 3, "SQUAD STATUS", "VERIFY"},
      {0, mu::kIntermissionNone, 4, "SQUAD STATUS", "STALE"},
      {0, mu::kIntermissionNone, 5, "SQUAD STATUS", "RETRY"},
      {0, mu::kIntermissionNone, 6, "SQUAD STATUS", "STOPPED"},
      {0, mu::kIntermissionNone, 7, "SQUAD STATUS", "UPDATE"},
  };
  for (const Case& c : cases) {
    const auto copy = lobby_ui::lobby_countdown(c.ms, c.intermission, c.status);
    // The casts make the failure message print numbers, since a std::uint8_t is streamed as a
    // character.
    EXPECT_EQ(copy.label, c.label) << c.ms << " ms, intermission " << int(c.intermission) << ", s " << int(c.status);
    EXPECT_EQ(copy.value, c.value) << c.ms << " ms, intermission " << int(c.intermission) << ", s " << int(c.status);
  }
}

// The lobby screen's header and lower controls for every link status.
TEST(LobbyScreen, HeaderFollowsTheLinkStatus) {
  // The first five fields set up the link and the viewer's seat, and the rest are what must
  // follow. The status is listed separately from whether the viewer can act, because the two do
  // not move together.
  struct Case {
    std::uint8_t kind;
    std::uint8_t state;
    bool confirmed;
    std::optional<std::string> reason;
    bool viewer_seated;
    std::uint8_t status;
    std::string_view headline;
    std::uint32_t colour;
    std::string_view detail;  // the line under the counts when the viewer cannot act
  };
  // A local match is status 0 whatever its state or reason. On other links a reason decides first:
  // the exact capitals BUILD_MISMATCH or PROTOCOL_MISMATCH give 7 and another text, even
  // build_mismatch, gives 6. Without a reason, state 2 gives 4 and state 3 gives 5. State 1 gives
  // 1 only with confirmed authority and a seated viewer, otherwise 3, as does state 4. State 0
  // gives 2, and so does the unlisted state 7.
  const Case cases[] = {
      {mu::kLocalMatch, 0, false, std::nullopt, true, 0, "LOCAL SKIRMISH", 0x49e7c0ffu, ""},
      {mu::kLocalMatch, 3, false, "BUILD_MISMATCH", true, 0, "LOCAL SKIRMISH", 0x49e7c0ffu, ""},
      {mu::kLocalMatch, 0, false, std::nullopt, false, 0, "LOCAL SKIRMISH", 0x49e7c0ffu, ""},
      {mu::kOfficialLink, 1, true, std::nullopt, true, 1, "UPLINK ESTABLISHED", 0x5ce88fffu, ""},
      {mu::kTrustedLanLink, 0, false, std::nullopt, true, 2, "UPLINK IN PROGRESS", 0xffbe4cffu,
       "WAITING FOR AUTHENTICATED TRANSPORT"},
      {mu::kTrustedLanLink, 7, true, std::nullopt, true, 2, "UPLINK IN PROGRESS", 0xffbe4cffu,
       "WAITING FOR AUTHENTICATED TRANSPORT"},
      {mu::kOfficialLink, 1, false, std::nullopt, true, 3, "VERIFYING AUTHORITY  \u2022  CONTROLS LOCKED", 0xffbe4cffu,
       "WAITING FOR AUTHORITATIVE SLOT AND ROSTER"},
      {mu::kOfficialLink, 1, true, std::nullopt, false, 3, "VERIFYING AUTHORITY  \u2022  CONTROLS LOCKED", 0xffbe4cffu,
       "WAITING FOR AUTHORITATIVE SLOT AND ROSTER"},
      {mu::kOfficialLink, 4, true, std::nullopt, true, 3, "VERIFYING AUTHORITY  \u2022  CONTROLS LOCKED", 0xffbe4cffu,
       "WAITING FOR AUTHORITATIVE SLOT AND ROSTER"},
      {mu::kOfficialLink, 2, true, std::nullopt, true, 4, "UPLINK STALE  \u2022  RECOVERY ACTIVE", 0xffbe4cffu,
       "STALE ROSTER HIDDEN WHILE LINK RECOVERS"},
      {mu::kTrustedLanLink, 3, true, std::nullopt, true, 5, "RECONNECTING TO AUTHORITY", 0xffbe4cffu,
       "RECLAIMING THE BOUNDED STABLE-SLOT LEASE"},
      {mu::kOfficialLink, 1, true, "SERVER_FULL", true, 6, "JOIN REJECTED", 0xff5b6cffu,
       "JOIN REQUIREMENTS NOT MET // ESC NETWORK OPTIONS"},
      {mu::kOfficialLink, 0, false, "build_mismatch", true, 6, "JOIN REJECTED", 0xff5b6cffu,
       "JOIN REQUIREMENTS NOT MET // ESC NETWORK OPTIONS"},
      {mu::kOfficialLink, 0, false, "BUILD_MISMATCH", true, 7, "GAME VERSION MISMATCH", 0xff5b6cffu,
       "INSTALL THE SAME GAME BUILD AS THE HOST"},
      {mu::kTrustedLanLink, 1, true, "PROTOCOL_MISMATCH", true, 7, "GAME VERSION MISMATCH", 0xff5b6cffu,
       "INSTALL THE SAME GAME BUILD AS THE HOST"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.headline) + " from kind " + std::to_string(c.kind) + " state " +
                 std::to_string(c.state));
    auto ui = eight_slot_session();
    ui.network_health = {c.kind, c.state, c.reason};
    ui.authority_confirmed = c.confirmed;
    // Player 42 has no slot in the session, so the viewer is set but not seated.
    if (!c.viewer_seated) ui.viewer_player_id = 42;
    // Acting depends on the link alone: a rejection reason changes the copy,
    // not the controls of a seated viewer on an up and confirmed link.
    const bool can_act = c.viewer_seated && (c.kind == mu::kLocalMatch || (c.state == 1 && c.confirmed));
    EXPECT_EQ(lobby_ui::link_status(ui), c.status);
    EXPECT_EQ(lobby_ui::viewer_can_act(ui), can_act);

    UiDraft draft;
    ASSERT_TRUE(lobby_ui::publish_lobby_screen(ui, draft.list()));
    EXPECT_EQ(draft.text(100007), c.headline);
    EXPECT_EQ(draft.colour(100007), c.colour);
    // The expected box copy is built from 30000 ms and no intermission, matching the lobby the
    // fixture makes. For statuses 2 and up these two inputs no longer matter.
    const auto countdown = lobby_ui::lobby_countdown(30000, mu::kIntermissionNone, c.status);
    EXPECT_EQ(draft.text(100008), countdown.label);
    EXPECT_EQ(draft.text(100006), countdown.value);
    // A rejected link that is up and confirmed also comes through here: its headline reads JOIN
    // REJECTED, yet the counts, the ready bar and the team switch are still drawn.
    if (can_act) {
      EXPECT_EQ(draft.text(100009), "8 / 8 COMBATANTS ASSIGNED");
      EXPECT_EQ(draft.text(100010), "3 / 5 OPERATORS READY");
      EXPECT_NE(draft.find(100700), nullptr);
      EXPECT_EQ(draft.text(100703), "T  SWITCH TEAM");
    } else {
      // The assigned count is withheld as zero, but the total still comes from the lobby's eight
      // slots.
      EXPECT_EQ(draft.text(100009), "0 / 8 COMBATANTS ASSIGNED");
      EXPECT_EQ(draft.text(100010), c.detail);
      EXPECT_EQ(draft.find(100700), nullptr);
      // Only the unseated viewer of a local match reaches the empty text, because status 1 already
      // requires a seat. Statuses 2 and 3 are waiting on the authority, and from 4 up the pill
      // points to the network options.
      const std::string_view pill = c.status >= 4   ? "ESC  NETWORK OPTIONS"
                                    : c.status >= 2 ? "AUTHORITY NEGOTIATION ACTIVE"
                                                    : "";
      EXPECT_EQ(draft.text(100703), pill);
    }
  }
}

// State 4 gives status 3, which puts words in the countdown box and swaps the team switch for a
// wider pill under the same keys 100702 and 100703. The pill is centred on the 2048 wide layout,
// as 814 + 420 / 2 = 1024, and its text is inset by 8 on each side and 14 from the top.
TEST(LobbyScreen, VerifyingAuthorityLocksTheHeaderBoxAndThePill) {
  auto ui = locked_session();
  UiDraft draft;
  ASSERT_TRUE(lobby_ui::publish_lobby_screen(ui, draft.list()));
  EXPECT_EQ(draft.text(100008), "SQUAD STATUS");
  EXPECT_EQ(draft.text(100006), "VERIFY");
  EXPECT_EQ(draft.text(100703), "AUTHORITY NEGOTIATION ACTIVE");
  EXPECT_TRUE(same(draft.rect(100702), {814, 1086, 420, 44}));
  EXPECT_EQ(draft.colour(100702), 0x0e151ebeu);
  EXPECT_EQ(draft.colour(100702 | mu::kOutlineBit), 0x4f6c81ffu);
  EXPECT_TRUE(same(draft.rect(100703), {822, 1100, 404, 16}));
  EXPECT_EQ(draft.colour(100703), 0x97b0bcffu);
}

// The prepared file name joins the arena id with team-a for a CROWN viewer and team-b for a ROOTS
// viewer. If the map is unknown or the viewer has no slot, no image is prepared and the screen is
// still accepted.
TEST(LobbyScreen, MinimapPrewarmFollowsTheViewersSideAndAShippedMap) {
  const auto minimap_of = [](std::uint8_t viewer, const char* arena) -> std::optional<std::string> {
    auto ui = eight_slot_session();
    ui.viewer_player_id = viewer;
    ui.lobby_state->arena_id = arena;
    UiDraft draft;
    // ASSERT_TRUE cannot be used here because it returns without a value, while this lambda
    // returns one. The exception ends the test instead.
    if (!lobby_ui::publish_lobby_screen(ui, draft.list())) throw std::runtime_error("refused");
    const auto* prewarm = draft.find(100806);
    if (prewarm == nullptr) return std::nullopt;
    // The element's first parameter is an index into the list's images. The locator is copied into
    // an owned string because the draft is destroyed when the lambda returns.
    return std::string(draft.list().images()[static_cast<std::size_t>(prewarm->parameter_0)].locator.as_str());
  };
  EXPECT_EQ(minimap_of(1, "rift-crucible"), "ui/minimaps/rift-crucible-team-a.png");
  EXPECT_EQ(minimap_of(4, "iron-meridian"), "ui/minimaps/iron-meridian-team-b.png");
  EXPECT_EQ(minimap_of(4, "no-such-map"), std::nullopt);
  EXPECT_EQ(minimap_of(20, "rift-crucible"), std::nullopt);  // the viewer is not seated
}

// The order of the keys is the order of publication, so this fixes the sequence: preparation,
// header, ready bar, CROWN panel, ROOTS panel, team switch. A new element near the start or in the
// last three places must be added to the expected lists.
TEST(LobbyScreen, DrawsPrewarmsHeaderControlsAndPanelsInOrder) {
  auto ui = eight_slot_session();
  // A canvas unlike the 2048 x 1152 layout shows which rectangles follow it. The prewarm boxes do,
  // while the backdrop and the panels keep their layout coordinates.
  ui.canvas_size = {1600, 900};
  UiDraft draft;
  ASSERT_TRUE(lobby_ui::publish_lobby_screen(ui, draft.list()));
  const auto keys = draft.keys();
  // Six glyph prewarms and one minimap come first, then the header from 100001 to 100010 in
  // drawing order, the four parts of the ready bar, and the start of the CROWN panel. An outline's
  // key is the key of its box with kOutlineBit set, and it directly follows that box.
  const std::vector<std::uint64_t> head{100800,
                                        100801,
                                        100802,
                                        100803,
                                        100804,
                                        100805,
                                        100806,
                                        100001,
                                        100003,
                                        100004,
                                        100005,
                                        100002,
                                        100002 | mu::kOutlineBit,
                                        100008,
                                        100006,
                                        100007,
                                        100009,
                                        100010,
                                        100700,
                                        100705,
                                        100701,
                                        100704,
                                        kCrownBase,
                                        kCrownBase | mu::kOutlineBit,
                                        kCrownBase + 1};
  // The slice below needs at least this many keys, so the test stops here if there are fewer.
  ASSERT_GE(keys.size(), head.size());
  EXPECT_EQ(std::vector<std::uint64_t>(keys.begin(), keys.begin() + head.size()), head);
  EXPECT_EQ(std::vector<std::uint64_t>(keys.end() - 3, keys.end()),
            (std::vector<std::uint64_t>{100702, 100706, 100703}));
  const auto roots = std::find(keys.begin(), keys.end(), kRootsBase);
  const auto crown_footer = std::find(keys.begin(), keys.end(), kCrownBase + 5);
  // The CROWN footer comes before the ROOTS background, so one panel is finished before the next
  // is begun.
  EXPECT_LT(crown_footer, roots);

  // The glyph set every text size is prepared with, in a canvas-sized box.
  const std::string glyphs =
      " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~"
      "\u2022\u2026\u2014\u2212\u00b0";
  // The length is in UTF-8 bytes: 95 printable ASCII characters, four symbols of three bytes and
  // one of two, giving 95 + 12 + 2 = 109.
  ASSERT_EQ(glyphs.size(), 109u);
  // Pairs of font size and line height, matched by index with the weights below and with keys
  // 100800 to 100805. A pair moved here has to move in the same way in the weights and in the
  // published order.
  const float sizes[6][2] = {{9, 13}, {10, 14}, {11, 15}, {12, 16}, {14, 18}, {21, 26}};
  const std::uint16_t weights[6] = {600, 600, 600, 400, 400, 400};
  for (std::uint64_t i = 0; i < 6; ++i) {
    const auto* prewarm = draft.find(100800 + i);
    EXPECT_EQ(prewarm->kind, UiPaintKind::TextPrewarm);
    EXPECT_EQ(prewarm->geometry.bounds, (qorv_presentation::PixelRect{0, 0, 1600, 900}));
    const auto& content = draft.content(100800 + i);
    EXPECT_EQ(content.as_str(), glyphs);
    EXPECT_EQ(content.style.family(), "ui");
    EXPECT_EQ(content.style.font_size, sizes[i][0]);
    EXPECT_EQ(content.style.line_height, sizes[i][1]);
    EXPECT_EQ(content.style.weight, weights[i]);
  }
  // The viewer's side of the arena's minimap is prepared too.
  const auto* minimap = draft.find(100806);
  ASSERT_NE(minimap, nullptr);
  EXPECT_EQ(minimap->kind, UiPaintKind::ImagePrewarm);
  EXPECT_EQ(draft.list().images()[static_cast<std::size_t>(minimap->parameter_0)].locator.as_str(),
            "ui/minimaps/rift-crucible-team-a.png");

  EXPECT_EQ(draft.colour(100001), 0x00000048u);
  EXPECT_TRUE(same(draft.rect(100001), {0, 0, 2048, 1152}));
  EXPECT_EQ(draft.text(100003), "PRE-MATCH  /  DEPLOYMENT CONTROL");
  EXPECT_EQ(draft.text(100004), "BATTLE STATIONS");
  EXPECT_EQ(draft.content(100004).style.family(), "ui-display");
  EXPECT_EQ(draft.content(100006).style.alignment, mu::kCentre);
  EXPECT_EQ(draft.content(100007).style.alignment, mu::kEnd);
  EXPECT_EQ(draft.find(100002)->parameter_0_f32(), 10.0f);
  // The two panels fill the layout between margins of 28 with a gap of 16: 28 + 988 + 16 + 988 +
  // 28 = 2048. Their top at 190 leaves 12 below the ready bar, which ends at 110 + 68 = 178.
  EXPECT_TRUE(same(draft.rect(kCrownBase), {28, 190, 988, 884}));
  EXPECT_TRUE(same(draft.rect(kRootsBase), {1032, 190, 988, 884}));
}

// When the viewer cannot act there is no ready bar, and the panels start where it would have been.
// The foot stays put: 110 + 964 and 190 + 884 both give 1074.
TEST(LobbyScreen, WithoutControlsThePanelsReachUpToTheHeader) {
  auto ui = locked_session();
  UiDraft draft;
  ASSERT_TRUE(lobby_ui::publish_lobby_screen(ui, draft.list()));
  EXPECT_TRUE(same(draft.rect(kCrownBase), {28, 110, 988, 964}));
  EXPECT_TRUE(same(draft.rect(kRootsBase), {1032, 110, 988, 964}));
  const auto keys = draft.keys();
  // The locked pill closes the screen with an ordinary outline in place of the focus ring 100706
  // that the team switch carries.
  EXPECT_EQ(std::vector<std::uint64_t>(keys.end() - 3, keys.end()),
            (std::vector<std::uint64_t>{100702, 100702 | mu::kOutlineBit, 100703}));
  EXPECT_EQ(draft.find(100706), nullptr);
}

TEST(LobbyScreen, ArenaNameIsTheDisplayNameInCapitals) {
  struct Case {
    const char* id;
    const char* name;
  };
  // Hyphens separate words, and the empty word between two hyphens is dropped, so the second name
  // has one space and not two.
  for (const Case& c : {Case{"rift-crucible", "RIFT CRUCIBLE"}, Case{"iron--meridian", "IRON MERIDIAN"}}) {
    auto ui = eight_slot_session();
    ui.lobby_state->arena_id = c.id;
    UiDraft draft;
    ASSERT_TRUE(lobby_ui::publish_lobby_screen(ui, draft.list()));
    EXPECT_EQ(draft.text(100005), c.name);
    EXPECT_EQ(draft.colour(100005), 0x49e7c0ffu);
  }
}

TEST(LobbyScreen, TextThatIsNotUtf8IsDrawnEmpty) {
  auto ui = eight_slot_session();
  // The byte 0xff cannot occur in UTF-8, and the 0xc3 ending the name below starts a two-byte
  // sequence that is not completed. The hyphen also ends the hex escape here, which would
  // otherwise swallow the c of crucible.
  ui.lobby_state->arena_id = "rift\xff-crucible";
  ui.lobby_state->slots[1].display_name = "Ace\xc3";
  UiDraft draft;
  ASSERT_TRUE(lobby_ui::publish_lobby_screen(ui, draft.list()));
  // The arena falls back to a fixed title, while a player's name becomes an empty string. The
  // first row still shows its own name, so one bad name does not spoil its neighbours.
  EXPECT_EQ(draft.text(100005), "UNKNOWN ARENA");
  EXPECT_EQ(draft.text(kCrownBase + 16), "");
  EXPECT_EQ(draft.text(kCrownBase + 12), "Pilot 1");
}

TEST(LobbyScreen, MoreThanTwentyFourSlotsIsABrokenInvariant) {
  auto ui = eight_slot_session();
  // Ids 9 to 25 add 17 slots to the eight, giving 25, one over the limit.
  for (std::uint8_t id = 9; id <= 25; ++id) ui.lobby_state->slots.push_back(slot(id, mu::kRoots));
  UiDraft draft;
  EXPECT_THROW((void)lobby_ui::publish_lobby_screen(ui, draft.list()), std::logic_error);
  // The viewer sits in the first slot, yet the lookup throws, so the limit applies to the whole
  // list and not just to the slots searched before a match.
  EXPECT_THROW((void)ui.viewer_team(), std::logic_error);
}

// The link locks both panels alike, including the one the viewer sits in. Each shows zero of four,
// because eight slots make four places a side, and lists the four as open without revealing any
// occupant.
TEST(LobbyPanels, LockedViewerSeesEmptyPlacesOnly) {
  auto ui = locked_session();
  UiDraft draft;
  ASSERT_TRUE(lobby_ui::publish_lobby_screen(ui, draft.list()));
  // The key base, left edge, name and ink in which the two otherwise identical panels differ.
  struct Panel {
    std::uint64_t base;
    std::int32_t x;
    const char* name;
    std::uint32_t ink;
  };
  for (const Panel& p : {Panel{kCrownBase, 28, "CROWN", 0x5ce88fffu}, Panel{kRootsBase, 1032, "ROOTS", 0xff5b6cffu}}) {
    SCOPED_TRACE(p.name);
    EXPECT_EQ(draft.text(p.base + 2), p.name);
    EXPECT_EQ(draft.colour(p.base + 2), p.ink);
    EXPECT_EQ(draft.text(p.base + 4), std::string(p.name) + " FORMATION");
    EXPECT_EQ(draft.text(p.base + 3), "0 / 4");
    EXPECT_EQ(draft.colour(p.base + 3), p.ink);
    EXPECT_EQ(draft.colour(p.base + 1), p.ink);
    EXPECT_EQ(draft.text(p.base + 5), "TACTICAL TELEMETRY LOCKED");
    EXPECT_EQ(draft.colour(p.base + 5), 0x4f6c81ffu);
    // The footer sits 34 above the panel's bottom edge, at 1040, and is inset by 14 on both sides:
    // 988 - 28 = 960.
    EXPECT_TRUE(same(draft.rect(p.base + 5), {p.x + 14, 110 + 964 - 34, 960, 16}));
    for (std::uint64_t k = 0; k < 4; ++k) {
      EXPECT_EQ(draft.text(p.base + 120 + k), "0" + std::to_string(k + 1) + "  OPEN OPERATOR SLOT");
      EXPECT_TRUE(
          same(draft.rect(p.base + 120 + k), {p.x + 22, 110 + 77 + 30 * static_cast<std::int32_t>(k), 420, 16}));
    }
    // Four places are the whole list, so a fifth key must be absent. The loop below then scans the
    // entire range from +10 to +119, so that no part of an occupied row slips through.
    EXPECT_EQ(draft.find(p.base + 124), nullptr);
    for (std::uint64_t id = p.base + 10; id < p.base + 120; ++id) EXPECT_EQ(draft.find(id), nullptr) << id;
  }
}

TEST(LobbyPanels, SeatedViewerSeesRostersAndTheCountIsNotCapped) {
  // The slots alternate between the sides on purpose. Each roster must pick out its own side and
  // number its rows from 01 in list order, so the fifth ROOTS row reads 05 although it is player
  // 8.
  gp::MatchUi ui;
  // CROWN holds three of the eight slots, ROOTS five.
  ui.lobby_state = lobby({slot(1, mu::kCrown, true, false, "Vesna"), slot(4, mu::kRoots),
                          slot(2, mu::kCrown, true, true), slot(5, mu::kRoots, true, true), slot(3, mu::kCrown, false),
                          slot(6, mu::kRoots, false), slot(7, mu::kRoots, false), slot(8, mu::kRoots, true, true)});
  ui.viewer_player_id = 1;
  UiDraft draft;
  ASSERT_TRUE(lobby_ui::publish_lobby_screen(ui, draft.list()));

  // On the viewer's own panel these words replace the count, and the header parts change from the
  // side's ink to 0x49e7c0ff.
  EXPECT_EQ(draft.text(kCrownBase + 3), "YOUR FORMATION");
  EXPECT_EQ(draft.colour(kCrownBase + 3), 0x49e7c0ffu);
  EXPECT_EQ(draft.colour(kCrownBase + 1), 0x49e7c0ffu);
  EXPECT_EQ(draft.text(kCrownBase + 5), "FORMATION LINK ACTIVE");
  EXPECT_EQ(draft.colour(kCrownBase + 5), 0x49e7c0ffu);
  EXPECT_EQ(draft.text(kCrownBase + 12), "Vesna");
  EXPECT_EQ(draft.text(kCrownBase + 11), "01");
  EXPECT_EQ(draft.text(kCrownBase + 19), "03");
  // A fourth row would begin at +22. Three rows leave one open place, which keeps the key and
  // label of its position: +123 and 04, not +120 and 01.
  EXPECT_EQ(draft.find(kCrownBase + 22), nullptr);
  for (std::uint64_t k = 0; k < 3; ++k) EXPECT_EQ(draft.find(kCrownBase + 120 + k), nullptr) << k;
  EXPECT_EQ(draft.text(kCrownBase + 123), "04  OPEN OPERATOR SLOT");
  EXPECT_TRUE(same(draft.rect(kCrownBase + 123), {50, 190 + 77 + 90, 420, 16}));

  // Row geometry of the second CROWN row.
  EXPECT_TRUE(same(draft.rect(kCrownBase + 14), {40, 190 + 72 + 30, 964, 26}));
  // Other players' rows use this fill. A row is inset by 12 on each side and is 26 high in steps
  // of 30, which leaves a gap of 4.
  EXPECT_EQ(draft.colour(kCrownBase + 14), 0x19232fccu);
  EXPECT_EQ(draft.colour((kCrownBase + 14) | mu::kOutlineBit), 0x4f6c81ffu);
  EXPECT_EQ(draft.find(kCrownBase + 14)->parameter_0_f32(), 3.0f);
  // The number stands 22 from the panel's left edge and 72 + 5 = 77 below its top for the first
  // row. Open places use the same two offsets, so they line up with the occupied rows.
  EXPECT_TRUE(same(draft.rect(kCrownBase + 15), {50, 190 + 72 + 30 + 5, 38, 16}));
  EXPECT_TRUE(same(draft.rect(kCrownBase + 16), {94, 190 + 72 + 30 + 4, 688, 18}));
  // The status column runs from 806 to 994, 22 short of the panel's right edge. The name column
  // ends at 94 + 688 = 782, leaving 24 between them.
  EXPECT_TRUE(same(draft.rect(kCrownBase + 17), {28 + 988 - 210, 190 + 72 + 30 + 5, 188, 16}));
  EXPECT_EQ(draft.content(kCrownBase + 17).style.alignment, mu::kEnd);

  // Five players against four places shows as it is, and no open place is listed. The ROOTS footer
  // stays locked even for a seated viewer, because only the viewer's own formation is linked.
  EXPECT_EQ(draft.text(kRootsBase + 3), "5 / 4");
  EXPECT_EQ(draft.colour(kRootsBase + 3), 0xff5b6cffu);
  EXPECT_EQ(draft.text(kRootsBase + 5), "TACTICAL TELEMETRY LOCKED");
  EXPECT_EQ(draft.text(kRootsBase + 27), "05");
  EXPECT_EQ(draft.colour(kRootsBase + 27), 0xff5b6cffu);
  for (std::uint64_t k = 0; k < 5; ++k) EXPECT_EQ(draft.find(kRootsBase + 120 + k), nullptr) << k;
}

// Bots read AUTO and READY whatever their ready flag says, as the two bot cases with opposite
// flags show. The viewer's own row keeps one colour in each state, while other rows tell ready,
// not ready and bot apart by colour.
TEST(LobbyPanels, RowStatusSaysWhoHoldsEachSlot) {
  // The first three fields describe the single CROWN slot, with own meaning that it is the
  // viewer's. The last two are the colour of the status text and the fill of the row.
  struct Case {
    bool own;
    bool human;
    bool ready;
    std::string_view text;
    std::uint32_t colour;
    std::uint32_t row;
  };
  const Case cases[] = {
      {true, true, true, "YOU  \u2022  READY", 0x49e7c0ffu, 0x49e7c01eu},
      {true, true, false, "YOU  \u2022  NOT READY", 0x49e7c0ffu, 0x49e7c01eu},
      {true, false, false, "AUTO  \u2022  READY", 0x49e7c0ffu, 0x49e7c01eu},
      {false, true, true, "READY", 0x5ce88fffu, 0x19232fccu},
      {false, true, false, "NOT READY", 0xffbe4cffu, 0x19232fccu},
      {false, false, true, "AUTO  \u2022  READY", 0x97b0bcffu, 0x19232fccu},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + (c.own ? " (own)" : ""));
    gp::MatchUi ui;
    ui.lobby_state = lobby({slot(1, mu::kCrown, c.human, c.ready), slot(2, mu::kRoots)});
    // Player 2 is on ROOTS, so the CROWN row then belongs to somebody else. It is still drawn
    // because publish_roster is told directly, by its last argument, to show rows.
    ui.viewer_player_id = c.own ? 1 : 2;
    UiDraft draft;
    ASSERT_TRUE(
        lobby_ui::publish_roster(ui, draft.list(), mu::kCrown, {0, 0, 988, 400}, kCrownBase, 0x5ce88fffu, true));
    EXPECT_EQ(draft.text(kCrownBase + 13), c.text);
    EXPECT_EQ(draft.colour(kCrownBase + 13), c.colour);
    EXPECT_EQ(draft.colour(kCrownBase + 10), c.row);
  }
  // Without a viewer no row is the viewer's own.
  gp::MatchUi ui;
  // The slot's id is 0, so an unset viewer that was read as zero would match it and the row would
  // wrongly say YOU.
  ui.lobby_state = lobby({slot(0, mu::kCrown, true, true), slot(2, mu::kRoots)});
  UiDraft draft;
  ASSERT_TRUE(lobby_ui::publish_roster(ui, draft.list(), mu::kCrown, {0, 0, 988, 400}, kCrownBase, 0x5ce88fffu, true));
  EXPECT_EQ(draft.text(kCrownBase + 13), "READY");
}

TEST(LobbyPanels, RefusedExtentsStopThePanel) {
  auto ui = eight_slot_session();
  {
    // Too narrow for its rows: the header goes in, the first row is refused.
    UiDraft draft;
    // A row takes 24 off the panel's width, so a panel 10 wide asks for a row of -14, which is
    // refused. The error is handed back through publish_team.
    const auto narrow = lobby_ui::publish_team(ui, draft.list(), mu::kCrown, {28, 110, 10, 900}, kCrownBase, true);
    ASSERT_FALSE(narrow);
    EXPECT_EQ(narrow.error(), mu::PaintRefusal::Invalid);
    // Nothing is rolled back on a refusal: the header parts already pushed stay in the list, while
    // the rows and the footer are not added.
    EXPECT_EQ(draft.keys(), (std::vector<std::uint64_t>{kCrownBase, kCrownBase | mu::kOutlineBit, kCrownBase + 1,
                                                        kCrownBase + 2, kCrownBase + 4, kCrownBase + 3}));
  }
  {
    // Without rows a narrow roster still lists its open places.
    UiDraft draft;
    // Open places have a fixed width of 420, so the panel's width does not affect them. With rows
    // switched off the occupied places count as open too, which is why the fourth, +123, is
    // expected.
    EXPECT_TRUE(
        lobby_ui::publish_roster(ui, draft.list(), mu::kCrown, {28, 110, 10, 900}, kCrownBase, 0x5ce88fffu, false));
    EXPECT_NE(draft.find(kCrownBase + 123), nullptr);
  }
  {
    UiDraft draft;
    // A negative height is refused at the panel's background, its first element, so the list stays
    // empty.
    const auto negative = lobby_ui::publish_team(ui, draft.list(), mu::kRoots, {28, 110, 988, -1}, kRootsBase, true);
    ASSERT_FALSE(negative);
    EXPECT_EQ(negative.error(), mu::PaintRefusal::Invalid);
    EXPECT_TRUE(draft.keys().empty());
  }
  {
    // A full list ends the panel at the refused push.
    UiDraft draft(4);
    // The list holds four elements, so the fifth part of the header is the one refused, with Full
    // in place of Invalid.
    const auto full = lobby_ui::publish_team(ui, draft.list(), mu::kCrown, {28, 110, 988, 900}, kCrownBase, true);
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error(), mu::PaintRefusal::Full);
    EXPECT_EQ(draft.keys().size(), 4u);
  }
}

// A missing lobby is a broken precondition and raises logic_error, unlike a refused paint, which
// is returned. The check precedes the first push, as the empty list at the end shows.
TEST(LobbyPanels, PanelsNeedTheLobby) {
  gp::MatchUi ui;
  UiDraft draft;
  try {
    (void)lobby_ui::publish_team(ui, draft.list(), mu::kCrown, {0, 0, 988, 900}, kCrownBase, true);
    FAIL() << "a team panel was drawn without a lobby";
  } catch (const std::logic_error& e) {
    // The two functions have different messages, and catching by hand allows the text to be
    // compared, which EXPECT_THROW does not do.
    EXPECT_STREQ(e.what(), "team panel has lobby state");
  }
  try {
    (void)lobby_ui::publish_roster(ui, draft.list(), mu::kCrown, {0, 0, 988, 900}, kCrownBase, 0, true);
    FAIL() << "a roster was drawn without a lobby";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "team roster has lobby state");
  }
  EXPECT_TRUE(draft.keys().empty());
}

// The fill and the words follow readiness, while the width of the ring follows the focus: 3 when
// the selection is on the ready bar and 1 when it is on the team switch.
TEST(LobbyControls, ReadyBarShowsTheViewersReadinessAndFocus) {
  // The first two fields are the viewer's readiness and whether the team switch has the focus. The
  // ring is the outline around the bar, drawn under its own key.
  struct Case {
    bool ready;
    bool team_focus;
    std::uint32_t fill;
    std::uint32_t ring;
    float ring_width;
    std::string_view headline;
    std::string_view hint;
  };
  // With the focus on the team switch the ring takes the colour of the fill and blends into it.
  // With the focus on the bar it contrasts, and its colour changes with readiness too.
  const Case cases[] = {
      {false, false, 0x49e7c0ffu, 0xffffffffu, 3.0f, "READY UP TO START", "PRESS R TO READY UP"},
      {true, false, 0x5ce88fffu, 0x49e7c0ffu, 3.0f, "READY CONFIRMED", "PRESS R TO CANCEL READY"},
      {false, true, 0x49e7c0ffu, 0x49e7c0ffu, 1.0f, "READY UP TO START", "PRESS R TO READY UP"},
      {true, true, 0x5ce88fffu, 0x5ce88fffu, 1.0f, "READY CONFIRMED", "PRESS R TO CANCEL READY"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.headline) + (c.team_focus ? " with team focus" : ""));
    auto ui = eight_slot_session();
    // The first slot belongs to player 1, the viewer of this session.
    ui.lobby_state->slots[0].ready = c.ready;
    ui.team_focus = c.team_focus;
    UiDraft draft;
    ASSERT_TRUE(lobby_ui::publish_ready_control(ui, draft.list()));
    EXPECT_EQ(draft.keys(), (std::vector<std::uint64_t>{100700, 100705, 100701, 100704}));
    EXPECT_EQ(draft.colour(100700), c.fill);
    EXPECT_TRUE(same(draft.rect(100700), {28, 110, 1992, 68}));
    EXPECT_EQ(draft.colour(100705), c.ring);
    EXPECT_EQ(outline_width(draft, 100705), c.ring_width);
    EXPECT_EQ(draft.find(100705)->parameter_0_f32(), 10.0f);
    EXPECT_EQ(draft.text(100701), c.headline);
    EXPECT_EQ(draft.text(100704), c.hint);
    EXPECT_EQ(draft.colour(100701), 0x031412ffu);
    EXPECT_EQ(draft.content(100704).style.alignment, mu::kEnd);
  }
}

// This control needs only the focus flag and not the record. Its ring is centred on the layout,
// 950 + 148 / 2 = 1024, and its keys and words stay the same for both values.
TEST(LobbyControls, TeamSwitchRingFollowsTheFocus) {
  for (const bool focus : {false, true}) {
    UiDraft draft;
    ASSERT_TRUE(lobby_ui::publish_team_control(focus, draft.list()));
    EXPECT_EQ(draft.keys(), (std::vector<std::uint64_t>{100702, 100706, 100703}));
    EXPECT_TRUE(same(draft.rect(100706), {950, 1086, 148, 44}));
    EXPECT_EQ(draft.colour(100706), focus ? 0x49e7c0ffu : 0x19232fccu);
    EXPECT_EQ(outline_width(draft, 100706), focus ? 2.0f : 1.0f);
    EXPECT_EQ(draft.text(100703), "T  SWITCH TEAM");
  }
}

TEST(DeploymentCard, FlybyProgressMovesTheCopyThroughItsBands) {
  // The remaining time in milliseconds, then the three lines of copy, the whole percentage and the
  // text of the countdown pill.
  struct Case {
    float remaining;
    std::string_view title;
    std::string_view value;
    std::string_view detail;
    std::uint32_t percent;
    std::string_view deploy;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Progress is the elapsed share of 8000 ms, rounded down and held between 0 and 100: 2000 left
  // gives 75. The copy changes on reaching 34 and 68 percent: 5281 left is 33.99 percent and stays
  // in the first band, while 5280 is exactly 34 and enters the second. The pill rounds seconds up
  // and limits them to 0 through 99. Not-a-number gives no progress and 00, and infinity gives no
  // progress and 99.
  const Case cases[] = {
      {2000.0f, "DEPLOYMENT", "YOUR SHIP", "FLIGHT CONTROLS HANDOFF", 75, "DEPLOY IN  02"},
      {8000.0f, "THREAT VECTOR", "ENEMY HANGAR", "SCANNING OPPOSITION LAUNCH DECK", 0, "DEPLOY IN  08"},
      {20000.0f, "THREAT VECTOR", "ENEMY HANGAR", "SCANNING OPPOSITION LAUNCH DECK", 0, "DEPLOY IN  20"},
      {5281.0f, "THREAT VECTOR", "ENEMY HANGAR", "SCANNING OPPOSITION LAUNCH DECK", 33, "DEPLOY IN  06"},
      {5280.0f, "FORMATION LINK", "ALLIED HANGAR", "SQUADRON SYSTEMS GREEN", 34, "DEPLOY IN  06"},
      {4001.0f, "FORMATION LINK", "ALLIED HANGAR", "SQUADRON SYSTEMS GREEN", 49, "DEPLOY IN  05"},
      {2560.0f, "DEPLOYMENT", "YOUR SHIP", "FLIGHT CONTROLS HANDOFF", 68, "DEPLOY IN  03"},
      {-500.0f, "DEPLOYMENT", "YOUR SHIP", "FLIGHT CONTROLS HANDOFF", 100, "DEPLOY IN  00"},
      {nan, "THREAT VECTOR", "ENEMY HANGAR", "SCANNING OPPOSITION LAUNCH DECK", 0, "DEPLOY IN  00"},
      {inf, "THREAT VECTOR", "ENEMY HANGAR", "SCANNING OPPOSITION LAUNCH DECK", 0, "DEPLOY IN  99"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.remaining) + " ms left");
    gp::MatchUi ui = eight_slot_session();
    ui.lobby_state->phase = mu::kPhaseDeploying;
    ui.flyby_active = true;
    ui.flyby_remaining_ms = c.remaining;
    UiDraft draft;
    ASSERT_TRUE(lobby_ui::publish_lobby_screen(ui, draft.list()));
    EXPECT_EQ(draft.text(100604), c.title);
    EXPECT_EQ(draft.text(100605), c.value);
    EXPECT_EQ(draft.text(100606), c.detail);
    EXPECT_EQ(draft.text(100607), std::to_string(c.percent) + "%");
    // The bar is sized from the whole percentage and not from the raw fraction, so the two
    // readings agree: 33 percent gives 33 * 684 / 100 = 225 after integer division.
    EXPECT_EQ(draft.rect(100609).width, static_cast<std::int32_t>(c.percent * 684 / 100));
    EXPECT_EQ(draft.text(100602), c.deploy);
  }
}

TEST(DeploymentCard, LaidOutAtTheFootOfTheCanvasWithoutTheLobbyHeader) {
  gp::MatchUi ui = eight_slot_session();
  ui.lobby_state->phase = mu::kPhaseDeploying;
  ui.flyby_active = true;
  ui.flyby_remaining_ms = 2000.0f;
  UiDraft draft;
  ASSERT_TRUE(lobby_ui::publish_lobby_screen(ui, draft.list()));
  // The prewarms are shared with the lobby screen, but the list then goes straight to the card's
  // keys. No header, ready bar or team panel is published in this phase.
  EXPECT_EQ(draft.keys(), (std::vector<std::uint64_t>{100800,
                                                      100801,
                                                      100802,
                                                      100803,
                                                      100804,
                                                      100805,
                                                      100806,
                                                      100600,
                                                      100600 | mu::kOutlineBit,
                                                      100601,
                                                      100611,
                                                      100611 | mu::kOutlineBit,
                                                      100602,
                                                      100603,
                                                      100603 | mu::kOutlineBit,
                                                      100604,
                                                      100605,
                                                      100606,
                                                      100607,
                                                      100608,
                                                      100609,
                                                      100610}));
  // The arena pill starts at the left margin of 28, and the countdown pill ends at the right one,
  // 1916 + 104 = 2020. Text inside both is inset by 8 on each side.
  EXPECT_TRUE(same(draft.rect(100600), {28, 22, 278, 26}));
  EXPECT_TRUE(same(draft.rect(100601), {36, 27, 262, 15}));
  EXPECT_EQ(draft.colour(100601), 0x49e7c0ffu);
  EXPECT_TRUE(same(draft.rect(100611), {1916, 22, 104, 26}));
  EXPECT_EQ(draft.colour(100602), 0xffbe4cffu);
  EXPECT_EQ(draft.content(100602).style.alignment, mu::kCentre);
  // The card is centred, 664 + 720 / 2 = 1024, and ends at 992 + 138 = 1130, which leaves 22 below
  // it, the same distance the pills keep from the top.
  EXPECT_TRUE(same(draft.rect(100603), {664, 992, 720, 138}));
  EXPECT_EQ(draft.find(100603)->parameter_0_f32(), 7.0f);
  EXPECT_TRUE(same(draft.rect(100608), {680, 1085, 684, 5}));
  // The fill shares its origin and height with the track and differs only in width: 75 percent of
  // 684 is 513.
  EXPECT_TRUE(same(draft.rect(100609), {680, 1085, 513, 5}));
  EXPECT_EQ(draft.colour(100609), 0x49e7c0ffu);
  EXPECT_EQ(draft.text(100610), "LIVE CAMERA  /  SIMULATION CONTINUES  /  CONTROL ON ZERO");
  EXPECT_EQ(draft.text(100601), "RIFT CRUCIBLE  /  DEPLOYMENT FLYBY");
}

// With no flyby running, progress stays at zero and the detail line says ACQUIRING where a running
// flyby in its first band says SCANNING. The pill takes the lobby's 12345 ms, rounded up to 13.
TEST(DeploymentCard, WithoutTheFlybyTheCardWaitsOnTheLobbyCountdown) {
  gp::MatchUi ui = eight_slot_session();
  ui.lobby_state->phase = mu::kPhaseDeploying;
  ui.lobby_state->countdown_ms = 12345;
  UiDraft draft;
  ASSERT_TRUE(lobby_ui::publish_deployment_card(ui, draft.list()));
  EXPECT_EQ(draft.text(100604), "THREAT VECTOR");
  EXPECT_EQ(draft.text(100605), "ENEMY HANGAR");
  EXPECT_EQ(draft.text(100606), "ACQUIRING OPPOSITION LAUNCH DECK");
  EXPECT_EQ(draft.text(100607), "0%");
  EXPECT_EQ(draft.rect(100609).width, 0);
  EXPECT_EQ(draft.text(100602), "DEPLOY IN  13");

  // A remaining time the glue copied goes before the countdown, even while
  // the flyby is not flagged as running.
  ui.flyby_remaining_ms = 2000.0f;
  // A second draft is needed because the card's keys are already taken in the first.
  UiDraft second;
  ASSERT_TRUE(lobby_ui::publish_deployment_card(ui, second.list()));
  EXPECT_EQ(second.text(100602), "DEPLOY IN  02");
  // The copied time moves the pill only. Progress depends on the running flag, otherwise 2000 ms
  // left would read 75%.
  EXPECT_EQ(second.text(100607), "0%");
}

// ---- the labels' sizes ----

// The labels whose text runs past its box at the style's own size, its
// pixel size rounded up in a window such as 1280 x 720, take a size that
// fits the box, which stays where it is: YOUR FORMATION (only YOUR was
// left), the countdown's status words, the team switch and the deployment
// card's pills. The render tests lay each out at these sizes.
TEST(LobbyLabels, TextsThatWouldRunPastTheirBoxesTakeASizeThatFits) {
  // One label's key, its exact text, its unchanged box and the font size chosen for it.
  struct Label {
    std::uint64_t id;
    std::string_view text;
    mu::Rect box;
    float size;
  };
  const auto check = [](UiDraft& draft, const Label& l) {
    SCOPED_TRACE(std::string(l.text));
    EXPECT_EQ(draft.text(l.id), l.text);
    EXPECT_TRUE(same(draft.rect(l.id), l.box));
    EXPECT_EQ(draft.content(l.id).style.font_size, l.size);
  };

  auto ui = eight_slot_session();
  UiDraft seated;
  ASSERT_TRUE(lobby_ui::publish_lobby_screen(ui, seated.list()));
  // The size depends on the text and not just on the box: both panels have the same 128 x 18 box,
  // yet YOUR FORMATION gets 12 and the short count 13.
  for (const Label& l : {Label{kCrownBase + 3, "YOUR FORMATION", {874, 208, 128, 18}, 12.0f},
                         Label{kRootsBase + 3, "5 / 4", {1878, 208, 128, 18}, 13.0f},
                         Label{100006, "30", {952, 53, 144, 36}, 30.0f},
                         Label{100703, "T  SWITCH TEAM", {962, 1099, 124, 18}, 12.0f}}) {
    check(seated, l);
  }

  // The countdown's status words in place of its digits.
  ui.lobby_state->intermission = mu::kIntermissionMapPreparing;
  UiDraft preparing;
  ASSERT_TRUE(lobby_ui::publish_lobby_screen(ui, preparing.list()));
  // The box that shows digits at 30 drops to 22 for a word.
  check(preparing, {100006, "PREPARING", {952, 53, 144, 36}, 22.0f});
  // The intermission is still map preparation at this point, but the rejection gives status 6,
  // which goes before it, so the word becomes STOPPED.
  ui.network_health = {mu::kOfficialLink, 1, std::string("SERVER_FULL")};
  ui.authority_confirmed = true;
  UiDraft stopped;
  ASSERT_TRUE(lobby_ui::publish_lobby_screen(ui, stopped.list()));
  check(stopped, {100006, "STOPPED", {952, 53, 144, 36}, 22.0f});

  auto deploying = eight_slot_session();
  deploying.lobby_state->phase = mu::kPhaseDeploying;
  deploying.lobby_state->countdown_ms = 88000;
  UiDraft card;
  ASSERT_TRUE(lobby_ui::publish_deployment_card(deploying, card.list()));
  check(card, {100601, "RIFT CRUCIBLE  /  DEPLOYMENT FLYBY", {36, 27, 262, 15}, 9.0f});
  // A whole number of seconds is not rounded further, so 88000 ms reads 88.
  check(card, {100602, "DEPLOY IN  88", {1924, 27, 88, 15}, 9.0f});
}

// ---- the record: reset, viewer's team, selection and screen dispatch ----

TEST(MatchUiRecord, ResetRestoresTheInitialStateButKeepsTheTelemetrySwitch) {
  // Fields are moved away from their starting values first, so that a field reset forgets to
  // restore shows up below.
  auto ui = eight_slot_session();
  ui.network_health = {mu::kOfficialLink, 3, "SERVER_FULL"};
  ui.canvas_size = {800, 600};
  ui.team_focus = ui.scoreboard_requested = ui.flyby_active = ui.authority_confirmed = true;
  ui.flyby_remaining_ms = 5.0f;
  ui.pending_team = "team-a";
  ui.pending_ready = 1;
  ui.match_view = mu::kViewResult;
  ui.world_frame = world({ship(1)});
  ui.scoreboard_prompt.key = 12;
  ui.operator_view.active = 1;
  ui.tracking.camera_mode = 4;
  ui.tracking.teammate_telemetry = true;

  ui.reset();
  EXPECT_EQ(ui.network_health, (mu::NetworkHealth{mu::kLocalMatch, 0, std::nullopt}));
  EXPECT_EQ(ui.canvas_size, (std::array<std::int32_t, 2>{2048, 1152}));
  EXPECT_FALSE(ui.lobby_state);
  EXPECT_FALSE(ui.viewer_player_id);
  EXPECT_FALSE(ui.world_frame);
  EXPECT_FALSE(ui.strategic_state);
  EXPECT_FALSE(ui.result_state);
  EXPECT_FALSE(ui.flyby_remaining_ms);
  EXPECT_FALSE(ui.team_focus || ui.scoreboard_requested || ui.flyby_active || ui.authority_confirmed);
  EXPECT_FALSE(ui.pending_team);
  // Three values are in use: 0 asks to cancel ready, 1 asks to be ready, and 2 means no request is
  // waiting.
  EXPECT_EQ(ui.pending_ready, 2);
  EXPECT_EQ(ui.match_view, mu::kViewByPhase);
  EXPECT_EQ(ui.operator_view, gp::game_controls::deployable_operator::OperatorView{});
  // Only the telemetry switch survives within the tracking data. The camera mode beside it goes
  // back to 0, so reset cannot simply leave the whole structure alone.
  EXPECT_EQ(ui.tracking.camera_mode, 0);
  EXPECT_TRUE(ui.tracking.teammate_telemetry);

  mu::ActionPrompt tab;
  tab.key = 258;
  tab.binding_kind = mu::ActionPrompt::kButton;
  tab.controller_index = 11;
  tab.device_style = mu::ActionPrompt::kKeyboardStyle;
  EXPECT_EQ(ui.scoreboard_prompt, tab);
  // The second prompt shares the binding kind and device style of the first and differs in its key
  // and controller index.
  mu::ActionPrompt f = tab;
  f.key = 70;
  f.controller_index = 13;
  EXPECT_EQ(ui.clear_designation_prompt, f);
  // A newly built record has the same prompt, so construction and reset must agree on the
  // defaults.
  EXPECT_EQ(gp::MatchUi().scoreboard_prompt, tab);
}

// Each step breaks one link in the chain from viewer to slot to team, and an empty result is
// expected, not an error.
TEST(MatchUiRecord, ViewerTeamNeedsViewerLobbySlotAndTeam) {
  auto ui = eight_slot_session();
  EXPECT_EQ(ui.viewer_team(), std::optional<std::uint8_t>(mu::kCrown));
  ui.viewer_player_id = 5;
  EXPECT_EQ(ui.viewer_team(), std::optional<std::uint8_t>(mu::kRoots));
  ui.lobby_state->slots[4].team = mu::kNoTeam;
  EXPECT_FALSE(ui.viewer_team());
  ui.viewer_player_id = 99;
  EXPECT_FALSE(ui.viewer_team());
  ui.viewer_player_id.reset();
  EXPECT_FALSE(ui.viewer_team());
  // The viewer is made valid again first, so the missing lobby is the sole reason for the last
  // empty result.
  ui.viewer_player_id = 1;
  ui.lobby_state.reset();
  EXPECT_FALSE(ui.viewer_team());
}

TEST(MatchUiRecord, SelectionBecomesARequestOnlyWhenTheViewerMayAct) {
  // The name labels the trace. The fields up to team_focus set the situation, and team and ready
  // are the requests left waiting afterwards.
  struct Case {
    const char* name;
    std::uint8_t kind;
    std::uint8_t state;
    bool confirmed;
    std::optional<std::uint8_t> viewer;  // player 1 is on CROWN, 5 on ROOTS (ready)
    bool lobby;
    bool team_focus;
    std::optional<std::string> team;
    std::uint8_t ready;
  };
  // A viewer who may not act loses both waiting requests, leaving no team and 2. Otherwise the
  // focus picks one request to write: the team switch asks for the opposite side, so player 5 on
  // ROOTS asks for team-a, and the ready bar asks for the opposite of the slot's flag, so ready
  // player 5 gives 0.
  const Case cases[] = {
      {"no viewer", mu::kLocalMatch, 0, false, std::nullopt, true, false, std::nullopt, 2},
      {"no lobby", mu::kLocalMatch, 0, false, 1, false, true, std::nullopt, 2},
      {"viewer without a slot", mu::kLocalMatch, 0, false, 42, true, true, std::nullopt, 2},
      {"unconfirmed official link", mu::kOfficialLink, 1, false, 1, true, true, std::nullopt, 2},
      {"stale link", mu::kTrustedLanLink, 2, true, 1, true, false, std::nullopt, 2},
      {"switch from CROWN", mu::kTrustedLanLink, 1, true, 1, true, true, "team-b", 1},
      {"switch from ROOTS", mu::kLocalMatch, 0, false, 5, true, true, "team-a", 1},
      {"ready up", mu::kLocalMatch, 0, false, 1, true, false, "team-b", 1},
      {"cancel ready", mu::kOfficialLink, 1, true, 5, true, false, "team-b", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto ui = eight_slot_session();
    ui.network_health = {c.kind, c.state, std::nullopt};
    ui.authority_confirmed = c.confirmed;
    ui.viewer_player_id = c.viewer;
    if (!c.lobby) ui.lobby_state.reset();
    ui.team_focus = c.team_focus;
    // Requests already waiting: the other kind of request is kept.
    ui.pending_team = "team-b";
    ui.pending_ready = 1;
    ui.activate_selection();
    EXPECT_EQ(ui.pending_team, c.team);
    EXPECT_EQ(ui.pending_ready, c.ready);
  }
}

TEST(MatchUiRecord, WithoutALobbyTheLobbyViewsDrawOnlyTheOperatorTail) {
  const auto arena = default_arena();
  gp::MatchUi ui;
  // Placement feedback gives the operator's part something to draw. Without it both lists could be
  // empty and the comparison would show nothing.
  ui.operator_view.feedback = gp::game_controls::deployable_operator::PlacementFeedback{2, 7};
  UiDraft tail;
  ASSERT_TRUE(mu::hud::publish_tail(ui, tail.list()));
  ASSERT_NE(tail.find(500020), nullptr);
  for (const std::uint8_t view : {mu::kViewByPhase, mu::kViewLobby, mu::kViewDeployment}) {
    // The record is still a local match, which has no link to report on, so even an explicit lobby
    // or deployment view adds nothing to the tail.
    ui.match_view = view;
    UiDraft draft;
    ASSERT_TRUE(ui.publish(*draft, arena.data)) << int(view);
    EXPECT_EQ(draft.keys(), tail.keys()) << int(view);
  }
}

// A LAN or official link whose lobby has not come yet (connecting, or
// connected before the first roster) shows the lobby screen of no slots:
// its header says how the link stands, the panels are empty and the viewer
// cannot act.
TEST(MatchUiRecord, ALinkAwaitingItsLobbyShowsHowItStands) {
  const auto arena = default_arena();
  // The link's kind, state and reason, then the four texts that must describe it: headline,
  // detail, the word in the countdown box and the pill.
  struct Case {
    std::uint8_t kind;
    std::uint8_t state;
    std::optional<std::string> reason;
    const char* headline;
    const char* detail;
    const char* squad;
    const char* pill;
  };
  // State 1 without confirmed authority still counts as verifying. In the last case the link is
  // reconnecting, but the mismatch reason goes before the state and gives the update message.
  const Case cases[] = {
      {mu::kTrustedLanLink, 0, std::nullopt, "UPLINK IN PROGRESS", "WAITING FOR AUTHENTICATED TRANSPORT", "HOLD",
       "AUTHORITY NEGOTIATION ACTIVE"},
      {mu::kOfficialLink, 4, std::nullopt, "VERIFYING AUTHORITY  \u2022  CONTROLS LOCKED",
       "WAITING FOR AUTHORITATIVE SLOT AND ROSTER", "VERIFY", "AUTHORITY NEGOTIATION ACTIVE"},
      {mu::kTrustedLanLink, 1, std::nullopt, "VERIFYING AUTHORITY  \u2022  CONTROLS LOCKED",
       "WAITING FOR AUTHORITATIVE SLOT AND ROSTER", "VERIFY", "AUTHORITY NEGOTIATION ACTIVE"},
      {mu::kTrustedLanLink, 3, "PROTOCOL_MISMATCH", "GAME VERSION MISMATCH", "INSTALL THE SAME GAME BUILD AS THE HOST",
       "UPDATE", "ESC  NETWORK OPTIONS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.headline);
    // With no lobby there is no phase to read, so the view chosen by phase has to reach the same
    // screen as the explicit lobby view.
    for (const std::uint8_t view : {mu::kViewByPhase, mu::kViewLobby}) {
      gp::MatchUi ui;
      ui.network_health.kind = c.kind;
      ui.network_health.state = c.state;
      ui.network_health.reason = c.reason;
      ui.match_view = view;
      UiDraft draft;
      ASSERT_TRUE(ui.publish(*draft, arena.data));
      // The header starts at index 6, not 7, because without a lobby there is neither an arena nor
      // a viewer's side for which to prepare a minimap.
      EXPECT_EQ(draft.keys()[6], 100001u);
      EXPECT_EQ(draft.text(100007), c.headline);
      EXPECT_EQ(draft.text(100009), "0 / 0 COMBATANTS ASSIGNED");
      EXPECT_EQ(draft.text(100010), c.detail);
      EXPECT_EQ(draft.text(100008), "SQUAD STATUS");
      EXPECT_EQ(draft.text(100006), c.squad);
      EXPECT_EQ(draft.text(100703), c.pill);
      // No slots means no places per side, so the count must cope with zero on both sides of the
      // slash.
      EXPECT_EQ(draft.text(kCrownBase + 3), "0 / 0");
      EXPECT_EQ(draft.text(kRootsBase + 5), "TACTICAL TELEMETRY LOCKED");
      EXPECT_EQ(draft.find(100700), nullptr);  // no ready bar
      EXPECT_EQ(draft.find(kCrownBase + 120), nullptr);  // no places
      EXPECT_TRUE(same(draft.rect(kCrownBase), {28, 110, 988, 964}));
    }
  }
}

TEST(MatchUiRecord, DispatchPicksTheLobbyScreenByViewAndPhase) {
  const auto arena = default_arena();
  // The view and phase select the screen, and the key names the element that shows which one was
  // drawn: 100001 opens the lobby header and 100600 the deployment card.
  struct Case {
    std::uint8_t view;
    std::uint8_t phase;
    std::optional<std::uint64_t> first_after_prewarm;  // after the six glyph and the minimap prewarms; none: no lobby screen
  };
  // Only the view chosen by phase looks at the phase to pick between the lobby and the live or
  // result screens. An explicit view goes before it: the lobby view shows the lobby during play,
  // and the live and result views leave it out during the lobby phase.
  const Case cases[] = {
      {mu::kViewByPhase, mu::kPhaseLobby, 100001},         {mu::kViewByPhase, mu::kPhaseDeploying, 100600},
      {mu::kViewByPhase, mu::kPhasePlaying, std::nullopt}, {mu::kViewByPhase, mu::kPhaseGameover, std::nullopt},
      {mu::kViewLobby, mu::kPhasePlaying, 100001},         {mu::kViewDeployment, mu::kPhaseDeploying, 100600},
      {mu::kViewLive, mu::kPhaseLobby, std::nullopt},      {mu::kViewResult, mu::kPhaseLobby, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("view " + std::to_string(c.view) + " phase " + std::to_string(c.phase));
    auto ui = eight_slot_session();
    ui.match_view = c.view;
    ui.lobby_state->phase = c.phase;
    UiDraft draft;
    ASSERT_TRUE(ui.publish(*draft, arena.data));
    const auto keys = draft.keys();
    if (c.first_after_prewarm) {
      // Index 7 is read below, so there must be at least eight keys.
      ASSERT_GT(keys.size(), 7u);
      EXPECT_EQ(keys[0], 100800u);
      EXPECT_EQ(keys[6], 100806u);
      EXPECT_EQ(keys[7], *c.first_after_prewarm);
    } else {
      // The first glyph prewarm opens the lobby screen, so its absence stands for the whole screen
      // not having been published.
      EXPECT_EQ(draft.find(100800), nullptr);
    }
  }
}

// The second pass stops at the first key already in the list and adds nothing more, so the caller
// has to start each frame with an empty list.
TEST(MatchUiRecord, PublishingTwiceIntoOneFrameIsRefusedAtTheFirstElement) {
  const auto arena = default_arena();
  auto ui = eight_slot_session();
  ui.match_view = mu::kViewLobby;
  UiDraft draft;
  ASSERT_TRUE(ui.publish(*draft, arena.data));
  const auto drawn = draft.keys().size();
  const auto again = ui.publish(*draft, arena.data);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), mu::PaintRefusal::Duplicate);
  // The numeric value of the refusal is fixed as well as its name, so reordering the enumeration
  // would fail here.
  EXPECT_EQ(static_cast<int>(again.error()), 1);
  EXPECT_EQ(draft.keys().size(), drawn);
}

}  // namespace
}  // namespace qorv_game_product_lobby_test
}  // namespace match_ui_test
