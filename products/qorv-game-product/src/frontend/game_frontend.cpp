/*
 * Turns a frame's keys, pointer and typed text into changes of the frontend's state and at most
 * one action for the caller to carry out. update chooses the path by screen: the archive, settings
 * and official screens handle their own input, while the title, LAN, endpoint and system menu
 * screens go through pointer_step and then navigation_step, which both end in activate. They share
 * `state`, where `selected` is a row number whose meaning depends on the screen, so activate,
 * option_count and the drawn rows must agree. The remaining methods store community, recording,
 * graphics and settings records that later frames compare with or show.
 */
#include "qorv_game_product/frontend/game_frontend.h"

#include <algorithm>
#include <cmath>

#include "../letter_or_number.h"
#include "frontend_canvas.h"
#include "qorv_arena_data/arena.h"
#include "qorv_game_product/arena/arena_owner.h"
#include "qorv_game_product/client/client_application.h"
#include "qorv_game_product/community/community_lobby.h"
#include "qorv_game_product/direct_endpoint.h"
#include "qorv_game_product/frontend/rendering.h"
#include "qorv_host_api/host_input_snapshot.h"
#include "veva_varu/numeric.h"
#include "veva_varu/utf8.h"

namespace qorv_game_product {
namespace {

constexpr std::string_view kSelectMode = "SELECT A DEPLOYMENT MODE";
constexpr std::string_view kSearching = "SEARCHING FOR TRUSTED LAN SERVERS";

// Fields other than the tag keep their defaults; callers then fill in just those their tag needs.
FrontendAction tagged(std::uint8_t tag) {
  FrontendAction action;
  action.tag = tag;
  return action;
}

FrontendAction cycle_arena(std::int8_t direction) {
  FrontendAction action = tagged(action::kCycleArena);
  action.direction = direction;
  return action;
}

// Either action counts as back. The live match does not use this and tests MenuBack alone, so
// UiCancel does not open the system menu during play.
bool back_pressed(ClientApplication& client) {
  return client.action_pressed(InputAction::MenuBack) || client.action_pressed(InputAction::UiCancel);
}

// The option band of a list starting at `top`, rows 52 apart and 44 high,
// that holds `y`.
std::optional<std::size_t> band(float y, float top, std::size_t options) {
  // A point above the list has to leave here: its negative offset is below 44 and could otherwise
  // pass for row 0.
  if (y < top) return std::nullopt;
  const float offset = y - top;
  const std::uint64_t row = veva_varu::numeric::f32_to_u64_saturating(offset / 52.0f);
  // Rejects rows past the end and the 8-unit gap between rows. With top 184, y 240 is offset 56,
  // row 1, 4 units in, and hits; y 230 is offset 46, row 0, 46 units in, and misses.
  if (row >= options || offset - 52.0f * veva_varu::numeric::usize_to_f32(row) >= 44.0f) return std::nullopt;
  return static_cast<std::size_t>(row);
}

// Characters (Unicode scalar values) of valid UTF-8 `text`.
std::size_t characters(std::string_view text) {
  // Counts the bytes that are not of the form 10xxxxxx, since each character has exactly one such
  // byte. "é" is C3 A9 and counts once.
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Filters single characters while typing; brackets and colons allow an IPv6 address with a port.
// Whether the whole text is a usable endpoint is decided by direct_endpoint::validate when the row
// is activated.
bool endpoint_character(char32_t c) {
  return c == U'-' || c == U'.' || c == U':' || c == U'[' || c == U']' || text::is_letter_or_number(c);
}

// One bad sequence drops the whole text, not just the bad bytes. The LAN rows pass server strings
// through it so that labels stay valid UTF-8.
std::string valid_or_empty(std::string text) {
  if (!veva_varu::utf8::is_valid(text)) return {};
  return text;
}

// The status line of a quick-play stop, by its reason.
std::string_view recovery_status(std::string_view reason) {
  // Reasons are compared exactly, including case. One not listed here gets the general text at the
  // end.
  if (reason == "BUILD_MISMATCH" || reason == "PROTOCOL_MISMATCH") {
    return "GAME VERSION MISMATCH // INSTALL THE SAME GAME BUILD AS THE SERVER";
  }
  if (reason == "secure-bootstrap-timeout") {
    return "QUICK PLAY STOPPED // SECURE SESSION COULD NOT BE ESTABLISHED AFTER BOUNDED RETRIES";
  }
  if (reason == "post-bootstrap-traffic-loss") {
    return "QUICK PLAY STOPPED // SECURE SETUP SUCCEEDED BUT GAMEPLAY TRAFFIC STOPPED";
  }
  return "QUICK PLAY STOPPED // START A FRESH ATTEMPT OR COPY SAFE DIAGNOSTICS";
}

}  // namespace

namespace frontend {

// The smaller of the two ratios fits the whole canvas into the window and the rest becomes equal
// bars. In a 1280 x 800 window the scale is 0.625 and the top bar 40, so the pointer at (640, 400)
// maps to (1024, 576).
std::optional<std::array<float, 2>> to_canvas(const PointerState& pointer) {
  const float width = static_cast<float>(pointer.width);
  const float height = static_cast<float>(pointer.height);
  const float scale = std::min(width / kCanvasWidth, height / kCanvasHeight);
  // Written as a negation so that a NaN is refused along with zero, before the divisions by scale
  // below.
  if (!(scale > 0.0f)) return std::nullopt;
  const float left = (width - kCanvasWidth * scale) / 2.0f;
  const float top = (height - kCanvasHeight * scale) / 2.0f;
  const float x = (static_cast<float>(pointer.x) - left) / scale;
  const float y = (static_cast<float>(pointer.y) - top) / scale;
  // The right and bottom edges are excluded. A pointer over the bars falls outside the canvas and
  // gives no point.
  if (!(x >= 0.0f && x < kCanvasWidth && y >= 0.0f && y < kCanvasHeight)) return std::nullopt;
  return std::array<float, 2>{x, y};
}

// Clicks act on release, not on press. A frame without the release flag gives nothing, even while
// the pointer is over a row.
std::optional<std::array<float, 2>> released_point(ClientApplication& client) {
  const auto pointer = client.pointer_state();
  if (!pointer || (pointer->buttons & qorv_host_api::pointer_flag::kPresent) == 0 ||
      (pointer->buttons & qorv_host_api::pointer_flag::kReleased) == 0 || pointer->width == 0 || pointer->height == 0) {
    return std::nullopt;
  }
  return to_canvas(*pointer);
}

}  // namespace frontend

// Leaves the status line alone; callers that want the usual prompt set it themselves. `selected`
// is normally the title row that leads to the screen being left.
void GameFrontend::show_title(std::size_t selected) {
  state.screen = screen::kTitle;
  state.selected = selected;
}

// Runs one frame of input. No result means there is nothing for the caller to do, though the state
// may have changed, for instance to another screen.
std::optional<FrontendAction> GameFrontend::update(ClientApplication& client, const GameArenaCandidate* arena,
                                                   float delta) {
  const bool back = back_pressed(client);
  switch (state.screen) {
    case screen::kTitle:
      // Runs before the back key is looked at, so the cinematic moves on in that frame as well.
      advance_title_cinematic(arena != nullptr ? &arena->prepared : nullptr, delta);
      // The title has nothing to go back to; the key still takes the frame.
      if (back) return std::nullopt;
      break;
    case screen::kLiveMatch:
      if (client.action_pressed(InputAction::MenuBack)) {
        state.screen = screen::kSystemMenu;
        state.selected = 0;
      }
      return std::nullopt;
    case screen::kSystemsArchive:
      // With back pressed the archive is not updated at all. Otherwise update_archive returning
      // false is its way of asking to leave; both routes land on the title's archive row.
      if (back || !update_archive(client, delta)) {
        show_title(6);
        state.status_copy = kSelectMode;
      }
      return std::nullopt;
    case screen::kSettings:
      // The menu routes its own keys; it takes no pointer input.
      if (auto event = state.settings_menu.update(settings_input(client), delta)) {
        return apply_settings_event(std::move(*event));
      }
      return std::nullopt;
    case screen::kOfficial:
      // Back only sends a request with its flag; the screen does not change here. The flag is 0
      // while a status text is held and 1 otherwise.
      if (back) {
        FrontendAction action = tagged(action::kCommunityRequest);
        action.community_kind = 11;
        action.community_flag = state.status_text ? 0 : 1;
        return action;
      }
      return update_official(client);
    case screen::kSystemMenu:
      if (back) {
        state.screen = screen::kLiveMatch;
        state.selected = 0;
        return std::nullopt;
      }
      break;
    case screen::kLanDirectory:
    case screen::kDirectEndpoint:
      if (back) {
        show_title(0);
        state.status_copy = kSelectMode;
        return std::nullopt;
      }
      // The rows are refreshed before any input is read, so a click or Enter acts on the current
      // list, with `selected` already held within it.
      if (state.screen == screen::kLanDirectory) {
        rebuild_lan_rows(client);
      } else {
        type_endpoint(client);
      }
      break;
    default:
      return std::nullopt;
  }
  // The pointer comes first, and an action from it ends the frame before the keys are read. A
  // click can also change the screen without producing an action, which is why navigation_step
  // counts the options itself.
  if (auto action = pointer_step(client)) return action;
  return navigation_step(client);
}

// Repeats the drawn geometry of each screen as hit areas. Every range includes its first edge and
// excludes its last, so neighbouring areas cannot both match.
std::optional<FrontendAction> GameFrontend::pointer_step(ClientApplication& client) {
  const auto point = frontend::released_point(client);
  if (!point) return std::nullopt;
  const auto [x, y] = *point;
  // The arrows work whichever row is selected, but need at least two maps. The box between them, x
  // 206 to 416, just shows the current map and takes no click.
  if (state.screen == screen::kTitle && state.arenas.size() >= 2 && y >= 132.0f && y < 176.0f) {
    if (x >= 48.0f && x < 202.0f) return cycle_arena(-1);
    if (x >= 420.0f && x < 576.0f) return cycle_arena(+1);
  }
  std::optional<std::size_t> hit;
  if (state.screen == screen::kSystemMenu) {
    // The top is 521 because the menu's boxes start 13 above their texts, the first of which is at
    // 534.
    if (x >= 780.0f && x < 1268.0f) hit = band(y, 521.0f, option_count());
  } else if (state.screen == screen::kTitle) {
    if (x >= 48.0f && x < 576.0f) hit = band(y, 184.0f, option_count());
  } else if (x >= 680.0f && x < 1368.0f) {
    hit = band(y, 132.0f, option_count());
  }
  if (!hit) return std::nullopt;
  // activate reads `state.selected`, so the clicked row has to be stored first. A click that hits
  // no row leaves the selection as it was.
  state.selected = *hit;
  return activate();
}

std::optional<FrontendAction> GameFrontend::navigation_step(ClientApplication& client) {
  // Must be at least 1, because UiDown takes a remainder by it.
  const std::size_t n = option_count();
  // Row 0 is replaced by n before the subtraction, which wraps to the last row and avoids going
  // below zero in an unsigned type: with 8 rows, 0 becomes 7.
  if (client.action_pressed(InputAction::UiUp)) state.selected = (state.selected == 0 ? n : state.selected) - 1;
  if (client.action_pressed(InputAction::UiDown)) state.selected = (state.selected + 1) % n;
  if (client.action_pressed(InputAction::UiLeft)) {
    // Returns just for a map change. A new team size is applied in place without an action, so the
    // remaining keys of the frame are still read.
    if (auto action = adjust_horizontal(-1)) return action;
  }
  if (client.action_pressed(InputAction::UiRight)) {
    if (auto action = adjust_horizontal(+1)) return action;
  }
  if (client.action_pressed(InputAction::UiActivate)) return activate();
  return std::nullopt;
}

// Builds the server list afresh on each update of the LAN screen. The selection is kept by row
// number, not by server, so it may point at another server when the list changes.
void GameFrontend::rebuild_lan_rows(ClientApplication& client) {
  state.lan_rows.clear();
  for (DiscoveredLanServer& server : client.lan_servers(kMaxLanRows)) {
    if (state.lan_rows.size() >= kMaxLanRows) break;
    // Checked once and used for both the label and the row's host, so the address shown is the one
    // activate connects to.
    std::string host = valid_or_empty(server.address);
    std::string label = valid_or_empty(std::move(server.name)) + " // " + std::to_string(server.human_players) + "/" +
                        std::to_string(server.max_players) + " // " + valid_or_empty(std::move(server.phase)) + " // " +
                        host + ":" + std::to_string(server.port);
    state.lan_rows.push_back(LanServerRow{std::move(label), std::move(host), server.port});
  }
  // The last row is BACK, at the number of servers plus 2. If the list shrinks from 5 servers to 1
  // while row 6 is selected, the selection moves to row 3.
  state.selected = std::min(state.selected, state.lan_rows.size() + 2);
  state.status_copy =
      state.lan_rows.empty() ? std::string(kSearching) : std::to_string(state.lan_rows.size()) + " LAN SERVER(S) FOUND";
}

// Applies the delete key before the typed characters, so with both in one frame the old last
// character goes and the new ones stay.
void GameFrontend::type_endpoint(ClientApplication& client) {
  std::string& text = state.direct_endpoint_text;
  if (client.action_pressed(InputAction::UiDelete) && !text.empty()) {
    // Cuts at the start of the last character, not the last byte, to keep the text valid UTF-8. In
    // "aé", 3 bytes long, that character starts at byte 1, which leaves "a".
    text.resize(veva_varu::utf8::character_start(text, text.size() - 1));
  }
  std::size_t count = characters(text);
  for (const char32_t c : client.typed_text()) {
    char bytes[4];
    const std::size_t length = veva_varu::utf8::encode(c, bytes);
    // A refused character is skipped and the rest are still tried, so pasting text with spaces in
    // it keeps the permitted ones. The limit counts characters, not bytes.
    if (length == 0 || count >= kEndpointCharacters || !endpoint_character(c)) continue;
    text.append(bytes, length);
    ++count;
  }
}

// Carries out the selected row of the current screen. Moves inside the frontend change the state
// here; whatever needs the network, the match or the application goes back as an action.
std::optional<FrontendAction> GameFrontend::activate() {
  // Copied because several cases reset `state.selected` for the screen they open.
  const std::size_t selected = state.selected;
  switch (state.screen) {
    case screen::kTitle:
      switch (selected) {
        case 0:
          if (!state.local_play_available) {
            state.status_copy = "QUICK WAR UNAVAILABLE // NO ADMITTED ARENA";
            return std::nullopt;
          } else {
            state.status_copy = "PREPARING LOCAL AUTHORITY";
            FrontendAction action = tagged(action::kStartLocalWar);
            action.team_size = state.team_size;
            return action;
          }
        case 1:
          // This row has nothing to activate; its value changes through adjust_horizontal, and
          // Enter just says so.
          state.status_copy = "LEFT/RIGHT SELECT MATCH TEAM SIZE";
          return std::nullopt;
        case 2:
          // The screen opens at once and the search request goes out with it. Until servers
          // arrive, rebuild_lan_rows keeps the same searching text.
          state.screen = screen::kLanDirectory;
          state.selected = 0;
          state.status_copy = kSearching;
          return tagged(action::kSearchLan);
        case 3:
          state.screen = screen::kDirectEndpoint;
          state.selected = 0;
          state.status_copy = "ENTER A TRUSTED LAN ENDPOINT";
          return std::nullopt;
        case 4: {
          state.screen = screen::kOfficial;
          state.selected = 0;
          state.status_copy = "OPENING OFFICIAL ONLINE PLAY";
          FrontendAction action = tagged(action::kCommunityRequest);
          action.community_kind = 0;
          return action;
        }
        case 5: {
          // The screen is not changed here. open_settings does that once it is given the current
          // settings, and the origin it stores (0 title, 1 match) tells close_settings where to
          // return.
          FrontendAction action = tagged(action::kOpenSettings);
          action.settings_origin = 0;
          return action;
        }
        case 6:
          state.screen = screen::kSystemsArchive;
          state.selected = 0;
          // Each entry into the archive starts with a reset subject view.
          state.archive.reset_subject_view();
          return std::nullopt;
        case 7:
          return tagged(action::kQuit);
        default:
          return std::nullopt;
      }
    case screen::kLanDirectory: {
      // Row 0 hosts, row 1 refreshes, then come the servers, then BACK. With 3 servers, row 4 is
      // lan_rows[2] and row 5 is BACK.
      const std::size_t rows = state.lan_rows.size();
      if (selected == 0) {
        if (!state.local_play_available) {
          state.status_copy = "LAN HOST UNAVAILABLE // NO ADMITTED ARENA";
          return std::nullopt;
        }
        FrontendAction action = tagged(action::kHostLanWar);
        action.team_size = state.team_size;
        return action;
      }
      if (selected == 1) {
        state.status_copy = kSearching;
        return tagged(action::kSearchLan);
      }
      if (selected < rows + 2) {
        const LanServerRow& row = state.lan_rows[selected - 2];
        FrontendAction action = tagged(action::kConnectTrusted);
        action.host = row.host;
        action.port = row.port;
        return action;
      }
      show_title(2);
      return std::nullopt;
    }
    case screen::kDirectEndpoint: {
      // On failure the typed text stays for correction and the validator's message becomes the
      // status line.
      const auto endpoint = direct_endpoint::validate(state.direct_endpoint_text);
      if (!endpoint) {
        state.status_copy = endpoint.error();
        return std::nullopt;
      }
      FrontendAction action = tagged(action::kConnectTrusted);
      action.host = std::string(endpoint->host.as_str());
      action.port = endpoint->port;
      return action;
    }
    case screen::kOfficial:
      return activate_official();
    case screen::kSystemMenu:
      switch (selected) {
        case 0:
          state.screen = screen::kLiveMatch;
          state.selected = 0;
          return std::nullopt;
        case 1: {
          FrontendAction action = tagged(action::kOpenSettings);
          action.settings_origin = 1;
          return action;
        }
        case 2:
          return tagged(action::kReturnToTitle);
        case 3:
          return tagged(action::kQuit);
        default:
          return std::nullopt;
      }
    default:
      return std::nullopt;
  }
}

// Left and right act on three rows: the title's map and team size rows and the LAN screen's host
// row. Elsewhere they do nothing.
std::optional<FrontendAction> GameFrontend::adjust_horizontal(std::int8_t direction) {
  if (state.screen == screen::kTitle && state.selected == 0 && state.arenas.size() >= 2) {
    return cycle_arena(direction);
  }
  if ((state.screen == screen::kTitle && state.selected == 1) ||
      (state.screen == screen::kLanDirectory && state.selected == 0)) {
    const int n = state.team_size;
    // The size stays within 1 to 12 and wraps at both ends: up from 12 gives 1, down from 1 gives
    // 12.
    state.team_size = static_cast<std::uint8_t>(direction > 0 ? (n >= 12 ? 1 : n + 1) : (n <= 1 ? 12 : n - 1));
    state.status_copy = "MATCH SIZE " + std::to_string(state.team_size) + "V" + std::to_string(state.team_size) +
                        " // " + std::to_string(2u * state.team_size) + " COMBATANTS";
  }
  return std::nullopt;
}

// Accepts the digits 2 to 9 and capital letters. Length is not checked, so empty text passes too.
bool GameFrontend::community_clipboard(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return (c >= '2' && c <= '9') || (c >= 'A' && c <= 'Z'); });
}

