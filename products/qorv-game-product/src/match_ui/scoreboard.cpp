// The live and result scoreboard.
#include "qorv_game_product/match_ui/scoreboard.h"

#include <algorithm>
#include <optional>

#include "qorv_game_product/match_ui/match_ui.h"
#include "qorv_presentation/presentation_store.h"
#include "veva_varu/int_math.h"
#include "veva_varu/panic.h"
#include "veva_varu/utf8.h"

namespace qorv_game_product::match_ui::scoreboard {
namespace {

namespace qp = qorv_presentation;

// More slots than this is treated as a broken state and panics in visible_team_rows.
constexpr std::size_t kMaxSlots = 24;
// Further slots of a team are left out without an error.
constexpr std::size_t kMaxRowsPerTeam = 12;
// One team above this count makes both cards compact.
constexpr std::size_t kCompactAbove = 8;
// Also the fill strength of the viewer's own row highlight.
constexpr std::uint8_t kPillAlpha = 0x2a;

// Identities of the scoreboard's own elements.
constexpr std::uint64_t kBackdropId = 200001;
constexpr std::uint64_t kHeaderBoxId = 200002;
constexpr std::uint64_t kKickerId = 200003;
constexpr std::uint64_t kTitleId = 200004;
constexpr std::uint64_t kHeaderPillId = 200020;
constexpr std::uint64_t kHeaderPillTextId = 200021;
constexpr std::uint64_t kHeaderScoreId = 200022;
constexpr std::uint64_t kFirstCardId = 200100;
// A card uses offsets 0 to 31 from its base, so the 300 between the two bases keeps the cards
// apart.
constexpr std::uint64_t kSecondCardId = 200400;
constexpr std::uint64_t kFooterBoxId = 200800;
constexpr std::uint64_t kFooterTextId = 200801;
constexpr std::uint64_t kFooterDetailId = 200802;
constexpr std::uint64_t kResultPillId = 200810;
constexpr std::uint64_t kResultPillTextId = 200811;
constexpr std::uint64_t kResultCountdownId = 200812;
// Row identities: a team's base plus 16 per player id (team 1 rows fall on
// multiples of 16, team 2 rows eight further, so the two never meet).
constexpr std::uint64_t kCrownRowBase = 300000;
// Player 5 takes 300080 to 300087 on team 1 and 301080 to 301087 here.
constexpr std::uint64_t kRootsRowBase = 301000;
// A row uses offsets 0 to 7, half the stride. A ninth element in a row would run into the
// identities of the other team.
constexpr std::uint64_t kRowStride = 16;

// Card offsets from its base identity.
constexpr std::uint64_t kCardTitle = 2;
constexpr std::uint64_t kCardScore = 3;
constexpr std::uint64_t kCardDivider = 4;
constexpr std::uint64_t kCardTag = 10;
constexpr std::uint64_t kCardTagText = 11;
// The seven column heads take offsets 20 to 26, so the next free offset after them is 27.
constexpr std::uint64_t kCardHeaders = 20;
constexpr std::uint64_t kCardEmptyBox = 30;
constexpr std::uint64_t kCardEmptyText = 31;

// Saturates so that extreme card positions cannot overflow a signed coordinate.
std::int32_t at(std::int32_t base, std::int32_t offset) { return veva_varu::saturating_add(base, offset); }

// The display name as text to compare and print: empty when it is not UTF-8.
std::string_view checked_name(std::string_view name) { return veva_varu::utf8::is_valid(name) ? name : ""; }

// True when `a` goes before `b`: net descending, kills descending, deaths
// ascending, then name bytes ascending.
bool ranks_before(const ScoreRow& a, const ScoreRow& b) {
  // Each key decides only when the ones before it are equal. Rows that match on all four rank
  // before each other in neither direction, which the insertion in visible_team_rows relies on to
  // keep slot order.
  if (a.net() != b.net()) return a.net() > b.net();
  if (a.counters[0] != b.counters[0]) return a.counters[0] > b.counters[0];
  if (a.counters[1] != b.counters[1]) return a.counters[1] < b.counters[1];
  // Compares the untrimmed names, though push_row prints them trimmed. A name that is not UTF-8
  // counts as empty and goes first.
  return checked_name(a.display_name) < checked_name(b.display_name);
}

// Null means there is no world frame or no ship for this player. The pointer is borrowed from the
// frame and must not be kept past it.
const qorv_protocol::ReplicatedShip* ship_of(const MatchUi& ui, std::uint8_t player_id) {
  if (!ui.world_frame) return nullptr;
  // Checked before view() is walked, because the loop trusts the count.
  if (ui.world_frame->count > WorldShips::kMaxShips) veva_varu::panic("world frame holds more than 24 ships");
  for (const auto& ship : ui.world_frame->view()) {
    if (ship.player_id == player_id) return &ship;
  }
  return nullptr;
}

// Translates the protocol's team into the numbers used by the interface. Any value besides A and B
// becomes kNoTeam, which verdict reads as a draw when it is the winner.
std::uint8_t team_of(qorv_protocol::ReplicatedTeam team) {
  switch (team) {
    case qorv_protocol::ReplicatedTeam::A: return kCrown;
    case qorv_protocol::ReplicatedTeam::B: return kRoots;
    default: return kNoTeam;
  }
}

// A team score in whole points: thousandths, negative counted as 0.
std::int64_t whole_points(std::int64_t thousandths) { return std::max<std::int64_t>(thousandths, 0) / 1000; }

// The titles are string literals, so the view stays valid after the record is copied or returned.
struct Verdict {
  std::string_view title;
  std::uint32_t colour = 0;
};

// The result as the viewer on `viewer_team` (0 for none) reads it; the
// header and the result footer share its colour.
Verdict verdict(std::uint8_t winner, std::uint8_t viewer_team) {
  // The draw is tested first, so a viewer without a team also reads STALEMATE. The same title
  // appears when no state has arrived, since the winner is then kNoTeam.
  if (winner == kNoTeam) return {"STALEMATE", colour::kWarning};
  // Must come before the comparison with the winner, or a viewer without a team would be told
  // DEFEAT.
  if (viewer_team == kNoTeam) return {"BATTLE RESULT", colour::kAccent};
  if (viewer_team == winner) return {"VICTORY", colour::kCrown};
  return {"DEFEAT", colour::kDanger};
}

std::string_view reason_text(qorv_protocol::StrategicFinishCause cause) {
  switch (cause) {
    case qorv_protocol::StrategicFinishCause::HangarCapture: return "HANGAR CAPTURE // TERRITORY SECURED";
    case qorv_protocol::StrategicFinishCause::Timeout: return "TIME EXPIRED // SCORE DECISION";
    // Also covers the cause None, which publish passes when there is no state.
    default: return "COMBAT RESULT // KILL SCORE";
  }
}

// Without a winner both cards say DRAW; otherwise the losing side says FINAL.
std::string_view result_tag(std::uint8_t team, std::uint8_t winner) {
  if (winner == kNoTeam) return "DRAW";
  return winner == team ? "WINNER" : "FINAL";
}

qp::UiTextStyle pill_style() { return text_style("ui", 12.0f, 16.0f, 400); }

// One colour serves the outline and the text, and the fill is the same colour at kPillAlpha.
PaintStatus push_pill(qp::UiPaintList& list, const Rect& rect, std::string_view text, std::uint64_t background_id,
                      std::uint64_t text_id, std::uint32_t colour) {
  return push_label_pill(list, LabelPill{rect, text, background_id, text_id, pill_style(),
                                         colour::with_alpha(colour, kPillAlpha), colour, colour});
}

// The header's score "{} : {}", in a size that fits its box: a score of
// three digits or more would not fit the live box at 30.
PaintStatus push_header_score(qp::UiPaintList& list, const Rect& rect, std::int64_t left, std::int64_t right) {
  const std::string first = std::to_string(left);
  const std::string second = std::to_string(right);
  // Only the digits are counted; score_text_size allows for the separator itself.
  const float size = formatting::score_text_size(first.size() + second.size(), rect.width);
  return push_text(list, kHeaderScoreId, rect, text_style("ui-display", size, 36.0f, 700, 1, kEnd),
                   colour::kPrimaryText, first + " : " + second);
}

// The seven columns of a card at `top` with height `height`.
std::array<Rect, 7> columns(const Rect& card, std::int32_t top, std::int32_t height) {
  // Rank and name are placed from the left edge, the other columns from the right, so only the
  // name column grows with the card. For a card at x 32 with width 984, the name runs from 88 to
  // 784 and TYPE starts at 792.
  const std::int32_t x = card.x;
  const std::int32_t w = card.width;
  const std::int32_t right = at(x, w);
  return {{
      {at(x, 24), top, 24, height},
      {at(x, 56), top, veva_varu::saturating_sub(w, 288), height},
      {at(right, -224), top, 44, height},
      {at(right, -172), top, 28, height},
      {at(right, -136), top, 28, height},
      {at(right, -100), top, 28, height},
      {at(right, -64), top, 40, height},
  }};
}

// Used for the heads and for the rows alike, which keeps each head in line with its values.
constexpr std::array<std::uint8_t, 7> kColumnAlignment{kEnd, kStart, kEnd, kEnd, kEnd, kEnd, kEnd};

// Rows are placed by index alone, so the caller's order is the order shown. Identities depend on
// the player instead, and stay the same when the ranking changes.
PaintStatus push_row(qp::UiPaintList& list, const TeamCard& card, const ScoreRow& row, std::size_t index,
                     bool own) {
  const std::int32_t pitch = card.compact ? 22 : 30;
  const std::int32_t row_height = card.compact ? 20 : 26;
  const std::int32_t offset = card.compact ? 2 : 4;
  const std::int32_t size = card.compact ? 12 : 14;
  const std::int32_t line = card.compact ? 16 : 18;
  // Rows start 111 below the card's top. The third row, index 2, is at 171 normally and at 155
  // when compact.
  const std::int32_t top = at(card.rect.y, 111 + pitch * static_cast<std::int32_t>(index));
  const auto cells = columns(card.rect, at(top, offset), line);
  const auto style = [&](std::size_t column, std::uint16_t weight = 400) {
    return text_style("ui", static_cast<float>(size), static_cast<float>(line), weight, 1, kColumnAlignment[column]);
  };
  // Any team but Roots uses the Crown base. A player id that appears twice in one team would
  // produce the same identities twice.
  const std::uint64_t r = (card.team == kRoots ? kRootsRowBase : kCrownRowBase) + kRowStride * row.player_id;

  // The highlight takes the row's base identity, and its outline the same with kOutlineBit; the
  // texts start at r + 1.
  if (own) {
    const Rect highlight{at(card.rect.x, 16), top, veva_varu::saturating_sub(card.rect.width, 32), row_height};
    if (auto s = push_outlined_rect(list, r, highlight, 3.0f, colour::with_alpha(card.accent, kPillAlpha), 1.0f,
                                    card.accent);
        !s) {
      return s;
    }
  }
  // The rank is the position from 1. Rows that tie still get different numbers.
  if (auto s = push_text(list, r + 1, cells[0], style(0), colour::kSecondaryText, two_digits(index + 1)); !s) return s;

  // Validated before trimming. A name that is invalid, empty or only white space ends up empty and
  // prints as Unknown Operator.
  const std::string_view name = trim_white_space(checked_name(row.display_name));
  if (auto s = push_text(list, r + 2, cells[1], style(1, own ? 650 : 400), own ? card.accent : colour::kPrimaryText,
                         name.empty() ? std::string_view("Unknown Operator") : name);
      !s) {
    return s;
  }
  // The viewer's own row says YOU whatever its human flag says.
  const std::string_view type = own ? "YOU" : row.human ? "HUMAN" : "AI";
  if (auto s = push_text(list, r + 3, cells[2], style(2), own ? card.accent : colour::kSecondaryText, type); !s) {
    return s;
  }
  if (auto s = publish_stat(list, r + 4, cells[3], row.counters[0], colour::kPrimaryText, style(3)); !s) return s;
  if (auto s = publish_stat(list, r + 5, cells[4], row.counters[1], colour::kPrimaryText, style(4)); !s) return s;
  // Shown in its own column only; net() subtracts counters[3], not this one.
  const std::uint32_t team_kills = row.counters[2];
  if (auto s = publish_stat(list, r + 6, cells[5], team_kills,
                            team_kills != 0 ? colour::kDanger : colour::kSecondaryText, style(5));
      !s) {
    return s;
  }
  const std::int64_t net = row.net();
  const std::uint32_t net_colour = net > 0 ? colour::kCrown : net < 0 ? colour::kDanger : colour::kSecondaryText;
  return push_text(list, r + 7, cells[6], style(6), net_colour, formatting::format_net_score(net));
}

}  // namespace

// Kills less deaths less counters[3], widened first so that a negative result is kept: 2, 5 and 1
// give -4.
std::int64_t ScoreRow::net() const {
  return static_cast<std::int64_t>(counters[0]) - static_cast<std::int64_t>(counters[1]) -
         static_cast<std::int64_t>(counters[3]);
}

// Builds the list already ranked by inserting each slot in its place. Hidden rows come back as an
// empty list, so the card then shows the same notice as a team without players.
std::vector<ScoreRow> visible_team_rows(const MatchUi& ui, std::uint8_t team, bool visible) {
  std::vector<ScoreRow> rows;
  if (!visible || !ui.lobby_state) return rows;
  const auto& slots = ui.lobby_state->slots;
  if (slots.size() > kMaxSlots) veva_varu::panic("lobby holds more than 24 slots");
  rows.reserve(kMaxRowsPerTeam);
  for (const auto& slot : slots) {
    if (slot.team != team) continue;
    // The limit applies in slot order, before ranking is complete, so a thirteenth member is
    // dropped even if it would have ranked first.
    if (rows.size() == kMaxRowsPerTeam) break;
    ScoreRow row;
    row.player_id = slot.player_id;
    row.team = slot.team;
    row.display_name = slot.display_name;
    row.human = slot.human;
    // A player without a ship keeps the counters a new ScoreRow starts with and is still listed.
    if (const auto* ship = ship_of(ui, slot.player_id)) row.counters = ship->counters;
    // Insert after every row it does not rank before, which keeps slot order
    // among rows that compare equal.
    auto place = rows.end();
    while (place != rows.begin() && ranks_before(row, *(place - 1))) --place;
    rows.insert(place, row);
  }
  return rows;
}

// Gathers scores, winner and rows first, then pushes backdrop, header, both cards and footer in
// that order. The first refusal ends it, and elements already pushed are not taken back.
PaintStatus publish(const MatchUi& ui, qorv_presentation::PresentationDraft& draft, bool result) {
  if (!ui.lobby_state) return {};
  auto& list = draft.ui();

  // The result screen prefers the final state and falls back to the running one when none has
  // arrived. The live screen always uses the running state.
  const auto& state = result && ui.result_state ? ui.result_state : ui.strategic_state;
  // Counter 0 is Crown's and counter 1 is Roots'. Without a state both scores read 0.
  const std::int64_t crown_score = state ? whole_points(state->team_counters()[0]) : 0;
  const std::int64_t roots_score = state ? whole_points(state->team_counters()[1]) : 0;
  const std::uint8_t winner = state ? team_of(state->winner()) : kNoTeam;
  const std::uint8_t viewer_team = ui.viewer_team().value_or(kNoTeam);

  std::uint8_t first_team = kCrown;
  std::uint8_t second_team = kRoots;
  bool first_visible = true;
  bool second_visible = true;
  if (!result) {
    // In the live view the viewer's own team takes the left card. A viewer without a team sees
    // Crown there.
    if (viewer_team == kRoots) std::swap(first_team, second_team);
  } else {
    // Stage 1 hides the rows of both cards, stage 2 only those of the second, and any other value
    // shows both. Titles and scores are painted at every stage.
    first_visible = ui.result_reveal_stage != 1;
    second_visible = ui.result_reveal_stage != 1 && ui.result_reveal_stage != 2;
  }
  // Follows the swap above, so each score stays with its team's card.
  const std::int64_t first_score = first_team == kCrown ? crown_score : roots_score;
  const std::int64_t second_score = first_team == kCrown ? roots_score : crown_score;

  // The result footer starts higher, at 1068 against 1096. From a top of 126 the cards end at 1056
  // or 1084, 12 above the footer in both cases.
  const std::int32_t card_height = result ? 930 : 958;
  // The accent goes with the card's position, not the team: in the live view a Roots viewer's own
  // fleet is on the left in the kCrown colour.
  TeamCard first{{32, 126, 984, card_height}, "", "", visible_team_rows(ui, first_team, first_visible),
                 kFirstCardId, first_score, colour::kCrown, first_team, false, false};
  TeamCard second{{1032, 126, 984, card_height}, "", "", visible_team_rows(ui, second_team, second_visible),
                  kSecondCardId, second_score, colour::kDanger, second_team, false, false};
  // Decided for both cards together, so their rows stay level across the screen.
  const bool compact = first.rows.size() > kCompactAbove || second.rows.size() > kCompactAbove;
  first.compact = compact;
  second.compact = compact;

  // The live header takes a fixed title and ignores the winner.
  const Verdict outcome = result ? verdict(winner, viewer_team) : Verdict{"TACTICAL SCOREBOARD", colour::kAccent};
  if (auto s = push_rect(list, kBackdropId, {0, 0, kCanvasWidth, kCanvasHeight}, 0.0f, 0.0f, colour::kBackdrop); !s) {
    return s;
  }
  if (auto s = push_outlined_rect(list, kHeaderBoxId, {32, 24, 1984, 90}, 10.0f, colour::kLobbyCard, 1.0f,
                                  outcome.colour);
      !s) {
    return s;
  }

  if (!result) {
    if (auto s = publish_header_identity(list, "LIVE BATTLE TELEMETRY", outcome.title, outcome.colour); !s) return s;
    if (auto s = push_pill(list, {1788, 57, 76, 24}, format_countdown(ui.lobby_state->countdown_ms), kHeaderPillId,
                           kHeaderPillTextId, colour::kAccent);
        !s) {
      return s;
    }
    // Given in card order, so the viewer's own score is on the left.
    if (auto s = push_header_score(list, {1888, 51, 104, 36}, first_score, second_score); !s) return s;
    first.title = "ALLIED FLEET";
    first.tag = "FRIENDLY";
    second.title = "HOSTILE FLEET";
    second.tag = "ENEMY";
  } else {
    if (auto s = publish_header_identity(list, "AFTER ACTION REPORT", outcome.title, outcome.colour); !s) return s;
    // Teams are not swapped on the result screen, so Crown and Roots here match the cards below.
    if (auto s = push_header_score(list, {1600, 36, 392, 36}, crown_score, roots_score); !s) return s;
    const auto cause = state ? state->finish_cause() : qorv_protocol::StrategicFinishCause::None;
    if (auto s = push_pill(list, {1680, 76, 312, 24}, reason_text(cause), kHeaderPillId, kHeaderPillTextId,
                           outcome.colour);
        !s) {
      return s;
    }
    first.title = "CROWN FLEET";
    first.tag = result_tag(kCrown, winner);
    first.winner = winner == kCrown;
    second.title = "ROOTS FLEET";
    second.tag = result_tag(kRoots, winner);
    second.winner = winner == kRoots;
  }

  // Presence travels separately, because the 0 used for a missing viewer would otherwise match a
  // player whose id is 0.
  const bool viewer_present = ui.viewer_player_id.has_value();
  const std::uint8_t viewer_id = ui.viewer_player_id.value_or(0);
  if (auto s = publish_team(viewer_present, viewer_id, draft, first); !s) return s;
  if (auto s = publish_team(viewer_present, viewer_id, draft, second); !s) return s;
  if (!result) return publish_live_footer(ui.scoreboard_prompt, list);
  return publish_result_footer(ui, list, ui.lobby_state->countdown_ms, winner);
}

// Paints the frame and heading first, then either the ranked rows or the empty notice. Every
// identity apart from the rows' own is an offset from card.base, so two cards in one list need
// bases that do not overlap.
PaintStatus publish_team(bool viewer_present, std::uint8_t viewer_player_id,
                         qorv_presentation::PresentationDraft& draft, const TeamCard& card) {
  if (card.base == 0) veva_varu::panic("match UI identities are non-zero");
  const Rect& rect = card.rect;
  if (rect.width < 0 || rect.height < 0) return std::unexpected(PaintRefusal::Invalid);
  auto& list = draft.ui();
  const std::uint64_t b = card.base;
  // A winning card shows its accent in the frame, tag and divider, and its outline is twice as
  // wide.
  const std::uint32_t frame = card.winner ? card.accent : colour::kSteel;

  if (auto s = push_outlined_rect(list, b, rect, 10.0f, colour::kLobbyCard, card.winner ? 2.0f : 1.0f, frame); !s) {
    return s;
  }
  if (auto s = push_text(list, b + kCardTitle, {at(rect.x, 16), at(rect.y, 16), 720, 26},
                         text_style("ui", 21.0f, 26.0f, 650), card.accent, card.title);
      !s) {
    return s;
  }
  if (auto s = push_pill(list, {at(rect.x, 16), at(rect.y, 46), 112, 24}, card.tag, b + kCardTag, b + kCardTagText,
                         frame);
      !s) {
    return s;
  }
  // Only the type shrinks when compact; the score's box keeps its size.
  const auto score_style = card.compact ? text_style("ui-display", 30.0f, 36.0f, 700, 1, kEnd)
                                        : text_style("ui-display", 44.0f, 48.0f, 700, 1, kEnd);
  // The box starts 156 left of the card's right edge and is 140 wide, leaving a margin of 16.
  if (auto s = push_text(list, b + kCardScore, {at(at(rect.x, rect.width), -156), at(rect.y, 16), 140, 48},
                         score_style, card.accent, std::to_string(card.score));
      !s) {
    return s;
  }
  if (auto s = push_rect(list, b + kCardDivider,
                         {at(rect.x, 16), at(rect.y, 78), veva_varu::saturating_sub(rect.width, 32), 1}, 0.0f, 0.0f,
                         frame);
      !s) {
    return s;
  }
  // The heads are 16 high from 87 and end at 103, 8 above the first row.
  if (auto s = publish_table_header(list, b + kCardHeaders, columns(rect, at(rect.y, 87), 16)); !s) return s;
  if (card.rows.empty()) return publish_empty_team(list, card);
  for (std::size_t i = 0; i < card.rows.size(); ++i) {
    const auto& row = card.rows[i];
    // The rows are already ranked, so the index also serves as the rank that push_row prints.
    if (auto s = push_row(list, card, row, i, viewer_present && row.player_id == viewer_player_id); !s) return s;
  }
  return {};
}

// The caller passes rectangles from the same columns function the rows use, which keeps heads and
// cells aligned.
PaintStatus publish_table_header(qorv_presentation::UiPaintList& list, std::uint64_t first_id,
                                 const std::array<Rect, 7>& columns) {
  static constexpr std::array<std::string_view, 7> kHeaders{"#", "OPERATOR", "TYPE", "K", "D", "TK", "NET"};
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (auto s = push_text(list, first_id + i, columns[i], text_style("ui", 12.0f, 16.0f, 400, 1, kColumnAlignment[i]),
                           colour::kSecondaryText, kHeaders[i]);
        !s) {
      return s;
    }
  }
  return {};
}

