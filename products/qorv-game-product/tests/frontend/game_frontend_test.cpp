// The title frontend's state machine: back keys, navigation, pointer hits,
// activation, team size, the LAN directory, the direct endpoint's typing
// and the status colours, driven frame by frame through `update` with a
// scripted client.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "frontend/frontend_fixture.h"
#include "qorv_arena_data/arena.h"

namespace game_frontend_test {
namespace {

using namespace frontend_test;

TEST(GameFrontend, BackOnTheTitleTakesTheWholeFrame) {
  for (const InputAction back : {InputAction::MenuBack, InputAction::UiCancel}) {
    Frontend f;
    f.client.press({back, InputAction::UiDown, InputAction::UiActivate});
    EXPECT_FALSE(f.frame());
    EXPECT_EQ(f.front.state.screen, gp::screen::kTitle);
    EXPECT_EQ(f.front.state.selected, 0u);
  }
}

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
    EXPECT_FALSE(f.frame());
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
  EXPECT_FALSE(f.front.adjust_horizontal(+1));
  EXPECT_EQ(f.front.state.status_copy, "MATCH SIZE 1V1 // 2 COMBATANTS");
}

TEST(GameFrontend, LeftAndRightOnQuickWarCycleOnlyAmongSeveralArenas) {
  const struct {
    std::size_t arenas;
    InputAction key;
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
    EXPECT_EQ(f.front.state.selected, 0u);
    EXPECT_EQ(f.front.state.team_size, 6u);
  }
}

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
    f.front.state.team_size = 9;
    f.client.press({InputAction::UiActivate});
    const auto action = f.frame();
    EXPECT_EQ(action ? action->tag : gp::action::kNone, c.tag) << c.option;
    EXPECT_EQ(f.front.state.screen, c.screen) << c.option;
    EXPECT_EQ(f.front.state.status_copy, c.status) << c.option;
    if (c.tag == gp::action::kStartLocalWar) {
      EXPECT_EQ(action->team_size, 9u);
    }
    if (c.tag == gp::action::kCommunityRequest) {
      EXPECT_EQ(action->community_kind, 0u);
    }
    if (c.tag == gp::action::kOpenSettings) {
      EXPECT_EQ(action->settings_origin, 0u);
    }
  }
}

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

TEST(GameFrontend, AnEmptyLanDirectoryOffersHostRefreshAndBack) {
  Frontend f;
  f.front.state.screen = gp::screen::kLanDirectory;
  EXPECT_FALSE(f.frame());
  EXPECT_EQ(f.front.option_count(), 3u);
  EXPECT_EQ(f.front.state.status_copy, "SEARCHING FOR TRUSTED LAN SERVERS");

  f.client.press({InputAction::UiUp});
  EXPECT_FALSE(f.frame());
  EXPECT_EQ(f.front.state.selected, 2u);

  f.client.press({InputAction::UiActivate});
  EXPECT_FALSE(f.frame());
  EXPECT_EQ(f.front.state.screen, gp::screen::kTitle);
  EXPECT_EQ(f.front.state.selected, 2u);

  // Host LAN war needs an admitted arena; refresh searches again.
  f.front.state.screen = gp::screen::kLanDirectory;
  f.front.state.selected = 0;
  f.client.press({InputAction::UiActivate});
  EXPECT_FALSE(f.frame());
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

TEST(GameFrontend, LanRowsFollowDiscoveryAndJoinTheirServer) {
  Frontend f;
  f.front.state.screen = gp::screen::kLanDirectory;
  for (int i = 0; i < 8; ++i) {
    f.client.servers.push_back({"Server " + std::to_string(i), 3, 12, "lobby", "192.168.1." + std::to_string(10 + i),
                                static_cast<std::uint16_t>(47070 + i)});
  }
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
  EXPECT_EQ(f.front.state.selected, 3u);
  EXPECT_EQ(f.front.state.status_copy, "1 LAN SERVER(S) FOUND");
}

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
    f.client.pointer = gp::PointerState{c.x, c.y, c.width, c.height, c.flags};
    const auto action = f.frame();
    EXPECT_EQ(action ? action->tag : gp::action::kNone, c.tag) << c.name;
    if (action && action->tag == gp::action::kCycleArena) {
      EXPECT_EQ(action->direction, c.direction) << c.name;
    }
  }
}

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
      EXPECT_EQ(action->settings_origin, 1u);
    }
  }
  // A click on RESUME's band selects and activates it.
  f.front.state.screen = gp::screen::kSystemMenu;
  f.front.state.selected = 2;
  f.client.pointer = gp::PointerState{800, 530, 2048, 1152, kRelease};
  EXPECT_FALSE(f.frame());
  EXPECT_EQ(f.front.state.screen, gp::screen::kLiveMatch);
}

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
    f.front.state.selected = 3;
    f.front.state.status_copy = "SOMETHING ELSE";
    f.client.press({InputAction::UiCancel});
    EXPECT_FALSE(f.frame()) << c.name;
    EXPECT_EQ(f.front.state.screen, c.to) << c.name;
    EXPECT_EQ(f.front.state.selected, c.selected) << c.name;
    if (c.to == gp::screen::kTitle && c.screen != gp::screen::kSystemsArchive) {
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
    EXPECT_EQ(action->community_flag, notice ? 0u : 1u);
    EXPECT_EQ(f.front.state.screen, gp::screen::kOfficial);
    // Nothing to navigate there yet, and no key fails.
    f.client.press({InputAction::UiDown, InputAction::UiUp, InputAction::UiActivate});
    EXPECT_FALSE(f.frame());
  }
}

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
  EXPECT_FALSE(f.front.apply_settings_event(gp::SettingsEvent{}));
  EXPECT_EQ(f.front.state.screen, gp::screen::kTitle);
  EXPECT_EQ(f.front.state.selected, 5u);
}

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
    if (c.remove) f.client.press({InputAction::UiDelete});
    EXPECT_FALSE(f.frame()) << c.name;
    EXPECT_EQ(f.front.state.direct_endpoint_text, c.after) << c.name;
  }
}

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
}

TEST(GameFrontend, ArenaSelectionPrefersTheHeldChoiceThenTheActiveArena) {
  qorv_arena_data::PreparedArena active;
  active.arena_id = "rift-crucible";
  active.artifact_sha256.fill(7);
  gp::GameFrontend front;
  // No catalogue: the active arena alone, or nothing at all.
  auto selection = front.arena_selection(&active);
  EXPECT_EQ(selection.name, "Rift Crucible");
  EXPECT_EQ(selection.count, 1u);
  EXPECT_EQ(front.arena_selection(nullptr).count, 0u);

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

}  // namespace
}  // namespace game_frontend_test