// The number of rows the selection may move over, which has to match what is drawn.
std::size_t GameFrontend::option_count() const {
  switch (state.screen) {
    case screen::kTitle:
      return 8;
    case screen::kLanDirectory:
      return state.lan_rows.size() + 3;
    case screen::kOfficial:
      return official_options().size();
    case screen::kSettings:
      return state.settings_menu.option_count();
    case screen::kSystemMenu:
      return 4;
    default:
      // Covers the direct endpoint screen with its single row. A value of 0 would break the
      // remainder in navigation_step.
      return 1;
  }
}

std::string_view GameFrontend::help() const {
  switch (state.screen) {
    case screen::kTitle:
      return "UP/DOWN SELECT  \u2022  LEFT/RIGHT ADJUST  \u2022  ENTER ACTIVATE";
    case screen::kDirectEndpoint:
      return "TYPE HOST[:PORT]  \u2022  BACKSPACE EDIT  \u2022  ENTER CONNECT  \u2022  ESC BACK";
    case screen::kOfficial:
      return "TYPE 8-CHARACTER CODE  \u2022  BACKSPACE EDIT  \u2022  ENTER ACTIVATE  \u2022  ESC BACK";
    case screen::kSettings: {
      const PlayerSettingsMenu& menu = state.settings_menu;
      // The captures are tested before the pages, because while one is running its prompt has to
      // replace the page's own help.
      if (menu.keyboard_capture) return "PRESS ANY KEY  \u2022  ESC CANCEL";
      if (menu.controller_capture) return "PRESS A BUTTON OR MOVE AN AXIS  \u2022  ESC CANCEL";
      if (menu.page == SettingsPage::Hub) return "UP/DOWN SELECT  \u2022  ENTER OPEN  \u2022  ESC CLOSE";
      if (menu.page == SettingsPage::LocalPlayer) {
        return "TYPE TO EDIT  \u2022  ARROWS/HOME/END  \u2022  BACKSPACE/DELETE  \u2022  ESC SAVE + BACK";
      }
      return "UP/DOWN SELECT  \u2022  LEFT/RIGHT ADJUST  \u2022  ENTER CHANGE  \u2022  BACKSPACE CLEAR  \u2022  ESC BACK";
    }
    case screen::kSystemMenu:
      return "ESC RESUME  \u2022  ENTER ACTIVATE";
    default:
      return "UP/DOWN SELECT  \u2022  ENTER ACTIVATE  \u2022  ESC BACK";
  }
}

