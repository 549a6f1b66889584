// The live camera: the scenario cameras first, then the camera of the
// frontend's screen (the title overview of the active arena, the archive
// orbit, or the world's latest camera, overlooking the arena until the world
// gives one).
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <string>

#include "qorv_game_product/frontend/systems_archive.h"
#include "qorv_game_product/game_application.h"
#include "support/recording_neighbours.h"
#include "support/runtime_arenas.h"
#include "vevo_daza_dove/prepared_ship.h"
#include "world/publication_fixture.h"

namespace live_camera_test {
namespace {

namespace gp = qorv_game_product;
namespace ar = qorv_game_product::frontend::archive;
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

// The archive's product space: the view at yaw 0 and pitch 0 (the part's
// offsets cancelled) puts the eye D behind the anchor along -z and the
// target 0.18 D beside it along +x, D the subject's distance times the
// part's zoom and the archive's.
struct ArchiveView {
  gp::Vec3 eye;
  gp::Vec3 target;
};

ArchiveView square_view(Frame& f, std::size_t subject, std::size_t focus, float zoom = 1.0f) {
  const ar::Subject& entry = ar::subject(subject);
  const ar::FocusPart& part = entry.parts[focus];
  f.front.screen = gp::screen::kSystemsArchive;
  f.front.archive.subject = subject;
  f.front.archive.focus = focus;
  f.front.archive.yaw = -part.yaw;
  f.front.archive.pitch = -part.pitch;
  f.front.archive.zoom = zoom;
  const auto camera = f.app.live_camera();
  if (!camera) return {};
  return {camera->eye, camera->target};
}

void expect_square(const ArchiveView& view, const gp::Vec3& anchor, float distance, const std::string& what) {
  SCOPED_TRACE(what);
  expect_near(view.eye, {anchor[0], anchor[1], anchor[2] - distance});
  expect_near(view.target, {anchor[0] + 0.18f * distance, anchor[1], anchor[2]});
}

TEST(LiveCamera, TheArchiveOrbitsTheFocusPartsAnchorOnTheShippedShip) {
  // Each ship-bound target kind on "re-d2-erozivadev": the cannon's pitch
  // node, the main engine's anchor, the three rocket cells' centre and the
  // launcher socket, as the ship data places them.
  const std::map<std::uint32_t, gp::Vec3> on_ship = {
      {ar::target_kind::kCannon, {0.0f, -0.375f, 5.5f}},
      {ar::target_kind::kMainEngine, {0.0f, 0.0f, -9.375f}},
      {ar::target_kind::kRocketCell, {0.0f, 1.0f, -1.5f}},
      {ar::target_kind::kLauncherSocket, {0.0f, 1.0f, -2.75f}},
  };
  Frame f;
  f.recorded.parts.client->ship = &publication_test::prepared_ship();
  Frame shipless;
  std::set<std::uint32_t> seen;
  for (std::size_t s = 0; s < ar::kSubjectCount; ++s) {
    const ar::Subject& entry = ar::subject(s);
    for (std::size_t p = 0; p < entry.parts.size(); ++p) {
      const ar::FocusPart& part = entry.parts[p];
      const std::string what = std::string(entry.id) + "/" + std::string(part.id);
      const float distance = entry.distance * part.zoom * 0.8f;
      seen.insert(part.target_kind);
      if (part.target_kind == ar::target_kind::kPoint) {
        expect_square(square_view(f, s, p, 0.8f), part.target, distance, what);
        expect_square(square_view(shipless, s, p, 0.8f), part.target, distance, what + " without a ship");
        continue;
      }
      ASSERT_TRUE(on_ship.contains(part.target_kind)) << what;
      expect_square(square_view(f, s, p, 0.8f), on_ship.at(part.target_kind), distance, what);
      // Without the client's ship the orbit turns around the origin.
      expect_square(square_view(shipless, s, p, 0.8f), {0.0f, 0.0f, 0.0f}, distance, what + " without a ship");
    }
  }
  EXPECT_EQ(seen.size(), 5u) << "the catalogue uses every target kind";
}

TEST(LiveCamera, TheArchiveOrbitAddsThePartsAnglesAndHoldsThePitch) {
  Frame f;
  f.front.screen = gp::screen::kSystemsArchive;
  f.front.archive.subject = 17;  // a structure: focus part 0 at a fixed point
  const ar::Subject& entry = ar::subject(17);
  const ar::FocusPart& part = entry.parts[0];
  ASSERT_EQ(part.target_kind, ar::target_kind::kPoint);
  const float d = entry.distance * part.zoom;
  const gp::Vec3 a = part.target;

  // The orbit's angles add to the part's; the pitch stops at 1.3 radians
  // either way.
  const struct {
    float yaw;    // the archive's, over the part's
    float pitch;
    float seen_yaw;
    float seen_pitch;
  } rows[] = {
      {0.25f, 0.25f, 0.25f, 0.25f},
      {0.5f, 1.2f, 0.5f, 1.2f},
      {0.0f, 2.0f, 0.0f, 1.3f},
      {0.0f, -2.0f, 0.0f, -1.3f},
  };
  for (const auto& row : rows) {
    f.front.archive.yaw = row.yaw - part.yaw;
    f.front.archive.pitch = row.pitch - part.pitch;
    const auto camera = f.app.live_camera();
    ASSERT_TRUE(camera);
    const float y = row.seen_yaw;
    const float p = row.seen_pitch;
    expect_near(camera->eye, {a[0] + d * std::sin(y) * std::cos(p), a[1] + d * std::sin(p),
                              a[2] - d * std::cos(y) * std::cos(p)});
    expect_near(camera->target, {a[0] + 0.18f * d * std::cos(y), a[1], a[2] + 0.18f * d * std::sin(y)});
    EXPECT_FALSE(camera->up);
    EXPECT_EQ(camera->field_of_view_degrees, 46.0f);
    EXPECT_EQ(camera->near_distance, 0.1f);
    EXPECT_EQ(camera->far_distance, 5000.0f);
  }

  // With an active arena the far distance is the overview's, floored at
  // 5000.
  f.app.arena.owner.current = prepared_arena(kQuietArena);
  EXPECT_EQ(f.app.live_camera()->far_distance, 5000.0f);
  f.app.arena.owner.current = grid(400, 100, 8);
  EXPECT_FLOAT_EQ(f.app.live_camera()->far_distance, 1.7320508f * 6400.0f + 160.0f);
}

TEST(LiveCamera, TheArchiveAnchorCentreAveragesAGroupsAnchors) {
  const vevo_daza_dove::PreparedShip& ship = publication_test::prepared_ship();
  const auto cells = ar::anchor_center(ship, "rocket-cell");
  ASSERT_TRUE(cells);
  EXPECT_EQ(*cells, (ar::Point3{0.0f, 1.0f, -1.5f}));
  // The muzzle rides the cannon's node: resolved at pitch 0, in ship space.
  const auto muzzle = ar::anchor_center(ship, "plasma-muzzle");
  ASSERT_TRUE(muzzle);
  EXPECT_EQ(*muzzle, (ar::Point3{0.0f, -0.375f, 6.75f}));
  EXPECT_FALSE(ar::anchor_center(ship, "no-such-group"));
  EXPECT_FALSE(ar::anchor_center(ship, ""));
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
