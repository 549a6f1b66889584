// The combat geometry rules: orientation and planar steering, weapon yaw,
// lead interception and cannon pitch tracking and reach.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>

#include "qorv_simulation_ai/cannon_pitch_policy.h"
#include "qorv_simulation_ai/intercept_policy.h"
#include "qorv_simulation_ai/planar_steering.h"

namespace qorv_simulation_ai {
namespace combat_execution_test {
namespace {

// Pins the geometry that turns a target position into ship and cannon commands, mostly through
// tables of hand-computed inputs and results. Orientation, CannonPitchEnvelope, AimFrame and
// SurfaceNormal are built through try_new, which refuses unusable values, so the policies that
// take them start from normalised or ordered data. Steering, yaw, interception and pitch are
// tested apart, with no state passed between tests. Steering is also swept over a full turn, and
// interception over random shots.
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kDegree = 0.017453292f;

// A rotation about the y axis, given as w, x, y, z with half the angle in the quaternion. Its
// length is 1 for any finite angle, so the unchecked dereference holds; a NaN or infinite angle
// would break it.
Orientation yawed(float radians) { return *Orientation::try_new(std::cos(radians / 2), 0.0f, std::sin(radians / 2), 0.0f); }

TEST(Orientation, IsNormalisedOrRefused) {
  const auto doubled = Orientation::try_new(2.0f, 0.0f, 0.0f, 0.0f);
  ASSERT_TRUE(doubled);
  EXPECT_EQ(doubled->w, 1.0f);
  // The last two rows are finite but still refused: 0.0005 is too short, and two components of
  // 3e38 make a length of about 4.2e38, past the largest float of about 3.4e38.
  for (const auto& bad : {std::array{0.0f, 0.0f, 0.0f, 0.0f}, std::array{1.0f, std::nanf(""), 0.0f, 0.0f},
                          std::array{kInf, 0.0f, 0.0f, 0.0f}, std::array{0.0005f, 0.0f, 0.0f, 0.0f},
                          std::array{3e38f, 3e38f, 0.0f, 0.0f}}) {
    const auto refused = Orientation::try_new(bad[0], bad[1], bad[2], bad[3]);
    ASSERT_FALSE(refused);
    EXPECT_EQ(message(refused.error()), "orientation must be finite and non-degenerate");
  }
}

TEST(PlanarSteering, AlignmentIsTheCosineAndTurnTheSide) {
  const Orientation identity = *Orientation::try_new(1.0f, 0.0f, 0.0f, 0.0f);  // facing +z
  struct Case {
    float dx, dz;
    float alignment, turn;
  };
  // The length of the direction drops out: 5 units ahead give alignment 1, and 3 units towards +x
  // give turn 1. Turn is 0 both ahead and behind, so alignment alone tells those two apart.
  const Case cases[] = {
      {0.0f, 5.0f, 1.0f, 0.0f},
      {3.0f, 0.0f, 0.0f, 1.0f},
      {-3.0f, 0.0f, 0.0f, -1.0f},
      {0.0f, -2.0f, -1.0f, 0.0f},
  };
  for (const Case& c : cases) {
    const auto s = PlanarSteering::solve(c.dx, c.dz, identity);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->alignment, c.alignment);
    EXPECT_EQ(s->turn, c.turn);
  }
  // Too short a direction, or a ship facing straight up, steers nothing.
  EXPECT_FALSE(PlanarSteering::solve(0.07f, 0.07f, identity));
  EXPECT_FALSE(PlanarSteering::solve(0.0f, 0.0f, identity));
  EXPECT_FALSE(PlanarSteering::solve(std::nanf(""), 1.0f, identity));
  // The cut-off is on length: 0.07 by 0.07 is about 0.099 long and refused, while 0.11 is
  // accepted.
  EXPECT_TRUE(PlanarSteering::solve(0.0f, 0.11f, identity));
  const Orientation up = *Orientation::try_new(std::cos(0.7853982f), std::sin(0.7853982f), 0.0f, 0.0f);
  EXPECT_FALSE(PlanarSteering::solve(0.0f, 1.0f, up));