// The colour follows from words in the text, so rewording a status can change it: "QUICK WAR
// UNAVAILABLE // NO ADMITTED ARENA" is drawn in the danger colour because of its third word. The
// search is case-sensitive.
std::uint32_t GameFrontend::status_color() const {
  std::string_view text = state.status_copy;
  // The same replacement that the standard panel makes, so an older error in the status does not
  // colour the loading text.
  if (state.screen == screen::kTitle && !state.title_resident) text = "LOADING ENVIRONMENT";
  if (state.screen == screen::kSettings) text = state.settings_menu.notice;
  if (state.screen == screen::kOfficial &&
      (state.recovery || (state.community && state.community->attention))) {
    return status_colour::kDanger;
  }
  if (text.find("UNAVAILABLE") != std::string_view::npos || text.find("INVALID") != std::string_view::npos) {
    return status_colour::kDanger;
  }
  if (state.status_copy.find("NOT OPEN") != std::string::npos) return status_colour::kWarning;
  return status_colour::kNormal;
}

// Chooses the map to show: the one held by the arena transition, else the active arena's entry,
// else the first. The index returned with a filled catalogue is within it.
ArenaSelection GameFrontend::arena_selection(const qorv_arena_data::PreparedArena* arena) const {
  ArenaSelection out;
  if (!state.arenas.empty()) {
    std::size_t index = 0;
    const auto& held = state.arena_transition.selection;
    // A held index past the end of the catalogue is passed over, and the active arena decides
    // instead.
    if (held && held->first && held->second < state.arenas.size()) {
      index = held->second;
    } else if (arena != nullptr) {
      const auto match = std::find_if(state.arenas.begin(), state.arenas.end(), [&](const FrontendArenaEntry& entry) {
        // Matched by the artifact's digest, so two entries with the same display name are still
        // told apart.
        return entry.artifact_sha256 == arena->artifact_sha256;
      });
      if (match != state.arenas.end()) index = static_cast<std::size_t>(match - state.arenas.begin());
    }
    out.name = frontend::rendering::arena_display_name(state.arenas[index].display);
    out.count = state.arenas.size();
    out.index = index;
    return out;
  }
  // No catalogue: the active arena alone, or nothing to offer.
  if (arena == nullptr) return out;
  out.name = frontend::rendering::arena_display_name(arena->arena_id);
  out.count = 1;
  return out;
}

