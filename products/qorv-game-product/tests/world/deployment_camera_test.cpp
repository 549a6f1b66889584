// The deployment shots over a small arena of two facing hangars: the plan
// resolved from the roster and the hangars' pads and chase volumes, the
// anchors' dolly room, the cinematic's three shots ending on the chase
// camera, the launch shot, and the camera rule that presents them.
#include "qorv_game_product/world/deployment_camera.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "qorv_arena_data/arena.h"
#include "qorv_client/presentation/world_interpolation.h"
#include "qorv_game_product/world/camera_update.h"
#include "qorv_game_product/world/presented_effects.h"

namespace qorv_game_product::world {
namespace deployment_camera_test {
namespace {

using namespace deployment_camera;
using qorv_arena_data::ArenaCameraVolume;
using qorv_arena_data::ArenaHangar;
using qorv_arena_data::ArenaSpawnPad;
using qorv_client::presentation::world_interpolation::InterpolatedShipFrame;
using qorv_client::presentation::world_interpolation::InterpolatedWorldFrame;

void expect_near(const Vec3& actual, const Vec3& expected, const std::string& what, float tolerance = 0.001f) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << what << " component " << i;
}

ArenaSpawnPad pad(std::int32_t x, std::int32_t z, std::int32_t facing_x) {
  ArenaSpawnPad p;
  p.world_x = x;
  p.world_z = z;
  p.facing_x = facing_x;
  return p;
}

ArenaCameraVolume chase(const std::string& id, std::int32_t centre_x, std::int32_t forward_x) {
  ArenaCameraVolume v;
  v.id = id;
  v.center_x = centre_x;
  v.center_y = 8;
  v.center_z = 100;
  v.half_extent_x = 60;
  v.half_extent_y = 8;
  v.half_extent_z = 80;
  v.boom_height = 6;
  v.boom_distance = 14;
  v.look_ahead = 20;
  v.target_height = 2;
  v.forward_x = forward_x;
  v.forward_z = 0;
  return v;
}

// A 48 x 32 arena of 8-unit tiles: team A's hangar at the low x end facing
// +x with three pads, team B's at the high x end facing -x with two, each
// with its named chase volume.
qorv_arena_data::PreparedArenaData two_hangars() {
  qorv_arena_data::PreparedArenaData arena;
  arena.grid_width = 48;
  arena.grid_height = 32;
  arena.tile_size = 8;
  ArenaHangar a;
  a.index = 0;
  a.id = "hangar-a";
  a.team_slot = "team-a";
  a.staging_pads = {pad(40, 48, 1), pad(96, 48, 1), pad(40, 80, 1)};
  ArenaHangar b;
  b.index = 1;
  b.id = "hangar-b";
  b.team_slot = "team-b";
  b.staging_pads = {pad(344, 48, -1), pad(288, 48, -1)};
  arena.hangars = {a, b};
  arena.camera_volumes = {chase("hangar-a/hangar-chase", 86, 1), chase("hangar-b/hangar-chase", 298, -1)};
  return arena;
}

// A status of `entries` (slot, team) in roster order.
MatchStatus status(std::initializer_list<std::pair<std::uint8_t, std::uint8_t>> entries, bool swapped = false) {
  MatchStatus s;
  s.present = true;
  s.phase = static_cast<std::uint8_t>(MatchPhase::Deployment);
  s.sides_swapped = swapped;
  for (const auto& [slot, team] : entries) s.roster[s.roster_count++] = {1, team, slot};
  return s;
}

TEST(DeploymentCamera, ThePlanTakesTheTeamsHangarsAndThePlayersPadInRosterOrder) {
  const auto arena = two_hangars();
  // The third team-B player in roster order stands on pad 2, which team B's
  // hangar does not have; the second stands on pad 1.
  const MatchStatus roster = status({{0, 2}, {1, 1}, {2, 2}, {3, 2}});
  EXPECT_FALSE(resolve(nullptr, roster, 3, arena));
  const auto second = resolve(nullptr, roster, 2, arena);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->own_team, "team-b");
  EXPECT_EQ(second->other_team, "team-a");
  // Without a world frame the ship stands on its pad; the anchors of the
  // hangars stand at their volumes' centres, facing their volumes' forward.
  expect_near(second->player.position, {288.0f, 0.0f, 48.0f}, "player");
  expect_near(second->allied_pad.position, {298.0f, 0.0f, 100.0f}, "allied pad");
  expect_near(second->enemy_hangar.position, {86.0f, 0.0f, 100.0f}, "enemy hangar");
  EXPECT_EQ(second->enemy_hangar.facing_x, 1.0f);
  EXPECT_EQ(second->allied_pad.boom_distance, 14.0f);
  EXPECT_EQ(second->allied_pad.travel, 58.0f);
  // max(10000, 1.7320508 x max(2400, 2 x 384) + 160)
  EXPECT_FLOAT_EQ(second->far_plane, 10000.0f);