PaintStatus publish_empty_team(qorv_presentation::UiPaintList& list, const TeamCard& card) {
  const Rect& rect = card.rect;
  // The box is inset by 16 on both sides, so a narrower card would give it a negative width.
  if (rect.width < 32) return std::unexpected(PaintRefusal::Invalid);
  if (auto s = push_rect(list, card.base + kCardEmptyBox,
                         {at(rect.x, 16), at(rect.y, 111), rect.width - 32, 40}, 0.0f, 0.0f, colour::kOperatorCard);
      !s) {
    return s;
  }
  // The text is 16 high inside a 40 high box, with 12 above and below.
  return push_text(list, card.base + kCardEmptyText,
                   {at(rect.x, 24), at(rect.y, 123), veva_varu::saturating_sub(rect.width, 48), 16},
                   text_style("ui", 12.0f, 16.0f, 400, 1, kCentre), colour::kSecondaryText,
                   "NO OPERATOR TELEMETRY RECEIVED");
}

PaintStatus publish_stat(qorv_presentation::UiPaintList& list, std::uint64_t id, const Rect& rect,
                         std::uint32_t value, std::uint32_t colour, const qorv_presentation::UiTextStyle& style) {
  // Works on a copy, so numbers line up at the right whatever alignment the given style has.
  auto end_aligned = style;
  end_aligned.alignment = kEnd;
  return push_text(list, id, rect, end_aligned, colour, std::to_string(value));
}