// Compares the new snapshot with the stored one, then replaces it. A handle or party that was not
// there before clears the typed code, so that it is not carried into the next entry.
void GameFrontend::synchronize_community(const CommunitySnapshot& snapshot) {
  const std::optional<CommunitySnapshot>& previous = state.community;
  const bool linked = snapshot.handle && (!previous || !previous->handle);
  const bool party_appeared = snapshot.role != community_role::kNoParty &&
                              (!previous || previous->role == community_role::kNoParty);
  if (linked || party_appeared) state.typed_code.clear();
  const bool official = state.screen == screen::kOfficial;
  // During recovery the line keeps the reason for the stop, which the next snapshot would
  // otherwise overwrite.
  if (official && !state.recovery) state.status_copy = snapshot.headline + " // " + snapshot.detail;
  // Has to follow the comparisons above, since `previous` refers to this very field.
  state.community = snapshot;
  if (official) {
    const std::size_t options = official_options().size();
    // An empty list is handled apart because 0 - 1 would wrap to a huge unsigned number.
    state.selected = std::min(state.selected, options == 0 ? 0 : options - 1);
  }
}

// Moves to the official screen with the stop's reason and diagnostics, copied because the
// arguments are views. While `recovery` is set, status_color returns the danger colour there and
// snapshots leave the status line alone.
void GameFrontend::enter_quick_play_recovery(std::string_view reason, std::string_view diagnostics) {
  state.status_text.reset();
  state.recovery = QuickPlayRecoverySurface{std::string(reason), std::string(diagnostics), true};
  state.screen = screen::kOfficial;
  state.selected = 0;
  state.status_copy = recovery_status(reason);
}