  // The third team-A player uses pad 2 of its hangar; swapped sides put a
  // team-1 player in the hangar of "team-b".
  const MatchStatus crown = status({{5, 1}, {6, 1}, {7, 1}});
  const auto third = resolve(nullptr, crown, 7, arena);
  ASSERT_TRUE(third);
  expect_near(third->player.position, {40.0f, 0.0f, 80.0f}, "third player");
  const auto swapped = resolve(nullptr, status({{5, 1}}, true), 5, arena);
  ASSERT_TRUE(swapped);
  EXPECT_EQ(swapped->own_team, "team-b");
  expect_near(swapped->player.position, {344.0f, 0.0f, 48.0f}, "swapped player");

  // A ship in the world frame, present or not, places the player.
  InterpolatedWorldFrame world;
  InterpolatedShipFrame ship;
  ship.player_slot = 5;
  ship.present = 0;
  ship.position = {50.0f, 3.0f, 60.0f};
  world.push(ship);
  expect_near(resolve(&world, crown, 5, arena)->player.position, {50.0f, 3.0f, 60.0f}, "world ship");

  // No plan for a player missing from the roster or without a team, or
  // when a team has no hangar.
  EXPECT_FALSE(resolve(nullptr, crown, 9, arena));
  EXPECT_FALSE(resolve(nullptr, status({{5, 0}}), 5, arena));
  auto one_hangar = arena;
  one_hangar.hangars.pop_back();
  EXPECT_FALSE(resolve(nullptr, crown, 5, one_hangar));
}

TEST(DeploymentCamera, VolumesAreFoundByNameThenByIndexAndOtherwiseTheBoomDefaultsApply) {
  auto arena = two_hangars();
  const MatchStatus crown = status({{5, 1}});
  // Named otherwise, but as many as the hangars: each hangar takes the
  // volume at its index.
  arena.camera_volumes[0].id = "north";
  arena.camera_volumes[1].id = "south";
  const auto by_index = resolve(nullptr, crown, 5, arena);
  ASSERT_TRUE(by_index);
  expect_near(by_index->allied_pad.position, {86.0f, 0.0f, 100.0f}, "by index");
  // One volume too many: none is taken, the pads place the anchors with the
  // default boom.
  arena.camera_volumes.push_back(chase("extra", 0, 1));
  const auto none = resolve(nullptr, crown, 5, arena);
  ASSERT_TRUE(none);
  expect_near(none->allied_pad.position, {40.0f, 0.0f, 48.0f}, "pad");
  const DeploymentAnchor& p = none->player;
  EXPECT_EQ(p.boom_height, 7.0f);
  EXPECT_EQ(p.boom_distance, 22.0f);
  EXPECT_EQ(p.look_ahead, 28.0f);
  EXPECT_EQ(p.target_height, 4.0f);
  EXPECT_EQ(p.travel, 58.0f);  // no volume and no shield
}

TEST(DeploymentCamera, ThePlayersDollyRoomStopsShortOfTheVolumeAndTheShield) {
  struct Row {
    const char* what;
    float x;       // the ship on the z = 0 line, facing +x
    bool shield;   // the hangar's shield at x = 100
    bool volume;   // the volume spans x from 40 to 200
    float travel;
  };
  const Row rows[] = {
      {"20 in front of the shield", 120.0f, true, false, 8.0f},
      {"behind the shield", 90.0f, true, false, 0.0f},
      {"far in front of the shield", 300.0f, true, false, 58.0f},
      {"30 in front of the volume's back face", 70.0f, false, true, 24.0f},
      {"beyond the volume's front face", 210.0f, false, true, 58.0f},
      {"behind the volume's back face", 30.0f, false, true, 0.0f},
      {"the nearer of the two", 120.0f, true, true, 8.0f},
  };
  ArenaCameraVolume volume = chase("v", 120, 1);
  volume.center_z = 0;
  volume.half_extent_x = 80;
  for (const Row& row : rows) {
    ArenaHangar h;
    if (row.shield) {
      h.compiled_shield_world_x = 100;
      h.compiled_shield_world_z = 0;
    }
    const auto anchor = player_anchor({row.x, 0.0f, 0.0f}, 1, 0, h, row.volume ? &volume : nullptr);
    ASSERT_TRUE(anchor) << row.what;
    EXPECT_FLOAT_EQ(anchor->travel, row.travel) << row.what;
  }
  const ArenaHangar hangar;
  EXPECT_FALSE(player_anchor({0.0f, 0.0f, 0.0f}, 0, 0, hangar, nullptr));
  EXPECT_FALSE(hangar_anchor(pad(0, 0, 0), nullptr));
}

TEST(DeploymentCamera, TheCinematicSweepsThreeShotsAndEndsOnTheChaseCamera) {
  const auto arena = two_hangars();
  const auto plan = resolve(nullptr, status({{5, 1}}), 5, arena);
  ASSERT_TRUE(plan);
  // The enemy hangar faces -x (h), to its right lies +z (r(h) = (h.z, 0, -h.x)).
  const Vec3 enemy = plan->enemy_hangar.position;
  const DeploymentView start = cinematic(*plan, 8000.0f, std::nullopt);
  ASSERT_TRUE(start.camera);
  EXPECT_EQ(start.phase, 0);
  EXPECT_EQ(start.progress, 0.0f);
  expect_near(start.camera->eye, {enemy[0] - 150.0f, 64.0f, enemy[2] + 58.0f}, "first eye");
  expect_near(start.camera->target, {enemy[0] - 22.0f, 12.0f, enemy[2]}, "first target");
  EXPECT_EQ(start.camera->field_of_view_degrees, 60.0f);
  EXPECT_EQ(start.camera->near_distance, 0.25f);
  EXPECT_EQ(start.camera->far_distance, plan->far_plane);
  EXPECT_EQ(start.own_team, "team-a");

  // 5280 ms left: progress 0.34, the allied shot's first frame.
  const Vec3 allied = plan->allied_pad.position;
  const DeploymentView second = cinematic(*plan, 5280.0f, std::nullopt);
  EXPECT_EQ(second.phase, 1);
  expect_near(second.camera->eye, {allied[0] + 118.0f, 52.0f, allied[2] + 38.0f}, "second eye", 0.01f);

  // At the end the chase camera of this frame is reached exactly.
  Camera rig;
  rig.eye = {10.0f, 20.0f, 30.0f};
  rig.target = {11.0f, 19.0f, 33.0f};
  const DeploymentView end = cinematic(*plan, 0.0f, rig);
  EXPECT_EQ(end.phase, 2);
  EXPECT_EQ(end.progress, 1.0f);
  expect_near(end.camera->eye, rig.eye, "end eye");
  expect_near(end.camera->target, rig.target, "end target");
  // Without a rig camera it settles on the anchor's own chase framing.
  const DeploymentAnchor& ship = plan->player;
  const DeploymentView alone = cinematic(*plan, 0.0f, std::nullopt);
  expect_near(alone.camera->eye,
              {ship.position[0] - ship.boom_distance, ship.target_height + ship.boom_height, ship.position[2]},
              "chase eye");

  // A countdown that is not a number plays the first frame and is kept.
  const DeploymentView nan = cinematic(*plan, std::numeric_limits<float>::quiet_NaN(), std::nullopt);
  EXPECT_EQ(nan.progress, 0.0f);
  EXPECT_TRUE(std::isnan(nan.remaining_ms));

  // The launch shot is the first shot's end, taken at the own pad.
  const Camera launch = launch_shot(*plan);
  expect_near(launch.eye, {allied[0] + 62.0f, 38.0f, allied[2] + 42.0f}, "launch eye");
  expect_near(launch.target, {allied[0] - 8.0f, 9.0f, allied[2]}, "launch target");
}

// The camera presents the cinematic while the match deploys, the launch
// shot while the live owner's ship materializes, and the rig's otherwise.
TEST(DeploymentCamera, TheCameraPresentsTheShotsInTheirPhases) {
  qorv_arena_data::PreparedArena arena;
  arena.data = two_hangars();
  InterpolatedWorldFrame world;
  InterpolatedShipFrame ship;
  ship.player_slot = 5;
  ship.present = 1;
  ship.position = {40.0f, 0.0f, 48.0f};
  ship.rotation = {0.0f, 0.0f, 0.0f, 1.0f};
  world.push(ship);
  MatchStatus match = status({{5, 1}});

  CameraState state;
  CameraFrameInput input;
  input.world_frame = &world;
  input.has_owner = true;
  input.owner_slot = 5;
  input.arena = &arena;
  input.frame_delta = 1.0f / 60.0f;
  input.match_status_present = true;
  input.match_status = &match;
  input.match_deployment = true;
  input.deployment_countdown = 8000.0f;
  update_camera(state, input);
  ASSERT_TRUE(state.deployment_view.camera);
  EXPECT_EQ(state.camera, state.deployment_view.camera);
  EXPECT_EQ(state.deployment_view.phase, 0);

  // Live, still materializing: the launch shot, and no cinematic.
  match.phase = static_cast<std::uint8_t>(MatchPhase::Live);
  input.match_deployment = false;
  input.deployment_countdown.reset();
  input.match_live = true;
  input.cockpit_blocked = true;
  update_camera(state, input);
  EXPECT_FALSE(state.deployment_view.camera);
  ASSERT_TRUE(state.camera);
  EXPECT_EQ(*state.camera, launch_shot(*resolve(&world, match, 5, arena.data)));

  // Materialized: the chase camera.
  input.cockpit_blocked = false;
  update_camera(state, input);
  EXPECT_EQ(state.camera, state.rig_camera);
}

}  // namespace
}  // namespace deployment_camera_test
}  // namespace qorv_game_product::world
