// The pre-match lobby screen and the deployment card.
#include "qorv_game_product/match_ui/lobby.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "qorv_game_product/frontend/rendering.h"
#include "qorv_game_product/match_ui/match_ui.h"
#include "veva_varu/numeric.h"
#include "veva_varu/panic.h"
#include "veva_varu/utf8.h"

namespace qorv_game_product::match_ui::lobby {
namespace {

using qorv_presentation::UiPaintList;

// The identity layout of the team panels relies on this limit. Raising it means checking the row
// and open-place offsets below again.
constexpr std::size_t kMaxSlots = 24;

// Identities of the header, the controls, the prewarms and the card.
constexpr std::uint64_t kBackdropId = 100001;
constexpr std::uint64_t kCountdownBoxId = 100002;
constexpr std::uint64_t kKickerId = 100003;
constexpr std::uint64_t kTitleId = 100004;
constexpr std::uint64_t kArenaNameId = 100005;
constexpr std::uint64_t kCountdownValueId = 100006;
constexpr std::uint64_t kHeadlineId = 100007;
constexpr std::uint64_t kCountdownLabelId = 100008;
constexpr std::uint64_t kAssignedId = 100009;
constexpr std::uint64_t kDetailId = 100010;
// Each panel owns the range that starts at its base. With 24 slots the highest offset in use is
// 120 + 11 = 131, so this panel ends at 100231, below the base of the next one.
constexpr std::uint64_t kCrownPanelId = 100100;
constexpr std::uint64_t kRootsPanelId = 100300;
constexpr std::uint64_t kReadyBarId = 100700;
constexpr std::uint64_t kReadyHeadlineId = 100701;
constexpr std::uint64_t kSwitchBoxId = 100702;
constexpr std::uint64_t kSwitchTextId = 100703;
constexpr std::uint64_t kReadyHintId = 100704;
constexpr std::uint64_t kReadyRingId = 100705;
constexpr std::uint64_t kSwitchRingId = 100706;
// One identity per entry of the size table in publish_prewarms. Its six entries take 100800 to
// 100805, so a seventh would collide with the minimap's identity.
constexpr std::uint64_t kFirstGlyphPrewarmId = 100800;
constexpr std::uint64_t kMinimapPrewarmId = 100806;
constexpr std::uint64_t kArenaPillId = 100600;
constexpr std::uint64_t kArenaPillTextId = 100601;
constexpr std::uint64_t kDeployPillTextId = 100602;
constexpr std::uint64_t kCardId = 100603;
constexpr std::uint64_t kCardTitleId = 100604;
constexpr std::uint64_t kCardValueId = 100605;
constexpr std::uint64_t kCardDetailId = 100606;
constexpr std::uint64_t kCardPercentId = 100607;
constexpr std::uint64_t kCardTrackId = 100608;
constexpr std::uint64_t kCardFillId = 100609;
constexpr std::uint64_t kCardFooterId = 100610;
constexpr std::uint64_t kDeployPillId = 100611;

// Offsets from a team panel's base identity.
constexpr std::uint64_t kAccentBar = 1;
constexpr std::uint64_t kTeamName = 2;
constexpr std::uint64_t kTeamCount = 3;
constexpr std::uint64_t kFormationName = 4;
constexpr std::uint64_t kFooter = 5;
constexpr std::uint64_t kFirstRow = 10;
// A row uses four identities in sequence: box, number, name and status. Even with all 24 slots in
// one team, the last row ends at 10 + 4 * 23 + 3 = 105, short of the open places at 120.
constexpr std::uint64_t kRowStride = 4;
constexpr std::uint64_t kFirstOpenPlace = 120;

constexpr std::uint32_t kOwnRow = colour::with_alpha(colour::kAccent, 0x1e);
constexpr std::uint32_t kReadyInk = 0x031412ffu;
constexpr std::uint32_t kWhite = 0xffffffffu;

// Every printable ASCII character, then the few symbols the interface prints.
constexpr std::string_view kGlyphSet =
    " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~"
    "\u2022\u2026\u2014\u2212\u00b0";

// The deployment flyby lasts this long; its copy moves through three bands.
constexpr float kFlybyMs = 8000.0f;

struct StatusCopy {
  std::string_view headline;
  std::uint32_t colour;
  std::string_view detail;
};
// Indexed by the value of link_status, so the order here must match the numbers returned there.
// The detail line shows only while the viewer can't act; otherwise publish_header puts the ready
// count in its place.
constexpr std::array<StatusCopy, 8> kStatusCopy{{
    {"LOCAL SKIRMISH", colour::kAccent, ""},
    {"UPLINK ESTABLISHED", colour::kCrown, ""},
    {"UPLINK IN PROGRESS", colour::kWarning, "WAITING FOR AUTHENTICATED TRANSPORT"},
    {"VERIFYING AUTHORITY  \u2022  CONTROLS LOCKED", colour::kWarning, "WAITING FOR AUTHORITATIVE SLOT AND ROSTER"},
    {"UPLINK STALE  \u2022  RECOVERY ACTIVE", colour::kWarning, "STALE ROSTER HIDDEN WHILE LINK RECOVERS"},
    {"RECONNECTING TO AUTHORITY", colour::kWarning, "RECLAIMING THE BOUNDED STABLE-SLOT LEASE"},
    {"JOIN REJECTED", colour::kDanger, "JOIN REQUIREMENTS NOT MET // ESC NETWORK OPTIONS"},
    {"GAME VERSION MISMATCH", colour::kDanger, "INSTALL THE SAME GAME BUILD AS THE HOST"},
}};

struct CardCopy {
  std::string_view title;
  std::string_view value;
  std::string_view detail;
};
// One entry for each third of the flyby, in order; publish_deployment_card picks the index from
// the progress.
constexpr std::array<CardCopy, 3> kFlybyBands{{
    {"THREAT VECTOR", "ENEMY HANGAR", "SCANNING OPPOSITION LAUNCH DECK"},
    {"FORMATION LINK", "ALLIED HANGAR", "SQUADRON SYSTEMS GREEN"},
    {"DEPLOYMENT", "YOUR SHIP", "FLIGHT CONTROLS HANDOFF"},
}};
// Shown until the flyby is active. Title and value match the first band, so only the detail line
// changes when the flyby begins.
constexpr CardCopy kAwaitingFlyby{"THREAT VECTOR", "ENEMY HANGAR", "ACQUIRING OPPOSITION LAUNCH DECK"};

// Returns the same reference it was given, so it can wrap a lobby wherever one is read. Too many
// slots is treated as a broken invariant and panics, rather than as a refusal the caller could
// handle.
const LobbyView& checked(const LobbyView& lobby) {
  if (lobby.slots.size() > kMaxSlots) veva_varu::panic("lobby holds more than 24 slots");
  return lobby;
}

// For entry points that can't work without a lobby: an absent one panics with the caller's own
// message. The reference points into `ui` and lasts only as long as its lobby state does.
const LobbyView& lobby_of(const MatchUi& ui, std::string_view missing) {
  if (!ui.lobby_state) veva_varu::panic(missing);
  return checked(*ui.lobby_state);
}

// Any team value other than kRoots gets the Crown colour.
std::uint32_t team_colour(std::uint8_t team) { return team == kRoots ? colour::kDanger : colour::kCrown; }

// Text that isn't valid UTF-8 is dropped whole instead of being repaired, so a malformed name
// leaves its place blank.
std::string_view utf8_or_empty(std::string_view text) { return veva_varu::utf8::is_valid(text) ? text : ""; }

// The arena's display name in capitals ("rift-crucible" -> "RIFT CRUCIBLE").
std::string arena_title(const LobbyView& lobby) {
  std::string name = frontend::rendering::arena_display_name(utf8_or_empty(lobby.arena_id));
  // Only ASCII letters change. The bytes of a multi-byte UTF-8 character all lie above 'z' or
  // below 'a' when read as char, so they pass through intact.
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return name;
}

std::string count_of(std::uint64_t part, std::uint64_t whole) {
  return std::to_string(part) + " / " + std::to_string(whole);
}

struct RowStatus {
  std::string_view text;
  std::uint32_t colour;
};
// The viewer's own row is decided first and keeps the accent colour whether ready or not. A slot
// without a human counts as ready, and its `ready` flag is not consulted.
RowStatus row_status(const LobbySlot& slot, bool own) {
  if (own) {
    if (!slot.human) return {"AUTO  \u2022  READY", colour::kAccent};
    return {slot.ready ? "YOU  \u2022  READY" : "YOU  \u2022  NOT READY", colour::kAccent};
  }
  if (!slot.human) return {"AUTO  \u2022  READY", colour::kSecondaryText};
  return slot.ready ? RowStatus{"READY", colour::kCrown} : RowStatus{"NOT READY", colour::kWarning};
}

// Elements are pushed one after another, and the first refusal stops the chain: later steps are
// skipped and that refusal is returned. Elements pushed before it are not withdrawn here. The
// other publishers in this namespace follow the same pattern.
PaintStatus publish_header(const LobbyView& lobby, UiPaintList& list, std::uint8_t status, bool can_act) {
  const auto& copy = kStatusCopy[status];
  const auto countdown = lobby_countdown(lobby.countdown_ms, lobby.intermission, status);
  const std::uint64_t slots = lobby.slots.size();
  std::string detail(copy.detail);
  // Only human slots enter the ready count. With three humans, two of them ready, and five
  // automatic slots, the line reads 2 / 3 OPERATORS READY.
  if (can_act) {
    const auto humans = std::count_if(lobby.slots.begin(), lobby.slots.end(), [](const auto& s) { return s.human; });
    const auto ready =
        std::count_if(lobby.slots.begin(), lobby.slots.end(), [](const auto& s) { return s.human && s.ready; });
    detail = count_of(static_cast<std::uint64_t>(ready), static_cast<std::uint64_t>(humans)) + " OPERATORS READY";
  }
  PaintStatus pushed = push_rect(list, kBackdropId, {0, 0, kCanvasWidth, kCanvasHeight}, 0.0f, 0.0f, colour::kBackdrop);
  if (pushed) {
    pushed = push_text(list, kKickerId, {28, 22, 680, 18}, text_style("ui", 12.0f, 16.0f, 600), colour::kSecondaryText,
                       "PRE-MATCH  /  DEPLOYMENT CONTROL");
  }
  if (pushed) {
    pushed = push_text(list, kTitleId, {28, 42, 680, 36}, text_style("ui-display", 30.0f, 36.0f, 700),
                       colour::kPrimaryText, "BATTLE STATIONS");
  }
  if (pushed) {
    pushed = push_text(list, kArenaNameId, {28, 80, 680, 18}, text_style("ui", 14.0f, 18.0f, 600), colour::kAccent,
                       arena_title(lobby));
  }
  if (pushed) {
    pushed =
        push_outlined_rect(list, kCountdownBoxId, {934, 22, 180, 76}, 10.0f, colour::kLobbyCard, 1.0f, colour::kSteel);
  }
  if (pushed) {
    pushed = push_text(list, kCountdownLabelId, {952, 32, 144, 16}, text_style("ui", 12.0f, 16.0f, 600, 1, kCentre),
                       colour::kSecondaryText, countdown.label);
  }
  if (pushed) {
    // The countdown's two digits at 30; a status word such as PREPARING or
    // STOPPED would run past the box at 30, so the words take 22.
    const bool digits = countdown.value.find_first_not_of("0123456789") == std::string::npos;
    pushed = push_text(list, kCountdownValueId, {952, 53, 144, 36},
                       text_style("ui-display", digits ? 30.0f : 22.0f, 36.0f, 700, 1, kCentre), colour::kAccent,
                       countdown.value);
  }
  if (pushed) {
    pushed = push_text(list, kHeadlineId, {1364, 30, 656, 20}, text_style("ui", 13.0f, 18.0f, 600, 1, kEnd),
                       copy.colour, copy.headline);
  }
  if (pushed) {
    // Until the viewer can act, the roster is not treated as known, so eight slots read 0 / 8
    // rather than 8 / 8.
    pushed = push_text(list, kAssignedId, {1364, 56, 656, 18}, text_style("ui", 14.0f, 18.0f, 600, 1, kEnd),
                       colour::kPrimaryText, count_of(can_act ? slots : 0, slots) + " COMBATANTS ASSIGNED");
  }
  if (pushed) {
    pushed = push_text(list, kDetailId, {1364, 80, 656, 16}, text_style("ui", 12.0f, 16.0f, 500, 1, kEnd),
                       colour::kSecondaryText, detail);
  }
  return pushed;
}

// Queues the glyphs in six text sizes, then the minimap image for the viewer's side. A missing
// team, an unknown team or an arena without a minimap asset is no error: the image is left out and
// the call succeeds.
PaintStatus publish_prewarms(const MatchUi& ui, UiPaintList& list) {
  struct Size {
    float size;
    float line;
    std::uint16_t weight;
  };
  static constexpr std::array<Size, 6> kSizes{{{9.0f, 13.0f, 600},
                                               {10.0f, 14.0f, 600},
                                               {11.0f, 15.0f, 600},
                                               {12.0f, 16.0f, 400},
                                               {14.0f, 18.0f, 400},
                                               {21.0f, 26.0f, 400}}};
  const auto [width, height] = ui.canvas_size;
  for (std::size_t i = 0; i < kSizes.size(); ++i) {
    const auto style = text_style("ui", kSizes[i].size, kSizes[i].line, kSizes[i].weight);
    // The list reports its own error type, which refusal_of converts to the refusal the screen
    // code passes upwards.
    if (auto pushed = list.push_ui_text_prewarm(kFirstGlyphPrewarmId + i, width, height, kGlyphSet, style); !pushed) {
      return std::unexpected(refusal_of(pushed.error()));
    }
  }
  const auto team = ui.viewer_team();
  if (!team || (*team != kCrown && *team != kRoots)) return {};
  const auto locator = tracking::support::minimap_asset(utf8_or_empty(ui.lobby_state->arena_id), *team == kCrown);
  if (!locator) return {};
  if (auto pushed = list.push_ui_image_prewarm(kMinimapPrewarmId, qorv_presentation::UiImageContent{*locator});
      !pushed) {
    return std::unexpected(refusal_of(pushed.error()));
  }
  return {};
}

}  // namespace

// Returns a pointer into the lobby state held by `ui`, so it must not be kept across a change to
// that state. Null covers three cases: no viewer identity, no lobby, or no slot with that
// identity. If identities repeat, the first slot wins.
const LobbySlot* viewer_slot(const MatchUi& ui) {
  if (!ui.viewer_player_id || !ui.lobby_state) return nullptr;
  for (const auto& slot : checked(*ui.lobby_state).slots) {
    if (slot.player_id == *ui.viewer_player_id) return &slot;
  }
  return nullptr;
}

// Gives the index into kStatusCopy, and the order of the tests matters. A local match outranks
// everything, then a stated reason outranks the connection state: 7 for a build or protocol
// mismatch, 6 for any other reason. State 1 counts as established only once the viewer has a slot
// and the authority is confirmed; until then it reports 3, verifying.
std::uint8_t link_status(const MatchUi& ui) {
  const auto& health = ui.network_health;
  if (health.kind == kLocalMatch) return 0;
  if (health.reason) return *health.reason == "BUILD_MISMATCH" || *health.reason == "PROTOCOL_MISMATCH" ? 7 : 6;
  switch (health.state) {
    case 1: return viewer_slot(ui) != nullptr && ui.authority_confirmed ? 1 : 3;
    case 2: return 4;
    case 3: return 5;
    case 4: return 3;
    default: return 2;
  }
}

// Gates the roster, the ready bar and the team switch. A slot is required even in a local match,
// while a network match also needs state 1 and a confirmed authority.
bool viewer_can_act(const MatchUi& ui) {
  const auto& health = ui.network_health;
  return viewer_slot(ui) != nullptr && (health.kind == kLocalMatch || (health.state == 1 && ui.authority_confirmed));
}

// A troubled link hides the time, since statuses from 2 up return a word first. Map preparation
// comes next, and only then the seconds, so `value` holds either a word or digits; publish_header
// picks its text size by that difference.
CountdownCopy lobby_countdown(std::uint32_t countdown_ms, std::uint8_t intermission, std::uint8_t link_status) {
  static constexpr std::array<std::string_view, 6> kSquadStatus{"HOLD",  "VERIFY",  "STALE",
                                                                "RETRY", "STOPPED", "UPDATE"};
  if (link_status >= 2) {
    // Status 2 maps to the first word and 7 to the last, so status 4 gives index 2, STALE.
    // Anything higher is held at UPDATE.
    return {"SQUAD STATUS", std::string(kSquadStatus[std::min<std::size_t>(link_status - 2u, 5u)])};
  }
  if (intermission == kIntermissionMapPreparing) return {"MAP STATUS", "PREPARING"};
  // Rounds up so that zero appears only when no time is left: 4001 ms shows 05 and 4000 ms shows
  // 04. Widening to 64 bits keeps the added 999 from wrapping near the top of the 32-bit range,
  // and the cap of 99 keeps the text to two digits.
  const std::uint64_t seconds = std::min<std::uint64_t>((std::uint64_t{countdown_ms} + 999u) / 1000u, 99u);
  return {intermission == kIntermissionLockIn ? "LOCK IN" : "AUTO DEPLOY IN", two_digits(seconds)};
}

namespace {

// Declared ahead because team_panel calls it before its definition.
PaintStatus roster_rows(const MatchUi& ui, const LobbyView& lobby, UiPaintList& list, std::uint8_t team,
                        const Rect& rect, std::uint64_t base, std::uint32_t team_colour, bool can_act);

PaintStatus team_panel(const MatchUi& ui, const LobbyView& lobby, UiPaintList& list, std::uint8_t team,
                       const Rect& rect, std::uint64_t base, bool can_act) {
  // A negative size is refused before anything is pushed, so a bad rectangle leaves the list
  // untouched.
  if (rect.width < 0 || rect.height < 0) return std::unexpected(PaintRefusal::Invalid);
  const auto* viewer = viewer_slot(ui);
  // The panel is marked as the viewer's own only while the viewer can act. A viewer's team is
  // therefore not highlighted during link recovery, even if the slot is still present.
  const bool own = can_act && viewer != nullptr && viewer->team == team;
  const std::uint32_t ink = team_colour(team);
  // Two colours are kept apart: `ink` is the team's own, for its name and row numbers, while
  // `accent` colours the bar and the count and changes for the viewer's team.
  const std::uint32_t accent = own ? colour::kAccent : ink;
  const bool roots = team == kRoots;
  const auto members =
      std::count_if(lobby.slots.begin(), lobby.slots.end(), [team](const auto& s) { return s.team == team; });
  // Each team is allotted half of the slots, so eight slots give each side four places.
  const std::uint64_t places = lobby.slots.size() / 2;
  const auto& [x, y, w, h] = rect;

  PaintStatus pushed = push_outlined_rect(list, base, rect, 10.0f, colour::kLobbyCard, 1.0f, colour::kSteel);
  if (pushed) pushed = push_rect(list, base + kAccentBar, {x, y, w, 5}, 0.0f, 0.0f, accent);
  if (pushed) {
    pushed = push_text(list, base + kTeamName, {x + 14, y + 14, 470, 26}, text_style("ui", 19.0f, 24.0f, 600), ink,
                       roots ? "ROOTS" : "CROWN");
  }
  if (pushed) {
    pushed = push_text(list, base + kFormationName, {x + 14, y + 42, 340, 16}, text_style("ui", 12.0f, 16.0f, 600),
                       colour::kSecondaryText, roots ? "ROOTS FORMATION" : "CROWN FORMATION");
  }
  if (pushed) {
    // YOUR FORMATION at 12: at 13, rounded up to whole pixels in a window
    // such as 1280 x 720, it runs past its box and shows only YOUR.
    const auto count_style = text_style("ui", own ? 12.0f : 13.0f, 18.0f, 600, 1, kEnd);
    pushed = push_text(
        list, base + kTeamCount, {x + w - 142, y + 18, 128, 18}, count_style, accent,
        own ? std::string("YOUR FORMATION") : count_of(can_act ? static_cast<std::uint64_t>(members) : 0, places));
  }
  if (pushed) pushed = roster_rows(ui, lobby, list, team, rect, base, ink, can_act);
  if (pushed) {
    pushed =
        push_text(list, base + kFooter, {x + 14, y + h - 34, w - 28, 16}, text_style("ui", 12.0f, 16.0f, 500),
                  own ? colour::kAccent : colour::kSteel, own ? "FORMATION LINK ACTIVE" : "TACTICAL TELEMETRY LOCKED");
  }
  return pushed;
}

// Draws the team's occupied rows, then fills the remaining places with open-slot lines. With eight
// slots and three members, rows 01 to 03 are followed by one open line numbered 04. A team with
// more members than places still shows them all and gets no open lines. Here `team_colour` is the
// parameter, which hides the function of that name.
PaintStatus roster_rows(const MatchUi& ui, const LobbyView& lobby, UiPaintList& list, std::uint8_t team,
                        const Rect& rect, std::uint64_t base, std::uint32_t team_colour, bool can_act) {
  const std::uint64_t places = lobby.slots.size() / 2;
  const auto& [x, y, w, h] = rect;
  std::uint64_t rows = 0;
  // When the viewer can't act, `rows` stays 0, so every place is drawn as open and no names from
  // the held roster appear.
  if (!lobby.slots.empty() && can_act) {
    for (const auto& slot : lobby.slots) {
      if (slot.team != team) continue;
      const bool own = ui.viewer_player_id && slot.player_id == *ui.viewer_player_id;
      const auto status = row_status(slot, own);
      // `rows` counts only this team's slots, so identities and positions stay contiguous however
      // the teams are mixed in the lobby's order.
      const std::uint64_t id = base + kFirstRow + kRowStride * rows;
      const std::int32_t top = y + 72 + 30 * static_cast<std::int32_t>(rows);
      PaintStatus pushed = push_outlined_rect(list, id, {x + 12, top, w - 24, 26}, 3.0f,
                                              own ? kOwnRow : colour::kOperatorCard, 1.0f, colour::kSteel);
      if (pushed) {
        pushed = push_text(list, id + 1, {x + 22, top + 5, 38, 16}, text_style("ui", 12.0f, 16.0f, 600), team_colour,
                           two_digits(rows + 1));
      }
      if (pushed) {
        // The name box ends at x + w - 234 and the status begins at x + w - 210, which leaves a
        // gap of 24 between them.
        pushed = push_text(list, id + 2, {x + 66, top + 4, w - 300, 18}, text_style("ui", 14.0f, 18.0f, 600),
                           colour::kPrimaryText, utf8_or_empty(slot.display_name));
      }
      if (pushed) {
        pushed = push_text(list, id + 3, {x + w - 210, top + 5, 188, 16}, text_style("ui", 12.0f, 16.0f, 700, 1, kEnd),
                           status.colour, status.text);
      }
      if (!pushed) return pushed;
      ++rows;
    }
  }
  for (std::uint64_t k = rows; k < places; ++k) {
    // The offset of 77 is the row's 72 plus the 5 that insets its text, so open lines keep the
    // baseline grid of occupied rows. Numbering carries on from the last row.
    const std::int32_t top = y + 77 + 30 * static_cast<std::int32_t>(k);
    if (auto pushed =
            push_text(list, base + kFirstOpenPlace + k, {x + 22, top, 420, 16}, text_style("ui", 12.0f, 16.0f, 500),
                      colour::kSteel, two_digits(k + 1) + "  OPEN OPERATOR SLOT");
        !pushed) {
      return pushed;
    }
  }
  return {};
}

// The lobby screen over `lobby`: prewarms, then the deployment card while
// deploying, else header, controls and panels.
PaintStatus lobby_screen(const MatchUi& ui, const LobbyView& lobby, UiPaintList& list) {
  // Runs ahead of the phase test so that both the lobby and the deployment card queue their glyphs
  // and minimap.
  if (auto pushed = publish_prewarms(ui, list); !pushed) return pushed;
  if (lobby.phase == kPhaseDeploying) return publish_deployment_card(ui, list);

  const std::uint8_t status = link_status(ui);
  const bool can_act = viewer_can_act(ui);
  PaintStatus pushed = publish_header(lobby, list, status, can_act);
  if (pushed && can_act) pushed = publish_ready_control(ui, list);
  // The ready bar covers 110 to 178, so the panels start at 190 when it is present and at 110 when
  // it isn't. Both heights end at 1074 (190 + 884 and 110 + 964), just above the control at 1086.
  const std::int32_t top = can_act ? 190 : 110;
  const std::int32_t height = can_act ? 884 : 964;
  if (pushed) pushed = team_panel(ui, lobby, list, kCrown, {28, top, 988, height}, kCrownPanelId, can_act);
  if (pushed) pushed = team_panel(ui, lobby, list, kRoots, {1032, top, 988, height}, kRootsPanelId, can_act);
  // The two controls reuse the same box and text identities, so exactly one of them may be
  // published in a pass.
  if (pushed) pushed = can_act ? publish_team_control(ui.team_focus, list) : publish_authority_control(status, list);
  return pushed;
}

}  // namespace

// Unlike lobby_screen, this takes `can_act` from the caller and doesn't compare it with
// viewer_can_act.
PaintStatus publish_team(const MatchUi& ui, UiPaintList& list, std::uint8_t team, const Rect& rect, std::uint64_t base,
                         bool can_act) {
  return team_panel(ui, lobby_of(ui, "team panel has lobby state"), list, team, rect, base, can_act);
}

PaintStatus publish_roster(const MatchUi& ui, UiPaintList& list, std::uint8_t team, const Rect& rect,
                           std::uint64_t base, std::uint32_t team_colour, bool can_act) {
  return roster_rows(ui, lobby_of(ui, "team roster has lobby state"), list, team, rect, base, team_colour, can_act);
}

// A viewer without a slot is shown as not ready. The bar is pushed twice with the same rectangle,
// first as a fill and then as a ring, and the ring is what shows keyboard focus.
PaintStatus publish_ready_control(const MatchUi& ui, UiPaintList& list) {
  const auto* viewer = viewer_slot(ui);
  const bool ready = viewer != nullptr && viewer->ready;
  const std::uint32_t fill = ready ? colour::kCrown : colour::kAccent;
  const Rect bar{28, 110, 1992, 68};
  // With focus on the team switch, the ring takes the fill's colour and blends into the bar.
  // Otherwise it is 3 wide and contrasts: accent on a ready bar, white on one that isn't.
  const std::uint32_t ring = ui.team_focus ? fill : (ready ? colour::kAccent : kWhite);
  PaintStatus pushed = push_rect(list, kReadyBarId, bar, 10.0f, 0.0f, fill);
  if (pushed) pushed = push_rect(list, kReadyRingId, bar, 10.0f, ui.team_focus ? 1.0f : 3.0f, ring);
  if (pushed) {
    pushed = push_text(list, kReadyHeadlineId, {52, 128, 820, 30}, text_style("ui", 21.0f, 26.0f, 700), kReadyInk,
                       ready ? "READY CONFIRMED" : "READY UP TO START");
  }
  if (pushed) {
    pushed = push_text(list, kReadyHintId, {1380, 132, 608, 20}, text_style("ui", 14.0f, 18.0f, 700, 1, kEnd),
                       kReadyInk, ready ? "PRESS R TO CANCEL READY" : "PRESS R TO READY UP");
  }
  return pushed;
}

// Counterpart of the ready bar's ring: the outline is always pushed, but without focus it has the
// colour of the box and so doesn't stand out.
PaintStatus publish_team_control(bool team_focus, UiPaintList& list) {
  const Rect box{950, 1086, 148, 44};
  PaintStatus pushed = push_rect(list, kSwitchBoxId, box, 6.0f, 0.0f, colour::kOperatorCard);
  if (pushed) {
    pushed = push_rect(list, kSwitchRingId, box, 6.0f, team_focus ? 2.0f : 1.0f,
                       team_focus ? colour::kAccent : colour::kOperatorCard);
  }
  if (pushed) {
    // 12: at 13 the text runs past its box in a 640 x 360 window.
    pushed = push_text(list, kSwitchTextId, {962, 1099, 124, 18}, text_style("ui", 12.0f, 18.0f, 700),
                       colour::kPrimaryText, "T  SWITCH TEAM");
  }
  return pushed;
}

// Statuses 4 to 7 point to the network options, and 2 and 3 report negotiation. Below 2 the pill
// is still pushed, with no text; lobby_screen gets there in a local match where the viewer has no
// slot.
PaintStatus publish_authority_control(std::uint8_t link_status, UiPaintList& list) {
  std::string_view text;
  if (link_status >= 4) {
    text = "ESC  NETWORK OPTIONS";
  } else if (link_status >= 2) {
    text = "AUTHORITY NEGOTIATION ACTIVE";
  }
  return push_label_pill(list, LabelPill{{814, 1086, 420, 44},
                                         text,
                                         kSwitchBoxId,
                                         kSwitchTextId,
                                         text_style("ui", 12.0f, 16.0f, 600),
                                         colour::kLobbyCard,
                                         colour::kSteel,
                                         colour::kSecondaryText});
}

PaintStatus publish_deployment_card(const MatchUi& ui, UiPaintList& list) {
  const auto& lobby = lobby_of(ui, "deployment card has lobby state");
  // The flyby's own clock takes precedence, and the lobby countdown stands in when there is none.
  const float remaining = ui.flyby_remaining_ms.value_or(veva_varu::numeric::u32_to_f32(lobby.countdown_ms));
  CardCopy copy = kAwaitingFlyby;
  std::uint32_t percent = 0;
  if (ui.flyby_active) {
    // Time left is held between 0 and 8000 ms, so progress stays between 0 and 1. A non-finite
    // time counts as the full flyby, which gives the first band at 0%.
    const float left = std::isfinite(remaining) ? std::min(std::max(remaining, 0.0f), kFlybyMs) : kFlybyMs;
    const float progress = (kFlybyMs - left) / kFlybyMs;
    // With 4000 ms left, progress is 0.5, which picks FORMATION LINK at 50%. The bands change at
    // about 5280 ms and 2560 ms left.
    copy = kFlybyBands[progress < 0.34f ? 0 : (progress < 0.68f ? 1 : 2)];
    percent = std::min(veva_varu::numeric::f32_to_u32_saturating(progress * 100.0f), 100u);
  }
  // Uses the unclamped time, so 12000 ms reads DEPLOY IN  12 although progress is still 0.
  // Rounding up means 4200 ms shows 05.
  const std::uint32_t seconds =
      std::min(veva_varu::numeric::f32_to_u32_saturating(std::ceil(remaining / 1000.0f)), 99u);
  const std::string arena_text = arena_title(lobby) + "  /  DEPLOYMENT FLYBY";
  const std::string deploy_text = "DEPLOY IN  " + two_digits(seconds);
  // 9 keeps DEPLOY IN 88 and the widest shipped arena's name whole on
  // their pills' one line in windows down to 640 x 360.
  const auto pill_style = text_style("ui", 9.0f, 15.0f, 600);

  PaintStatus pushed = push_label_pill(list, LabelPill{{28, 22, 278, 26},
                                                       arena_text,
                                                       kArenaPillId,
                                                       kArenaPillTextId,
                                                       pill_style,
                                                       colour::kLobbyCard,
                                                       colour::kSteel,
                                                       colour::kAccent});
  if (pushed) {
    pushed = push_label_pill(list, LabelPill{{1916, 22, 104, 26},
                                             deploy_text,
                                             kDeployPillId,
                                             kDeployPillTextId,
                                             pill_style,
                                             colour::kLobbyCard,
                                             colour::kSteel,
                                             colour::kWarning});
  }
  if (pushed) {
    pushed = push_outlined_rect(list, kCardId, {664, 992, 720, 138}, 7.0f, colour::kLobbyCard, 1.0f, colour::kSteel);
  }
  if (pushed) {
    pushed = push_text(list, kCardTitleId, {680, 1008, 520, 16}, text_style("ui", 11.0f, 15.0f, 600), colour::kAccent,
                       copy.title);
  }
  if (pushed) {
    pushed = push_text(list, kCardValueId, {680, 1030, 520, 28}, text_style("ui-display", 24.0f, 28.0f, 600),
                       colour::kPrimaryText, copy.value);
  }
  if (pushed) {
    pushed = push_text(list, kCardDetailId, {680, 1061, 520, 18}, text_style("ui", 12.0f, 16.0f, 500),
                       colour::kSecondaryText, copy.detail);
  }
  if (pushed) {
    pushed = push_text(list, kCardPercentId, {1292, 1037, 72, 24}, text_style("ui-display", 18.0f, 22.0f, 600),
                       colour::kAccent, std::to_string(percent) + "%");
  }
  if (pushed) pushed = push_rect(list, kCardTrackId, {680, 1085, 684, 5}, 2.0f, 0.0f, colour::kSteel);
  if (pushed) {
    // Multiplying before dividing keeps the integer result exact enough: 50% gives 342, and 100%
    // gives 684, the full width of the track.
    const auto fill_width = static_cast<std::int32_t>(percent * 684u / 100u);
    pushed = push_rect(list, kCardFillId, {680, 1085, fill_width, 5}, 2.0f, 0.0f, colour::kAccent);
  }
  if (pushed) {
    pushed = push_text(list, kCardFooterId, {680, 1100, 684, 16}, text_style("ui", 10.0f, 14.0f, 500), colour::kSteel,
                       "LIVE CAMERA  /  SIMULATION CONTINUES  /  CONTROL ON ZERO");
  }
  return pushed;
}

PaintStatus publish_lobby_screen(const MatchUi& ui, UiPaintList& list) {
  return lobby_screen(ui, lobby_of(ui, "lobby screen has lobby state"), list);
}

// A local match is never awaited, so only a network match without lobby state counts.
bool awaits_lobby(const MatchUi& ui) { return !ui.lobby_state && ui.network_health.kind != kLocalMatch; }

// Draws the usual screen over a default lobby. With no lobby state in `ui`, viewer_slot finds
// nothing, so the viewer can't act and the authority control appears in place of the ready bar and
// team switch.
PaintStatus publish_awaited_lobby_screen(const MatchUi& ui, UiPaintList& list) {
  const LobbyView none;
  return lobby_screen(ui, none, list);
}

}  // namespace qorv_game_product::match_ui::lobby
