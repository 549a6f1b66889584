// The frontend's drawing over a real paint list: the title's options and
// map selector, the LAN list, the system menu and the title ship of the
// real ship data; and the title cinematic over arenas of known size.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "frontend/frontend_fixture.h"
#include "match_ui/match_ui_fixture.h"
#include "qorv_game_product/frontend/rendering.h"
#include "world/publication_fixture.h"

namespace frontend_drawing_test {
namespace {

using frontend_test::gp::GameFrontend;
using match_ui_test::UiDraft;
namespace gp = qorv_game_product;
namespace screen = gp::screen;

constexpr std::uint64_t kOutline = 1ull << 59;
constexpr std::uint64_t kHull = 0xB000000000000001ull;
constexpr std::uint64_t kCannon = 0xB000000000000002ull;
constexpr std::uint32_t kDanger = 0xFF5B6CFFu;
constexpr std::uint32_t kWhite = 0xFFFFFFFFu;
constexpr std::uint32_t kAccent = 0x49E7C0FFu;

bool has_mesh(UiDraft& draft, std::uint64_t id) {
  for (const auto& mesh : (*draft).frame().meshes) {
    if (mesh.id == id) return true;
  }
  return false;
}

struct Title {
  Title() {
    arena.arena_id = "rift-crucible";
    arena.data.grid_width = 16;
    arena.data.grid_height = 16;
    arena.data.tile_size = 8;
  }
  std::expected<void, std::uint32_t> publish(const vevo_daza_dove::PreparedShip* ship = nullptr) {
    return front.publish(*draft, nullptr, ship, arena);
  }
  GameFrontend front;
  qorv_arena_data::PreparedArena arena;
  UiDraft draft;
};

TEST(FrontendDrawing, TitleOptionsNameTheMapsAndTheTeamSize) {
  const struct {
    std::size_t entries;
    std::uint8_t team;
    const char* quick_war;
    const char* team_row;
    const char* selector;
  } cases[] = {
      {0, 6, "QUICK WAR // Rift Crucible // 1 MAP", "TEAM SIZE // 6V6 // 12 COMBATANTS",
       "MAP // RIFT CRUCIBLE // 1 OF 1"},
      {1, 12, "QUICK WAR // Arena 0 // 1 MAP", "TEAM SIZE // 12V12 // 24 COMBATANTS", "MAP // ARENA 0 // 1 OF 1"},
      {8, 1, "QUICK WAR // Arena 0 // 8 MAPS", "TEAM SIZE // 1V1 // 2 COMBATANTS", "MAP // ARENA 0 // 1 OF 8"},
  };
  for (const auto& c : cases) {
    Title t;
    frontend_test::Frontend helper;
    helper.arenas(c.entries);
    t.front.state.arenas = helper.front.state.arenas;
    t.front.state.team_size = c.team;
    ASSERT_TRUE(t.publish());
    EXPECT_EQ(t.draft.text(6200), c.quick_war);
    EXPECT_EQ(t.draft.text(6201), c.team_row);
    EXPECT_EQ(t.draft.text(6031), c.selector);
    EXPECT_EQ(t.draft.text(6207), "QUIT TO DESKTOP");
    EXPECT_EQ(t.draft.text(6300), "SELECT A DEPLOYMENT MODE");
    EXPECT_EQ(t.draft.text(6301), "UP/DOWN SELECT  \u2022  LEFT/RIGHT ADJUST  \u2022  ENTER ACTIVATE");
    EXPECT_EQ(t.draft.colour(6100), kAccent);
    EXPECT_EQ(t.draft.box(6100), "48,184,528,44");
    EXPECT_EQ(t.draft.box(6207), "64,561,496,18");
  }
}

TEST(FrontendDrawing, TheSelectedQuitRowIsDangerWithWhiteText) {
  Title t;
  t.front.state.selected = 7;
  ASSERT_TRUE(t.publish());
  EXPECT_EQ(t.draft.colour(6107), kDanger);
  EXPECT_EQ(t.draft.colour(6207), kWhite);
  EXPECT_EQ(t.draft.colour(6100), 0u);
  EXPECT_EQ(t.draft.content(6207).style.weight, 700);
  // Every row keeps its outline.
  EXPECT_NE(t.draft.find(6100 | kOutline), nullptr);
}

TEST(FrontendDrawing, TheTitleShowsLoadingUntilItsEnvironmentIsResident) {
  Title t;
  t.front.state.title_resident = false;
  t.front.state.status_copy = "QUICK WAR UNAVAILABLE // NO ADMITTED ARENA";
  ASSERT_TRUE(t.publish());
  EXPECT_EQ(t.draft.text(6300), "LOADING ENVIRONMENT");
  EXPECT_EQ(t.draft.colour(6300), 0x5CE88FFFu);
}

TEST(FrontendDrawing, LanAndEndpointPanelsListTheirRows) {
  Title t;
  t.front.state.screen = screen::kLanDirectory;
  ASSERT_TRUE(t.publish());
  EXPECT_EQ(t.draft.text(6200), "HOST LAN WAR // 6 PER TEAM");
  EXPECT_EQ(t.draft.text(6201), "REFRESH LAN DIRECTORY");
  EXPECT_EQ(t.draft.text(6202), "BACK");
  EXPECT_EQ(t.draft.find(6203), nullptr);
  EXPECT_EQ(t.draft.find(6011), nullptr);  // no map selector off the title
  EXPECT_EQ(t.draft.text(6003), "LOCAL NETWORK");

  Title e;
  e.front.state.screen = screen::kDirectEndpoint;
  e.front.state.direct_endpoint_text = "[::1]:5000";
  ASSERT_TRUE(e.publish());
  EXPECT_EQ(e.draft.text(6200), "SERVER // [::1]:5000");
  EXPECT_EQ(e.draft.box(6100), "680,132,688,44");
}

TEST(FrontendDrawing, TheSystemMenuAlwaysShowsQuitAsDanger) {
  for (const std::size_t selected : {0u, 3u}) {
    Title t;
    t.front.state.screen = screen::kSystemMenu;
    t.front.state.selected = selected;
    ASSERT_TRUE(t.publish());
    EXPECT_EQ(t.draft.text(6002), "SYSTEM MENU");
    EXPECT_EQ(t.draft.colour(6103), kDanger);
    EXPECT_EQ(t.draft.colour(6203), kWhite);
    EXPECT_EQ(t.draft.content(6203).style.weight, 500);
    EXPECT_EQ(t.draft.colour(6100), selected == 0 ? kAccent : 0u);
    EXPECT_EQ(t.draft.text(6301), "UP/DOWN SELECT  \u2022  ENTER CONFIRM  \u2022  ESC RESUME");
    // The pill keeps its box and takes 9, a size at which the whole of its
    // text stays on the box's line (at 12 a 1280 x 720 window showed only
    // "LIVE MATCH // NO"); the render tests lay it out at that size.
    EXPECT_EQ(t.draft.text(6004), "LIVE MATCH  //  NO PAUSE");
    EXPECT_EQ(t.draft.box(6003), "780,429,178,24");
    EXPECT_EQ(t.draft.box(6004), "788,433,162,16");
    EXPECT_EQ(t.draft.content(6004).style.font_size, 9.0f);
  }
  // A list that already holds the dim overlay's identity refuses the menu
  // before anything of it is drawn.
  Title t;
  t.front.state.screen = screen::kSystemMenu;
  ASSERT_TRUE(match_ui_test::mu::push_rect(t.draft.list(), 6000, {0, 0, 1, 1}, 0.0f, 0.0f, 0u));
  EXPECT_FALSE(t.publish());
  EXPECT_EQ(t.draft.keys().size(), 1u);
}

TEST(FrontendDrawing, TheLiveMatchDrawsNothingEvenWithAShip) {
  Title t;
  t.front.state.screen = screen::kLiveMatch;
  t.front.state.status_text = "Connecting";
  ASSERT_TRUE(t.publish(&publication_test::prepared_ship()));
  EXPECT_TRUE(t.draft.keys().empty());
  EXPECT_FALSE(has_mesh(t.draft, kHull));
}

TEST(FrontendDrawing, TheTitleShipStandsWhereTheCinematicPutsIt) {
  Title t;
  t.front.advance_title_cinematic(&t.arena, 0.0f);
  ASSERT_TRUE(t.publish(&publication_test::prepared_ship()));
  ASSERT_TRUE(has_mesh(t.draft, kHull));
  EXPECT_TRUE(has_mesh(t.draft, kCannon));
  for (const auto& mesh : (*t.draft).frame().meshes) {
    if (mesh.id != kHull) continue;
    EXPECT_EQ(mesh.position, (gp::Vec3{-224.0f, 0.0f, 64.0f}));
    EXPECT_EQ(mesh.visible, 0);  // the overview does not show it
    EXPECT_EQ(mesh.material.lod_class, 5u);
  }
  EXPECT_EQ(t.draft.text(6002), "VORTANIS");

  // While a connection is prepared off the title the ship waits hidden at
  // the origin.
  Title lan;
  lan.front.state.screen = screen::kLanDirectory;
  lan.front.state.status_text = "Connecting";
  ASSERT_TRUE(lan.publish(&publication_test::prepared_ship()));
  ASSERT_TRUE(has_mesh(lan.draft, kHull));
}

// The cinematic over a 16 x 16 arena of 8 m cells.
struct Cinematic {
  Cinematic() {
    arena.data.grid_width = 16;
    arena.data.grid_height = 16;
    arena.data.tile_size = 8;
  }
  void run(float seconds, float step = 0.1f) {
    const int frames = static_cast<int>(std::lround(seconds / step));
    for (int i = 0; i < frames; ++i) front.advance_title_cinematic(&arena, step);
  }
  GameFrontend front;
  qorv_arena_data::PreparedArena arena;
};

TEST(TitleCinematic, TheOverviewIsFramedFromTheArenasSize) {
  Cinematic c;
  c.front.advance_title_cinematic(&c.arena, 0.0f);
  ASSERT_TRUE(c.front.state.title_camera);
  const gp::Camera& camera = *c.front.state.title_camera;
  EXPECT_NEAR(camera.eye[0], 21.44f, 0.01f);
  EXPECT_NEAR(camera.eye[1], 43.52f, 0.01f);
  EXPECT_NEAR(camera.eye[2], -17.75f, 0.01f);
  EXPECT_NEAR(camera.target[0], 64.0f, 1e-4f);
  EXPECT_NEAR(camera.target[1], 0.64f, 1e-4f);
  EXPECT_NEAR(camera.target[2], 64.0f, 1e-4f);
  EXPECT_EQ(camera.field_of_view_degrees, 49.0f);
  EXPECT_EQ(camera.near_distance, 2.0f);
  EXPECT_EQ(camera.far_distance, 10000.0f);
  EXPECT_EQ(c.front.state.cinematic.ship_position, (gp::Vec3{-224.0f, 0.0f, 64.0f}));
  EXPECT_TRUE(gp::is_valid(camera));

  // Without an arena the camera goes and the live camera's fallback shows.
  c.front.advance_title_cinematic(nullptr, 0.1f);
  EXPECT_FALSE(c.front.state.title_camera);
}

TEST(TitleCinematic, LongFramesAdvanceATenthOfASecond) {
  Cinematic c;
  c.front.advance_title_cinematic(&c.arena, 0.5f);
  EXPECT_FLOAT_EQ(c.front.state.cinematic.shot_time, 0.1f);
  c.front.advance_title_cinematic(&c.arena, -1.0f);
  EXPECT_FLOAT_EQ(c.front.state.cinematic.shot_time, 0.1f);
  // Nothing advances while the title environment loads.
  c.front.state.title_resident = false;
  c.front.advance_title_cinematic(&c.arena, 0.1f);
  EXPECT_FLOAT_EQ(c.front.state.cinematic.shot_time, 0.1f);
}

TEST(TitleCinematic, EachShotFadesInAndOutAndTheLoopTakes36AndAHalfSeconds) {
  Cinematic c;
  c.run(1.2f);  // p = 0.12 of the 10 s overview
  EXPECT_EQ(c.front.state.cinematic.shot, 0u);
  EXPECT_NEAR(*c.front.state.title_light, 0.5175f, 1e-3f);
  c.run(3.8f);  // p = 0.5
  EXPECT_NEAR(*c.front.state.title_light, 1.0f, 1e-5f);

  Cinematic loop;
  const struct {
    float at;
    std::uint8_t shot;
    bool ship_shot;
    float near_clip;
  } marks[] = {{5.0f, 0, false, 2.0f}, {15.0f, 1, false, 2.0f}, {24.0f, 2, false, 2.0f},
               {30.0f, 3, true, 0.5f}, {35.5f, 4, true, 0.5f},  {36.6f, 0, false, 2.0f}};
  float done = 0.0f;
  for (const auto& m : marks) {
    loop.run(m.at - done);
    done = m.at;
    EXPECT_EQ(loop.front.state.cinematic.shot, m.shot) << m.at;
    EXPECT_EQ(loop.front.state.cinematic.ship_shot, m.ship_shot) << m.at;
    EXPECT_EQ(loop.front.state.title_camera->near_distance, m.near_clip) << m.at;
    if (m.shot == 4) {
      EXPECT_EQ(*loop.front.state.title_light, 0.035f);
    }
  }
  // A new arena starts again at the overview.
  qorv_arena_data::PreparedArena other = loop.arena;
  loop.front.advance_title_cinematic(&other, 0.1f);
  EXPECT_EQ(loop.front.state.cinematic.shot, 0u);
  EXPECT_FLOAT_EQ(loop.front.state.cinematic.shot_time, 0.1f);
}

TEST(TitleCinematic, TheHoldShowsTheOverviewsEndAtFullLight) {
  Cinematic c;
  c.run(2.0f);
  c.front.state.title_cinematic = gp::TitleCinematicState{1.0f, true, true};
  c.run(20.0f);
  EXPECT_EQ(c.front.state.cinematic.shot, 0u);
  EXPECT_EQ(c.front.state.title_camera->field_of_view_degrees, 47.0f);
  EXPECT_EQ(*c.front.state.title_light, 1.0f);
  ASSERT_TRUE(c.front.state.cinematic.pending_report);
  EXPECT_EQ(c.front.state.cinematic.pending_report->kind, 3u);
}

TEST(TitleCinematic, TheScenarioPausesOnceAtEachCapturePoint) {
  Cinematic c;
  c.front.state.title_cinematic = gp::TitleCinematicState{1.0f, false, true};
  const gp::TitleCinematic& cine = c.front.state.cinematic;
  // Frames of 0.1 s until `reached`, at most `limit` of them; how many.
  const auto frames_until = [&c](auto reached, int limit) {
    int frames = 0;
    while (!reached() && frames < limit) {
      c.front.advance_title_cinematic(&c.arena, 0.1f);
      ++frames;
    }
    return frames;
  };
  // The overview stops at 5 s for 3 s (30 frames), once.
  EXPECT_NEAR(frames_until([&] { return (cine.capture_flags & 0x1u) != 0; }, 100), 50, 1);
  EXPECT_EQ(cine.shot_time, 5.0f);
  EXPECT_EQ(cine.capture_flags, 0x3u);
  EXPECT_NEAR(frames_until([&] { return cine.shot_time > 5.0f; }, 100), 31, 1);
  // The hull reveal stops at 1.4 s for 1 s.
  frames_until([&] { return cine.shot == 3 && (cine.capture_flags & 0x4u) != 0; }, 400);
  EXPECT_EQ(cine.shot, 3u);
  EXPECT_EQ(cine.shot_time, 1.4f);
  EXPECT_EQ(cine.capture_flags & 0xCu, 0xCu);
  EXPECT_NEAR(frames_until([&] { return cine.shot_time > 1.4f; }, 100), 11, 1);
  // Through the rest of the loop and back to the overview's capture point:
  // it pauses again on the next pass.
  frames_until([&] { return cine.shot == 0; }, 100);
  EXPECT_EQ(cine.capture_flags & 0x1u, 0u);
  EXPECT_NEAR(frames_until([&] { return (cine.capture_flags & 0x1u) != 0; }, 100), 50, 1);
  // Without the scenario the loop never pauses.
  Cinematic plain;
  plain.run(6.0f);
  EXPECT_EQ(plain.front.state.cinematic.capture_flags, 0u);
  EXPECT_NEAR(plain.front.state.cinematic.shot_time, 6.0f, 1e-3f);
}

TEST(FrontendText, WholeFloatsKeepOneDecimal) {
  const struct {
    float value;
    const char* text;
  } cases[] = {{1.0f, "1.0"},   {0.5f, "0.5"},     {-0.0f, "-0.0"}, {0.0f, "0.0"},     {3.0f, "3.0"},
               {-2.0f, "-2.0"}, {0.018f, "0.018"}, {2.5f, "2.5"},   {INFINITY, "inf"}, {NAN, "NaN"}};
  for (const auto& c : cases) EXPECT_EQ(gp::frontend::rendering::whole_float_text(c.value), c.text) << c.text;
}

}  // namespace
}  // namespace frontend_drawing_test
