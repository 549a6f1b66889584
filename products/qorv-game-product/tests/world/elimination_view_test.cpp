// The elimination camera: where it looks (the killer once it has moved on,
// else the own ship's remains in their order), how its eye glides and where
// it points, and how it takes over the presented camera in the real camera
// update.
#include "qorv_game_product/world/elimination_view.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "qorv_client/presentation/world_interpolation.h"
#include "qorv_game_product/world/camera_update.h"

namespace qorv_game_product::world {
namespace elimination_view_test {
namespace {

using qorv_client::presentation::world_interpolation::InterpolatedShipFrame;
using qorv_client::presentation::world_interpolation::InterpolatedWorldFrame;

constexpr std::uint8_t kOwn = 4;
constexpr std::uint8_t kKiller = 11;

Vec3 plus(const Vec3& a, const Vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Vec3 minus(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
float norm(const Vec3& a) { return std::hypot(a[0], a[1], a[2]); }

void expect_near(const Vec3& actual, const Vec3& expected, float tolerance, const std::string& what) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << what << " axis " << i;
}

InterpolatedShipFrame ship(std::uint8_t slot, Vec3 position, std::uint8_t present = 1) {
  InterpolatedShipFrame s;
  s.player_slot = slot;
  s.present = present;
  s.hull = present != 0 ? 100.0f : 0.0f;
  s.position = position;
  s.rotation = {0.0f, 0.0f, 0.0f, 1.0f};
  return s;
}

AuthorityDebrisBody body(std::uint8_t slot, Vec3 position, std::uint16_t lifetime) {
  AuthorityDebrisBody b;
  b.body = 700;
  b.player_slot = slot;
  b.position = position;
  b.lifetime = lifetime;
  return b;
}

EliminationCamera armed(std::uint32_t marker = 0) {
  EliminationCamera e;
  e.marker = marker;
  e.own_slot = kOwn;
  e.killer_known = 1;
  e.killer_slot = kKiller;
  return e;
}

TEST(EliminationFocus, TheKillerOnceStartedElseTheOwnRemainsInTheirOrder) {
  InterpolatedWorldFrame world;
  world.push(ship(kOwn, {1.0f, 0.0f, 0.0f}, 0));  // down, but still where it is
  world.push(ship(kKiller, {2.0f, 0.0f, 0.0f}));

  const std::vector<AuthorityDebrisBody> hulls{body(7, {9.0f, 9.0f, 9.0f}, 50), body(kOwn, {3.0f, 0.0f, 0.0f}, 0),
                                               body(kOwn, {4.0f, 0.0f, 0.0f}, 80)};
  const std::vector<AuthorityDebrisBody> parts{body(kOwn, {10.0f, 0.0f, 0.0f}, 5), body(kOwn, {20.0f, 6.0f, 0.0f}, 9),
                                               body(kOwn, {99.0f, 0.0f, 0.0f}, 0), body(1, {99.0f, 0.0f, 0.0f}, 9)};
  std::vector<CoolingWreckage> wrecks(2);
  wrecks[0].ship = ship(2, {50.0f, 0.0f, 0.0f});
  wrecks[1].ship = ship(kOwn, {6.0f, 0.0f, 0.0f});
  const std::vector<AuthorityDebrisBody> dead_hulls{body(kOwn, {3.0f, 0.0f, 0.0f}, 0)};

  struct Row {
    const char* name;
    std::uint8_t started;
    std::uint8_t killer_known;
    EliminationRemains remains;
    std::optional<Vec3> focus;
  };
  const Row rows[] = {
      {"living wreck hull", 0, 1, {true, hulls, parts, wrecks}, Vec3{4.0f, 0.0f, 0.0f}},
      {"mean of living components", 0, 1, {true, dead_hulls, parts, wrecks}, Vec3{15.0f, 3.0f, 0.0f}},
      {"lists not valid: cooling wreck", 0, 1, {false, hulls, parts, wrecks}, Vec3{6.0f, 0.0f, 0.0f}},
      {"own ship frame", 0, 1, {true, dead_hulls, {}, {}}, Vec3{1.0f, 0.0f, 0.0f}},
      {"killer", 1, 1, {true, hulls, parts, wrecks}, Vec3{2.0f, 0.0f, 0.0f}},
      {"no killer: own ship", 1, 0, {true, hulls, parts, wrecks}, Vec3{1.0f, 0.0f, 0.0f}},
  };
  for (const Row& row : rows) {
    EliminationCamera e = armed();
    e.started = row.started;
    e.killer_known = row.killer_known;
    EXPECT_EQ(elimination_focus(e, &world, row.remains), row.focus) << row.name;
  }

  // Nothing found: no focus.
  InterpolatedWorldFrame empty;
  EliminationCamera e = armed();
  EXPECT_EQ(elimination_focus(e, &empty, {}), std::nullopt);
  e.started = 1;
  EXPECT_EQ(elimination_focus(e, &empty, {true, hulls, parts, wrecks}), std::nullopt);
  EXPECT_EQ(elimination_focus(e, nullptr, {}), std::nullopt);
}

TEST(EliminationView, TheEyeCoversAHundredTwentiethOfTheWayEachFrame) {
  const Vec3 focus{10.0f, 2.0f, -5.0f};
  const Vec3 rest = plus(focus, {32.0f, 32.0f, 32.0f});
  EliminationCamera e = armed(1);
  e.eye = focus;  // the whole way, 55.4 units, still to go
  e.focus = focus;
  e.focus_known = 1;
  const float way = norm(minus(rest, e.eye));

  ASSERT_TRUE(elimination_view(e, focus));
  EXPECT_NEAR(norm(minus(e.eye, focus)), way / 120.0f, 1e-4f);
  for (int i = 1; i < 120; ++i) elimination_view(e, focus);
  const float covered = 1.0f - norm(minus(rest, e.eye)) / way;
  EXPECT_NEAR(covered, 1.0 - std::pow(119.0 / 120.0, 120.0), 1e-4);
  EXPECT_NEAR(covered, 0.63f, 0.01f);
  EXPECT_EQ(e.marker, 1u);
  EXPECT_EQ(e.focus, focus);
}

TEST(EliminationView, FromRestItLooksTenDegreesAboveTheFocus) {
  const Vec3 focus{-40.0f, 7.0f, 300.0f};
  EliminationCamera e = armed(0);  // armed without an eye: it starts at rest
  const auto camera = elimination_view(e, focus);
  ASSERT_TRUE(camera);
  expect_near(camera->eye, plus(focus, {32.0f, 32.0f, 32.0f}), 1e-4f, "eye");
  const Vec3 look = minus(camera->target, camera->eye);
  EXPECT_NEAR(norm(look), 1.0f, 1e-5f);
  const float degrees = 180.0f / std::numbers::pi_v<float>;
  // The straight line down to the focus is -35.26 degrees; the view is 10 above.
  EXPECT_NEAR(std::asin(look[1]) * degrees, -25.26f, 0.01f);
  EXPECT_NEAR(look[0], look[2], 1e-5f);  // along the diagonal back to the focus
  EXPECT_LT(look[0], 0.0f);
  EXPECT_EQ(camera->up, std::nullopt);
  EXPECT_EQ(camera->field_of_view_degrees, 60.0f);
  EXPECT_EQ(camera->near_distance, 0.1f);
  EXPECT_EQ(camera->far_distance, 2600.0f);
  EXPECT_EQ(camera->last, 0.0f);
  EXPECT_EQ(e.camera, camera);
}

TEST(EliminationView, TheEyeTravelsWithAMovingFocusAndHoldsItsPictureWithout) {
  const Vec3 focus{0.0f, 0.0f, 0.0f};
  EliminationCamera e = armed(0);
  const Camera first = *elimination_view(e, focus);
  // Resting, the eye follows the focus's own motion exactly.
  const Vec3 moved{5.0f, -1.0f, 2.0f};
  const Camera second = *elimination_view(e, moved);
  expect_near(second.eye, plus(first.eye, moved), 1e-5f, "eye");

  // Without a focus (or with a broken one) the last picture holds.
  EXPECT_EQ(elimination_view(e, std::nullopt), second);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(elimination_view(e, Vec3{nan, 0.0f, 0.0f}), second);
  expect_near(e.eye, second.eye, 0.0f, "eye kept");
  EliminationCamera fresh = armed(0);
  EXPECT_EQ(elimination_view(fresh, std::nullopt), std::nullopt);
  EXPECT_EQ(fresh.marker, 0u);
}

// The rule inside the camera update: the eliminated owner's remains are
// shown instead of the chase camera, which keeps running behind it; with
// neither a focus nor a camera of its own the chase camera shows.
TEST(EliminationView, ReplacesTheChaseCameraWhileItHasAFocusOrAPicture) {
  InterpolatedWorldFrame world;
  world.push(ship(kOwn, {100.0f, 10.0f, 0.0f}));
  CameraFrameInput input;
  input.world_frame = &world;
  input.has_owner = true;
  input.owner_slot = kOwn;
  input.match_status_present = true;
  input.match_live = true;
  input.frame_delta = 1.0f / 60.0f;
  CameraState state;
  for (int i = 0; i < 30; ++i) update_camera(state, input);
  const Camera chase = *state.camera;

  state.elimination_camera = armed(1);
  state.elimination_camera.eye = chase.eye;
  state.elimination_camera.focus = world.ships()[0].position;
  state.elimination_camera.focus_known = 1;
  input.elimination_focus = world.ships()[0].position;
  update_camera(state, input);
  ASSERT_TRUE(state.camera);
  EXPECT_EQ(state.camera, state.elimination_camera.camera);
  EXPECT_NE(state.camera, state.rig_camera);
  EXPECT_EQ(state.camera->far_distance, 2600.0f);

  // Focus lost: the last elimination picture holds.
  const Camera held = *state.camera;
  input.elimination_focus.reset();
  update_camera(state, input);
  EXPECT_EQ(state.camera, held);

  // Armed with no focus and no picture yet: the chase camera.
  state.elimination_camera = armed(0);
  update_camera(state, input);
  EXPECT_EQ(state.camera, state.rig_camera);
  // No world frame: the rule does not apply.
  state.elimination_camera = armed(0);
  input.elimination_focus = Vec3{0.0f, 0.0f, 0.0f};
  input.world_frame = nullptr;
  update_camera(state, input);
  EXPECT_EQ(state.camera, state.rig_camera);
  EXPECT_EQ(state.elimination_camera.marker, 0u);
}

}  // namespace
}  // namespace elimination_view_test
}  // namespace qorv_game_product::world