  // Facing the wanted direction exactly never leaves [-1, 1].
  for (int i = 0; i < 3600; ++i) {
    const float angle = static_cast<float>(i) * 0.001745f;
    const Orientation o = yawed(angle);
    const auto s = PlanarSteering::solve(o.planar_forward_x() * 7.0f, o.planar_forward_z() * 7.0f, o);
    ASSERT_TRUE(s);
    ASSERT_LE(s->alignment, 1.0f);
    ASSERT_GE(s->alignment, 0.9999f);
    ASSERT_LE(std::fabs(s->turn), 1.0f);
  }
}

TEST(WeaponYawPolicy, TurnsBrakesAndPulsesNearAlignment) {
  struct Case {
    const char* what;
    bool active, yield;
    std::uint64_t tick;
    float alignment, side, yaw_velocity;
    std::uint8_t value;
  };
  // Command and velocity have opposite signs: kYawNegative turns towards a positive side, and
  // kYawPositive brakes a positive yaw velocity. Speeds of 11 and 12 count as slow, 13 as
  // spinning. Yielding gives up the claim in the aligned and slow row, but not while spinning,
  // where an off-phase tick still claims the yaw with kYawNone.
  const Case cases[] = {
      {"inactive", false, false, 0, 0.0f, 1.0f, 0.0f, kYawNotClaimed},
      {"aligned and slow: hold still", true, false, 1, 0.999f, 1.0f, 11.0f, kYawNone},
      {"aligned and slow, yielding", true, true, 1, 0.999f, 1.0f, 11.0f, kYawNotClaimed},
      {"aligned but spinning: keeps steering (phase tick)", true, true, 4, 0.999f, 1.0f, 13.0f, kYawNegative},
      {"aligned but spinning, off the phase tick", true, true, 5, 0.999f, 1.0f, 13.0f, kYawNone},
      {"far off: turn toward", true, false, 5, 0.0f, 1.0f, 0.0f, kYawNegative},
      {"far off the other way", true, false, 5, 0.0f, -1.0f, 0.0f, kYawPositive},
      {"closing fast: brake", true, false, 5, 0.95f, 1.0f, 100.0f, kYawPositive},
      {"closing fast the other way: brake", true, false, 5, 0.95f, -1.0f, -100.0f, kYawNegative},
      {"moving away fast: turn", true, false, 4, 0.95f, 1.0f, -100.0f, kYawNegative},
      {"dead ahead, spinning", true, false, 5, 0.5f, 0.0f, 13.0f, kYawPositive},
      {"dead ahead, spinning the other way", true, false, 5, 0.5f, 0.0f, -13.0f, kYawNegative},
      {"dead ahead, slow", true, false, 5, 0.5f, 0.0f, 12.0f, kYawNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(WeaponYawPolicy::command(c.active, c.yield, c.tick, 0, c.alignment, c.side, c.yaw_velocity), c.value);
  }
  // Within 0.94 the turn is issued on one tick in four, braking on all.
  int turns = 0;
  int brakes = 0;
  // The fourth argument, 2, moves the pulse to ticks 2, 6, 10 and so on up to 38, which makes ten
  // turns in 40 ticks.
  for (std::uint64_t tick = 0; tick < 40; ++tick) {
    turns += WeaponYawPolicy::command(true, false, tick, 2, 0.95f, 1.0f, 0.0f) == kYawNegative;
    brakes += WeaponYawPolicy::command(true, false, tick, 2, 0.95f, 1.0f, 100.0f) == kYawPositive;
  }
  EXPECT_EQ(turns, 10);
  EXPECT_EQ(brakes, 40);
  EXPECT_EQ(WeaponYawPolicy::command(true, false, 6, 2, 0.95f, 1.0f, 0.0f), kYawNegative);
}

InterceptInput at_rest(Vector3 target, Vector3 target_velocity, float speed, float horizon) {
  return InterceptInput{{0, 0, 0}, {0, 0, 0}, target, target_velocity, speed, horizon};
}

TEST(InterceptPolicy, LeadsLinearNoInterceptAndBeyondTheHorizon) {
  // Closing at exactly the projectile speed: the linear case.
  auto s = InterceptPolicy::solve(at_rest({100, 0, 0}, {-10, 0, 0}, 10.0f, 30.0f));
  ASSERT_TRUE(s);
  ASSERT_TRUE(s->lead);
  // The gap of 100 closes at 10 + 10 = 20 per second, so they meet after 5 s at x = 100 - 50.
  // Equal speeds cancel the squared term of the intercept equation, where the usual quadratic
  // formula would divide by zero.
  EXPECT_EQ(s->time, 5.0f);
  EXPECT_EQ(s->aim_point, (Vector3{50, 0, 0}));

  // Moving sideways at the projectile speed: never met.
  s = InterceptPolicy::solve(at_rest({100, 0, 0}, {0, 0, 10}, 10.0f, 30.0f));
  // Matching the target's sideways 10 would use up the whole projectile speed and leave nothing to
  // cross the 100 units.
  ASSERT_FALSE(s->lead);
  EXPECT_EQ(s->reason, DirectReason::NoIntercept);
  // Without a lead the aim point falls back to the target's present position.
  EXPECT_EQ(s->aim_point, (Vector3{100, 0, 0}));

  // Running away faster than the projectile.
  s = InterceptPolicy::solve(at_rest({100, 0, 0}, {20, 0, 0}, 10.0f, 30.0f));
  ASSERT_FALSE(s->lead);
  EXPECT_EQ(s->reason, DirectReason::NoIntercept);

  // Met after 10 s: beyond a 5 s horizon, led within a 20 s one.
  s = InterceptPolicy::solve(at_rest({100, 0, 0}, {0, 0, 0}, 10.0f, 5.0f));
  EXPECT_EQ(s->reason, DirectReason::BeyondHorizon);
  EXPECT_FALSE(s->lead);
  s = InterceptPolicy::solve(at_rest({100, 0, 0}, {0, 0, 0}, 10.0f, 20.0f));
  ASSERT_TRUE(s->lead);
  EXPECT_EQ(s->time, 10.0f);

  // The lead is relative: a shooter moving with the target aims at it.
  s = InterceptPolicy::solve({{0, 0, 0}, {3, 0, 4}, {30, 0, 40}, {3, 0, 4}, 10.0f, 20.0f});
  ASSERT_TRUE(s->lead);
  // The offset is 50 long and the relative velocity is zero, so the time is 50 / 10 = 5 s and the
  // aim point does not move.
  EXPECT_EQ(s->time, 5.0f);
  EXPECT_EQ(s->aim_point, (Vector3{30, 0, 40}));

  s = InterceptPolicy::solve(at_rest({kInf, 0, 0}, {0, 0, 0}, 10.0f, 20.0f));
  EXPECT_EQ(s->reason, DirectReason::NonFinite);
  s = InterceptPolicy::solve(at_rest({100, 0, 0}, {3e38f, 3e38f, 0}, 10.0f, 20.0f));
  EXPECT_EQ(s->reason, DirectReason::NonFinite);

  // The points are about 0.07 apart, too close to give a direction. That is an error with no
  // solution, whereas the non-finite cases above still return a solution carrying a reason.
  const auto coincident = InterceptPolicy::solve(at_rest({0.05f, 0.05f, 0}, {1, 0, 0}, 10.0f, 20.0f));
  ASSERT_FALSE(coincident);
  EXPECT_EQ(message(coincident.error()), "coincident target has no stable aim direction");
}

TEST(InterceptPolicy, ALeadSolutionMeetsTheTarget) {
  // The fixed seed repeats the same engine output on each run. Braced initialisers are evaluated
  // left to right, so the draws also fill the fields in a fixed order.
  std::mt19937 random(128);
  std::uniform_real_distribution<float> position(-500.0f, 500.0f);
  std::uniform_real_distribution<float> velocity(-40.0f, 40.0f);
  int led = 0;
  for (int i = 0; i < 2000; ++i) {
    const InterceptInput input{{position(random), position(random), position(random)},
                               {velocity(random), velocity(random), velocity(random)},
                               {position(random), position(random), position(random)},
                               {velocity(random), velocity(random), velocity(random)},
                               60.0f,
                               60.0f};
    const auto s = InterceptPolicy::solve(input);
    ASSERT_TRUE(s);
    // Relative speed can reach about 138, from 80 on each axis, well above the projectile's 60, so
    // a shot may have no lead. The count checked at the end keeps the test from passing on too few
    // of them.
    if (!s->lead) continue;
    ++led;
    // The projectile leaves the shooter with its velocity plus `speed` toward
    // the aim point's offset; relative to the shooter it covers
    // |aim - shooter| = speed * t.
    const double dx = double{s->aim_point.x} - input.shooter_position.x;
    const double dy = double{s->aim_point.y} - input.shooter_position.y;
    const double dz = double{s->aim_point.z} - input.shooter_position.z;
    // The tolerance is 0.05 plus 0.1 percent of the distance: at 10 s, 600 units allow 0.65.
    EXPECT_NEAR(std::sqrt(dx * dx + dy * dy + dz * dz), 60.0 * s->time, 0.05 + 1e-3 * 60.0 * s->time);
    EXPECT_GT(s->time, 0.0f);
    EXPECT_LE(s->time, 60.0f);
  }
  EXPECT_GT(led, 1000);
}

TEST(CannonPitchPolicy, TracksInsideTheEnvelope) {
  const CannonPitchPolicy policy{*CannonPitchEnvelope::try_new(-0.2f, 0.0f, 0.5f)};
  struct Case {
    const char* what;
    float current, desired;
    float command, target;
    std::uint8_t status;
  };
  // The command is a place in the envelope, not a speed: 0.25 is half of the 0.5 above neutral,
  // and -0.1 is half of the 0.2 below it. A desired pitch past a limit is clamped to that limit;
  // half a degree of excess still settles or tracks, one and a half does not.
  const Case cases[] = {
      {"half way up", 0.0f, 0.25f, 0.5f, 0.25f, kCannonTracking},
      {"half way down", -0.1f, -0.1f, -0.5f, -0.1f, kCannonSettled},
      {"half a degree beyond the maximum, there", 0.5f, 0.5f + 0.5f * kDegree, 1.0f, 0.5f, kCannonSettled},
      {"half a degree beyond the maximum, on the way", 0.2f, 0.5f + 0.5f * kDegree, 1.0f, 0.5f, kCannonTracking},
      {"one and a half degrees beyond the maximum", 0.5f, 0.5f + 1.5f * kDegree, 1.0f, 0.5f,
       kCannonOutsideEnvelope},
      {"one and a half degrees below the minimum", -0.2f, -0.2f - 1.5f * kDegree, -1.0f, -0.2f,
       kCannonOutsideEnvelope},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CannonTrack t = policy.track(c.current, c.desired);
    EXPECT_FLOAT_EQ(t.command, c.command);
    EXPECT_EQ(t.target_pitch, c.target);
    EXPECT_EQ(t.status, c.status);
  }

  // A cannon that does not pitch: settled within a degree of level.
  const CannonPitchPolicy fixed{};
  // Without an envelope the current pitch of 0.3 plays no part: the target is 0 and the status
  // depends on how far the desired pitch is from level. NaN counts as outside.
  EXPECT_EQ(fixed.track(0.3f, 0.5f * kDegree).status, kCannonSettled);
  EXPECT_EQ(fixed.track(0.3f, -1.5f * kDegree).status, kCannonOutsideEnvelope);
  EXPECT_EQ(fixed.track(0.3f, std::nanf("")).status, kCannonOutsideEnvelope);
  EXPECT_EQ(fixed.track(0.3f, 0.0f).target_pitch, 0.0f);

  // A neutral at a limit gives no command toward it.
  const CannonPitchPolicy top{*CannonPitchEnvelope::try_new(-0.2f, 0.5f, 0.5f)};
  // Neutral equals the maximum, so the span above it is 0. The desired 0.9 is past the limit, and
  // scaling by that span would divide by zero, so the command must come out as 0.
  EXPECT_EQ(top.track(0.0f, 0.9f).command, 0.0f);

  EXPECT_EQ(message(CannonPitchEnvelope::try_new(0.3f, 0.0f, 0.2f).error()), "cannon pitch envelope is not ordered");
  EXPECT_EQ(message(CannonPitchEnvelope::try_new(std::nanf(""), 0.0f, 0.2f).error()), "cannon pitch must be finite");
}

TEST(CannonPitchPolicy, AimsAtAWorldPoint) {
  const AimFrame frame = *AimFrame::try_new({1, 2, 3}, {2, 0, 0}, {0, 5, 0});
  EXPECT_EQ(frame.forward, (Vector3{1, 0, 0}));
  EXPECT_EQ(frame.up, (Vector3{0, 1, 0}));
  // The offset is 10 forward and 10 up, so 45 degrees are added to the current pitch of 0.1. The
  // next row has 10 down and a current pitch of 0, which gives -45 degrees.
  EXPECT_FLOAT_EQ(CannonPitchPolicy::target_for_world_aim(frame, {11, 12, 3}, 0.1f), 0.1f + std::numbers::pi_v<float> / 4);
  EXPECT_FLOAT_EQ(CannonPitchPolicy::target_for_world_aim(frame, {11, -8, 3}, 0.0f), -std::numbers::pi_v<float> / 4);
  // No direction to the point: the pitch stays.
  EXPECT_EQ(CannonPitchPolicy::target_for_world_aim(frame, {1, 2, 3}, 0.3f), 0.3f);
  EXPECT_EQ(CannonPitchPolicy::target_for_world_aim(frame, {1, 2, 50}, 0.3f), 0.3f);  // along the side axis
  EXPECT_EQ(CannonPitchPolicy::target_for_world_aim(frame, {kInf, 2, 3}, 0.3f), 0.3f);

  EXPECT_EQ(message(AimFrame::try_new({}, {0, 0, 0}, {0, 1, 0}).error()), "aim frame axes must be non-degenerate");
  EXPECT_EQ(message(AimFrame::try_new({}, {1, 0, 0}, {0, std::nanf(""), 0}).error()),
            "aim frame axes must be non-degenerate");
}

TEST(CannonPitchPolicy, AStructureIsReachableFromTheSupportPlane) {
  const CannonPitchEnvelope envelope = *CannonPitchEnvelope::try_new(-0.2f, 0.0f, 0.5f);
  const SurfaceNormal flat = *SurfaceNormal::try_new({0, 3, 0});
  EXPECT_EQ(flat.value, (Vector3{0, 1, 0}));
  // A ramp rising toward +x by about 11.3 degrees.
  const SurfaceNormal ramp = *SurfaceNormal::try_new({-0.2f, 1, 0});
  struct Case {
    Vector3 target;
    bool flat_reachable, ramp_reachable;
  };
  // The envelope runs from about -11.5 to 28.6 degrees, measured from the support plane. On the
  // ramp, 11.3 degrees come off an elevation towards +x: 35 becomes about 23.7, which fits, and
  // level becomes -11.3, which only just does.
  const Case cases[] = {
      {{100, 0, 0}, true, true},    // level
      {{100, 50, 0}, true, true},   // 26.6 degrees up
      {{100, 70, 0}, false, true},  // 35 degrees up: only with the ramp's tilt
      {{100, -30, 0}, false, false},  // 16.7 degrees down; on the ramp 28 below its plane
      {{0, 100, 0}, false, false},  // straight above: no bearing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.target.y);
    EXPECT_EQ(CannonPitchPolicy::structure_reachable({0, 0, 0}, c.target, flat, envelope), c.flat_reachable);
    EXPECT_EQ(CannonPitchPolicy::structure_reachable({0, 0, 0}, c.target, ramp, envelope), c.ramp_reachable);
  }
  EXPECT_FALSE(CannonPitchPolicy::structure_reachable({0, 0, 0}, {kInf, 0, 0}, flat, envelope));
  EXPECT_EQ(message(SurfaceNormal::try_new({0, 0, 0}).error()), "support surface normal must be non-degenerate");
}

}  // namespace
}  // namespace combat_execution_test
}  // namespace qorv_simulation_ai
