// The cockpit view's camera: its near plane and field of view, the eye at
// the real ship's eye anchor turned with the ship, the kick inside the
// shrunk head box, the head boxes that give no camera, and the camera
// update presenting it in the cockpit view.
#include "qorv_game_product/world/cockpit_camera.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <numbers>
#include <sstream>
#include <string>

#include "qorv_client/presentation/world_interpolation.h"
#include "qorv_game_product/world/camera_update.h"
#include "vevo_daza_dove/prepare.h"

namespace qorv_game_product::world {
namespace cockpit_camera_test {
namespace {

using qorv_client::presentation::world_interpolation::InterpolatedShipFrame;
using qorv_client::presentation::world_interpolation::InterpolatedWorldFrame;
using vevo_daza_dove::ShipBounds;
using vevo_daza_dove::ShipFrame;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

void expect_near(const Vec3& actual, const Vec3& expected, const std::string& what, float tolerance = 1e-5f) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << what << " component " << i;
}

const vevo_daza_dove::PreparedShip& default_ship() {
  static const vevo_daza_dove::PreparedShip ship = [] {
    std::ifstream in(std::string(QORV_SOURCE_DIR) + "/assets/models/ship/re-d2-erozivadev/ship.runtime.json");
    std::stringstream text;
    text << in.rdbuf();
    auto prepared = vevo_daza_dove::prepare(text.str());
    if (!prepared) throw std::runtime_error("the default ship did not prepare");
    return std::move(*prepared);
  }();
  return ship;
}

CockpitCameraSettings kicked(std::uint8_t strength) {
  CockpitCameraSettings settings;
  settings.kick_strength = strength;
  return settings;
}

// A ship at `position` turned `yaw` degrees about y (stored x, y, z, w).
InterpolatedShipFrame ship_at(const Vec3& position, float yaw = 0.0f, std::uint8_t slot = 3) {
  const float half = yaw * std::numbers::pi_v<float> / 360.0f;
  InterpolatedShipFrame ship;
  ship.player_slot = slot;
  ship.present = 1;
  ship.position = position;
  ship.rotation = {0.0f, std::sin(half), 0.0f, std::cos(half)};
  return ship;
}

// A head box from (-1, -1, -1) to (1, 1, 1) (margin 0.35) with the eye
// anchor at `origin` looking along +z.
struct Cell {
  ShipBounds box{{-1.0, -1.0, -1.0}, {1.0, 1.0, 1.0}};
  ShipFrame anchor{{0.0, 0.0, 0.0}, {0.0, 0.0, 1.0}, {0.0, 1.0, 0.0}};
  CockpitEye eye() const { return {&box, &anchor}; }
};

TEST(CockpitCamera, TheNearPlaneKeepsTheNearRectangleWithinTheMargin) {
  struct Row {
    const char* what;
    float margin;
    float fov;
    float aspect;
    float near;
  };
  const Row rows[] = {
      {"16:9, wide margin: the 0.025 cap", 0.1f, 60.0f, 16.0f / 9.0f, 0.025f},
      {"16:9, narrow margin", 0.03f, 60.0f, 16.0f / 9.0f, 0.019418f},
      {"4:3 at 100 degrees", 0.03f, 100.0f, 4.0f / 3.0f, 0.013491f},
      {"not a number: as 16:9", 0.03f, 60.0f, kNaN, 0.019418f},
      {"infinite: as 16:9", 0.03f, 60.0f, std::numeric_limits<float>::infinity(), 0.019418f},
      {"a flat box", 0.0f, 60.0f, 16.0f / 9.0f, 0.0f},
  };
  for (const Row& row : rows) {
    EXPECT_NEAR(cockpit_near_plane(row.margin, row.fov, row.aspect), row.near, 1e-6f) << row.what;
  }
  // The corner of the near-plane rectangle lies exactly on the margin.
  const float near = cockpit_near_plane(0.03f, 100.0f, 4.0f / 3.0f);
  const float half_height = near * std::tan(50.0f * std::numbers::pi_v<float> / 180.0f);
  EXPECT_NEAR(std::hypot(near, half_height, half_height * 4.0f / 3.0f), 0.03f, 1e-6f);

  const std::pair<std::uint8_t, float> angles[] = {{0, 60.0f}, {40, 60.0f}, {72, 72.0f}, {130, 100.0f}, {255, 100.0f}};
  for (const auto& [angle, degrees] : angles) EXPECT_EQ(cockpit_field_of_view(angle), degrees) << int(angle);
}

TEST(CockpitCamera, TheEyeSitsAtTheShipsEyeAnchorAndTurnsWithTheShip) {
  const auto eye = cockpit_eye(default_ship());
  ASSERT_TRUE(eye);
  // The default ship's eye anchor "cockpit" at (0, 0.75, 1.375) looking
  // ahead; its head box (-0.25, 0.5, 1) .. (0.25, 1, 1.75) has a margin of
  // 0.0875, wide enough for the 0.025 cap on a 16:9 surface.
  CockpitCameraSettings settings;
  settings.view_angle = 85;
  settings.kick_strength = 100;
  settings.far_distance = 7000.0f;
  const auto ahead = cockpit_camera(ship_at({10.0f, 20.0f, 30.0f}), *eye, {}, settings);
  ASSERT_TRUE(ahead);
  expect_near(ahead->eye, {10.0f, 20.75f, 31.375f}, "eye");
  expect_near(ahead->target, {10.0f, 20.75f, 32.375f}, "target");
  ASSERT_TRUE(ahead->up);
  expect_near(*ahead->up, {0.0f, 1.0f, 0.0f}, "up");
  EXPECT_EQ(ahead->field_of_view_degrees, 85.0f);
  EXPECT_EQ(ahead->near_distance, 0.025f);
  EXPECT_EQ(ahead->far_distance, 7000.0f);
  EXPECT_EQ(ahead->last, 0.0f);

  // Turned a quarter to the left (+z turns to +x), the anchor turns along.
  const auto turned = cockpit_camera(ship_at({10.0f, 20.0f, 30.0f}, 90.0f), *eye, {}, settings);
  ASSERT_TRUE(turned);
  expect_near(turned->eye, {11.375f, 20.75f, 30.0f}, "turned eye");
  expect_near(turned->target, {12.375f, 20.75f, 30.0f}, "turned target");
}

TEST(CockpitCamera, TheKickMovesTheHeadByItsStrengthAndNeverOutOfTheShrunkBox) {
  const Cell cell;
  const InterpolatedShipFrame ship = ship_at({0.0f, 0.0f, 0.0f});
  struct Row {
    const char* what;
    Vec3 eye_kick;
    std::uint8_t strength;
    Vec3 eye;
  };
  const Row rows[] = {
      {"strength 0 switches it off", {1.0f, 1.0f, 1.0f}, 0, {0.0f, 0.0f, 0.0f}},
      {"half strength", {1.0f, -0.5f, 0.0f}, 50, {0.04f, -0.02f, 0.0f}},
      {"full strength moves 0.08 a channel", {1.0f, 0.0f, -1.0f}, 100, {0.08f, 0.0f, -0.08f}},
      {"above 100 counts as 100", {1.0f, 0.0f, 0.0f}, 250, {0.08f, 0.0f, 0.0f}},
      {"channels beyond 1 count as 1", {7.0f, -3.0f, 0.0f}, 100, {0.08f, -0.08f, 0.0f}},
      {"a non-finite channel counts as 0", {kNaN, std::numeric_limits<float>::infinity(), 1.0f}, 100,
       {0.0f, 0.0f, 0.08f}},
  };
  for (const Row& row : rows) {
    CockpitKick kick;
    kick.eye = row.eye_kick;
    const auto camera = cockpit_camera(ship, cell.eye(), kick, kicked(row.strength));
    ASSERT_TRUE(camera) << row.what;
    expect_near(camera->eye, row.eye, row.what);
  }

  // The look kick turns the view at most 0.015 a channel before the
  // direction is made unit length again.
  CockpitKick look;
  look.look = {1.0f, -1.0f, 0.0f};
  const auto turned = cockpit_camera(ship, cell.eye(), look, kicked(100));
  ASSERT_TRUE(turned);
  const float l = std::sqrt(1.0f + 2.0f * 0.015f * 0.015f);
  expect_near(turned->target, {0.015f / l, -0.015f / l, 1.0f / l}, "look kick");

  // An anchor by the box's edge, or outside it, puts the eye on the box
  // shrunk by the margin (0.35 here), whatever the kick adds.
  Cell edge;
  edge.anchor.position = {0.6, -5.0, 0.0};
  CockpitKick push;
  push.eye = {1.0f, -1.0f, 0.0f};
  const auto clamped = cockpit_camera(ship, edge.eye(), push, kicked(100));
  ASSERT_TRUE(clamped);
  expect_near(clamped->eye, {0.65f, -0.65f, 0.0f}, "clamped eye");
}

TEST(CockpitCamera, AHeadBoxWithoutAPositiveFiniteSizeGivesNoCamera) {
  const InterpolatedShipFrame ship = ship_at({0.0f, 0.0f, 0.0f});
  struct Row {
    const char* what;
    ShipBounds box;
  };
  const Row rows[] = {
      {"flat in y: a near plane of 0", {{-1.0, 0.5, -1.0}, {1.0, 0.5, 1.0}}},
      {"reversed in x", {{1.0, -1.0, -1.0}, {-1.0, 1.0, 1.0}}},
      {"a corner not a number", {{-1.0, -1.0, std::nan("")}, {1.0, 1.0, 1.0}}},
      {"an infinite corner", {{-1.0, -1.0, -1.0}, {kInf, 1.0, 1.0}}},
      {"infinite both ways", {{-kInf, -1.0, -1.0}, {kInf, 1.0, 1.0}}},
  };
  for (const Row& row : rows) {
    Cell cell;
    cell.box = row.box;
    EXPECT_FALSE(cockpit_camera(ship, cell.eye(), {}, {})) << row.what;
  }
  // A ship frame that is not finite gives no valid camera either.
  EXPECT_FALSE(cockpit_camera(ship_at({kNaN, 0.0f, 0.0f}), Cell{}.eye(), {}, {}));
  EXPECT_TRUE(cockpit_camera(ship, Cell{}.eye(), {}, {}));
}

// The owner's ship in a live match, through the camera update.
struct CockpitMatch {
  InterpolatedWorldFrame world;
  CameraFrameInput input;
  CameraState state;

