/*
 * Checks the scoreboard from row selection and sorting up to the fully painted live and result
 * boards. Helpers build a `MatchUi` from lobby slots, ships and team scores; `sb::publish` paints
 * it into a `UiDraft`, and the tests read text, colour and boxes back by numeric identity. The
 * last argument of `publish` picks the board: false is the live one, which puts the viewer's team
 * first, true the result, which keeps CROWN first. Lobby slots decide who has a row, ships supply
 * the counters, and the strategic or result state supplies scores and verdict. A draft holds an
 * identity once, so a second board needs a new draft.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "match_ui/match_ui_fixture.h"
#include "match_ui/painted.h"
#include "qorv_game_product/match_ui/scoreboard.h"
#include "support/strategic_states.h"
#include "veva_varu/panic.h"

namespace scoreboard_test {
namespace {

using namespace match_ui_test;
namespace sb = qorv_game_product::match_ui::scoreboard;
namespace col = qorv_game_product::match_ui::colour;
using qorv_protocol::ReplicatedTeam;
using qorv_protocol::StrategicFinishCause;

constexpr std::uint64_t kOutline = mu::kOutlineBit;
// The sort table puts this into both deaths and penalty: 1 - 2147483647 - 2147483647 is
// -4294967293, which 32 bits would wrap to 3 and so rank above a net of 0.
constexpr std::uint32_t kMaxCounter = 2147483647u;

// A ship whose counters are kills, deaths, team kills and penalty points.
qorv_protocol::ReplicatedShip scored(std::uint8_t player, std::uint32_t kills, std::uint32_t deaths,
                                     std::uint32_t team_kills = 0, std::uint32_t penalty = 0) {
  auto s = ship(player);
  s.counters = {kills, deaths, team_kills, penalty};
  return s;
}

// A strategic state with team scores in thousandths and the outcome.
qorv_protocol::StrategicState scores(std::int64_t crown, std::int64_t roots,
                                     ReplicatedTeam winner = ReplicatedTeam::None,
                                     StrategicFinishCause cause = StrategicFinishCause::None) {
  // Starts from the shared test parts and replaces the score and outcome fields.
  auto parts = qorv_game_product_testing::strategic_parts(1000);
  parts.team_counters = {crown, roots};
  parts.winner = winner;
  parts.finish_cause = cause;
  // Either a winner or a cause marks the match finished, so a draw by timeout counts as finished
  // while plain scores describe a running match.
  parts.finished = winner != ReplicatedTeam::None || cause != StrategicFinishCause::None;
  // The state is validated on construction; throwing on a refusal makes a bad set-up fail loudly
  // instead of testing an empty state.
  auto state = qorv_protocol::StrategicState::try_new(parts);
  if (!state) throw std::runtime_error("the strategic state was refused");
  return *state;
}

// Puts the lobby in the playing phase and fills the world frame even when no ships are given.
// Strategic and result state stay unset, so tests that need scores add them afterwards.
gp::MatchUi board(std::vector<mu::LobbySlot> slots, const std::vector<qorv_protocol::ReplicatedShip>& ships = {},
                  std::optional<std::uint8_t> viewer = std::nullopt) {
  gp::MatchUi ui;
  ui.lobby_state = lobby(std::move(slots), mu::kPhasePlaying);
  mu::WorldShips frame;
  // `count` is both the write position and the final length, so ships keep the order of the input.
  for (const auto& s : ships) frame.ships[frame.count++] = s;
  ui.world_frame = frame;
  ui.viewer_player_id = viewer;
  return ui;
}

// Reduces rows to their player ids in row order, which is what the sorting tests compare.
std::vector<std::uint8_t> player_ids(const std::vector<sb::ScoreRow>& rows) {
  std::vector<std::uint8_t> ids;
  for (const auto& row : rows) ids.push_back(row.player_id);
  return ids;
}

// The key block of a player's row: 16 keys apart, with offset 0 the highlight, 1 the index, 2 the
// name, 3 the operator type, 4 to 7 kills, deaths, team kills and net. CROWN's player 3 starts at
// 300048 and has the name at 300050. The team bases lie 1000 apart, which is 62 strides and 8, so
// offsets 0 to 7 of the two teams never meet, even for high player ids.
std::uint64_t row_id(std::uint8_t team, std::uint8_t player) {
  return (team == mu::kRoots ? 301000u : 300000u) + 16u * player;
}

using painted::Box;
Box box(UiDraft& d, std::uint64_t key) { return painted::box(d.rect(key)); }
// Dereferences the lookup, so the key must have been painted; tests for absence use `find`
// directly.
float radius(UiDraft& d, std::uint64_t key) { return d.find(key)->parameter_0_f32(); }
// Parameter 1 is the border width: 0 on a fill, 1 or 2 on the outlines checked here.
float border(UiDraft& d, std::uint64_t key) { return d.find(key)->parameter_1_f32(); }
const qorv_presentation::UiTextStyle& style(UiDraft& d, std::uint64_t key) { return d.content(key).style; }

// ---- rows ----

struct SortCase {
  const char* what;
  // Order matters: it is the last tie-break when all sort keys are equal.
  std::vector<mu::LobbySlot> slots;
  std::vector<qorv_protocol::ReplicatedShip> ships;
  // Expected player ids from the top row down.
  std::vector<std::uint8_t> order;
};

// Net is kills minus deaths minus penalty. In the first case that gives 3 for player 1, 5 - 3 = 2
// for player 2 and 6 - 1 = 5 for player 3, hence 3, 1, 2; subtracting player 1's five team kills
// would have put that row last. The later cases level one key after another so that the next one
// decides. In the slot-order case the ships are listed in a different order from the slots, so
// following the ships would fail.
TEST(ScoreboardRows, SortByNetThenKillsThenDeathsThenNameBytes) {
  const std::vector<SortCase> cases{
      {"net descending; penalty subtracted, team kills not",
       {slot(1, 1), slot(2, 1), slot(3, 1)},
       {scored(1, 3, 0, 5, 0), scored(2, 5, 0, 0, 3), scored(3, 6, 1)},
       {3, 1, 2}},
      {"equal net: more kills first", {slot(1, 1), slot(2, 1)}, {scored(1, 4, 1), scored(2, 5, 2)}, {2, 1}},
      {"net 3 and kills 5 both: fewer deaths first",
       {slot(1, 1), slot(2, 1)},
       {scored(1, 5, 2, 0, 0), scored(2, 5, 1, 0, 1)},
       {2, 1}},
      {"equal counters: name bytes, upper case before lower case",
       {slot(1, 1, true, false, "bravo"), slot(2, 1, true, false, "Zulu"), slot(3, 1, true, false, "alpha")},
       {scored(1, 2, 1), scored(2, 2, 1), scored(3, 2, 1)},
       {2, 3, 1}},
      {"equal in every key: slot order kept",
       {slot(4, 1, true, false, "Same"), slot(2, 1, false, false, "Same"), slot(7, 1, true, false, "Same")},
       {scored(2, 1, 1), scored(4, 1, 1), scored(7, 1, 1)},
       {4, 2, 7}},
      {"a name that is not UTF-8 compares as empty",
       {slot(1, 1, true, false, "Alpha"), slot(2, 1, true, false, "\xff\xfe")},
       {},
       {2, 1}},
      {"missing ship counts as net 0 between negative and positive",
       {slot(1, 1), slot(2, 1), slot(3, 1), slot(4, 1)},
       {scored(1, 0, 3), scored(3, 0, 0, 0, 1), scored(4, 1, 0)},
       {4, 2, 3, 1}},
      {"the largest counters do not wrap the net",
       {slot(1, 1), slot(2, 1)},
       {scored(1, 1, kMaxCounter, 0, kMaxCounter), scored(2, 0, 0)},
       {2, 1}},
  };
  for (const auto& c : cases) {
    const auto ui = board(c.slots, c.ships);
    EXPECT_EQ(player_ids(sb::visible_team_rows(ui, mu::kCrown, true)), c.order) << c.what;
  }
}

// The limit of twelve applies in lobby order before ranking, so a late slot stays out however well
// it scores.
TEST(ScoreboardRows, TakeTheTeamsFirstTwelveSlotsBeforeSorting) {
  std::vector<mu::LobbySlot> slots;
  std::vector<qorv_protocol::ReplicatedShip> ships;
  // The teams are interleaved, so the limit has to count a team's own slots and not positions in
  // the lobby.
  for (std::uint8_t i = 0; i < 13; ++i) {
    slots.push_back(slot(i, mu::kCrown));
    // Thirteen CROWN slots, ten ROOTS slots and the one without a team make 24, the most a lobby
    // may hold.
    if (i < 10) slots.push_back(slot(static_cast<std::uint8_t>(100 + i), mu::kRoots));
    ships.push_back(scored(i, i, 0));  // the 13th CROWN slot scores best
  }
  slots.push_back(slot(200, mu::kNoTeam));  // 24 slots in all
  const auto ui = board(slots, ships);

  // Kills equal the player id, so the ranking runs backwards from 11. Player 12 would lead with 12
  // kills but holds CROWN's 13th slot.
  const auto crown = sb::visible_team_rows(ui, mu::kCrown, true);
  EXPECT_EQ(player_ids(crown), (std::vector<std::uint8_t>{11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}));
  EXPECT_EQ(crown.front().counters, (std::array<std::uint32_t, 4>{11, 0, 0, 0}));
  EXPECT_EQ(crown.front().display_name, "Pilot 11");
  EXPECT_EQ(crown.front().team, mu::kCrown);

  // No ROOTS player has a ship, so all counters tie at zero; the names Pilot 100 to Pilot 109 sort
  // the same way as the slots.
  const auto roots = sb::visible_team_rows(ui, mu::kRoots, true);
  ASSERT_EQ(roots.size(), 10u);
  for (std::size_t i = 0; i < roots.size(); ++i) EXPECT_EQ(roots[i].player_id, 100 + i);
}

// The last argument says whether the team's rows are shown. Hidden rows and a missing lobby both
// give an empty list, not an error.
TEST(ScoreboardRows, NoneWhenHiddenOrWithoutLobby) {
  auto ui = board({slot(1, mu::kCrown)});
  EXPECT_TRUE(sb::visible_team_rows(ui, mu::kCrown, false).empty());
  EXPECT_EQ(sb::visible_team_rows(ui, mu::kCrown, true).size(), 1u);
  ui.lobby_state.reset();
  EXPECT_TRUE(sb::visible_team_rows(ui, mu::kCrown, true).empty());
}

TEST(ScoreboardRows, MoreThanTwentyFourSlotsOrShipsIsABrokenInvariant) {
  std::vector<mu::LobbySlot> slots;
  for (std::uint8_t i = 0; i < 25; ++i) slots.push_back(slot(i, mu::kCrown));
  // One slot over the limit throws instead of being cut off.
  EXPECT_THROW(sb::visible_team_rows(board(slots), mu::kCrown, true), std::logic_error);

  auto ui = board({slot(1, mu::kCrown)});
  // Raising the count alone is enough: the count is checked against the limit, whatever the ships
  // hold.
  ui.world_frame->count = 25;
  EXPECT_THROW(sb::visible_team_rows(ui, mu::kCrown, true), veva_varu::InvariantViolation);
}

TEST(ScoreboardNet, NetScoreAndItsText) {
  sb::ScoreRow worst;
  // 0 - 4294967295 - 4294967295 is -8589934590, so the net has to be worked out in 64 bits. The 7
  // team kills do not enter it.
  worst.counters = {0, std::numeric_limits<std::uint32_t>::max(), 7, std::numeric_limits<std::uint32_t>::max()};
  EXPECT_EQ(worst.net(), -2 * static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max()));
  sb::ScoreRow row;
  // 9 kills - 3 deaths - 2 penalty = 4; the 4 team kills are left out.
  row.counters = {9, 3, 4, 2};
  EXPECT_EQ(row.net(), 4);

  // Zero has no sign and positive values get a plus. The smallest 64-bit value has no positive
  // counterpart, so negating it to get its digits would overflow.
  const std::vector<std::pair<std::int64_t, std::string>> cases{
      {0, "0"},
      {-3, "-3"},
      {4, "+4"},
      {std::numeric_limits<std::int64_t>::max(), "+9223372036854775807"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(sb::formatting::format_net_score(value), text) << value;
}

// ---- one team's rows as painted ----

TEST(ScoreboardTable, RowColoursAndFigures) {
  // Nets are +4 for player 1, -1 for player 2 and 0 for players 3 and 4, so CROWN's rows run 1, 3,
  // 4, 2, with the name settling the tie. Player 4 has no ship, and player 5 is a ROOTS AI with 6
  // - 2 - 1 = +3.
  auto ui = board({slot(1, mu::kCrown), slot(2, mu::kCrown), slot(3, mu::kCrown), slot(4, mu::kCrown),
                   slot(5, mu::kRoots, false)},
                  {scored(1, 4, 0), scored(2, 0, 1), scored(3, 0, 0, 2), scored(5, 6, 2, 0, 1)});
  UiDraft draft;
  ASSERT_TRUE(sb::publish(ui, *draft, false));

  struct Cell {
    std::uint8_t team, player, column;
    std::string text;
    std::uint32_t colour;
  };
  // Team, player and column pick the key, followed by the expected text and colour. A cell's
  // colour depends on its column and value, so zero and non-zero figures are both listed.
  const std::vector<Cell> cells{
      {1, 1, 7, "+4", col::kCrown},           // positive net green with its sign
      {1, 2, 7, "-1", col::kDanger},          // negative net red
      {1, 3, 6, "2", col::kDanger},           // team kills red when not zero
      {1, 3, 7, "0", col::kSecondaryText},    // team kills are not subtracted
      {1, 1, 6, "0", col::kSecondaryText},    // no team kills grey
      {1, 4, 4, "0", col::kPrimaryText},      // no ship: zeros
      {1, 4, 5, "0", col::kPrimaryText},
      {1, 4, 6, "0", col::kSecondaryText},
      {1, 4, 7, "0", col::kSecondaryText},
      {1, 1, 4, "4", col::kPrimaryText},
      {1, 2, 5, "1", col::kPrimaryText},
      {2, 5, 4, "6", col::kPrimaryText},      // ROOTS rows on their own identities
      {2, 5, 7, "+3", col::kCrown},
      {1, 1, 3, "HUMAN", col::kSecondaryText},
      {2, 5, 3, "AI", col::kSecondaryText},
      {1, 1, 1, "01", col::kSecondaryText},  // index after sorting
      {1, 3, 1, "02", col::kSecondaryText},
      {1, 4, 1, "03", col::kSecondaryText},
      {1, 2, 1, "04", col::kSecondaryText},
      {1, 2, 2, "Pilot 2", col::kPrimaryText},
  };
  for (const auto& c : cells) {
    const std::uint64_t key = row_id(c.team, c.player) + c.column;
    EXPECT_EQ(draft.text(key), c.text) << key;
    EXPECT_EQ(draft.colour(key), c.colour) << key;
  }
  // Stats are end-aligned; the name starts at the left.
  EXPECT_EQ(style(draft, row_id(1, 1) + 4).alignment, mu::kEnd);
  // Net ends at the right edge like the other figures, so digits line up whatever the sign or
  // length.
  EXPECT_EQ(style(draft, row_id(1, 1) + 7).alignment, mu::kEnd);
  EXPECT_EQ(style(draft, row_id(1, 1) + 2).alignment, mu::kStart);
  EXPECT_EQ(style(draft, row_id(1, 1) + 2).weight, 400);
  // Without a viewer nobody's row is highlighted.
  EXPECT_EQ(draft.find(row_id(1, 1)), nullptr);
}

// Two CROWN rows give the roomy layout and nine the compact one; pitch, row height, text offset,
// line height and both font sizes change together, while the column positions stay the same.
TEST(ScoreboardTable, RowAndColumnPlacesInBothLayouts) {
  struct Layout {
    std::size_t crown_rows;
    std::int32_t pitch, height, offset, line;
    float font, score_font;
  };
  for (const Layout layout : {Layout{2, 30, 26, 4, 18, 14.0f, 44.0f}, Layout{9, 22, 20, 2, 16, 12.0f, 30.0f}}) {
    std::vector<mu::LobbySlot> slots;
    std::vector<qorv_protocol::ReplicatedShip> ships;
    for (std::uint8_t i = 1; i <= layout.crown_rows; ++i) {
      slots.push_back(slot(i, mu::kCrown));
      // Falling kills keep the ranking equal to the slot order, so player 2 is sure to be in the
      // second row.
      ships.push_back(scored(i, 100 - i, 0));  // rows in slot order
    }
    slots.push_back(slot(50, mu::kRoots));
    auto ui = board(slots, ships, std::uint8_t{2});
    UiDraft draft;
    ASSERT_TRUE(sb::publish(ui, *draft, false));
    SCOPED_TRACE(layout.crown_rows);

    // The viewer's row (the second) on the first card (32, 126, 984, 958).
    const std::int32_t top = 126 + 111 + layout.pitch;
    // Roomy: the second row starts at 126 + 111 + 30 = 267 and its text at 271. Compact: 259 and
    // 261.
    const std::int32_t text_y = top + layout.offset;
    const std::uint64_t r = row_id(1, 2);
    // The row is inset 16 from both sides of the card: 32 + 16 = 48 and 984 - 32 = 952.
    EXPECT_EQ(box(draft, r), (Box{48, top, 952, layout.height}));
    // Columns start 8 inside the row and are 8 apart: 56 + 24 + 8 = 88 for the name, and so on to
    // net, which ends at 992, again 8 short of the row's end at 1000.
    EXPECT_EQ(box(draft, r + 1), (Box{56, text_y, 24, layout.line}));
    EXPECT_EQ(box(draft, r + 2), (Box{88, text_y, 696, layout.line}));
    EXPECT_EQ(box(draft, r + 3), (Box{792, text_y, 44, layout.line}));
    EXPECT_EQ(box(draft, r + 4), (Box{844, text_y, 28, layout.line}));
    EXPECT_EQ(box(draft, r + 5), (Box{880, text_y, 28, layout.line}));
    EXPECT_EQ(box(draft, r + 6), (Box{916, text_y, 28, layout.line}));
    EXPECT_EQ(box(draft, r + 7), (Box{952, text_y, 40, layout.line}));
    EXPECT_EQ(style(draft, r + 4).font_size, layout.font);
    EXPECT_EQ(style(draft, r + 4).line_height, static_cast<float>(layout.line));

    // The second card follows the same layout even with a single row.
    EXPECT_EQ(box(draft, row_id(2, 50) + 7), (Box{1952, 126 + 111 + layout.offset, 40, layout.line}));
    // Both cards' score sizes follow the one layout, so the two totals match even when one team
    // has a single row.
    EXPECT_EQ(style(draft, 200103).font_size, layout.score_font);
    EXPECT_EQ(style(draft, 200403).font_size, layout.score_font);

    // Column headers sit above the rows.
    EXPECT_EQ(draft.text(200120), "#");
    // Headers share the x and width of the columns below. They end at 213 + 16 = 229, 8 above the
    // first row at 237.
    EXPECT_EQ(box(draft, 200121), (Box{88, 213, 696, 16}));
    EXPECT_EQ(draft.text(200126), "NET");
    EXPECT_EQ(box(draft, 200426), (Box{1952, 213, 40, 16}));
  }
}

TEST(ScoreboardTable, TheViewersRowIsHighlightedInTheCardAccent) {
  // Player 7 views as ROOTS and player 8 is a team mate, so the highlight must follow the player
  // and not the team.
  auto ui = board({slot(7, mu::kRoots, true, false, "Vex"), slot(8, mu::kRoots)}, {scored(7, 1, 0)}, std::uint8_t{7});
  UiDraft draft;
  ASSERT_TRUE(sb::publish(ui, *draft, false));
  // A ROOTS viewer's team is on the first card, whose accent is green.
  const std::uint64_t r = row_id(2, 7);
  // The fill is the accent at alpha 0x2a, with the full accent kept for the outline, name and
  // type.
  EXPECT_EQ(draft.colour(r), col::with_alpha(col::kCrown, 0x2a));
  EXPECT_EQ(radius(draft, r), 3.0f);
  EXPECT_EQ(border(draft, r), 0.0f);
  EXPECT_EQ(draft.colour(r | kOutline), col::kCrown);
  EXPECT_EQ(border(draft, r | kOutline), 1.0f);
  EXPECT_EQ(draft.text(r + 2), "Vex");
  EXPECT_EQ(draft.colour(r + 2), col::kCrown);
  // Heavier than the 400 of an ordinary row's name.
  EXPECT_EQ(style(draft, r + 2).weight, 650);
  // YOU takes the place of HUMAN in the type column.
  EXPECT_EQ(draft.text(r + 3), "YOU");
  EXPECT_EQ(draft.colour(r + 3), col::kCrown);
  // The highlight goes under the row's texts.
  const auto keys = draft.keys();
  // Compares positions in paint order. Were the outline missing, `find` would return the end and
  // the comparison would fail as well.
  EXPECT_LT(std::find(keys.begin(), keys.end(), r | kOutline) - keys.begin(),
            std::find(keys.begin(), keys.end(), r + 1) - keys.begin());
  EXPECT_EQ(draft.find(row_id(2, 8)), nullptr);
}

// Trimming covers Unicode spaces as well as ASCII ones, here the ideographic space, the no-break
// space and the em space. A name with nothing left gets the placeholder.
TEST(ScoreboardTable, DisplayNamesAreTrimmedAndNeverBreakTheBoard) {
  // In the fourth name 0xc3 announces a two-byte character but 0x28 cannot continue it, so the
  // whole name is replaced, not just the bad byte. The last name has a valid pair and passes
  // unchanged.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"  Ace\t", "Ace"},
      {"\u3000Kite Runner\u00a0", "Kite Runner"},
      {" \u2003 ", "Unknown Operator"},
      {"\xc3\x28 broken", "Unknown Operator"},
      {"Ren\xc3\xa9", "Ren\xc3\xa9"},
  };
  for (const auto& [name, shown] : cases) {
    auto ui = board({slot(3, mu::kCrown, true, false, name)});
    UiDraft draft;
    ASSERT_TRUE(sb::publish(ui, *draft, false)) << shown;
    EXPECT_EQ(draft.text(row_id(1, 3) + 2), shown);
  }
}

// ---- the whole board ----

TEST(Scoreboard, LiveBoardPutsTheViewersTeamFirst) {
  // The viewer is player 3, the one ROOTS operator, so the live board has to swap the teams from
  // their usual CROWN-first order.
  auto ui = board({slot(1, mu::kCrown), slot(2, mu::kCrown), slot(3, mu::kRoots)}, {scored(1, 2, 0)},
                  std::uint8_t{3});
  ui.strategic_state = scores(12999, -5);
  ui.result_state = scores(90000, 90000, ReplicatedTeam::A);  // the live board ignores the result
  UiDraft draft;
  ASSERT_TRUE(sb::publish(ui, *draft, false));

  // The backdrop spans the whole 2048 x 1152 canvas.
  EXPECT_EQ(box(draft, 200001), (Box{0, 0, 2048, 1152}));
  EXPECT_EQ(draft.colour(200001), col::kBackdrop);
  EXPECT_EQ(box(draft, 200002), (Box{32, 24, 1984, 90}));
  EXPECT_EQ(draft.colour(200002), col::kLobbyCard);
  EXPECT_EQ(draft.colour(200002 | kOutline), col::kAccent);
  EXPECT_EQ(draft.text(200003), "LIVE BATTLE TELEMETRY");
  EXPECT_EQ(draft.text(200004), "TACTICAL SCOREBOARD");
  EXPECT_EQ(draft.colour(200004), col::kAccent);
  EXPECT_EQ(box(draft, 200004), (Box{56, 54, 1400, 48}));
  // Own (ROOTS) score first: 0 from a negative counter, then 12 from 12,999.
  EXPECT_EQ(draft.text(200022), "0 : 12");
  // Ends at 1888 + 104 = 1992, which is 24 inside the header's right edge at 2016.
  EXPECT_EQ(box(draft, 200022), (Box{1888, 51, 104, 36}));
  EXPECT_EQ(style(draft, 200022).alignment, mu::kEnd);

  EXPECT_EQ(draft.text(200102), "ALLIED FLEET");
  EXPECT_EQ(draft.colour(200102), col::kCrown);
  EXPECT_EQ(draft.text(200103), "0");
  // The cards are 984 wide with a gap of 16: 32 + 984 + 16 = 1032, and the second ends at 2016 in
  // line with the header.
  EXPECT_EQ(box(draft, 200100), (Box{32, 126, 984, 958}));
  EXPECT_EQ(draft.colour(200100 | kOutline), col::kSteel);
  EXPECT_EQ(border(draft, 200100 | kOutline), 1.0f);
  EXPECT_EQ(draft.text(200402), "HOSTILE FLEET");
  EXPECT_EQ(draft.colour(200402), col::kDanger);
  EXPECT_EQ(draft.text(200403), "12");
  EXPECT_EQ(box(draft, 200400), (Box{1032, 126, 984, 958}));
  EXPECT_EQ(box(draft, 200404), (Box{1048, 204, 952, 1}));

  // The viewer's ROOTS row is on the first card, CROWN's on the second.
  EXPECT_EQ(draft.rect(row_id(2, 3) + 1).x, 56);
  // The second card's contents sit exactly 1000 to the right of the first's.
  EXPECT_EQ(draft.rect(row_id(1, 1) + 1).x, 1056);
  EXPECT_EQ(draft.text(row_id(1, 1) + 1), "01");
  EXPECT_EQ(draft.text(row_id(1, 2) + 1), "02");

  // Starts 12 below the cards, which end at 126 + 958 = 1084.
  EXPECT_EQ(box(draft, 200800), (Box{32, 1096, 1984, 32}));
  EXPECT_EQ(radius(draft, 200800), 6.0f);
  EXPECT_EQ(draft.colour(200800 | kOutline), col::kSteel);
  EXPECT_EQ(draft.text(200801), "RELEASE TAB TO RETURN");
  EXPECT_EQ(style(draft, 200801).alignment, mu::kCentre);
  // The redeployment countdown belongs to the result board.
  EXPECT_EQ(draft.find(200812), nullptr);
}

// The key name in the footer comes from the player's prompt settings, so a change of device
// changes the text; the untouched default reads TAB.
TEST(Scoreboard, LiveFooterNamesTheScoreboardBinding) {
  auto ui = board({slot(1, mu::kCrown)});
  ui.scoreboard_prompt.device_style = 1;  // an Xbox pad: d-pad up
  UiDraft draft;
  ASSERT_TRUE(sb::publish(ui, *draft, false));
  EXPECT_EQ(draft.text(200801), "RELEASE D-PAD UP TO RETURN");
}

TEST(Scoreboard, ViewerWithoutSlotOrTeamSeesCrownFirst) {
  // Two ways to have no side: no viewer at all, and viewer 9, whose slot has no team. Both fall
  // back to CROWN first.
  for (const std::optional<std::uint8_t> viewer : {std::optional<std::uint8_t>{}, std::optional<std::uint8_t>{9}}) {
    auto ui = board({slot(1, mu::kCrown), slot(2, mu::kRoots), slot(9, mu::kNoTeam)}, {}, viewer);
    ui.strategic_state = scores(4000, 7000);
    UiDraft draft;
    ASSERT_TRUE(sb::publish(ui, *draft, false));
    EXPECT_EQ(draft.text(200022), "4 : 7");
    EXPECT_EQ(draft.rect(row_id(1, 1) + 1).x, 56);
  }
}

TEST(Scoreboard, ResultShowsRootsVictoryToARootsViewer) {
  auto ui = board({slot(1, mu::kCrown), slot(2, mu::kRoots)}, {scored(1, 3, 1), scored(2, 5, 0)}, std::uint8_t{2});
  // Deliberately different from the result scores below, so the header text shows which state was
  // read.
  ui.strategic_state = scores(1000, 1000);
  ui.result_state = scores(31000, 45999, ReplicatedTeam::B, StrategicFinishCause::HangarCapture);
  ui.lobby_state->countdown_ms = 12000;
  UiDraft draft;
  ASSERT_TRUE(sb::publish(ui, *draft, true));

  EXPECT_EQ(draft.text(200003), "AFTER ACTION REPORT");
  // The verdict is the viewer's own, even though the cards no longer follow the viewer.
  EXPECT_EQ(draft.text(200004), "VICTORY");
  EXPECT_EQ(draft.colour(200004), col::kCrown);
  EXPECT_EQ(draft.colour(200002 | kOutline), col::kCrown);
  EXPECT_EQ(draft.text(200022), "31 : 45");  // CROWN first, from the result state
  // Wider than the live score box but with the same right edge: 1600 + 392 = 1992.
  EXPECT_EQ(box(draft, 200022), (Box{1600, 36, 392, 36}));

  // CROWN on the first (green) card, ROOTS on the second (red) card.
  EXPECT_EQ(draft.text(200102), "CROWN FLEET");
  // Shorter than the live card's 958, since the result footer is taller: 126 + 930 + 12 = 1068,
  // and 1068 + 60 ends at 1128 just as the live footer does.
  EXPECT_EQ(box(draft, 200100), (Box{32, 126, 984, 930}));
  EXPECT_EQ(draft.colour(200100 | kOutline), col::kSteel);
  EXPECT_EQ(border(draft, 200100 | kOutline), 1.0f);
  EXPECT_EQ(draft.colour(200104), col::kSteel);
  EXPECT_EQ(draft.text(200402), "ROOTS FLEET");
  EXPECT_EQ(draft.colour(200402), col::kDanger);
  // The winner's frame is 2 wide in its card's accent, and the rule under the card's heading
  // follows the frame colour. The loser keeps thin steel.
  EXPECT_EQ(draft.colour(200400 | kOutline), col::kDanger);
  EXPECT_EQ(border(draft, 200400 | kOutline), 2.0f);
  EXPECT_EQ(draft.colour(200404), col::kDanger);
  EXPECT_EQ(draft.text(200403), "45");
  EXPECT_EQ(draft.rect(row_id(2, 2) + 1).x, 1056);
  EXPECT_EQ(draft.text(row_id(2, 2) + 3), "YOU");
  // Viewer marks use the accent of the card they are on, here the red second card, although the
  // verdict is green.
  EXPECT_EQ(draft.colour(row_id(2, 2) + 3), col::kDanger);

  EXPECT_EQ(draft.text(200801), "NEXT DEPLOYMENT");
  EXPECT_EQ(draft.text(200802), "RETURNING TO THE FLIGHT DECK");
  EXPECT_EQ(box(draft, 200800), (Box{32, 1068, 1984, 60}));
  // 12000 ms from the lobby countdown, not from the result state.
  EXPECT_EQ(draft.text(200812), "00:12");
  EXPECT_EQ(draft.colour(200812), col::kAccent);
  EXPECT_EQ(draft.find(200801 | kOutline), nullptr);
}

TEST(Scoreboard, ResultVerdictsByWinnerAndViewer) {
  struct Case {
    ReplicatedTeam winner;
    std::optional<std::uint8_t> viewer;  // player 1 is CROWN, 2 ROOTS, 3 has no team
    std::string title;
    std::uint32_t colour;
  };
  // Without a winner the title is a stalemate whoever looks. With a winner it depends on the
  // viewer's team, and a viewer without a team gets the neutral title.
  const std::vector<Case> cases{
      {ReplicatedTeam::None, 1, "STALEMATE", col::kWarning},
      {ReplicatedTeam::None, std::nullopt, "STALEMATE", col::kWarning},
      {ReplicatedTeam::A, 1, "VICTORY", col::kCrown},
      {ReplicatedTeam::A, 2, "DEFEAT", col::kDanger},
      {ReplicatedTeam::B, 1, "DEFEAT", col::kDanger},
      {ReplicatedTeam::B, 3, "BATTLE RESULT", col::kAccent},
      {ReplicatedTeam::A, std::nullopt, "BATTLE RESULT", col::kAccent},
  };
  for (const auto& c : cases) {
    auto ui = board({slot(1, mu::kCrown), slot(2, mu::kRoots), slot(3, mu::kNoTeam)}, {}, c.viewer);
    // The timeout cause keeps the winnerless cases finished, making them real draws and not
    // running matches.
    ui.result_state = scores(0, 0, c.winner, StrategicFinishCause::Timeout);
    UiDraft draft;
    ASSERT_TRUE(sb::publish(ui, *draft, true));
    SCOPED_TRACE(c.title);
    EXPECT_EQ(draft.text(200004), c.title);
    EXPECT_EQ(draft.colour(200004), c.colour);
    EXPECT_EQ(draft.colour(200002 | kOutline), c.colour);
    // Only the winner's card gets the accent frame.
    EXPECT_EQ(border(draft, 200100 | kOutline), c.winner == ReplicatedTeam::A ? 2.0f : 1.0f);
    EXPECT_EQ(border(draft, 200400 | kOutline), c.winner == ReplicatedTeam::B ? 2.0f : 1.0f);
  }
}

// The result state is preferred, then the strategic state; with neither, the board still paints,
// as a stalemate at 0 : 0.
TEST(Scoreboard, ResultFallsBackToTheStrategicState) {
  auto ui = board({slot(1, mu::kCrown)}, {}, std::uint8_t{1});
  ui.strategic_state = scores(5000, 2000, ReplicatedTeam::A);
  UiDraft draft;
  ASSERT_TRUE(sb::publish(ui, *draft, true));
  EXPECT_EQ(draft.text(200004), "VICTORY");
  EXPECT_EQ(draft.text(200022), "5 : 2");

  ui.strategic_state.reset();
  // A new draft, because the first already holds the board's identities.
  UiDraft bare;
  ASSERT_TRUE(sb::publish(ui, *bare, true));
  EXPECT_EQ(bare.text(200004), "STALEMATE");
  EXPECT_EQ(bare.text(200022), "0 : 0");
}

// Stage 0 hides nothing, 1 hides both teams, 2 reveals CROWN and 3 reveals both.
TEST(Scoreboard, ResultRowsFollowTheRevealStage) {
  struct Case {
    std::uint8_t stage;
    bool crown_rows, roots_rows;
  };
  for (const Case c : {Case{0, true, true}, Case{1, false, false}, Case{2, true, false}, Case{3, true, true}}) {
    auto ui = board({slot(1, mu::kCrown), slot(2, mu::kRoots)});
    ui.result_reveal_stage = c.stage;
    UiDraft draft;
    ASSERT_TRUE(sb::publish(ui, *draft, true));
    SCOPED_TRACE(static_cast<int>(c.stage));
    EXPECT_EQ(draft.find(row_id(1, 1) + 2) != nullptr, c.crown_rows);
    // A hidden team shows the empty-team box in place of its rows, so exactly one of the two must
    // be present.
    EXPECT_EQ(draft.find(200130) != nullptr, !c.crown_rows);
    EXPECT_EQ(draft.find(row_id(2, 2) + 2) != nullptr, c.roots_rows);
    EXPECT_EQ(draft.find(200430) != nullptr, !c.roots_rows);
  }
}

TEST(Scoreboard, ATeamWithoutRowsShowsTheEmptyBox) {
  auto ui = board({slot(1, mu::kCrown)});
  UiDraft draft;
  ASSERT_TRUE(sb::publish(ui, *draft, false));
  // The box takes the place of the first row, with the same x, width and top of 237.
  EXPECT_EQ(box(draft, 200430), (Box{1048, 237, 952, 40}));
  EXPECT_EQ(draft.colour(200430), col::kOperatorCard);
  EXPECT_EQ(draft.text(200431), "NO OPERATOR TELEMETRY RECEIVED");
  // Inset 8 on each side and centred by height: 237 + (40 - 16) / 2 = 249.
  EXPECT_EQ(box(draft, 200431), (Box{1056, 249, 936, 16}));
  EXPECT_EQ(style(draft, 200431).alignment, mu::kCentre);
  EXPECT_EQ(draft.find(200130), nullptr);
}

// The larger visible team decides the layout for both cards. CROWN has a single row here, so its
// score size changes purely because ROOTS grows from eight rows to nine.
TEST(Scoreboard, CompactOnlyAboveEightVisibleRows) {
  for (const std::size_t rows : {8u, 9u}) {
    std::vector<mu::LobbySlot> slots{slot(200, mu::kCrown)};
    for (std::uint8_t i = 0; i < rows; ++i) slots.push_back(slot(i, mu::kRoots));
    auto ui = board(slots);
    UiDraft draft;
    ASSERT_TRUE(sb::publish(ui, *draft, true));
    const float expected = rows > 8 ? 30.0f : 44.0f;
    EXPECT_EQ(style(draft, 200103).font_size, expected) << rows;
    EXPECT_EQ(style(draft, 200403).font_size, expected) << rows;
    // Hidden rows do not count.
    ui.result_reveal_stage = 2;
    // Stage 2 leaves just CROWN's one row visible, so nine hidden ROOTS rows must not make the
    // board compact.
    UiDraft hidden;
    ASSERT_TRUE(sb::publish(ui, *hidden, true));
    EXPECT_EQ(style(hidden, 200103).font_size, 44.0f);
  }
}

// Uses the same rounding up as the shared countdown text, in a box that does not move with the
// value.
TEST(Scoreboard, ResultCountdownText) {
  for (const auto& [ms, text] : std::vector<std::pair<std::uint32_t, std::string>>{
           {0, "00:00"}, {1, "00:01"}, {59001, "01:00"}}) {
    auto ui = board({slot(1, mu::kCrown)});
    ui.lobby_state->countdown_ms = ms;
    UiDraft draft;
    ASSERT_TRUE(sb::publish(ui, *draft, true));
    EXPECT_EQ(draft.text(200812), text);
    EXPECT_EQ(box(draft, 200812), (Box{1896, 1080, 96, 36}));
  }
}

// Goes through `MatchUi::publish` instead of calling the scoreboard directly: the gameover phase
// alone has to select the result board.
TEST(Scoreboard, GameoverPhaseDrawsTheResultThroughTheMatchInterface) {
  auto ui = board({slot(1, mu::kCrown)}, {}, std::uint8_t{1});
  ui.lobby_state->phase = mu::kPhaseGameover;
  ui.result_state = scores(3000, 0, ReplicatedTeam::A);
  UiDraft draft;
  ASSERT_TRUE(ui.publish(*draft, default_arena().data));
  EXPECT_EQ(draft.text(200004), "VICTORY");
  // The backdrop is the very first paint, so nothing else was drawn beneath the board.
  EXPECT_EQ(draft.keys().front(), 200001u);
}

// ---- the header score ----

// The score is sized by its digits to fit its box: 30 while the widest
// digits fit, smaller from four digits on in the live box (30 does not hold
// "40 : 60", some 105 pixels of the display face, in 104), also in a
// 640 x 360 window, where the renderer rounds the pixel size up.
TEST(ScoreboardScore, TheSizeFollowsTheDigitsSoTheScoreFitsItsBox) {
  // The count is digits of both scores together, without the separator. Sizes are capped at 30 and
  // never go below 8, which is also the answer for a zero or negative width; no digits at all
  // gives the cap.
  const struct {
    std::size_t digits;
    std::int32_t width;
    float size;
  } sizes[] = {{2, 104, 30.0f}, {3, 104, 30.0f}, {4, 104, 25.0f}, {5, 104, 20.0f}, {6, 104, 17.0f},
               {7, 104, 14.0f}, {8, 104, 12.0f}, {20, 104, 8.0f},  {0, 104, 30.0f}, {14, 392, 30.0f},
               {20, 392, 23.0f}, {2, 0, 8.0f},  {2, -5, 8.0f}};
  for (const auto& c : sizes) {
    EXPECT_EQ(sb::formatting::score_text_size(c.digits, c.width), c.size) << c.digits << " in " << c.width;
  }
  // The widest digits at the chosen size rounded up as a 640 x 360 window
  // rounds it, as the sizing reckons them (0.69 a digit, 0.77 the
  // separator, 0.2 spacing a character), leave 2 pixels of the box free.
  for (std::size_t digits = 2; digits <= 11; ++digits) {
    const float size = sb::formatting::score_text_size(digits, 104);
    const double n = static_cast<double>(digits);
    // Four digits at size 25: 28.2 * 3.53 + 1.2 is about 100.7, within 102, while size 26 would
    // need about 104.3. The loop ends at 11 digits because at 12 the smallest size of 8 already
    // needs about 104.2.
    EXPECT_LE((size + 3.2) * (0.69 * n + 0.77) + 0.2 * (n + 2.0), 102.0) << digits;
  }

  // Live: the own team's score first, in the fitted size; the box stays.
  const struct {
    std::int64_t own;
    std::int64_t other;
    const char* text;
    // The digit counts are 3, 5 and 6, giving the sizes the table lists for a width of 104.
    float size;
  } live[] = {{74000, 9000, "74 : 9", 30.0f}, {74000, 110000, "74 : 110", 20.0f}, {110000, 999000, "110 : 999", 17.0f}};
  for (const auto& c : live) {
    auto ui = board({slot(1, mu::kCrown), slot(2, mu::kRoots)}, {}, std::uint8_t{1});
    ui.strategic_state = scores(c.own, c.other);
    UiDraft draft;
    ASSERT_TRUE(sb::publish(ui, *draft, false));
    EXPECT_EQ(draft.text(200022), c.text);
    EXPECT_EQ(box(draft, 200022), (Box{1888, 51, 104, 36}));
    EXPECT_EQ(style(draft, 200022).font_size, c.size) << c.text;
    // The line height stays at 36 whatever the font size, so a smaller score does not shift the
    // text box.
    EXPECT_EQ(style(draft, 200022).line_height, 36.0f) << c.text;
  }
  // The result's wider box keeps 30 for any score a match reaches.
  auto ui = board({slot(1, mu::kCrown)}, {}, std::uint8_t{1});
  ui.lobby_state->phase = mu::kPhaseGameover;
  // 123456 and 7654321 after dropping the thousandths: 13 digits, under the 14 that still get size
  // 30 at a width of 392.
  ui.result_state = scores(123456000, 7654321000, ReplicatedTeam::B);
  UiDraft draft;
  ASSERT_TRUE(sb::publish(ui, *draft, true));
  EXPECT_EQ(draft.text(200022), "123456 : 7654321");
  EXPECT_EQ(style(draft, 200022).font_size, 30.0f);
}

// ---- the pills ----

TEST(ScoreboardPills, LiveClockAndFleetTags) {
  // A CROWN viewer, so the first card is the friendly one.
  auto ui = board({slot(1, mu::kCrown), slot(2, mu::kRoots)}, {}, std::uint8_t{1});
  ui.lobby_state->countdown_ms = 60999;  // rounded up, unlike the heads-up clock
  UiDraft draft;
  ASSERT_TRUE(sb::publish(ui, *draft, false));

  // The clock pill ends at 1788 + 76 = 1864, 24 before the score box at 1888.
  EXPECT_EQ(box(draft, 200020), (Box{1788, 57, 76, 24}));
  EXPECT_EQ(draft.colour(200020), col::with_alpha(col::kAccent, 0x2a));
  EXPECT_EQ(draft.colour(200020 | kOutline), col::kAccent);
  EXPECT_EQ(draft.text(200021), "01:01");
  EXPECT_EQ(draft.colour(200021), col::kAccent);
  EXPECT_EQ(style(draft, 200021).font_size, 12.0f);

  // Tags take the card's frame colour: steel outside a result.
  for (const auto& [base, tag] : {std::pair<std::uint64_t, std::string>{200100, "FRIENDLY"}, {200400, "ENEMY"}}) {
    // A card's tag uses base + 10 for the capsule and base + 11 for the text.
    EXPECT_EQ(draft.text(base + 11), tag);
    EXPECT_EQ(draft.colour(base + 11), col::kSteel);
    EXPECT_EQ(draft.colour(base + 10), col::with_alpha(col::kSteel, 0x2a));
    EXPECT_EQ(draft.colour((base + 10) | kOutline), col::kSteel);
  }
  // Inset 16 from the card's left edge, like the rows, and the same on both cards.
  EXPECT_EQ(box(draft, 200110), (Box{48, 172, 112, 24}));
  EXPECT_EQ(box(draft, 200410), (Box{1048, 172, 112, 24}));
}

TEST(ScoreboardPills, ResultTagsReasonAndRedeployment) {
  struct Case {
    ReplicatedTeam winner;
    StrategicFinishCause cause;
    std::uint32_t countdown_ms;
    std::string crown_tag, roots_tag;
    std::uint32_t crown_frame, roots_frame;
    std::string reason, redeploy;
    // Colours the reason pill and the redeployment pill; the team tags use their card's frame
    // colour instead.
    std::uint32_t verdict;  // the CROWN viewer's
  };
  // The reason text follows the finish cause. The redeployment text follows the countdown:
  // REDEPLOYING at 0, TACTICAL RESET while time is left, even a single millisecond. In a draw
  // neither card is the winner's, so both tags read DRAW in steel.
  const std::vector<Case> cases{
      {ReplicatedTeam::B, StrategicFinishCause::HangarCapture, 0, "FINAL", "WINNER", col::kSteel, col::kDanger,
       "HANGAR CAPTURE // TERRITORY SECURED", "REDEPLOYING", col::kDanger},
      {ReplicatedTeam::A, StrategicFinishCause::Timeout, 9000, "WINNER", "FINAL", col::kCrown, col::kSteel,
       "TIME EXPIRED // SCORE DECISION", "TACTICAL RESET", col::kCrown},
      {ReplicatedTeam::None, StrategicFinishCause::None, 1, "DRAW", "DRAW", col::kSteel, col::kSteel,
       "COMBAT RESULT // KILL SCORE", "TACTICAL RESET", col::kWarning},
  };
  for (const auto& c : cases) {
    auto ui = board({slot(1, mu::kCrown), slot(2, mu::kRoots)}, {}, std::uint8_t{1});
    ui.result_state = scores(0, 0, c.winner, c.cause);
    ui.lobby_state->countdown_ms = c.countdown_ms;
    UiDraft draft;
    ASSERT_TRUE(sb::publish(ui, *draft, true));
    SCOPED_TRACE(c.reason);
    EXPECT_EQ(draft.text(200111), c.crown_tag);
    EXPECT_EQ(draft.colour(200111), c.crown_frame);
    EXPECT_EQ(draft.text(200411), c.roots_tag);
    EXPECT_EQ(draft.colour(200411), c.roots_frame);

    // Wide enough for the reason text, and right-aligned with the score above: 1680 + 312 = 1992.
    EXPECT_EQ(box(draft, 200020), (Box{1680, 76, 312, 24}));
    EXPECT_EQ(draft.text(200021), c.reason);
    EXPECT_EQ(draft.colour(200021), c.verdict);
    EXPECT_EQ(draft.colour(200020), col::with_alpha(c.verdict, 0x2a));

    EXPECT_EQ(box(draft, 200810), (Box{1668, 1086, 168, 24}));
    EXPECT_EQ(draft.text(200811), c.redeploy);
    EXPECT_EQ(draft.colour(200811), c.verdict);
    EXPECT_EQ(draft.colour(200810 | kOutline), c.verdict);
  }
}

// Missing states count as no winner and no cause, so the pills agree with the stalemate title.
TEST(ScoreboardPills, ResultWithoutAnyStateReadsAsAKillScoreDraw) {
  auto ui = board({slot(1, mu::kCrown)});
  UiDraft draft;
  ASSERT_TRUE(sb::publish(ui, *draft, true));
  EXPECT_EQ(draft.text(200021), "COMBAT RESULT // KILL SCORE");
  EXPECT_EQ(draft.text(200111), "DRAW");
  EXPECT_EQ(draft.colour(200811), col::kWarning);
}

// ---- failures ----

TEST(ScoreboardFailures, NothingWithoutLobby) {
  gp::MatchUi ui;
  ui.strategic_state = scores(1000, 1000);
  UiDraft draft;
  // Without a lobby both boards succeed and paint nothing, which is why one draft can serve both
  // calls.
  for (const bool result : {false, true}) {
    EXPECT_TRUE(sb::publish(ui, *draft, result));
  }
  EXPECT_TRUE(draft.keys().empty());
}

// Publishing is neither atomic nor retried: it stops at the first refused paint and returns that
// refusal, and the earlier paints remain.
TEST(ScoreboardFailures, TheFirstRefusalEndsTheBoardAndKeepsWhatWasPushed) {
  auto ui = board({slot(1, mu::kCrown), slot(2, mu::kRoots)}, {}, std::uint8_t{1});
  UiDraft full_run;
  ASSERT_TRUE(sb::publish(ui, *full_run, true));
  // The complete paint order, used below as the reference for the cut-off runs.
  const auto all = full_run.keys();

  // Publishing twice into one frame stops at the backdrop.
  const auto again = sb::publish(ui, *full_run, true);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), mu::PaintRefusal::Duplicate);
  EXPECT_EQ(full_run.keys(), all);

  // Room for the backdrop alone, for a stop part way through, and for all but the last paint.
  for (const std::size_t capacity : {std::size_t{1}, std::size_t{9}, all.size() - 1}) {
    UiDraft small(capacity);
    const auto status = sb::publish(ui, *small, true);
    ASSERT_FALSE(status) << capacity;
    EXPECT_EQ(status.error(), mu::PaintRefusal::Full);
    // The paints kept must be an exact prefix of the full run, so nothing is skipped or reordered
    // when space runs out.
    EXPECT_EQ(small.keys(), std::vector<std::uint64_t>(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(capacity)));
  }
}

TEST(ScoreboardFailures, ACardRefusesBadShapes) {
  UiDraft draft;
  sb::TeamCard card{{0, 0, 984, 930}, "CROWN FLEET", "FINAL", {}, 0, 0, col::kCrown, mu::kCrown, false, false};
  // The card's base identity is still 0 here, which is a broken invariant and throws before any
  // paint.
  EXPECT_THROW((void)sb::publish_team(false, 0, *draft, card), veva_varu::InvariantViolation);
  EXPECT_TRUE(draft.keys().empty());

  card.base = 200100;
  // With a valid base, a bad rectangle is an ordinary refusal instead of a throw.
  card.rect.height = -1;
  auto status = sb::publish_team(false, 0, *draft, card);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), mu::PaintRefusal::Invalid);
  EXPECT_TRUE(draft.keys().empty());

  // A card too narrow for its empty-team box.
  card.rect = {0, 0, 20, 100};
  // The box is inset 16 on both sides, so a width of 20 leaves 20 - 32 = -12, which is refused as
  // a negative extent.
  status = sb::publish_empty_team(draft.list(), card);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), mu::PaintRefusal::Invalid);
  EXPECT_TRUE(draft.keys().empty());
}

}  // namespace

}  // namespace scoreboard_test
