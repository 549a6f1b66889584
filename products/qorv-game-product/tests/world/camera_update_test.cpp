#include "qorv_game_product/world/camera_update.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "qorv_client/presentation/world_interpolation.h"
#include "qorv_game_product/world/arena_camera_sweep.h"
#include "qorv_game_product/world/replay.h"
#include "qorv_arena_data/arena.h"
#include "vevo_daza_dove/prepare.h"

namespace qorv_game_product::world {
namespace camera_update_test {
namespace {

using qorv_client::presentation::world_interpolation::InterpolatedShipFrame;
using qorv_client::presentation::world_interpolation::InterpolatedWorldFrame;

constexpr std::uint8_t kOwner = 3;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

qorv_arena_data::PreparedArena prepared_arena(const std::string& path) {
  auto arena = qorv_arena_data::arena::prepare(read_file(path));
  if (!arena) throw std::runtime_error("arena fixture " + path + " did not prepare");
  return std::move(*arena);
}

// The rotation (w, x, y, z) of a ship turned `yaw` degrees about y after
// pitching `pitch` degrees about x.
std::array<float, 4> rotation_xyzw(float yaw, float pitch = 0.0f) {
  const float y = yaw * std::numbers::pi_v<float> / 360.0f;
  const float p = pitch * std::numbers::pi_v<float> / 360.0f;
  const float cy = std::cos(y), sy = std::sin(y), cp = std::cos(p), sp = std::sin(p);
  return {cy * sp, sy * cp, -sy * sp, cy * cp};
}

// A ship-frame offset turned by a yaw of `yaw` degrees.
Vec3 yawed(float yaw, const Vec3& v) {
  const float r = yaw * std::numbers::pi_v<float> / 180.0f;
  return {v[2] * std::sin(r) + v[0] * std::cos(r), v[1], v[2] * std::cos(r) - v[0] * std::sin(r)};
}

void expect_near(const Vec3& actual, const Vec3& expected, float tolerance, const std::string& what) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << what << " component " << i;
}

// One owner's ship in a live match, stepped frame by frame.
struct Match {
  InterpolatedWorldFrame world;
  ReplayRing ring;
  CameraFrameInput input;
  CameraState state;

  explicit Match(Vec3 position = {100.0f, 20.0f, 50.0f}, std::array<float, 4> rotation = rotation_xyzw(0.0f)) {
    InterpolatedShipFrame ship;
    ship.player_slot = kOwner;
    ship.present = 1;
    ship.position = position;
    ship.rotation = rotation;
    world.push(ship);
    input.world_frame = &world;
    input.has_owner = true;
    input.owner_slot = kOwner;
    input.match_status_present = true;
    input.match_live = true;
    input.live_player_view = true;
    input.frame_delta = 1.0f / 60.0f;
    input.sample_alive = true;
    input.sample_slot = kOwner;
    input.shield = 100.0f;
    input.armour = 100.0f;
    input.replay_ring = &ring;
  }
  InterpolatedShipFrame& ship() { return world.ships()[0]; }
  // A full ring of the ship where it is, for a replay that outlasts a test.
  void record_still() {
    for (std::uint64_t tick = 1; tick <= ReplayRing::kCapacity; ++tick) {
      ReplayObservationFrame frame;
      frame.tick = tick;
      frame.subjects[frame.subject_count++].frame = ship();
      ring.push(frame);
    }
  }