void GameFrontend::clipboard_feedback(bool copied) {
  official_.notice = copied ? "Copied to clipboard." : "Clipboard unavailable. Please copy the displayed text manually.";
  official_.mark_rebuild();
}

// Sets up a sample state for one of two code entries. It goes through synchronize_community like a
// real snapshot; without `party_entry` the handle is removed first, and the visibility flag is set
// last.
void GameFrontend::configure_code_entry_fixture(bool party_entry) {
  CommunitySnapshot sample = CommunityLobby::visual_snapshot(0);
  sample.attention = false;
  sample.request_in_flight = false;
  sample.detail = "Choose Quick Play or play with friends.";
  if (!party_entry) sample.handle.reset();
  synchronize_community(sample);
  official_.party_code_visible = party_entry;
}

void GameFrontend::accept_recording_snapshot(const qorv_host_api::GameplayRecordingSnapshot& snapshot,
                                             double delta) {
  constexpr float kClipNoticeSeconds = 5.0f;
  // A negative or unreadable frame time spends nothing.
  const double spent = delta > 0.0 ? delta : 0.0;
  // The running notice is shortened before a new clip is looked for, so a new notice starts with
  // its full 5 seconds. A notice at 5.0 with a frame of 0.5 goes to 4.5, and it stops at 0.
  const double left = static_cast<double>(state.capture_notice) - spent;
  state.capture_notice = left > 0.0 ? static_cast<float>(left) : 0.0f;
  // A new clip, not the first snapshot's one: its notice shows.
  if (state.recording && snapshot.state == qorv_host_api::GameplayRecordingState::Ready &&
      !snapshot.latest_clip_path.empty() && snapshot.latest_clip_path != state.recording->latest_clip_path) {
    state.capture_notice = kClipNoticeSeconds;
  }
  // Stored after the test for a new clip, which needs the previous snapshot's path.
  state.recording = snapshot;
  state.capture_kind = static_cast<std::uint8_t>(snapshot.state);
  state.capture_elapsed = snapshot.elapsed_seconds;
  state.capture_bytes = snapshot.encoded_bytes;
  state.settings_menu.recording = snapshot;
}

