// The title frontend's state machine: back keys, navigation, pointer hits,
// activation, team size, the LAN directory, the direct endpoint's typing
// and the status colours, driven frame by frame through `update` with a
// scripted client.
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "frontend/frontend_fixture.h"
#include "qorv_arena_data/arena.h"

namespace game_frontend_test {
namespace {

using namespace frontend_test;

// All three keys arrive in the same frame, because the scripted client answers `action_pressed`
// from one set. A Down that got through would leave `selected` at 1, so the check on row 0 shows
// that back uses up the frame before navigation runs. Each back key gets a fresh frontend, so the
// first cannot affect the second.
TEST(GameFrontend, BackOnTheTitleTakesTheWholeFrame) {
  for (const InputAction back : {InputAction::MenuBack, InputAction::UiCancel}) {
    Frontend f;
    f.client.press({back, InputAction::UiDown, InputAction::UiActivate});
    EXPECT_FALSE(f.frame());
    EXPECT_EQ(f.front.state.screen, gp::screen::kTitle);
    EXPECT_EQ(f.front.state.selected, 0u);
  }
}

// LEFT/RIGHT change the team size on the title's row 1 and on the LAN directory's row 0. Sizes run
// from 1 to 12 and wrap: 12 + 1 gives 1, and 1 - 1 gives 12. The status names both sides and their
// sum, so a size of 7 reads 7V7 and 14 combatants.
TEST(GameFrontend, TeamSizeWrapsBothWaysAndNamesTheMatch) {
  const struct {
    std::uint8_t screen;
    std::size_t option;
    std::uint8_t team;
    InputAction key;
    std::uint8_t after;
    const char* status;
  } cases[] = {
      {gp::screen::kTitle, 1, 12, InputAction::UiRight, 1, "MATCH SIZE 1V1 // 2 COMBATANTS"},
      {gp::screen::kTitle, 1, 1, InputAction::UiLeft, 12, "MATCH SIZE 12V12 // 24 COMBATANTS"},
      {gp::screen::kTitle, 1, 6, InputAction::UiRight, 7, "MATCH SIZE 7V7 // 14 COMBATANTS"},
      {gp::screen::kLanDirectory, 0, 12, InputAction::UiRight, 1, "MATCH SIZE 1V1 // 2 COMBATANTS"},
      // Elsewhere LEFT/RIGHT leave the team size alone.
      {gp::screen::kTitle, 2, 6, InputAction::UiRight, 6, "SELECT A DEPLOYMENT MODE"},
  };
  for (const auto& c : cases) {
    Frontend f;
    f.front.state.screen = c.screen;
    f.front.state.selected = c.option;
    f.front.state.team_size = c.team;
    f.client.press({c.key});
    // Changing the size returns no action. It stays in `state.team_size` until a later start or
    // host action carries it out.
    EXPECT_FALSE(f.frame());
    // A `std::uint8_t` streams as a character, so the failure message widens it to `int` to print
    // a number.
    EXPECT_EQ(f.front.state.team_size, c.after) << int{c.team};
    // The LAN directory rewrites its status with its rows every frame.
    if (c.screen == gp::screen::kTitle) {
      EXPECT_EQ(f.front.state.status_copy, c.status);
    }
  }
  // On the LAN directory the new size shows in the host row.
  Frontend f;
  f.front.state.screen = gp::screen::kLanDirectory;
  f.front.state.team_size = 12;
  // Calls the adjustment directly, because a whole frame would replace `status_copy` with the
  // directory's own line before it could be read. `selected` is still 0, the host row, and 12 + 1
  // wraps to 1.
  EXPECT_FALSE(f.front.adjust_horizontal(+1));
  EXPECT_EQ(f.front.state.status_copy, "MATCH SIZE 1V1 // 2 COMBATANTS");
}

// On row 0 LEFT/RIGHT ask for another arena. The frontend only returns the request, -1 for left
// and +1 for right, and leaves the choice of the arena to whoever handles the action. With a
// single arena there is nothing to cycle to, so the key gives no action.
TEST(GameFrontend, LeftAndRightOnQuickWarCycleOnlyAmongSeveralArenas) {
  const struct {
    std::size_t arenas;
    InputAction key;
    // Empty means that the key must return no action.
    std::optional<std::int8_t> direction;
  } cases[] = {
      {1, InputAction::UiLeft, std::nullopt}, {1, InputAction::UiRight, std::nullopt}, {2, InputAction::UiLeft, -1},
      {2, InputAction::UiRight, +1},          {8, InputAction::UiRight, +1},
  };
  for (const auto& c : cases) {
    Frontend f;
    f.arenas(c.arenas);
    f.client.press({c.key});
    const auto action = f.frame();
    if (c.direction) {
      ASSERT_TRUE(action) << c.arenas;
      EXPECT_EQ(action->tag, gp::action::kCycleArena);
      EXPECT_EQ(action->direction, *c.direction);
    } else {
      EXPECT_FALSE(action) << c.arenas;
    }
    // The same keys change the team size one row further down, so the test also checks that row 0
    // keeps the starting size of 6 and that the selection does not move.
    EXPECT_EQ(f.front.state.selected, 0u);
    EXPECT_EQ(f.front.state.team_size, 6u);
  }
}

// The eight title rows answer ENTER in three ways. Some return an action and stay on the title (0
// with local play, 5, 7), some only change the screen or the status (1, 3, 6), and some do both
// (2, 4). Where the table expects SELECT A DEPLOYMENT MODE, activation has left the starting
// status alone. Row 5 stays on the title because the settings are opened separately, through
// `open_settings`.
TEST(GameFrontend, TitleOptionsActivateTheirScreensAndActions) {
  const struct {
    std::size_t option;
    bool local_play;
    std::uint8_t tag;
    std::uint8_t screen;
    const char* status;
  } cases[] = {
      {0, false, gp::action::kNone, gp::screen::kTitle, "QUICK WAR UNAVAILABLE // NO ADMITTED ARENA"},
      {0, true, gp::action::kStartLocalWar, gp::screen::kTitle, "PREPARING LOCAL AUTHORITY"},
      {1, true, gp::action::kNone, gp::screen::kTitle, "LEFT/RIGHT SELECT MATCH TEAM SIZE"},
      {2, true, gp::action::kSearchLan, gp::screen::kLanDirectory, "SEARCHING FOR TRUSTED LAN SERVERS"},
      {3, true, gp::action::kNone, gp::screen::kDirectEndpoint, "ENTER A TRUSTED LAN ENDPOINT"},
      {4, true, gp::action::kCommunityRequest, gp::screen::kOfficial, "OPENING OFFICIAL ONLINE PLAY"},
      {5, true, gp::action::kOpenSettings, gp::screen::kTitle, "SELECT A DEPLOYMENT MODE"},
      {6, true, gp::action::kNone, gp::screen::kSystemsArchive, "SELECT A DEPLOYMENT MODE"},
      {7, true, gp::action::kQuit, gp::screen::kTitle, "SELECT A DEPLOYMENT MODE"},
  };
  for (const auto& c : cases) {
    Frontend f;
    f.front.state.selected = c.option;
    f.front.state.local_play_available = c.local_play;
    // 9 differs from the starting size of 6, so finding it in the start action shows that the size
    // was taken from the state.
    f.front.state.team_size = 9;
    f.client.press({InputAction::UiActivate});
    const auto action = f.frame();
    // A frame without an action counts as `kNone`, which lets one table column cover the rows with
    // an action and those without.
    EXPECT_EQ(action ? action->tag : gp::action::kNone, c.tag) << c.option;
    EXPECT_EQ(f.front.state.screen, c.screen) << c.option;
    EXPECT_EQ(f.front.state.status_copy, c.status) << c.option;
    if (c.tag == gp::action::kStartLocalWar) {
      EXPECT_EQ(action->team_size, 9u);
    }
    if (c.tag == gp::action::kCommunityRequest) {
      // Kind 0 goes with entering official play from the title. Leaving that screen sends the same
      // tag with kind 11.
      EXPECT_EQ(action->community_kind, 0u);
    }
    if (c.tag == gp::action::kOpenSettings) {
      // Origin 0 marks settings opened from the title and 1 those opened from the system menu. It
      // decides where closing the settings leads.
      EXPECT_EQ(action->settings_origin, 0u);
    }
  }
}

// The title has rows 0 to 7 and the selection wraps at both ends. The last case needs the wrap: Up
// then Down from row 0 goes 0, 7, 0, while a selection that stopped at the top would go 0, 0, 1.
// The keys end up in a set, so their order in the table has no effect on the frame.
TEST(GameFrontend, UpAndDownWrapAndCancelOutInOneFrame) {
  const struct {
    std::size_t from;
    std::vector<InputAction> keys;
    std::size_t to;
  } cases[] = {
      {0, {InputAction::UiUp}, 7},
      {7, {InputAction::UiDown}, 0},
      {3, {InputAction::UiUp, InputAction::UiDown}, 3},
      {0, {InputAction::UiUp, InputAction::UiDown}, 0},
  };
  for (const auto& c : cases) {
    Frontend f;
    f.front.state.selected = c.from;
    f.client.press(c.keys);
    EXPECT_FALSE(f.frame());
    EXPECT_EQ(f.front.state.selected, c.to) << c.from;
  }
}

// Without servers the directory has three rows: host at 0, refresh at 1 and back at 2. The steps
// share one frontend, so each starts from the screen, selection and status that the one before
// left behind.
TEST(GameFrontend, AnEmptyLanDirectoryOffersHostRefreshAndBack) {
  Frontend f;
  f.front.state.screen = gp::screen::kLanDirectory;
  EXPECT_FALSE(f.frame());
  EXPECT_EQ(f.front.option_count(), 3u);
  EXPECT_EQ(f.front.state.status_copy, "SEARCHING FOR TRUSTED LAN SERVERS");

  // Up from row 0 wraps to the last of the three rows, which is BACK. The row count comes from the
  // directory and not from the title's eight rows.
  f.client.press({InputAction::UiUp});
  EXPECT_FALSE(f.frame());
  EXPECT_EQ(f.front.state.selected, 2u);

  f.client.press({InputAction::UiActivate});
  EXPECT_FALSE(f.frame());
  EXPECT_EQ(f.front.state.screen, gp::screen::kTitle);
  // Row 2 is also the title's row that opens this directory, so the player is back where they came
  // from. Leaving with the cancel key selects row 0 instead, as
  // `ScreensOfLaterStepsNeverTrapThePlayer` checks.
  EXPECT_EQ(f.front.state.selected, 2u);

  // Host LAN war needs an admitted arena; refresh searches again.
  f.front.state.screen = gp::screen::kLanDirectory;
  f.front.state.selected = 0;
  f.client.press({InputAction::UiActivate});
  EXPECT_FALSE(f.frame());
  // The refusal is still there when the frame ends, although the directory also writes a status of
  // its own in each frame. Activation therefore has to write after that line, or the player would
  // not see why hosting failed.
  EXPECT_EQ(f.front.state.status_copy, "LAN HOST UNAVAILABLE // NO ADMITTED ARENA");
  f.front.state.local_play_available = true;
  f.front.state.team_size = 4;
  f.client.press({InputAction::UiActivate});
  auto action = f.frame();
  ASSERT_TRUE(action);
  EXPECT_EQ(action->tag, gp::action::kHostLanWar);
  EXPECT_EQ(action->team_size, 4u);
  f.front.state.selected = 1;
  f.client.press({InputAction::UiActivate});
  action = f.frame();
  ASSERT_TRUE(action);
  EXPECT_EQ(action->tag, gp::action::kSearchLan);
}

// Discovered servers sit between the fixed rows: host 0, refresh 1, then the servers, then BACK.
// Eight servers are offered but six are listed, so there are 2 + 6 + 1 = 9 rows with BACK at 8.
// The status counts the listed rows, not the servers that were found.
TEST(GameFrontend, LanRowsFollowDiscoveryAndJoinTheirServer) {
  Frontend f;
  f.front.state.screen = gp::screen::kLanDirectory;
  for (int i = 0; i < 8; ++i) {
    // Host and port both depend on `i`, so the address in the connect action tells exactly which
    // server was joined.
    f.client.servers.push_back({"Server " + std::to_string(i), 3, 12, "lobby", "192.168.1." + std::to_string(10 + i),
                                static_cast<std::uint16_t>(47070 + i)});
  }
  // The byte 0xFF cannot occur in UTF-8. The label drops the whole name, not just the bad byte,
  // but keeps the rest of the row, and the server can still be joined below.
  f.client.servers[1].name = "bad\xff";
  EXPECT_FALSE(f.frame());
  ASSERT_EQ(f.front.state.lan_rows.size(), 6u);
  EXPECT_EQ(f.front.option_count(), 9u);
  EXPECT_EQ(f.front.state.lan_rows[0].label, "Server 0 // 3/12 // lobby // 192.168.1.10:47070");
  EXPECT_EQ(f.front.state.lan_rows[1].label, " // 3/12 // lobby // 192.168.1.11:47071");
  EXPECT_EQ(f.front.state.status_copy, "6 LAN SERVER(S) FOUND");

  f.front.state.selected = 3;
  f.client.press({InputAction::UiActivate});
  const auto action = f.frame();
  ASSERT_TRUE(action);
  EXPECT_EQ(action->tag, gp::action::kConnectTrusted);
  EXPECT_EQ(action->host, "192.168.1.11");
  EXPECT_EQ(action->port, 47071);

  // The list shrinks under the selection: it falls back to BACK.
  f.front.state.selected = 8;
  f.client.servers.resize(1);
  EXPECT_FALSE(f.frame());
  // One server leaves 2 + 1 + 1 = 4 rows, so the old selection of 8 is past the end and moves to
  // the last row, 3. Keeping it in range also stops a later ENTER from reaching for a server that
  // has gone.
  EXPECT_EQ(f.front.state.selected, 3u);
  EXPECT_EQ(f.front.state.status_copy, "1 LAN SERVER(S) FOUND");
}

// Pointer positions are in window pixels and are mapped onto a 2048 x 1152 canvas before any hit
// is looked up. At 1024 x 576 the scale is one half, so (50, 75) becomes (100, 150). In the 1352
// high window (1352 - 1152) / 2 = 100 is taken off y first, so 250 also becomes 150. Rows start at
// y 184, 52 apart and 44 high: quit covers 548 to 591, and 592 is the first y below it.
TEST(GameFrontend, PointerReleasesHitTheMapArrowsAndOptionRows) {
  const struct {
    const char* name;
    std::uint32_t width;
    std::uint32_t height;
    std::int32_t x;
    std::int32_t y;
    std::size_t arenas;
    std::uint8_t flags;
    std::uint8_t tag;
    std::int8_t direction;
  } cases[] = {
      {"previous map", 2048, 1152, 100, 150, 2, kRelease, gp::action::kCycleArena, -1},
      {"one arena falls through to the rows", 2048, 1152, 100, 150, 1, kRelease, gp::action::kNone, 0},
      {"next map", 2048, 1152, 500, 150, 2, kRelease, gp::action::kCycleArena, +1},
      {"half-size window", 1024, 576, 50, 75, 2, kRelease, gp::action::kCycleArena, -1},
      // Letterboxed: a 2048 x 1352 window centres the canvas 100 down.
      {"letterboxed", 2048, 1352, 100, 250, 2, kRelease, gp::action::kCycleArena, -1},
      {"a press is not a click", 2048, 1152, 100, 150, 2, kPress, gp::action::kNone, 0},
      {"quit row", 2048, 1152, 100, 184 + 52 * 7 + 10, 1, kRelease, gp::action::kQuit, 0},
      {"gap under the quit row", 2048, 1152, 100, 184 + 52 * 7 + 44, 1, kRelease, gp::action::kNone, 0},
      {"right of the rows", 2048, 1152, 576, 190, 1, kRelease, gp::action::kNone, 0},
  };
  for (const auto& c : cases) {
    Frontend f;
    f.arenas(c.arenas);
    // The fields are x, y, window width, window height and flags. The window size travels with
    // each pointer state, so a test can change the window simply by changing the case.
    f.client.pointer = gp::PointerState{c.x, c.y, c.width, c.height, c.flags};
    const auto action = f.frame();
    EXPECT_EQ(action ? action->tag : gp::action::kNone, c.tag) << c.name;
    if (action && action->tag == gp::action::kCycleArena) {
      EXPECT_EQ(action->direction, c.direction) << c.name;
    }
  }
}

// During a match UiCancel and UiActivate do nothing here; MenuBack alone opens the menu, with its
// first row selected. Once the menu is open, UiCancel does count and resumes the match.
TEST(GameFrontend, LiveMatchOpensTheSystemMenuOnlyOnMenuBack) {
  Frontend f;
  f.front.state.screen = gp::screen::kLiveMatch;
  f.client.press({InputAction::UiCancel, InputAction::UiActivate});
  EXPECT_FALSE(f.frame());
  EXPECT_EQ(f.front.state.screen, gp::screen::kLiveMatch);

  f.client.press({InputAction::MenuBack});
  EXPECT_FALSE(f.frame());
  EXPECT_EQ(f.front.state.screen, gp::screen::kSystemMenu);
  EXPECT_EQ(f.front.state.selected, 0u);

  // Back resumes; the rows resume, open settings, return and quit.
  f.client.press({InputAction::UiCancel});
  EXPECT_FALSE(f.frame());
  EXPECT_EQ(f.front.state.screen, gp::screen::kLiveMatch);
  // Row 0, RESUME, is not in this table because it returns no action and only changes the screen.
  // The click at the end covers it.
  const struct {
    std::size_t row;
    std::uint8_t tag;
  } rows[] = {{1, gp::action::kOpenSettings}, {2, gp::action::kReturnToTitle}, {3, gp::action::kQuit}};
  for (const auto& r : rows) {
    f.front.state.screen = gp::screen::kSystemMenu;
    f.front.state.selected = r.row;
    f.client.press({InputAction::UiActivate});
    const auto action = f.frame();
    ASSERT_TRUE(action) << r.row;
    EXPECT_EQ(action->tag, r.tag);
    if (r.tag == gp::action::kOpenSettings) {
      // Origin 1 makes closing the settings return to the live match and not to the title.
      EXPECT_EQ(action->settings_origin, 1u);
    }
  }
  // A click on RESUME's band selects and activates it.
  f.front.state.screen = gp::screen::kSystemMenu;
  // The selection starts on row 2, which would return `kReturnToTitle` if the click activated the
  // old selection. No action and a live match show that the click moved the selection to row 0
  // before activating it.
  f.front.state.selected = 2;
  f.client.pointer = gp::PointerState{800, 530, 2048, 1152, kRelease};
  EXPECT_FALSE(f.frame());
  EXPECT_EQ(f.front.state.screen, gp::screen::kLiveMatch);
}

// Cancel leads out of each of these screens. Settings and the archive go back to the title rows
// that opened them, 5 and 6, while the endpoint and LAN screens go back to row 0. Settings opened
// from a match return to the match.
TEST(GameFrontend, ScreensOfLaterStepsNeverTrapThePlayer) {
  const struct {
    const char* name;
    std::uint8_t screen;
    std::uint8_t origin;
    std::optional<std::string> notice;
    std::uint8_t to;
    std::size_t selected;
  } cases[] = {
      {"settings from the title", gp::screen::kSettings, 0, std::nullopt, gp::screen::kTitle, 5},
      {"settings from the match", gp::screen::kSettings, 1, std::nullopt, gp::screen::kLiveMatch, 0},
      {"archive", gp::screen::kSystemsArchive, 0, std::nullopt, gp::screen::kTitle, 6},
      {"direct endpoint", gp::screen::kDirectEndpoint, 0, std::nullopt, gp::screen::kTitle, 0},
      {"lan directory", gp::screen::kLanDirectory, 0, std::nullopt, gp::screen::kTitle, 0},
  };
  for (const auto& c : cases) {
    Frontend f;
    f.front.state.screen = c.screen;
    f.front.state.settings_origin = c.origin;
    // The selection and the status start at values that no case expects afterwards, so a passing
    // check means that leaving the screen really set them.
    f.front.state.selected = 3;
    f.front.state.status_copy = "SOMETHING ELSE";
    // The settings menu takes its first frame to arm.
    if (c.screen == gp::screen::kSettings) {
      EXPECT_FALSE(f.frame()) << c.name;
    }
    f.client.press({InputAction::UiCancel});
    EXPECT_FALSE(f.frame()) << c.name;
    EXPECT_EQ(f.front.state.screen, c.to) << c.name;
    EXPECT_EQ(f.front.state.selected, c.selected) << c.name;
    if (c.to == gp::screen::kTitle) {
      EXPECT_EQ(f.front.state.status_copy, "SELECT A DEPLOYMENT MODE") << c.name;
    }
  }
  // Official play asks to leave, flagged by whether a connection notice
  // shows, and stays until the request is carried out.
  for (const bool notice : {false, true}) {
    Frontend f;
    f.front.state.screen = gp::screen::kOfficial;
    if (notice) f.front.state.status_text = "Connecting securely to your game server\u2026";
    f.client.press({InputAction::MenuBack});
    const auto action = f.frame();
    ASSERT_TRUE(action);
    EXPECT_EQ(action->tag, gp::action::kCommunityRequest);
    EXPECT_EQ(action->community_kind, 11u);
    // The flag is 0 while a notice shows and 1 when there is none. The notice is `status_text`, a
    // separate field from the `status_copy` line that the other cases read.
    EXPECT_EQ(action->community_flag, notice ? 0u : 1u);
    EXPECT_EQ(f.front.state.screen, gp::screen::kOfficial);
    // Nothing to navigate there yet, and no key fails.
    f.client.press({InputAction::UiDown, InputAction::UiUp, InputAction::UiActivate});
    EXPECT_FALSE(f.frame());
  }
}

// `apply_settings_event` turns what the settings menu reports into the action that leaves the
// frontend, copying the field that belongs to the event's kind: `direction` for a graphics step,
// `recording_action` for the recorder.
TEST(GameFrontend, SettingsEventsBecomeActions) {
  Frontend f;
  f.front.state.screen = gp::screen::kSettings;
  gp::SettingsEvent step;
  step.kind = gp::SettingsEvent::Kind::GraphicsStep;
  step.direction = -1;
  auto action = f.front.apply_settings_event(step);
  ASSERT_TRUE(action);
  EXPECT_EQ(action->tag, gp::action::kGraphicsStep);
  EXPECT_EQ(action->direction, -1);
  gp::SettingsEvent recording;
  recording.kind = gp::SettingsEvent::Kind::RecordingAction;
  recording.recording_action = 3;
  action = f.front.apply_settings_event(recording);
  ASSERT_TRUE(action);
  EXPECT_EQ(action->tag, gp::action::kRecordingAction);
  EXPECT_EQ(action->recording_action, 3u);
  // A default event returns no action but closes the settings. The origin has not been set here,
  // and the screen goes to the title with row 5, SETTINGS, selected.
  EXPECT_FALSE(f.front.apply_settings_event(gp::SettingsEvent{}));
  EXPECT_EQ(f.front.state.screen, gp::screen::kTitle);
  EXPECT_EQ(f.front.state.selected, 5u);
}

// Letters and digits outside ASCII are accepted, while characters such as underscore, slash and
// space are dropped without disturbing the rest. The limit counts characters, not bytes: 259 plus
// "yz" keeps the y and drops the z. Delete removes a whole character, so the three UTF-8 bytes of
// the euro sign go together and no broken sequence is left behind.
TEST(GameFrontend, TypingTakesOnlyTheEndpointAlphabetUpTo260Characters) {
  const struct {
    const char* name;
    std::string before;
    std::u32string typed;
    bool remove;
    std::string after;
  } cases[] = {
      {"underscore, slash and space are skipped", "a", U"_/ ", false, "a"},
      {"accented letter", "a", U"\u00e9", false, "a\u00e9"},
      {"full-width digit", "a", U"\uff12", false, "a\uff12"},
      {"address characters", "", U"[::1]-x.y", false, "[::1]-x.y"},
      {"a surrogate is not a character", "a", std::u32string(1, char32_t{0xD800}), false, "a"},
      {"delete removes one whole character", "ab\u20ac", U"", true, "ab"},
      {"delete on nothing", "", U"", true, ""},
      {"delete then type", "ab", U"c", true, "ac"},
      {"the 261st character is not appended", std::string(259, 'x'), U"yz", false, std::string(259, 'x') + "y"},
      {"a full text of wide characters",
       [] {
         std::string s;
         // 260 two-byte characters make 520 bytes. The text must come back unchanged: the new
         // letter is refused and what was already there is not cut to 260 bytes.
         for (int i = 0; i < 260; ++i) s += "\u00e9";
         return s;
       }(),
       U"a", false,
       [] {
         std::string s;
         for (int i = 0; i < 260; ++i) s += "\u00e9";
         return s;
       }()},
  };
  for (const auto& c : cases) {
    Frontend f;
    f.front.state.screen = gp::screen::kDirectEndpoint;
    f.front.state.direct_endpoint_text = c.before;
    f.client.typed = c.typed;
    // Delete and typed text can share a frame, and delete is applied first: "ab" becomes "a" and
    // then "ac". The other order would add the c, remove it again and end at "ab".
    if (c.remove) f.client.press({InputAction::UiDelete});
    EXPECT_FALSE(f.frame()) << c.name;
    EXPECT_EQ(f.front.state.direct_endpoint_text, c.after) << c.name;
  }
}

// ENTER on the first row parses the text into host and port. Brackets around an IPv6 address are
// removed, so "[::1]:5000" gives the host "::1". Port 0 is a number outside 1 to 65535, while
// "+80" does not count as a number at all, hence the two messages. The status and colour columns
// are read only for texts that must fail.
TEST(GameFrontend, TheDirectEndpointConnectsOrShowsItsError) {
  const struct {
    const char* text;
    std::optional<std::pair<const char*, std::uint16_t>> endpoint;
    const char* status;
    std::uint32_t colour;
  } cases[] = {
      {"127.0.0.1:47070", std::pair{"127.0.0.1", std::uint16_t{47070}}, "", 0},
      {"[::1]:5000", std::pair{"::1", std::uint16_t{5000}}, "", 0},
      {"host:0", std::nullopt, "SERVER PORT MUST BE 1-65535", gp::status_colour::kNormal},
      {"   ", std::nullopt, "ENTER A SERVER ADDRESS", gp::status_colour::kNormal},
      {"[::1", std::nullopt, "INVALID BRACKETED ADDRESS", gp::status_colour::kDanger},
      {"host:+80", std::nullopt, "INVALID SERVER PORT", gp::status_colour::kDanger},
  };
  for (const auto& c : cases) {
    Frontend f;
    f.front.state.screen = gp::screen::kDirectEndpoint;
    f.front.state.direct_endpoint_text = c.text;
    f.client.press({InputAction::UiActivate});
    const auto action = f.frame();
    if (c.endpoint) {
      ASSERT_TRUE(action) << c.text;
      // Joining a listed LAN server returns this same tag, so typed and discovered endpoints leave
      // the frontend in the same form.
      EXPECT_EQ(action->tag, gp::action::kConnectTrusted);
      EXPECT_EQ(action->host, c.endpoint->first);
      EXPECT_EQ(action->port, c.endpoint->second);
    } else {
      EXPECT_FALSE(action) << c.text;
      EXPECT_EQ(f.front.state.status_copy, c.status);
      EXPECT_EQ(f.front.status_color(), c.colour) << c.text;
    }
  }
  // The text starts at the default endpoint.
  EXPECT_EQ(gp::GameFrontend{}.state.direct_endpoint_text, "127.0.0.1:47070");
}

// `status_color` works from the current state alone, so no frame is run. On the title an
// environment that is still loading hides the status, and its colour with it. The LAN directory
// ignores that flag, so its error keeps the danger colour.
TEST(GameFrontend, StatusColourFollowsTheShownText) {
  const struct {
    std::uint8_t screen;
    bool resident;
    const char* status;
    std::uint32_t colour;
  } cases[] = {
      {gp::screen::kTitle, true, "QUICK WAR UNAVAILABLE // NO ADMITTED ARENA", gp::status_colour::kDanger},
      {gp::screen::kTitle, true, "SELECT A DEPLOYMENT MODE", gp::status_colour::kNormal},
      {gp::screen::kTitle, true, "SERVER NOT OPEN", gp::status_colour::kWarning},
      // While loading, the title shows (and colours) the loading line.
      {gp::screen::kTitle, false, "QUICK WAR UNAVAILABLE // NO ADMITTED ARENA", gp::status_colour::kNormal},
      {gp::screen::kLanDirectory, false, "INVALID THING", gp::status_colour::kDanger},
  };
  for (const auto& c : cases) {
    gp::GameFrontend front;
    front.state.screen = c.screen;
    front.state.title_resident = c.resident;
    front.state.status_copy = c.status;
    EXPECT_EQ(front.status_color(), c.colour) << c.status;
  }
  // The settings screen colours its own notice, not the status copy under
  // the title.
  gp::GameFrontend settings;
  settings.state.screen = gp::screen::kSettings;
  // The two texts ask for different colours: this one would give danger and the first notice gives
  // normal. The result therefore shows which of them was read, and changing only the notice then
  // changes the colour.
  settings.state.status_copy = "QUICK WAR UNAVAILABLE // NO ADMITTED ARENA";
  settings.state.settings_menu.notice = "SAVED // ACTIVE NOW";
  EXPECT_EQ(settings.status_color(), gp::status_colour::kNormal);
  settings.state.settings_menu.notice = "RECORDING BACKEND UNAVAILABLE ON THIS PLATFORM";
  EXPECT_EQ(settings.status_color(), gp::status_colour::kDanger);
}

// The choice falls through in order: a held index that lies within the list, then the active
// arena's place in the list, then the active arena alone when the list is empty. The shown name is
// made from the identifier, with hyphens and underscores turned into spaces and each word
// capitalised.
TEST(GameFrontend, ArenaSelectionPrefersTheHeldChoiceThenTheActiveArena) {
  qorv_arena_data::PreparedArena active;
  active.arena_id = "rift-crucible";
  active.artifact_sha256.fill(7);
  gp::GameFrontend front;
  // No catalogue: the active arena alone, or nothing at all.
  auto selection = front.arena_selection(&active);
  EXPECT_EQ(selection.name, "Rift Crucible");
  EXPECT_EQ(selection.count, 1u);
  // Without a list or an active arena the count is 0. Null is a valid argument here, so a caller
  // needs no arena of its own to ask.
  EXPECT_EQ(front.arena_selection(nullptr).count, 0u);

  // Only the middle entry matches the active arena, so index 1 cannot come from simply taking the
  // first entry.
  front.state.arenas = {{"shattered-crown", {}}, {"rift-crucible", active.artifact_sha256}, {"iron_meridian", {}}};
  selection = front.arena_selection(&active);
  EXPECT_EQ(selection.name, "Rift Crucible");
  EXPECT_EQ(selection.count, 3u);
  EXPECT_EQ(selection.index, 1u);
  front.state.arena_transition.selection = std::pair{true, std::size_t{2}};
  selection = front.arena_selection(&active);
  EXPECT_EQ(selection.name, "Iron Meridian");
  EXPECT_EQ(selection.index, 2u);
  // A held index past the list is not trusted.
  front.state.arena_transition.selection = std::pair{true, std::size_t{9}};
  EXPECT_EQ(front.arena_selection(&active).index, 1u);
}

// A client whose interface actions can also be held; a held or pressed
// action reads at full value.
class HoldingClient : public ScriptedClient {
 public:
  // Stays set from frame to frame until a test changes it, unlike `pressed`, which
  // `SettingsScreen::frame` clears.
  std::set<InputAction> held;
  // A key pressed in this frame also counts as held, so a test that only scripts a press still
  // gives the menu a consistent picture of that key.
  bool action_held(InputAction action) override { return held.contains(action) || pressed.contains(action); }
  float action_value(InputAction action) override { return action_held(action) ? 1.0f : 0.0f; }
};

// Like `Frontend`, but with a client that can hold keys. Each frame names its own presses and
// clears them afterwards, so the next frame sees them released unless they are also in `held`.
struct SettingsScreen {
  std::optional<gp::FrontendAction> frame(std::initializer_list<InputAction> pressed = {}) {
    client.press(pressed);
    auto action = front.update(client, nullptr, 1.0f / 60.0f);
    client.pressed.clear();
    return action;
  }
  gp::PlayerSettingsMenu& menu() { return front.state.settings_menu; }