// Both identities are fixed, so a list can hold one such header.
PaintStatus publish_header_identity(qorv_presentation::UiPaintList& list, std::string_view kicker,
                                    std::string_view title, std::uint32_t title_colour) {
  if (auto s = push_text(list, kKickerId, {56, 36, 1400, 16}, text_style("ui", 12.0f, 16.0f, 400),
                         colour::kSecondaryText, kicker);
      !s) {
    return s;
  }
  return push_text(list, kTitleId, {56, 54, 1400, 48}, text_style("ui-display", 44.0f, 48.0f, 700), title_colour,
                   title);
}

// The label comes from the prompt, so the text names the control that the prompt currently
// describes.
PaintStatus publish_live_footer(const ActionPrompt& prompt, qorv_presentation::UiPaintList& list) {
  if (auto s = push_outlined_rect(list, kFooterBoxId, {32, 1096, 1984, 32}, 6.0f, colour::kOperatorCard, 1.0f,
                                  colour::kSteel);
      !s) {
    return s;
  }
  return push_text(list, kFooterTextId, {48, 1104, 1952, 16}, text_style("ui", 12.0f, 16.0f, 400, 1, kCentre),
                   colour::kSecondaryText, "RELEASE " + prompt.label() + " TO RETURN");
}

PaintStatus publish_result_footer(const MatchUi& ui, qorv_presentation::UiPaintList& list,
                                  std::uint32_t countdown_ms, std::uint8_t winner) {
  // Uses the same verdict as the header, so the pill below has the same colour.
  const std::uint32_t c = verdict(winner, ui.viewer_team().value_or(kNoTeam)).colour;
  if (auto s = push_outlined_rect(list, kFooterBoxId, {32, 1068, 1984, 60}, 10.0f, colour::kOperatorCard, 1.0f,
                                  colour::kSteel);
      !s) {
    return s;
  }
  if (auto s = push_text(list, kFooterTextId, {56, 1076, 1400, 16}, text_style("ui", 12.0f, 16.0f, 400),
                         colour::kSecondaryText, "NEXT DEPLOYMENT");
      !s) {
    return s;
  }
  if (auto s = push_text(list, kFooterDetailId, {56, 1094, 1400, 26}, text_style("ui", 21.0f, 26.0f, 400),
                         colour::kPrimaryText, "RETURNING TO THE FLIGHT DECK");
      !s) {
    return s;
  }
  // Switches only at exactly 0. At 1 ms the pill still says TACTICAL RESET and the countdown next
  // to it shows 00:01.
  if (auto s = push_pill(list, {1668, 1086, 168, 24}, countdown_ms == 0 ? "REDEPLOYING" : "TACTICAL RESET",
                         kResultPillId, kResultPillTextId, c);
      !s) {
    return s;
  }
  return push_text(list, kResultCountdownId, {1896, 1080, 96, 36}, text_style("ui-display", 30.0f, 36.0f, 700, 1, kEnd),
                   colour::kAccent, format_countdown(countdown_ms));
}

