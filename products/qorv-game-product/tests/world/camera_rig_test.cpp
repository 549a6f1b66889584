#include "qorv_game_product/world/camera_rig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <optional>

#include "wall_sweep.h"

namespace qorv_game_product::world {
namespace camera_rig_test {
namespace {

using qorv_presentation::Quaternion;
using testing::FixedSweep;
using testing::WallSweep;

// Components run w, x, y, z, and the division by 360 yields the half angle a quaternion needs.
Quaternion about_y(float degrees) {
  const float half = degrees * std::numbers::pi_v<float> / 360.0f;
  return {std::cos(half), 0.0f, std::sin(half), 0.0f};
}
// A positive angle turns +z toward -y, so nose-up pitches are passed as negative degrees.
Quaternion about_x(float degrees) {
  const float half = degrees * std::numbers::pi_v<float> / 360.0f;
  return {std::cos(half), std::sin(half), 0.0f, 0.0f};
}

void expect_near(const Vec3& actual, const Vec3& expected, float tolerance) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << "component " << i;
}

// --- MovingTargetFilter ---

TEST(MovingTargetFilter, StartsAtTheTargetAndKeepsItsValueOnAnUnusableStep) {
  MovingTargetFilter filter;
  // Without a current value there is nothing to smooth from, so the first sample returns the
  // target itself and does not glide in from the origin.
  EXPECT_EQ(filter.sample(std::nullopt, {1.0f, 2.0f, 3.0f}, true, 0.016f, 20.0f), (Vec3{1.0f, 2.0f, 3.0f}));
  EXPECT_EQ(filter.has_previous, 1u);
  const Vec3 current{0.0f, 0.0f, 0.0f};
  // Zero, negative, infinite and NaN steps all leave the current value in place, so one bad frame
  // time cannot throw the camera off.
  for (float dt : {0.0f, -0.01f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()}) {
    EXPECT_EQ(filter.sample(current, {5.0f, 5.0f, 5.0f}, true, dt, 20.0f), current) << dt;
  }
}

TEST(MovingTargetFilter, RatesOfSixtyAndAboveSnapAndAStillTargetIsApproachedByRateTimesStep) {
  MovingTargetFilter filter;
  const Vec3 current{0.0f, 0.0f, 0.0f};
  const Vec3 target{10.0f, 0.0f, 0.0f};
  EXPECT_EQ(filter.sample(current, target, true, 1.0f / 60.0f, 60.0f), target);
  EXPECT_EQ(filter.sample(current, target, true, 1.0f / 60.0f, 240.0f), target);
  EXPECT_EQ(filter.sample(current, target, true, 1.0f / 60.0f, 0.0f), current);
  // The share covered is rate times step: 20 * 0.025 = 0.5, so 5 of the 10 units. In the next
  // check 20 * 0.5 = 10 is capped at 1, which keeps the value from overshooting.
  expect_near(filter.sample(current, target, false, 0.025f, 20.0f), {5.0f, 0.0f, 0.0f}, 1e-5f);
  expect_near(filter.sample(current, target, false, 0.5f, 20.0f), target, 1e-5f);
}

// The chase eye follows a ship at constant speed the same distance behind at
// every frame rate: v * (1/20 - 1/60), 1 m at 30 m/s.
TEST(MovingTargetFilter, ChaseEyeLagIsTheSameAtEveryFrameRate) {
  for (float hz : {30.0f, 60.0f, 120.0f}) {
    CameraRig rig;
    rig.prepare(CameraView::Player, 0);
    const float dt = 1.0f / hz;
    ChaseStep step;
    step.step_seconds = dt;
    step.moving = true;
    ChaseFrame frame;
    // Four simulated seconds at each rate let the start-up transient die out, leaving the steady
    // lag.
    for (int i = 0; i < static_cast<int>(hz) * 4; ++i) {
      step.position[2] += 30.0f * dt;
      frame = frame_chase(rig, step);
    }
    const float wanted_eye_z = step.position[2] - 30.0f;
    // 30 * (1/20 - 1/60) = 1.5 - 0.5 = 1. The look point 34 ahead trails by the same metre, so the
    // viewing direction does not swing with speed.
    EXPECT_NEAR(wanted_eye_z - frame.eye[2], 1.0f, 0.01f) << hz << " Hz";
    EXPECT_NEAR(frame.eye[1], 3.2f + 10.5f, 1e-3f) << hz << " Hz";
    EXPECT_NEAR(step.position[2] + 34.0f - frame.target[2], 1.0f, 0.01f) << hz << " Hz";
  }
}

// --- Clear path ---

TEST(ClearPath, StopsShortOfTheWallButKeepsThreePercent) {
  struct Row {
    const char* name;
    float wall_z;
    Vec3 to;
    Vec3 expected;
  };
  // The swept box reaches 1.25 from its centre, so a wall at -6.25 is met at -5, and stopping
  // another 1.25 short gives -3.75. In the second row the hit comes at -1 and the clearance would
  // put the camera behind its start, so the floor of 3 % of 100 applies instead.
  const Row rows[] = {
      {"hit at half of 10", -6.25f, {0.0f, 0.0f, -10.0f}, {0.0f, 0.0f, -3.75f}},
      {"hit at 0.01 of 100", -2.25f, {0.0f, 0.0f, -100.0f}, {0.0f, 0.0f, -3.0f}},
      {"wall beyond the path", -50.0f, {0.0f, 0.0f, -10.0f}, {0.0f, 0.0f, -10.0f}},
  };
  for (const Row& row : rows) {
    WallSweep wall(row.wall_z);
    expect_near(CameraRig::clamp_to_clear_path(&wall, {0.0f, 0.0f, 0.0f}, row.to), row.expected, 1e-4f);
  }
  const Vec3 to{0.0f, 0.0f, -10.0f};
  EXPECT_EQ(CameraRig::clamp_to_clear_path(nullptr, {}, to), to);
  FixedSweep touching(0.0f);
  // A path this short is returned unchanged even though the sweep reports a hit at its very start.
  EXPECT_EQ(CameraRig::clamp_to_clear_path(&touching, {}, {0.0f, 0.0f, 0.0005f}), (Vec3{0.0f, 0.0f, 0.0005f}));
  FixedSweep broken(std::numeric_limits<float>::quiet_NaN());
  // A NaN hit fraction falls back to the 3 % floor, 0.3 of 10, and never reaches the position.
  expect_near(CameraRig::clamp_to_clear_path(&broken, {}, to), {0.0f, 0.0f, -0.3f}, 1e-5f);
}

// --- Chase framing ---

ChaseFrame settle(CameraRig& rig, ChaseStep step, int steps) {
  // The step is a copy and stays the same throughout, so the rig converges on a fixed goal. Its
  // state stays in the caller's rig, and a later call carries on from there.
  ChaseFrame frame;
  for (int i = 0; i < steps; ++i) frame = frame_chase(rig, step);
  return frame;
}

TEST(ChaseFraming, OpenSpaceSettlesOnEachViewsOffsetAndLookAhead) {
  const Vec3 ship{100.0f, 5.0f, -40.0f};
  const Vec3 pivot{100.0f, 8.2f, -40.0f};
  struct Row {
    CameraView view;
    Quaternion orientation;
    Vec3 eye_offset;
    Vec3 look;  // from the pivot
  };
  // Yawed 90 degrees the ship faces +x; the tactical ship is pitched 20
  // degrees nose-up but the tactical view looks level.
  const float pitch = 20.0f * std::numbers::pi_v<float> / 180.0f;
  // The pivot is 3.2 above the ship along world up, even when the ship is pitched, while the chase
  // offsets turn with the ship. In the last row the eye therefore ends about 0.39 below the pivot
  // and 31.78 behind it. Cockpit is framed here exactly like Player.
  const Row rows[] = {
      {CameraView::Player, about_y(90.0f), {-30.0f, 10.5f, 0.0f}, {34.0f, 0.0f, 0.0f}},
      {CameraView::CloseChase, about_y(90.0f), {-18.0f, 6.5f, 0.0f}, {24.0f, 0.0f, 0.0f}},
      {CameraView::Cockpit, about_y(90.0f), {-30.0f, 10.5f, 0.0f}, {34.0f, 0.0f, 0.0f}},
      {CameraView::Tactical, about_x(-20.0f), {0.0f, 94.0f, -16.0f}, {0.0f, 0.0f, 32.0f}},
      {CameraView::Player, about_x(-20.0f), {0.0f, 10.5f * std::cos(pitch) - 30.0f * std::sin(pitch),
                                              -30.0f * std::cos(pitch) - 10.5f * std::sin(pitch)},
       {0.0f, 34.0f * std::sin(pitch), 34.0f * std::cos(pitch)}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(camera_view_name(row.view));
    CameraRig rig;
    // Every row starts from the Player framing, so the other views must blend over; 300 steps give
    // them five seconds.
    rig.prepare(CameraView::Player, 3);
    ChaseStep step;
    step.view = row.view;
    step.position = ship;
    step.orientation = row.orientation;
    step.step_seconds = 1.0f / 60.0f;
    const ChaseFrame frame = settle(rig, step, 300);
    expect_near(frame.pivot, pivot, 1e-4f);
    expect_near(frame.eye, {pivot[0] + row.eye_offset[0], pivot[1] + row.eye_offset[1], pivot[2] + row.eye_offset[2]},
                2e-3f);
    expect_near(frame.target, {pivot[0] + row.look[0], pivot[1] + row.look[1], pivot[2] + row.look[2]}, 2e-3f);
    const Camera camera = rig_camera(rig, frame, row.view, rig_far_distance(std::nullopt));
    EXPECT_EQ(camera.field_of_view_degrees, 60.0f);
    EXPECT_EQ(camera.near_distance, 0.25f);
    EXPECT_TRUE(is_valid(camera));
  }
}

TEST(ChaseFraming, CloseChaseBlendIsMostlyThereAfterHalfASecond) {
  CameraRig rig;
  rig.prepare(CameraView::Player, 0);
  ChaseStep step;
  step.view = CameraView::CloseChase;
  step.step_seconds = 1.0f / 60.0f;
  settle(rig, step, 30);
  // Each step covers 5.5/60 of what remains, so 30 steps leave 0.9083^30, about 0.056, and the
  // blend stands near 0.944.
  EXPECT_NEAR(rig.close_chase_blend, 1.0f - std::pow(1.0f - 5.5f / 60.0f, 30.0f), 1e-4f);
  EXPECT_GT(rig.close_chase_blend, 0.94f);
}

TEST(ChaseFraming, BoomTargetsBehindAWallTenBackFromThePivot) {
  WallSweep wall(-10.0f);
  const Vec3 pivot{0.0f, 3.2f, 0.0f};
  // The box meets the wall 8.75 behind the pivot, at 8.75/30 = 0.292 of the path. Taking off 1.25
  // over the path length of 31.8 leaves about 0.252. The shorter offset gives 0.486 - 0.066 = 0.42
  // in the same way.
  EXPECT_NEAR(boom_target(&wall, pivot, {0.0f, 10.5f, -30.0f}), 0.25f, 0.01f);
  EXPECT_NEAR(boom_target(&wall, pivot, {0.0f, 5.5f, -18.0f}), 0.42f, 0.01f);
  EXPECT_EQ(boom_target(&wall, pivot, {0.0f, 5.5f, 8.0f}), 1.0f);
  FixedSweep touching(0.0f);
  // Even a hit at the pivot itself leaves 3 % of the boom, so the eye does not fall onto the
  // pivot.
  EXPECT_EQ(boom_target(&touching, pivot, {0.0f, 5.5f, -18.0f}), 0.03f);
}

// A wall close behind confines the framing; once the wall is gone the
// confinement holds 0.75 s, then relaxes.
TEST(ChaseFraming, AWallBehindConfinesTheCameraUntilTheHoldRunsOut) {
  WallSweep wall(-10.0f);
  CameraRig rig;
  rig.prepare(CameraView::Player, 0);
  ChaseStep step;
  step.sweep = &wall;
  step.step_seconds = 1.0f / 60.0f;
  ChaseFrame frame = settle(rig, step, 180);
  EXPECT_NEAR(rig.confinement, 1.0f, 1e-4f);
  // The hold is still full after three seconds because it is renewed while the wall confines the
  // camera; it starts to run down once the wall is gone.
  EXPECT_NEAR(rig.confinement_hold, 0.75f, 1e-6f);
  EXPECT_NEAR(rig.boom_fraction, 0.42f, 0.01f);
  // The confined framing is 5.5 up and 18 back, and the boom fraction then scales both, which puts
  // the eye about 7.6 behind the pivot.
  expect_near(frame.eye, {0.0f, 3.2f + 5.5f * rig.boom_fraction, -18.0f * rig.boom_fraction}, 1e-3f);
  EXPECT_GE(frame.eye[2], -10.0f + 1.25f);

  wall.move_to(-500.0f);
  settle(rig, step, 40);  // 0.67 s: the hold still runs
  EXPECT_NEAR(rig.confinement, 1.0f, 1e-4f);
  EXPECT_GT(rig.confinement_hold, 0.0f);
  // Less than 0.1 s of the hold is left here, so nearly all of these four seconds go into
  // relaxing.
  settle(rig, step, 240);
  EXPECT_EQ(rig.confinement_hold, 0.0f);
  EXPECT_LT(rig.confinement, 0.01f);
  EXPECT_NEAR(rig.boom_fraction, 1.0f, 1e-3f);
}

TEST(ChaseFraming, TargetViewTurnsTowardATargetAheadOnly) {
  struct Row {
    Vec3 target_ship;
    float framing;
  };
  // A target straight ahead draws the framing to 0.64, while one behind leaves it at 0, so the
  // view does not swing round backwards.
  const Row rows[] = {{{0.0f, 0.0f, 200.0f}, 0.64f}, {{0.0f, 0.0f, -200.0f}, 0.0f}};
  for (const Row& row : rows) {
    CameraRig rig;
    rig.prepare(CameraView::Target, 0);
    ChaseStep step;
    step.view = CameraView::Target;
    step.target_ship = row.target_ship;
    step.step_seconds = 1.0f / 60.0f;
    settle(rig, step, 120);
    EXPECT_NEAR(rig.target_framing, row.framing, 1e-4f) << row.target_ship[2];
  }
}

TEST(ChaseFraming, TargetFocusNarrowsTheFieldOfViewAndTurnsTowardTheTarget) {
  CameraRig rig;
  rig.prepare(CameraView::Player, 0);
  ChaseStep step;
  step.step_seconds = 1.0f / 60.0f;
  step.target_ship = Vec3{60.0f, 0.0f, 100.0f};
  step.target_focus = true;
  settle(rig, step, 1);
  // One step closes a fifth of the 46 degrees between 60 and 14, giving 50.8.
  EXPECT_NEAR(rig.field_of_view, 60.0f - 46.0f * 0.2f, 1e-4f);
  const ChaseFrame zoomed = settle(rig, step, 120);
  EXPECT_EQ(rig.field_of_view, 14.0f);
  // Fully zoomed, the look-at point lies on the line toward the target.
  const Vec3 to_look{zoomed.target[0] - zoomed.eye[0], zoomed.target[1] - zoomed.eye[1],
                     zoomed.target[2] - zoomed.eye[2]};
  const Vec3 to_target{60.0f - zoomed.eye[0], 3.2f - zoomed.eye[1], 100.0f - zoomed.eye[2]};
  // This is the vertical part of the cross product; divided by both horizontal lengths it is the
  // sine of the angle between the two headings. The tolerance of 0.01 allows about 0.6 degrees.
  const float cross_y = to_look[2] * to_target[0] - to_look[0] * to_target[2];
  EXPECT_NEAR(cross_y / (std::hypot(to_look[0], to_look[2]) * std::hypot(to_target[0], to_target[2])), 0.0f, 0.01f);

  step.target_focus = false;
  settle(rig, step, 1);
  // Zooming out is faster than zooming in: one step regains 16/60 of the gap, about 12.3 degrees.
  EXPECT_NEAR(rig.field_of_view, 14.0f + 46.0f * 16.0f / 60.0f, 1e-3f);
}

TEST(ChaseFraming, TheKickMovesThePresentedCameraButNotTheRig) {
  CameraRig rig;
  rig.prepare(CameraView::Player, 0);
  ChaseStep step;
  step.step_seconds = 1.0f / 60.0f;
  const ChaseFrame still = settle(rig, step, 60);
  step.kick_intensity = 0.5f;
  step.eye_kick = {0.3f, 0.1f, -0.2f};
  step.look_kick = {0.5f, 0.0f, 0.0f};
  const ChaseFrame kicked = frame_chase(rig, step);
  // The offsets are added in full, 0.3 and not 0.15, so the intensity of 0.5 does not scale them
  // here. Leaving them out of the rig's stored eye keeps the next step from smoothing away from a
  // shaken position.
  expect_near(kicked.eye, {still.eye[0] + 0.3f, still.eye[1] + 0.1f, still.eye[2] - 0.2f}, 1e-4f);
  expect_near(kicked.target, {still.target[0] + 0.5f, still.target[1], still.target[2]}, 1e-4f);
  expect_near(*rig.eye, still.eye, 1e-4f);
}

// --- Rig life cycle ---

TEST(CameraRigLifeCycle, PreparesPerSubjectAndCountsSteps) {
  CameraRig rig;
  rig.prepare(CameraView::Tactical, 4);
  // A new subject starts fully in its view, with no blend from the previous one.
  EXPECT_EQ(rig.tactical_blend, 1.0f);
  rig.eye = Vec3{1.0f, 1.0f, 1.0f};
  rig.prepare(CameraView::Player, 4);  // same ship: nothing starts over
  EXPECT_TRUE(rig.eye.has_value());
  // A different slot drops the stored eye, so the camera does not glide across the arena from the
  // old ship.
  rig.prepare(CameraView::Observer, 5);
  EXPECT_FALSE(rig.eye.has_value());
  EXPECT_EQ(rig.field_of_view, 68.0f);
  EXPECT_EQ(rig.tactical_blend, 0.0f);

  struct Row {
    std::optional<std::uint32_t> ticks;
    float delta;
    bool soft_reset;
    std::uint32_t count;
    float seconds;
  };
  // With a tick count, steps last 1/60 s whatever the frame time, and 3 ticks are capped at 2
  // steps. A soft reset forces one step when no tick ran. Without a count there is one step of the
  // frame time, and a negative or NaN time becomes zero.
  const Row rows[] = {
      {3u, 0.05f, false, 2u, 1.0f / 60.0f},
      {0u, 0.05f, false, 0u, 1.0f / 60.0f},
      {0u, 0.05f, true, 1u, 1.0f / 60.0f},
      {std::nullopt, 0.033f, false, 1u, 0.033f},
      {std::nullopt, -1.0f, false, 1u, 0.0f},
      {std::nullopt, std::numeric_limits<float>::quiet_NaN(), false, 1u, 0.0f},
  };
  for (const Row& row : rows) {
    const RigSteps steps = rig_steps(row.ticks, row.delta, row.soft_reset);
    EXPECT_EQ(steps.count, row.count);
    EXPECT_EQ(steps.seconds, row.seconds);
  }
  EXPECT_EQ(rig_far_distance(std::nullopt), 5000.0f);
  // The argument is doubled, multiplied by the square root of 3 and increased by 160: 100 gives
  // about 506, below the floor of 5000, while 3000 gives about 10552.
  EXPECT_EQ(rig_far_distance(100.0f), 5000.0f);
  EXPECT_NEAR(rig_far_distance(3000.0f), 1.7320508f * 6000.0f + 160.0f, 0.01f);
}

// --- View choice ---

TEST(ViewChoice, CyclingWalksTheChaseViewsAndReportsPlayerAndTactical) {
  struct Row {
    CameraView from;
    bool cockpit;
    CameraView to;
    bool changed;
  };
  // The result says whether the cycle landed on Player or Tactical, not whether the view moved:
  // the steps to CloseChase and Cockpit return false. Cockpit comes after Tactical when it is
  // available.
  const Row rows[] = {
      {CameraView::Player, false, CameraView::CloseChase, false},
      {CameraView::CloseChase, false, CameraView::Tactical, true},
      {CameraView::Tactical, false, CameraView::Player, true},
      {CameraView::Tactical, true, CameraView::Cockpit, false},
      {CameraView::Cockpit, true, CameraView::Player, true},
      {CameraView::Target, false, CameraView::Tactical, true},
      {CameraView::Replay, false, CameraView::Player, true},
  };
  for (const Row& row : rows) {
    CameraViewState state;
    state.normal_view = row.from;
    ViewControls controls;
    controls.cycle_allowed = true;
    controls.cycle_pressed = true;
    controls.cockpit_available = row.cockpit;
    EXPECT_EQ(choose_view(state, controls), row.changed) << camera_view_name(row.from);
    EXPECT_EQ(state.normal_view, row.to) << camera_view_name(row.from);
  }
  CameraViewState state;
  ViewControls blocked;
  blocked.cycle_pressed = true;
  EXPECT_FALSE(choose_view(state, blocked));
  EXPECT_EQ(state.normal_view, CameraView::Player);
  // An override of 0 counts as set and stops the cycle even though cycling is now allowed.
  state.normal_view_override = 0;
  blocked.cycle_allowed = true;
  EXPECT_FALSE(choose_view(state, blocked));
  EXPECT_EQ(state.normal_view, CameraView::Player);
}

TEST(ViewChoice, ForcedTacticalRestoresTheViewWithoutReportingAChange) {
  CameraViewState state;
  state.normal_view = CameraView::CloseChase;
  ViewControls controls;
  controls.force_tactical = true;
  EXPECT_FALSE(choose_view(state, controls));
  EXPECT_EQ(state.normal_view, CameraView::Tactical);
  // A second forced frame must not save again, or Tactical would overwrite the CloseChase view
  // that is to be restored.
  EXPECT_FALSE(choose_view(state, controls));
  controls.force_tactical = false;
  EXPECT_FALSE(choose_view(state, controls));
  EXPECT_EQ(state.normal_view, CameraView::CloseChase);
  // 255 marks that no view is saved, so a later unforced frame has nothing to restore.
  EXPECT_EQ(state.saved_view, 255);
}

TEST(ViewChoice, AChangedPreferenceAppliesOnce) {
  CameraViewState state;
  state.normal_view = CameraView::CloseChase;  // cycled there earlier
  ViewControls controls;
  controls.requested_view = CameraView::Tactical;
  EXPECT_TRUE(choose_view(state, controls));
  EXPECT_EQ(state.normal_view, CameraView::Tactical);
  // The request still says Tactical; it was used up by the first call, so the key press can move
  // the view on.
  controls.cycle_allowed = controls.cycle_pressed = true;
  EXPECT_TRUE(choose_view(state, controls));  // cycled on to Player
  controls.cycle_pressed = false;
  EXPECT_FALSE(choose_view(state, controls));  // the same request is not applied again
  EXPECT_EQ(state.normal_view, CameraView::Player);
}

}  // namespace
}  // namespace camera_rig_test
}  // namespace qorv_game_product::world