  gp::GameFrontend front;
  HoldingClient client;
};

// The settings screen end to end through the frontend's frame: opened on
// the hub with the player's settings while Enter is still held from the
// title, armed once the keys are let go, navigated, a change leaving as a
// save of the whole settings, and closed back onto the title's SETTINGS.
TEST(GameFrontend, TheSettingsScreenRunsOnItsMenu) {
  SettingsScreen s;
  gp::PlayerSettings settings;
  settings.music_volume = 75;
  // Audio changes leave the name alone. It is set so that comparing the saved settings also shows
  // that unrelated fields travel with the change.
  settings.local_name = "Wren";
  // Set before `open_settings`, so that ENTER is already down when the menu opens, just as when a
  // player activates the title's SETTINGS row.
  s.client.held = {InputAction::UiActivate};
  s.front.open_settings(settings, s.client, 0);
  EXPECT_EQ(s.front.state.screen, gp::screen::kSettings);
  EXPECT_EQ(s.menu().page, gp::SettingsPage::Hub);
  EXPECT_EQ(s.menu().settings, settings);
  EXPECT_EQ(s.front.option_count(), 8u);

  // Enter still held: nothing opens, however long it is held.
  EXPECT_FALSE(s.frame());
  EXPECT_FALSE(s.frame());
  EXPECT_EQ(s.menu().page, gp::SettingsPage::Hub);
  s.client.held.clear();
  EXPECT_FALSE(s.frame());  // arms
  EXPECT_FALSE(s.frame({InputAction::UiDown}));
  EXPECT_EQ(s.menu().selected, 1u);
  EXPECT_FALSE(s.frame({InputAction::UiActivate}));
  EXPECT_EQ(s.menu().page, gp::SettingsPage::Audio);

  // One step right adds 5 to the music volume, 75 to 80. The action holds the complete settings,
  // so whoever saves them does not have to merge a single field.
  const auto saved = s.frame({InputAction::UiRight});
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->tag, gp::action::kSaveSettings);
  ASSERT_TRUE(saved->settings);
  gp::PlayerSettings expected = settings;
  expected.music_volume = 80;
  EXPECT_EQ(*saved->settings, expected);