  CockpitMatch() {
    world.push(ship_at({100.0f, 20.0f, 50.0f}, 90.0f));
    input.world_frame = &world;
    input.cockpit_subject = &world.ships()[0];
    input.owner_ship = &default_ship();
    input.cockpit_allowed = true;
    input.has_owner = true;
    input.owner_slot = 3;
    input.match_status_present = true;
    input.match_live = true;
    input.live_player_view = true;
    input.frame_delta = 1.0f / 60.0f;
    input.sample_alive = true;
    input.sample_slot = 3;
    input.shield = 100.0f;
    input.armour = 100.0f;
    input.cockpit_view_angle = 90;
    input.cockpit_kick_strength = 100;
    input.requested_view = CameraView::Cockpit;
  }
  void frame() { (void)update_camera(state, input); }
};

TEST(CockpitCamera, TheCockpitViewPresentsItWhileTheRigKeepsRunningBehind) {
  CockpitMatch match;
  match.frame();
  ASSERT_EQ(match.state.normal_view, CameraView::Cockpit);
  ASSERT_TRUE(match.state.camera);
  EXPECT_TRUE(match.state.cockpit_view.active);
  EXPECT_EQ(match.state.cockpit_view.slot, 3);
  expect_near(match.state.camera->eye, {101.375f, 20.75f, 50.0f}, "cockpit eye");
  EXPECT_EQ(match.state.camera->field_of_view_degrees, 90.0f);
  EXPECT_EQ(match.state.camera->near_distance, 0.025f);
  ASSERT_TRUE(match.state.rig_camera);
  EXPECT_NE(match.state.camera, match.state.rig_camera);

  // The first cockpit frame never shakes; a hit on a later one moves the
  // head within the box.
  match.input.sample_tick = 1;
  match.frame();
  const Vec3 steady = match.state.camera->eye;
  match.input.sample_tick = 2;
  match.input.armour = 60.0f;
  match.frame();
  EXPECT_TRUE(match.state.cockpit_view.active);
  EXPECT_NE(match.state.camera->eye, steady);
  EXPECT_LE(std::fabs(match.state.camera->eye[1] - steady[1]), 0.08f);

  // Without the ship's model the cockpit cannot be shown: the chase view
  // takes over with the rig's settled camera.
  match.input.armour = 100.0f;
  match.input.owner_ship = nullptr;
  match.frame();
  EXPECT_EQ(match.state.normal_view, CameraView::Player);
  EXPECT_FALSE(match.state.cockpit_view.active);
  EXPECT_EQ(match.state.camera, match.state.rig_camera);
}

}  // namespace
}  // namespace cockpit_camera_test
}  // namespace qorv_game_product::world