// Opens the menu with the player's settings and then lays the stored graphics and recording
// records over it. A record not yet received leaves what the menu already holds.
void GameFrontend::open_settings(const PlayerSettings& settings, ClientApplication& client, std::uint8_t origin) {
  PlayerSettingsMenu& menu = state.settings_menu;
  menu.open(settings, music::soundtrack_catalogue_snapshot(), settings_input(client));
  // The host's records as last refreshed; the application refreshes them
  // again right after opening.
  if (state.graphics) menu.graphics = *state.graphics;
  if (state.recording) menu.recording = *state.recording;
  state.settings_origin = origin;
  state.settings_page = 0;
  state.screen = screen::kSettings;
}

void GameFrontend::accept_capture_settings(const PlayerSettings& settings) {
  const KeyboardBinding& key = settings.input.keyboard[static_cast<std::size_t>(QorvAction::ToggleRecording)];
  state.capture_indicator = settings.recording_indicator;
  // The secondary key stands in when no primary is bound; with neither, the capture key ends up
  // unset.
  state.capture_key = key.primary ? key.primary : key.secondary;
}

void GameFrontend::accept_graphics_settings(const std::optional<qorv_host_api::GraphicsSettings>& graphics) {
  state.graphics = graphics;
  // The menu holds a plain record, so missing graphics become defaults there, while
  // `state.graphics` still shows that there are none.
  state.settings_menu.graphics = graphics.value_or(qorv_host_api::GraphicsSettings{});
}