  bool frame() { return update_camera(state, input); }
  void frames(int count) {
    for (int i = 0; i < count; ++i) frame();
  }
  bool cycle() {
    input.controls.view_cycle_pressed = true;
    const bool changed = frame();
    input.controls.view_cycle_pressed = false;
    return changed;
  }
  const Camera& camera() const { return *state.camera; }
};

// --- Framing in open space, through many frames ---

TEST(CameraUpdate, EachViewSettlesOnItsFramingInOpenSpace) {
  struct Row {
    CameraView view;
    float pitch;
    Vec3 eye_offset;  // from the pivot, in the ship frame
    float look_ahead;
    float target_height;  // of the pivot above the ship
    float field_of_view;
    float near_distance;
  };
  const Row rows[] = {
      {CameraView::Player, 0.0f, {0.0f, 10.5f, -30.0f}, 34.0f, 3.2f, 60.0f, 0.25f},
      {CameraView::CloseChase, 0.0f, {0.0f, 6.5f, -18.0f}, 24.0f, 3.2f, 60.0f, 0.25f},
      // Pitching the ship does not tilt the tactical framing.
      {CameraView::Tactical, -15.0f, {0.0f, 94.0f, -16.0f}, 32.0f, 3.2f, 60.0f, 0.25f},
      {CameraView::Observer, 0.0f, {0.0f, 15.0f, -38.0f}, 40.0f, 4.0f, 68.0f, 0.1f},
      {CameraView::Replay, 0.0f, {0.0f, 13.0f, -34.0f}, 38.0f, 4.0f, 64.0f, 0.1f},
  };
  const float yaw = 30.0f;
  const Vec3 position{100.0f, 20.0f, 50.0f};
  const Vec3 forward = yawed(yaw, {0.0f, 0.0f, 1.0f});
  for (const Row& row : rows) {
    Match match(position, rotation_xyzw(yaw, row.pitch));
    match.record_still();
    match.frames(60);  // settle in the chase view first, then ask for the view
    match.input.requested_view = row.view;
    match.frames(600);
    const std::string name = camera_view_name(row.view);
    ASSERT_TRUE(match.state.camera) << name;
    EXPECT_EQ(match.state.normal_view, row.view);
    const Vec3 pivot{position[0], position[1] + row.target_height, position[2]};
    const Vec3 offset = yawed(yaw, row.eye_offset);
    expect_near(match.camera().eye, {pivot[0] + offset[0], pivot[1] + offset[1], pivot[2] + offset[2]}, 2e-3f,
                name + " eye");
    expect_near(match.camera().target,
                {pivot[0] + forward[0] * row.look_ahead, pivot[1], pivot[2] + forward[2] * row.look_ahead}, 2e-3f,
                name + " target");
    EXPECT_EQ(match.camera().field_of_view_degrees, row.field_of_view) << name;
    EXPECT_EQ(match.camera().near_distance, row.near_distance) << name;
    EXPECT_EQ(match.camera().far_distance, 5000.0f) << name;
    EXPECT_EQ(match.state.camera, match.state.rig_camera) << name;
  }
}

// At any frame rate the eye trails a ship at 30 m/s by 30 × (1/20 − 1/60).
TEST(CameraUpdate, EyeTrailsAMovingShipByOneMetreAtEveryFrameRate) {
  for (float hz : {30.0f, 60.0f, 120.0f}) {
    Match match({0.0f, 0.0f, 0.0f});
    match.input.frame_delta = 1.0f / hz;
    for (int i = 0; i < static_cast<int>(hz) * 4; ++i) {
      match.ship().position[2] += 30.0f / hz;
      match.frame();
    }
    const float wanted_eye_z = match.ship().position[2] - 30.0f;
    EXPECT_NEAR(wanted_eye_z - match.camera().eye[2], 1.0f, 0.01f) << hz << " Hz";
    EXPECT_NEAR(match.camera().eye[1], 3.2f + 10.5f, 1e-3f) << hz << " Hz";
  }
}

// With the authority in this process the rig steps once per authority tick
// (at most two) at 1/60 s, whatever the frame time.
TEST(CameraUpdate, SameProcessAuthorityStepsTheRigPerTickAtMostTwice) {
  struct Row {
    std::uint32_t ticks;
    float blend;
  };
  const float one = 5.5f / 60.0f;
  const Row rows[] = {{0, 0.0f}, {1, one}, {2, 1.0f - (1.0f - one) * (1.0f - one)}, {3, 1.0f - (1.0f - one) * (1.0f - one)}};
  for (const Row& row : rows) {
    Match match;
    match.input.authority_present = true;
    match.input.authority_ticks = 1;
    match.frames(10);
    const std::optional<Camera> before = match.state.camera;
    match.input.authority_ticks = row.ticks;
    match.input.frame_delta = 0.5f;
    match.input.requested_view = CameraView::CloseChase;
    match.frame();
    EXPECT_NEAR(match.state.camera_rig.close_chase_blend, row.blend, 1e-5f) << row.ticks << " ticks";
    if (row.ticks == 0) {
      EXPECT_EQ(match.state.camera, before);
    }
  }
}

TEST(CameraUpdate, NoShipToFrameKeepsTheLastCamera) {
  Match match;
  match.frames(5);
  const std::optional<Camera> last = match.state.camera;
  ASSERT_TRUE(last);
  match.ship().present = 0;
  match.frames(3);
  EXPECT_EQ(match.state.camera, last);
  match.input.world_frame = nullptr;
  match.frames(3);
  EXPECT_EQ(match.state.camera, last);

  // Without an own ship the first ship in play is framed.
  Match other;
  other.ship().player_slot = 9;
  other.frames(5);
  EXPECT_TRUE(other.state.camera);
  EXPECT_EQ(other.state.camera_rig.subject_slot, 9);
}

// Holding target focus zooms onto the selected ship only in a live chase
// view, with the target in play and cycling not blocked.
TEST(CameraUpdate, TargetFocusZoomsOnlyWhenEverythingAllowsIt) {
  struct Row {
    const char* name;
    void (*change)(Match&);
    float field_of_view;
  };
  const Row rows[] = {
      {"chase", [](Match&) {}, 14.0f},
      {"close chase", [](Match& m) { m.input.requested_view = CameraView::CloseChase; }, 14.0f},
      {"tactical", [](Match& m) { m.input.requested_view = CameraView::Tactical; }, 60.0f},
      {"target view", [](Match& m) { m.input.requested_view = CameraView::Target; }, 60.0f},
      {"not held", [](Match& m) { m.input.controls.target_focus_held = false; }, 60.0f},
      {"no target", [](Match& m) { m.input.has_target = false; }, 60.0f},
      {"target not in play", [](Match& m) { m.world.ships()[1].present = 0; }, 60.0f},
      {"other slot", [](Match& m) { m.input.target_slot = 6; }, 60.0f},
      {"cycling blocked", [](Match& m) { m.input.view_cycle_blocked = true; }, 60.0f},
      {"match not live", [](Match& m) { m.input.match_live = false; }, 60.0f},
      {"eliminated", [](Match& m) { m.state.elimination_camera.marker = 0; }, 60.0f},
  };
  for (const Row& row : rows) {
    Match match;
    InterpolatedShipFrame target;
    target.player_slot = 5;
    target.present = 1;
    target.position = {100.0f, 20.0f, 150.0f};
    match.world.push(target);
    match.input.has_target = true;
    match.input.target_slot = 5;
    match.input.controls.target_focus_held = true;
    row.change(match);
    match.frames(240);
    EXPECT_NEAR(match.camera().field_of_view_degrees, row.field_of_view, 1e-3f) << row.name;
  }
}

// --- The normal view ---

TEST(CameraUpdate, CyclingWithoutACockpitGoesThroughTheChaseViewsAndReportsPlayerAndTactical) {
  Match match;
  match.frame();
  EXPECT_FALSE(match.cycle());
  EXPECT_EQ(match.state.normal_view, CameraView::CloseChase);
  EXPECT_TRUE(match.cycle());
  EXPECT_EQ(match.state.normal_view, CameraView::Tactical);
  EXPECT_TRUE(match.cycle());
  EXPECT_EQ(match.state.normal_view, CameraView::Player);

  // Cycling needs a live match and an unblocked cycle.
  match.input.view_cycle_blocked = true;
  EXPECT_FALSE(match.cycle());
  match.input.view_cycle_blocked = false;
  match.input.match_live = false;
  EXPECT_FALSE(match.cycle());
  EXPECT_EQ(match.state.normal_view, CameraView::Player);
}

TEST(CameraUpdate, ARequestAppliesOnceAndAChangedPreferenceAppliesAgain) {
  Match match;
  match.input.requested_view = CameraView::Tactical;
  EXPECT_TRUE(match.frame());
  EXPECT_EQ(match.state.normal_view, CameraView::Tactical);
  EXPECT_TRUE(match.cycle());  // tactical → chase
  EXPECT_FALSE(match.cycle());  // chase → close chase
  EXPECT_FALSE(match.frame());  // the same request does not apply again
  EXPECT_EQ(match.state.normal_view, CameraView::CloseChase);
  match.input.requested_view = CameraView::Player;
  EXPECT_TRUE(match.frame());
  EXPECT_EQ(match.state.normal_view, CameraView::Player);
  match.input.requested_view = CameraView::Tactical;
  EXPECT_TRUE(match.frame());
  EXPECT_EQ(match.state.normal_view, CameraView::Tactical);
}

TEST(CameraUpdate, ForcedTacticalSavesTheViewAndRestoresItWithoutReportingEither) {
  Match match;
  match.cycle();
  ASSERT_EQ(match.state.normal_view, CameraView::CloseChase);
  match.input.force_tactical = true;
  EXPECT_FALSE(match.frame());
  EXPECT_EQ(match.state.normal_view, CameraView::Tactical);
  EXPECT_FALSE(match.cycle());  // no cycling while forced
  EXPECT_EQ(match.state.normal_view, CameraView::Tactical);
  match.frames(120);
  EXPECT_GT(match.state.camera_rig.tactical_blend, 0.99f);
  match.input.force_tactical = false;
  EXPECT_FALSE(match.frame());
  EXPECT_EQ(match.state.normal_view, CameraView::CloseChase);
  EXPECT_EQ(match.state.saved_view, 255);
}

TEST(CameraUpdate, CockpitIsInTheCycleOnlyWithACockpitShipAndLeavesWhenTheShipIsDown) {
  const auto ship = vevo_daza_dove::prepare(
      read_file(std::string(QORV_SOURCE_DIR) + "/assets/models/ship/re-d2-erozivadev/ship.runtime.json"));
  ASSERT_TRUE(ship);
  ASSERT_TRUE(ship->manifest().cockpit_cell);
  Match match;
  match.input.owner_ship = &*ship;
  match.input.cockpit_allowed = true;
  match.input.cockpit_subject = &match.ship();
  match.input.requested_view = CameraView::Tactical;
  match.frames(30);
  EXPECT_FALSE(match.cycle());
  EXPECT_EQ(match.state.normal_view, CameraView::Cockpit);
  // The chase rig starts over behind the cockpit, which presents its own
  // camera.
  EXPECT_EQ(match.state.camera_rig.tactical_blend, 0.0f);
  EXPECT_TRUE(match.state.cockpit_view.active);
  EXPECT_NE(match.state.camera, match.state.rig_camera);
  match.frames(5);
  EXPECT_EQ(match.state.normal_view, CameraView::Cockpit);

  match.input.armour = 0.0f;
  match.frame();
  EXPECT_EQ(match.state.normal_view, CameraView::Player);

  // Not allowed: tactical cycles back to the chase view.
  match.input.armour = 100.0f;
  match.input.cockpit_allowed = false;
  match.cycle();
  ASSERT_EQ(match.state.normal_view, CameraView::CloseChase);
  match.cycle();
  match.cycle();
  EXPECT_EQ(match.state.normal_view, CameraView::Player);
}

// --- The impact kick ---

struct Hit {
  std::int16_t velocity_x;  // tenths
  float shield_loss;
  float armour_loss;
};

// The owner's sample of tick 1 is the baseline; tick 2 carries the hit.
void take_hit(Match& match, const Hit& hit, std::uint32_t collision = 7) {
  match.input.sample_tick = 1;
  match.frame();
  match.input.sample_tick = 2;
  match.input.collision_flag = collision;
  match.input.impact_velocity = {hit.velocity_x, 0};
  match.input.shield -= hit.shield_loss;
  match.input.armour -= hit.armour_loss;
  match.frame();
}

TEST(CameraUpdate, AHardNewCollisionWithDamageIsAnImpactEvent) {
  struct Row {
    Hit hit;
    std::optional<std::uint8_t> kind;
    float sound_strength;
  };
  const Row rows[] = {
      {{180, 1.0f, 0.0f}, 0, 0.271f},   // shield flash
      {{2600, 0.0f, 12.0f}, 1, 1.0f},   // hull impact
      {{179, 1.0f, 0.0f}, std::nullopt, 0.0f},
  };
  for (const Row& row : rows) {
    Match match;
    match.input.position = {4.0f, 5.0f, 6.0f};
    take_hit(match, row.hit);
    ASSERT_EQ(match.state.impact_event.has_value(), row.kind.has_value()) << row.hit.velocity_x;
    EXPECT_NE(match.state.impact_kick.channels, (std::array<float, 6>{})) << "any damage shakes the camera";
    if (!row.kind) continue;
    const ImpactEvent& event = *match.state.impact_event;
    EXPECT_EQ(event.kind, *row.kind);
    EXPECT_EQ(event.slot, kOwner);
    EXPECT_EQ(event.position, (Vec3{4.0f, 5.0f, 6.0f}));
    EXPECT_EQ(event.direction, (Vec3{1.0f, 0.0f, 0.0f}));
    const ImpactAudioFact sound = impact_audio_fact(event, match.state.impact_kick.samples);
    EXPECT_EQ(sound.kind, 4u);
    EXPECT_NEAR(sound.values[1], row.sound_strength, 1e-6f);
    EXPECT_EQ(sound.id, kOwner + 1u);
  }
}

TEST(CameraUpdate, ACollisionValueMakesOneImpactUntilItChanges) {
  Match match;
  take_hit(match, {400, 2.0f, 0.0f});
  ASSERT_TRUE(match.state.impact_event);
  match.state.impact_event.reset();  // the world update takes it
  match.input.sample_tick = 3;
  match.input.shield -= 2.0f;
  match.frame();
  EXPECT_FALSE(match.state.impact_event);
  match.input.sample_tick = 4;
  match.input.shield -= 2.0f;
  match.input.collision_flag = 8;
  match.frame();
  EXPECT_TRUE(match.state.impact_event);
  EXPECT_EQ(match.state.impact_kick.impacts, 2u);
}

// The kick moves the presented camera only in a live player view; the rig
// itself never carries it.
TEST(CameraUpdate, TheKickShakesOnlyALivePlayerView) {
  for (bool live : {true, false}) {
    Match calm;
    Match hit;
    hit.state.combat_feel_observation.recording = true;
    calm.input.live_player_view = hit.input.live_player_view = live;
    calm.input.sample_tick = 1;
    calm.frame();
    calm.input.sample_tick = 2;
    calm.frame();
    take_hit(hit, {600, 0.0f, 20.0f});
    EXPECT_EQ(hit.state.impact_event.has_value(), live);
    EXPECT_EQ(hit.state.camera_rig.eye, calm.state.camera_rig.eye);
    if (live) {
      EXPECT_NE(hit.camera().eye, calm.camera().eye);
      EXPECT_NE(hit.camera().target, calm.camera().target);
      EXPECT_EQ(hit.state.combat_feel_observation.kick_started, 1u);
      hit.frames(40);  // 24 steps of decay
      EXPECT_EQ(hit.state.impact_kick.intensity, 0.0f);
      EXPECT_EQ(hit.state.combat_feel_observation.kick_ended, 1u);
    } else {
      EXPECT_EQ(hit.camera(), calm.camera());
      EXPECT_EQ(hit.state.impact_kick.intensity, 0.0f);
    }
  }
}

// --- Against a real arena ---

std::string walled_deck_path() { return std::string(QORV_TEST_DATA_DIR) + "/walled-deck.runtime-arena.json"; }

// The fixture's wall fills x 0..32, y 0..40 and z 0..4; its face is z = 4.
constexpr float kWallFace = 4.0f;

TEST(ArenaCameraSweep, StopsTheCameraShortOfARealWall) {
  const auto arena = prepared_arena(walled_deck_path());
  auto sweep = ArenaCameraSweep::for_arena(arena);
  ASSERT_TRUE(sweep);
  EXPECT_TRUE(sweep->made_for(arena));

  // The box meets the wall after half of a 10-unit path: the camera stops
  // 1.25 short, at 0.375 of the path.
  const Vec3 from{10.0f, 10.0f, kWallFace + 1.25f + 5.0f};
  const Vec3 near_to{from[0], from[1], from[2] - 10.0f};
  ASSERT_TRUE(sweep->first_hit(from, near_to));
  EXPECT_NEAR(*sweep->first_hit(from, near_to), 0.5f, 1e-4f);
  EXPECT_NEAR(CameraRig::clamp_to_clear_path(&*sweep, from, near_to)[2], from[2] - 3.75f, 1e-3f);
  // Meeting it after 1 % of a 100-unit path still leaves 3 %.
  const Vec3 close_from{10.0f, 10.0f, kWallFace + 1.25f + 1.0f};
  const Vec3 far_to{close_from[0], close_from[1], close_from[2] - 100.0f};
  EXPECT_NEAR(CameraRig::clamp_to_clear_path(&*sweep, close_from, far_to)[2], close_from[2] - 3.0f, 1e-3f);
  // Away from the wall, and over it, the path is clear.
  EXPECT_FALSE(sweep->first_hit(from, {from[0], from[1], from[2] + 30.0f}));
  EXPECT_FALSE(sweep->first_hit({10.0f, 45.0f, 20.0f}, {10.0f, 45.0f, -20.0f}));

  // The chase boom 10 in front of the wall: the full offset heads for a
  // quarter of its length, the confined one for about 0.42.
  const Vec3 pivot{10.0f, 4.2f, kWallFace + 10.0f};
  EXPECT_NEAR(*sweep->first_hit(pivot, {pivot[0], pivot[1] + 10.5f, pivot[2] - 30.0f}), 0.2917f, 1e-3f);
  EXPECT_NEAR(boom_target(&*sweep, pivot, {0.0f, 10.5f, -30.0f}), 0.2523f, 1e-3f);
  EXPECT_NEAR(boom_target(&*sweep, pivot, {0.0f, 5.5f, -18.0f}), 0.4197f, 1e-3f);
}

TEST(ArenaCameraSweep, IsMadeOnlyForAnArenaWithCollisionBoxesAndKnowsItsArena) {
  const auto walled = prepared_arena(walled_deck_path());
  const auto other = prepared_arena(std::string(QORV_SOURCE_DIR) + "/assets/maps/rift-crucible.runtime-arena.json");
  auto sweep = ArenaCameraSweep::for_arena(walled);
  ASSERT_TRUE(sweep);
  EXPECT_FALSE(sweep->made_for(other));
  ASSERT_TRUE(ArenaCameraSweep::for_arena(other));

  auto bare = walled;
  bare.data.collision_boxes.clear();
  EXPECT_FALSE(ArenaCameraSweep::for_arena(bare));
}

qorv_arena_data::ArenaCameraVolume volume(std::int32_t priority, std::int32_t center_z, std::int32_t height,
                                          std::int32_t look_ahead) {
  qorv_arena_data::ArenaCameraVolume v;
  v.priority = priority;
  v.center_x = 100;
  v.center_y = 20;
  v.center_z = center_z;
  v.half_extent_x = v.half_extent_y = v.half_extent_z = 10;
  v.blend_distance = 10;
  v.target_height = height;
  v.look_ahead = look_ahead;
  return v;
}

// The camera volume that frames the ship decides the pivot height and the
// look-ahead: the highest priority that weighs on the ship, the earlier of
// equals unless the later weighs more; the tactical view also looks 90 ahead.
TEST(CameraUpdate, TheWinningCameraVolumeSetsTheFraming) {
  using V = qorv_arena_data::ArenaCameraVolume;
  struct Row {
    const char* name;
    CameraView view;
    std::vector<V> volumes;
    float height;  // of the look point above the ship
    float look_ahead;
  };
  // The ship stands at z = 50: volumes centred there hold it, one centred at
  // 35 weighs 0.5 on it, one at 140 holds only the point 90 ahead.
  const Row rows[] = {
      {"higher priority", CameraView::Player, {volume(1, 50, 5, 20), volume(2, 50, 7, 15)}, 7.0f, 15.0f},
      {"tie keeps the earlier", CameraView::Player, {volume(1, 50, 5, 20), volume(1, 50, 7, 15)}, 5.0f, 20.0f},
      {"tie to the heavier", CameraView::Player, {volume(1, 35, 5, 20), volume(1, 50, 7, 15)}, 7.0f, 15.0f},
      {"weightless ignored", CameraView::Player, {volume(9, 140, 5, 20), volume(1, 50, 7, 15)}, 7.0f, 15.0f},
      {"chase does not look ahead", CameraView::Player, {volume(1, 140, 7, 15)}, 3.2f, 34.0f},
      {"tactical looks ahead", CameraView::Tactical, {volume(1, 140, 7, 15)}, 7.0f, 15.0f},
  };
  auto arena = prepared_arena(walled_deck_path());
  for (const Row& row : rows) {
    arena.data.camera_volumes = row.volumes;
    Match match({100.0f, 20.0f, 50.0f});
    match.input.arena = &arena;
    match.input.requested_view = row.view;
    match.frames(600);
    expect_near(match.camera().target, {100.0f, 20.0f + row.height, 50.0f + row.look_ahead}, 2e-3f, row.name);
  }
}

// A ship 10 in front of the wall, facing away from it: the camera closes in
// to the confined framing, shortens the boom and keeps clear of the wall.
TEST(CameraUpdate, AWallBehindTheShipConfinesAndShortensTheBoom) {
  const auto arena = prepared_arena(walled_deck_path());
  Match match({10.0f, 1.0f, kWallFace + 10.0f});
  match.input.arena = &arena;
  match.frames(240);
  ASSERT_TRUE(match.state.rig_sweep);
  EXPECT_TRUE(match.state.rig_sweep->made_for(arena));
  const CameraRig& rig = match.state.camera_rig;
  EXPECT_NEAR(rig.confinement, 1.0f, 1e-4f);
  EXPECT_NEAR(rig.boom_fraction, 0.4197f, 2e-3f);
  const Vec3 pivot{10.0f, 4.2f, kWallFace + 10.0f};
  expect_near(match.camera().eye,
              {pivot[0], pivot[1] + 5.5f * rig.boom_fraction, pivot[2] - 18.0f * rig.boom_fraction}, 2e-3f, "eye");
  EXPECT_GE(match.camera().eye[2], kWallFace + 1.25f - 1e-3f);
  expect_near(match.camera().target, {pivot[0], pivot[1], pivot[2] + 22.0f}, 2e-3f, "target");
  // The arena's grid (8 tiles of 4) keeps the far plane at its floor.
  EXPECT_EQ(match.camera().far_distance, 5000.0f);

  // Another arena gets probes of its own.
  const auto other = prepared_arena(std::string(QORV_SOURCE_DIR) + "/assets/maps/rift-crucible.runtime-arena.json");
  match.input.arena = &other;
  match.frame();
  ASSERT_TRUE(match.state.rig_sweep);
  EXPECT_TRUE(match.state.rig_sweep->made_for(other));

  // Leaving the arena drops the probes; the camera relaxes to open space.
  match.input.arena = nullptr;
  match.frames(600);
  EXPECT_FALSE(match.state.rig_sweep);
  EXPECT_NEAR(match.state.camera_rig.boom_fraction, 1.0f, 1e-4f);
  EXPECT_NEAR(match.state.camera_rig.confinement, 0.0f, 1e-4f);
}

// The far plane reaches across the arena's larger side, never nearer than 5000.
TEST(CameraUpdate, TheFarPlaneCoversTheArena) {
  struct Row {
    std::uint32_t width, height, tile;
    float far;
  };
  const Row rows[] = {
      {8, 8, 4, 5000.0f},
      {1000, 8, 8, 1.7320508f * 16000.0f + 160.0f},
      {8, 1000, 8, 1.7320508f * 16000.0f + 160.0f},
      {4000000000u, 1, 1000000, 1.7320508f * 8e15f + 160.0f},
  };
  auto arena = prepared_arena(walled_deck_path());
  for (const Row& row : rows) {
    arena.data.grid_width = row.width;
    arena.data.grid_height = row.height;
    arena.data.tile_size = row.tile;
    Match match;
    match.input.arena = &arena;
    match.frame();
    EXPECT_FLOAT_EQ(match.camera().far_distance, row.far) << row.width << " x " << row.height << " x " << row.tile;
  }
}

}  // namespace
}  // namespace camera_update_test
}  // namespace qorv_game_product::world
