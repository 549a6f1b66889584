/*
 * Checks how an arena camera volume, together with the ship's position and heading, becomes
 * framing values: a weight, a look-ahead and target height, an optional hysteresis time and, for a
 * directed volume, a boom offset with its forward vector. The tests start from one shared box and
 * change single fields, so the expected numbers follow from its half extents and boom. The box is
 * centred on the origin, so a ship coordinate is also its distance from the centre.
 */
#include "qorv_game_product/world/camera_environment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <optional>

namespace qorv_game_product::world {
namespace camera_environment_test {
namespace {

using qorv_arena_data::ArenaCameraVolume;

// A 100 x 40 x 100 box at the origin facing +z: boom 8 up and 22 back.
ArenaCameraVolume volume() {
  ArenaCameraVolume v;
  v.profile = "chase";
  v.half_extent_x = 50;
  v.half_extent_y = 20;
  v.half_extent_z = 50;
  v.blend_distance = 10;
  v.boom_height = 8;
  v.boom_distance = 22;
  v.look_ahead = 30;
  v.target_height = 5;
  v.forward_x = 0;
  v.forward_z = 1;
  return v;
}

// Zero degrees is +z, the volume's own forward, and 90 is +x, so the argument is directly the
// angle between ship and volume.
Vec3 heading(float degrees) {
  const float radians = degrees * std::numbers::pi_v<float> / 180.0f;
  return {std::sin(radians), 0.0f, std::cos(radians)};
}

void expect_near(const Vec3& actual, const Vec3& expected) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(actual[i], expected[i], 1e-4f) << "component " << i;
}

TEST(CameraEnvironment, GuidesOnlyADirectedVolumeTheShipFacesAlong) {
  struct Row {
    const char* name;
    void (*edit)(ArenaCameraVolume&);
    float heading;
    bool guided;
  };
  // The limit lies between the cosines of 69 and 70 degrees, about 0.358 and 0.342. One forward
  // component without the other gives no direction, so the volume then guides nothing.
  const Row rows[] = {
      {"directed, ahead", [](ArenaCameraVolume&) {}, 0.0f, true},
      {"69 degrees off", [](ArenaCameraVolume&) {}, 69.0f, true},
      {"70 degrees off", [](ArenaCameraVolume&) {}, 70.0f, false},
      {"without forwardZ", [](ArenaCameraVolume& v) { v.forward_z.reset(); }, 0.0f, false},
      {"without forwardX", [](ArenaCameraVolume& v) { v.forward_x.reset(); }, 0.0f, false},
      {"bidirectional", [](ArenaCameraVolume& v) { v.bidirectional = true; }, 0.0f, false},
      {"bidirectional false", [](ArenaCameraVolume& v) { v.bidirectional = false; }, 0.0f, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row edits a fresh copy, so a cleared field does not carry over into the next row.
    ArenaCameraVolume v = volume();
    row.edit(v);
    const CameraEnvironment env = camera_environment(v, {0.0f, 0.0f, 0.0f}, heading(row.heading));
    EXPECT_EQ(env.framing_offset.has_value(), row.guided);
    // The offset and the forward vector come and go together, while weight, look-ahead and target
    // height also hold for an unguided ship.
    EXPECT_EQ(env.forward.has_value(), row.guided);
    EXPECT_EQ(env.weight, 1.0f);
    EXPECT_EQ(env.look_ahead, 30.0f);
    EXPECT_EQ(env.target_height, 5.0f);
    if (row.guided) {
      expect_near(*env.framing_offset, {0.0f, 8.0f, -22.0f});
      expect_near(*env.forward, {0.0f, 0.0f, 1.0f});
    }
    expect_near(env.centering, {0.0f, 0.0f, 0.0f});
  }
}

TEST(CameraEnvironment, WeightFallsOffOutsideTheBoxAndIsZeroForABrokenPoint) {
  const ArenaCameraVolume v = volume();
  EXPECT_EQ(camera_environment(v, {49.0f, 0.0f, 0.0f}, heading(0.0f)).weight, 1.0f);
  // The point is 5 past the side at 50 and the blend distance is 10, which leaves 1 - 5/10 = 0.5.
  EXPECT_NEAR(camera_environment(v, {55.0f, 0.0f, 0.0f}, heading(0.0f)).weight, 0.5f, 1e-5f);
  EXPECT_EQ(camera_environment(v, {70.0f, 0.0f, 0.0f}, heading(0.0f)).weight, 0.0f);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // NaN compares false with every number, so a plain range check could let it through into the
  // weight.
  EXPECT_EQ(camera_environment(v, {nan, 0.0f, 0.0f}, heading(0.0f)).weight, 0.0f);
  ArenaCameraVolume held = volume();
  held.hysteresis_milliseconds = 2000;
  // Milliseconds become seconds, and an unset time stays empty instead of turning into zero.
  EXPECT_EQ(camera_environment(held, {}, heading(0.0f)).hysteresis_seconds, std::optional<float>(2.0f));
  EXPECT_FALSE(camera_environment(v, {}, heading(0.0f)).hysteresis_seconds.has_value());
}

// A ship 30 off a combat hangar's centre line: the boom moves 18 toward the
// line and the look point is pulled 6 toward the ship's side.
TEST(CameraEnvironment, CombatHangarsPullTheBoomTowardTheCentreLine) {
  struct Row {
    const char* profile;
    Vec3 offset;
    Vec3 centering;
  };
  // With the ship at x = 30, -18 is 0.6 of the distance back to the line and 6 is 0.2 of it. The
  // trailing dash is part of the match: the bare name gets the ordinary framing.
  const Row rows[] = {
      {"hangar-combat-", {-18.0f, 8.0f, -22.0f}, {6.0f, 0.0f, 0.0f}},
      {"hangar-combat-north", {-18.0f, 8.0f, -22.0f}, {6.0f, 0.0f, 0.0f}},
      {"hangar-combat", {0.0f, 8.0f, -22.0f}, {0.0f, 0.0f, 0.0f}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.profile);
    ArenaCameraVolume v = volume();
    v.profile = row.profile;
    const CameraEnvironment env = camera_environment(v, {30.0f, 0.0f, 0.0f}, heading(0.0f));
    ASSERT_TRUE(env.framing_offset.has_value());
    expect_near(*env.framing_offset, row.offset);
    expect_near(env.centering, row.centering);
  }
}

TEST(CameraEnvironment, ABoxTooShortForTheBoomRaisesTheCamera) {
  ArenaCameraVolume v = volume();
  v.half_extent_z = 24;  // the boom may stand 12 back at most
  const CameraEnvironment env = camera_environment(v, {0.0f, 0.0f, 0.0f}, heading(0.0f));
  ASSERT_TRUE(env.framing_offset.has_value());
  // The boom loses 10 of its 22 units and the camera gains 7 in height, 0.7 for each unit lost.
  expect_near(*env.framing_offset, {0.0f, 8.0f + 7.0f, -12.0f});

  // Narrower than 24: the interval still stands around the centre.
  v.half_extent_x = 5;
  // Keeping 12 from a side only 5 away gives 5 - 12 = -7, which would reverse the bounds. The
  // range is taken as -7 to 7, so a camera wanted at x = 20 is held at 7, an offset of -13.
  const CameraEnvironment narrow = camera_environment(v, {20.0f, 0.0f, 0.0f}, heading(0.0f));
  ASSERT_TRUE(narrow.framing_offset.has_value());
  EXPECT_NEAR((*narrow.framing_offset)[0], 7.0f - 20.0f, 1e-4f);
}

}  // namespace
}  // namespace camera_environment_test
}  // namespace qorv_game_product::world
