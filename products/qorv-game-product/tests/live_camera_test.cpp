// The live camera: the scenario cameras first, then the camera of the
// frontend's screen (the title overview of the active arena, the archive
// orbit, or the world's latest camera, overlooking the arena until the world
// gives one).
#include <gtest/gtest.h>

#include <cmath>

#include "qorv_game_product/game_application.h"
#include "support/recording_neighbours.h"
#include "support/runtime_arenas.h"

namespace live_camera_test {
namespace {

namespace gp = qorv_game_product;
using qorv_game_product_testing::Journal;
using qorv_game_product_testing::kQuietArena;
using qorv_game_product_testing::prepared_arena;
using qorv_game_product_testing::RecordedApplication;

struct Frame {
  Journal journal;
  RecordedApplication recorded{journal};
  gp::GameApplication& app = *recorded.app;
  gp::GameFrontend::State& front = recorded.parts.frontend->state;
  gp::ScenarioCameras& held = recorded.parts.scenarios->held;
};

gp::Camera marked(float x) {
  gp::Camera camera;
  camera.eye = {x, 10.0f, -20.0f};
  return camera;
}

// A candidate whose grid alone is set: `columns` x `rows` cells of `cell` m.
std::unique_ptr<gp::GameArenaCandidate> grid(std::uint32_t columns, std::uint32_t rows, std::uint32_t cell) {
  auto candidate = std::make_unique<gp::GameArenaCandidate>();
  candidate->prepared.data.grid_width = columns;
  candidate->prepared.data.grid_height = rows;
  candidate->prepared.data.tile_size = cell;
  return candidate;
}

void expect_near(const gp::Vec3& actual, const gp::Vec3& expected) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(actual[i], expected[i], 1e-4f) << "axis " << i;
}

TEST(LiveCamera, TheTitleScreenOverlooksTheActiveArena) {
  // No arena, no camera.
  Frame none;
  EXPECT_FALSE(none.app.live_camera());

  // The quiet fixture's 8 x 8 cells of 4 m are tiny: the radius stays 80
  // and the far distance 10000.
  Frame tiny;
  tiny.app.arena.owner.current = prepared_arena(kQuietArena);
  const auto camera = tiny.app.live_camera();
  ASSERT_TRUE(camera);
  expect_near(camera->eye, {16.0f - 0.72f * 80.0f, 0.44f * 80.0f, 16.0f - 0.78f * 80.0f});
  EXPECT_EQ(camera->target, (gp::Vec3{16.0f, 0.0f, 16.0f}));
  EXPECT_FALSE(camera->up);
  EXPECT_EQ(camera->field_of_view_degrees, 50.0f);
  EXPECT_EQ(camera->near_distance, 1.0f);
  EXPECT_EQ(camera->far_distance, 10000.0f);
  EXPECT_EQ(camera->last, 0.0f);
  EXPECT_TRUE(gp::is_valid(*camera));

  // A wide arena: the radius is the larger half extent, and the far distance
  // grows past its floor with the larger side.
  Frame wide;
  wide.app.arena.owner.current = grid(400, 100, 8);  // 3200 m x 800 m
  const auto far = wide.app.live_camera();
  ASSERT_TRUE(far);
  expect_near(far->eye, {1600.0f - 0.72f * 1600.0f, 0.44f * 1600.0f, 400.0f - 0.78f * 1600.0f});
  EXPECT_EQ(far->target, (gp::Vec3{1600.0f, 0.0f, 400.0f}));
  EXPECT_FLOAT_EQ(far->far_distance, 1.7320508f * 6400.0f + 160.0f);

  // The title cinematic's camera, when it holds one, comes first.
  wide.front.title_camera = marked(5.0f);
  EXPECT_EQ(wide.app.live_camera(), marked(5.0f));
}

TEST(LiveCamera, TheArchiveOrbitsItsEntry) {
  // Yaw 0 and pitch 0: the eye lies D behind the anchor along -z, the
  // target 0.18 D beside it along +x.
  Frame f;
  f.front.screen = gp::screen::kSystemsArchive;
  gp::ArchiveFraming& framing = f.front.archive.framing;
  framing.anchor = {1.0f, 2.0f, 3.0f};
  framing.subject_distance = 10.0f;
  framing.scale = 2.0f;
  f.front.archive.orbit_zoom = 1.5f;  // D = 30
  auto camera = f.app.live_camera();
  ASSERT_TRUE(camera);
  expect_near(camera->eye, {1.0f, 2.0f, 3.0f - 30.0f});
  expect_near(camera->target, {1.0f + 0.18f * 30.0f, 2.0f, 3.0f});
  EXPECT_FALSE(camera->up);
  EXPECT_EQ(camera->field_of_view_degrees, 46.0f);
  EXPECT_EQ(camera->near_distance, 0.1f);
  EXPECT_EQ(camera->far_distance, 5000.0f);

  // The orbit's angles add to the entry's; the pitch stops at 1.3 radians
  // either way.
  struct Case {
    float orbit_pitch;
    float entry_pitch;
    float pitch;
  };
  for (const Case c : {Case{1.0f, 1.0f, 1.3f}, Case{-1.0f, -0.5f, -1.3f}, Case{0.25f, 0.25f, 0.5f}}) {
    f.front.archive.orbit_pitch = c.orbit_pitch;
    framing.pitch = c.entry_pitch;
    camera = f.app.live_camera();
    ASSERT_TRUE(camera);
    expect_near(camera->eye, {1.0f, 2.0f + 30.0f * std::sin(c.pitch), 3.0f - 30.0f * std::cos(c.pitch)});
  }
  f.front.archive.orbit_pitch = 0.0f;
  framing.pitch = 0.0f;
  f.front.archive.orbit_yaw = 0.25f;
  framing.yaw = 0.25f;  // Y = 0.5
  camera = f.app.live_camera();
  expect_near(camera->eye, {1.0f + 30.0f * std::sin(0.5f), 2.0f, 3.0f - 30.0f * std::cos(0.5f)});
  expect_near(camera->target, {1.0f + 5.4f * std::cos(0.5f), 2.0f, 3.0f + 5.4f * std::sin(0.5f)});

  // A compact entry looks at its anchor from a distance fitted to its id.
  f.front.archive.orbit_yaw = 0.0f;
  framing.yaw = 0.0f;
  framing.compact = true;
  struct Fit {
    const char* entry;
    float fit;
  };
  for (const Fit c : {Fit{"plasma-cannon-left", 0.8f}, Fit{"guided-rocket-v1", 0.7f},
                      Fit{"three-cell-guided-rocket-launcher", 1.0f}, Fit{"re-d2-erozivadev", 1.0f},
                      Fit{"power-junction", 1.25f}}) {
    framing.entry = c.entry;
    camera = f.app.live_camera();
    ASSERT_TRUE(camera);
    expect_near(camera->eye, {1.0f, 2.0f, 3.0f - 30.0f * c.fit});
    EXPECT_EQ(camera->target, framing.anchor) << c.entry;
  }

  // With an active arena the far distance is the overview's, floored at
  // 5000.
  f.app.arena.owner.current = prepared_arena(kQuietArena);
  EXPECT_EQ(f.app.live_camera()->far_distance, 5000.0f);
  f.app.arena.owner.current = grid(400, 100, 8);
  EXPECT_FLOAT_EQ(f.app.live_camera()->far_distance, 1.7320508f * 6400.0f + 160.0f);
}

// Other screens show the world's latest camera; until the world gives one
// (connecting, a lobby before the ships stand on their pads) they overlook
// the arena as the title does, rather than keep a camera never set.
TEST(LiveCamera, OtherScreensShowTheWorldsLatestCameraOrTheArenaUntilThen) {
  Frame f;
  for (const std::uint8_t screen : {gp::screen::kLiveMatch, gp::screen::kSettings, gp::screen::kOfficial}) {
    f.front.screen = screen;
    f.app.arena.owner.current.reset();
    EXPECT_FALSE(f.app.live_camera()) << int(screen);
    EXPECT_FALSE(f.app.live_camera_is_overview());
    f.app.arena.owner.current = prepared_arena(kQuietArena);
    const auto overview = f.app.live_camera();
    ASSERT_TRUE(overview) << int(screen);
    EXPECT_EQ(overview->target, (gp::Vec3{16.0f, 0.0f, 16.0f})) << int(screen);
    EXPECT_EQ(overview->field_of_view_degrees, 50.0f);
    EXPECT_TRUE(f.app.live_camera_is_overview());
    f.app.parts.world->camera.camera = marked(7.0f);
    EXPECT_EQ(f.app.live_camera(), marked(7.0f)) << int(screen);
    EXPECT_FALSE(f.app.live_camera_is_overview());
    f.app.parts.world->camera.camera.reset();
  }
}

TEST(LiveCamera, ScenarioCamerasComeFirstInTheirOrder) {
  gp::game_launch::FrontendScenario target_view;
  target_view.value = gp::game_launch::scenario::kLocalGameplay;
  target_view.choice = 2;

  Frame f;
  f.front.title_camera = marked(0.0f);
  f.app.remembered_scenario = target_view;
  f.held.sustained_beam = marked(5.0f);
  f.held.command_override = marked(4.0f);
  f.held.deployable = marked(3.0f);
  f.held.deployable_stage = 2;
  f.held.targeted_ship = gp::Vec3{10.0f, 1.0f, 20.0f};
  f.held.relay_deployment = marked(1.0f);
  EXPECT_EQ(f.app.live_camera(), marked(1.0f));

  f.held.relay_deployment.reset();
  const auto chase = f.app.live_camera();
  ASSERT_TRUE(chase);
  EXPECT_EQ(chase->eye, (gp::Vec3{10.0f, 14.0f, -22.0f}));
  EXPECT_EQ(chase->target, (gp::Vec3{10.0f, 3.5f, 20.0f}));
  EXPECT_FALSE(chase->up);
  EXPECT_EQ(chase->field_of_view_degrees, 52.0f);
  EXPECT_EQ(chase->near_distance, 0.1f);
  EXPECT_EQ(chase->far_distance, 4000.0f);
  // Another local-gameplay view does not chase the target.
  f.app.remembered_scenario->choice = 1;
  EXPECT_EQ(f.app.live_camera(), marked(3.0f));

  // The deployable camera waits for the scenario's second stage.
  f.held.deployable_stage = 1;
  EXPECT_EQ(f.app.live_camera(), marked(4.0f));
  f.held.command_override.reset();
  EXPECT_EQ(f.app.live_camera(), marked(5.0f));
  f.held.sustained_beam.reset();
  EXPECT_EQ(f.app.live_camera(), marked(0.0f));
}

}  // namespace

}  // namespace live_camera_test