// Goes straight to one page, without loading settings or changing the origin. A number past the
// last page becomes 0 before the cast; a page added after CockpitCamera needs kLastPage moved with
// it.
void GameFrontend::open_settings(std::uint8_t page) {
  constexpr std::uint8_t kLastPage = static_cast<std::uint8_t>(SettingsPage::CockpitCamera);
  state.settings_page = page <= kLastPage ? page : 0;
  state.settings_menu.enter(static_cast<SettingsPage>(state.settings_page));
  state.screen = screen::kSettings;
}

// Settings opened from the match return to the match itself, not to the system menu. Any other
// origin returns to the title's settings row.
void GameFrontend::close_settings() {
  if (state.settings_origin == 1) {
    state.screen = screen::kLiveMatch;
    state.selected = 0;
    return;
  }
  show_title(5);
  state.status_copy = kSelectMode;
}

// Turns what the menu reports into an action for the caller; closing is the one event settled
// here. The event is taken by value so that its settings or music command can be moved into the
// action.
std::optional<FrontendAction> GameFrontend::apply_settings_event(SettingsEvent event) {
  switch (event.kind) {
    case SettingsEvent::Kind::Close:
      close_settings();
      return std::nullopt;
    case SettingsEvent::Kind::Save: {
      FrontendAction action = tagged(action::kSaveSettings);
      action.settings = std::move(event.settings);
      return action;
    }
    case SettingsEvent::Kind::ToggleRecording:
      return tagged(action::kToggleRecording);
    case SettingsEvent::Kind::RecordingAction: {
      FrontendAction action = tagged(action::kRecordingAction);
      action.recording_action = event.recording_action;
      return action;
    }
    case SettingsEvent::Kind::GraphicsStep: {
      FrontendAction action = tagged(action::kGraphicsStep);
      action.direction = event.direction;
      return action;
    }
    case SettingsEvent::Kind::Music: {
      FrontendAction action = tagged(action::kMusicCommand);
      action.music = std::move(event.music);
      return action;
    }
  }
  return std::nullopt;
}

}  // namespace qorv_game_product