namespace formatting {
std::string format_net_score(std::int64_t value) {
  // std::to_string already writes the minus sign, and zero is left without a sign.
  return value > 0 ? "+" + std::to_string(value) : std::to_string(value);
}

// Tries whole sizes from 30 down and returns the first whose estimated width fits. In the live
// box, 104 wide, three digits still get 30; with four the room is 100.8, 26 needs about 103.1 and
// 25 about 99.5, so 25 is chosen.
float score_text_size(std::size_t digits, std::int32_t width) {
  constexpr int kLargest = 30;
  constexpr int kSmallest = 8;
  // The renderer sets each text's pixel size rounded up: at the smallest
  // window sized for (640 x 360, a canvas scale of 0.3125) that is up to
  // 3.2 canvas units more.
  constexpr double kRoundedUp = 3.2;
  const double n = static_cast<double>(std::min<std::size_t>(digits, 64));
  // Takes 2 off the width, then 0.2 of letter spacing for each of the n + 2 gaps between n digits
  // and the three characters of the separator.
  const double room = static_cast<double>(width) - 2.0 - 0.2 * (n + 2.0);
  for (int size = kLargest; size > kSmallest; --size) {
    if ((static_cast<double>(size) + kRoundedUp) * (0.69 * n + 0.77) <= room) return static_cast<float>(size);
  }
  // Returned without a check, so a very long score or a very narrow box can still overflow.
  return static_cast<float>(kSmallest);
}
}  // namespace formatting

}  // namespace qorv_game_product::match_ui::scoreboard