  // Back is taken one level at a time: from a page to the hub first, with the settings screen
  // still open, and from the hub out to the title on the next press.
  EXPECT_FALSE(s.frame({InputAction::MenuBack}));
  EXPECT_EQ(s.menu().page, gp::SettingsPage::Hub);
  EXPECT_EQ(s.front.state.screen, gp::screen::kSettings);
  s.front.state.status_copy = "SOMETHING ELSE";
  EXPECT_FALSE(s.frame({InputAction::UiCancel}));
  EXPECT_EQ(s.front.state.screen, gp::screen::kTitle);
  EXPECT_EQ(s.front.state.selected, 5u);
  EXPECT_EQ(s.front.state.status_copy, "SELECT A DEPLOYMENT MODE");

  // Opened from the in-match system menu, closing resumes the match.
  SettingsScreen live;
  live.front.open_settings(settings, live.client, 1);
  // A frame with nothing held arms the menu. Without it the Back in the next frame would be taken
  // as a key left over from opening.
  EXPECT_FALSE(live.frame());
  EXPECT_FALSE(live.frame({InputAction::MenuBack}));
  EXPECT_EQ(live.front.state.screen, gp::screen::kLiveMatch);
  EXPECT_EQ(live.front.state.selected, 0u);
}

// The scripted start-up shows a chosen page of the opened menu with its
// entry notice; a page past the last shows the hub.
TEST(GameFrontend, TheScriptedSettingsOpenOnTheirPage) {
  SettingsScreen s;
  // The order matters: this overload hands over the settings, the client and the origin, while the
  // one below takes nothing but a page number and so relies on the menu being set up already.
  s.front.open_settings(gp::PlayerSettings{}, s.client, 0);
  s.front.open_settings(6);
  EXPECT_EQ(s.front.state.screen, gp::screen::kSettings);
  EXPECT_EQ(s.front.state.settings_page, 6);
  EXPECT_EQ(s.menu().page, gp::SettingsPage::Keyboard);
  EXPECT_EQ(s.menu().notice, "SELECT AN ACTION, THEN PRESS A KEY");
  s.front.open_settings(200);
  EXPECT_EQ(s.menu().page, gp::SettingsPage::Hub);
}

// The help line depends on the page until a capture is running, when it tells the player how to
// finish or cancel that instead. `help` reads the state directly, so setting the fields is enough
// and no frame is needed.
TEST(GameFrontend, TheSettingsHelpLineFollowsThePageAndCapture) {
  const std::string dot = "  \u2022  ";
  const struct {
    gp::SettingsPage page;
    bool keyboard;
    bool controller;
    std::string help;
  } cases[] = {
      {gp::SettingsPage::Hub, false, false, "UP/DOWN SELECT" + dot + "ENTER OPEN" + dot + "ESC CLOSE"},
      {gp::SettingsPage::LocalPlayer, false, false,
       "TYPE TO EDIT" + dot + "ARROWS/HOME/END" + dot + "BACKSPACE/DELETE" + dot + "ESC SAVE + BACK"},
      {gp::SettingsPage::Graphics, false, false,
       "UP/DOWN SELECT" + dot + "LEFT/RIGHT ADJUST" + dot + "ENTER CHANGE" + dot + "BACKSPACE CLEAR" + dot +
           "ESC BACK"},
      // A keyboard capture first, then a controller capture.
      {gp::SettingsPage::Keyboard, true, true, "PRESS ANY KEY" + dot + "ESC CANCEL"},
      {gp::SettingsPage::Controller, false, true, "PRESS A BUTTON OR MOVE AN AXIS" + dot + "ESC CANCEL"},
  };
  for (const auto& c : cases) {
    gp::GameFrontend front;
    front.state.screen = gp::screen::kSettings;
    front.state.settings_menu.page = c.page;
    if (c.keyboard) front.state.settings_menu.keyboard_capture = gp::QorvAction::Boost;
    if (c.controller) front.state.settings_menu.controller_capture = gp::QorvAction::Boost;
    EXPECT_EQ(front.help(), c.help) << static_cast<int>(c.page);
  }
}

// Builds a snapshot with a fixed time of 42 s and 3 << 20 = 3145728 bytes, so a test can recognise
// the values where they arrive. Equal arguments give equal snapshots, which the test below uses to
// compare a stored snapshot with a newly built one.
qorv_host_api::GameplayRecordingSnapshot recorder(qorv_host_api::GameplayRecordingState state,
                                                  std::string clip = {}) {
  qorv_host_api::GameplayRecordingSnapshot snapshot;
  snapshot.supported = true;
  snapshot.state = state;
  snapshot.latest_clip_path = std::move(clip);
  snapshot.elapsed_seconds = 42.0;
  snapshot.encoded_bytes = 3u << 20;
  return snapshot;
}

// The recorder's snapshots: the capture panel and the settings pages read
// the latest; a newly saved clip shows its notice for 5 s of frame time,
// but not the clip the first snapshot already held, nor the same clip
// again.
TEST(GameFrontend, ASavedClipShowsItsNoticeForFiveSeconds) {
  using State = qorv_host_api::GameplayRecordingState;
  gp::GameFrontend front;
  auto& state = front.state;
  // The first snapshot only sets the clip to compare with. Without that step, a clip left from an
  // earlier session would be announced at start-up.
  front.accept_recording_snapshot(recorder(State::Ready, "/clips/a.mp4"), 0.0);
  EXPECT_EQ(state.capture_notice, 0.0f);
  front.accept_recording_snapshot(recorder(State::Recording, "/clips/a.mp4"), 0.5);
  EXPECT_EQ(state.capture_kind, gp::capture::kRecording);
  EXPECT_EQ(state.capture_elapsed, 42.0);
  EXPECT_EQ(state.capture_bytes, 3u << 20);
  // The settings menu gets the snapshot too, so its pages and the capture panel show the same
  // recorder state.
  EXPECT_EQ(state.settings_menu.recording, recorder(State::Recording, "/clips/a.mp4"));
  // The path changes from a to b, which starts the notice. It starts at the full 5 s: the 0.5 s of
  // this frame is not taken off.
  front.accept_recording_snapshot(recorder(State::Ready, "/clips/b.mp4"), 0.5);
  EXPECT_EQ(state.capture_notice, 5.0f);
  EXPECT_EQ(state.capture_kind, gp::capture::kClipSaved);
  // The same path again does not restart the notice, it only counts down: 5.0 - 1.5 = 3.5. These
  // values are exact in binary floating point, so plain equality works.
  front.accept_recording_snapshot(recorder(State::Ready, "/clips/b.mp4"), 1.5);
  EXPECT_EQ(state.capture_notice, 3.5f);
  // A frame time that cannot be read spends nothing; a long one ends it.
  front.accept_recording_snapshot(recorder(State::Ready, "/clips/b.mp4"), -1.0);
  front.accept_recording_snapshot(recorder(State::Ready, "/clips/b.mp4"), std::nan(""));
  EXPECT_EQ(state.capture_notice, 3.5f);
  // 60 s is more than the 3.5 s left, so the notice stops at 0 and does not go negative.
  front.accept_recording_snapshot(recorder(State::Ready, "/clips/b.mp4"), 60.0);
  EXPECT_EQ(state.capture_notice, 0.0f);
  // A failed recorder keeps the previous clip: no notice.
  front.accept_recording_snapshot(recorder(State::Failed, "/clips/c.mp4"), 0.0);
  EXPECT_EQ(state.capture_notice, 0.0f);
  // The snapshot is stored even though its clip is not announced, so readers of `recording` still
  // see the recorder's latest report.
  EXPECT_EQ(state.recording->latest_clip_path, "/clips/c.mp4");
}

}  // namespace
}  // namespace game_frontend_test
