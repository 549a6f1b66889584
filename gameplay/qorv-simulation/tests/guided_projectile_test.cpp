// The guided rocket pool (launch, steering, arming, expiry, interception) and
// the two guidance laws.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "qorv_simulation/float_rules.h"
#include "qorv_simulation/guided_projectile_math.h"
#include "qorv_simulation/guided_projectile_pool.h"
#include "qorv_simulation/ship_flight.h"
#include "veva_varu/panic.h"

namespace qorv_simulation {
namespace guided_projectile_test {
namespace {

namespace math = guided_projectile::math;
using Kind = GuidedAdvance::Kind;

constexpr float kInf = std::numeric_limits<float>::infinity();
// A non-finite constant of each sort lets the cases reach both failures: NaN compares false with
// every number, while infinity passes an ordinary "greater than" check.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The default rocket rules: 320 w/s, 240 ticks at 60 per second, 2,560 w, 4 rad/s.
GuidedFlightRules rules() { return {7, 320, 240, 2560, 4000, 60}; }

// Builds a launch from (0, 10, 0) along +Z with no inherited velocity, so expected positions can
// be worked out from speed and time alone. The identity {3, 4, 1, 0} is compared again in the
// launch test, so change both together.
GuidedProjectileLaunch rocket(GuidedVector3 direction = {0.0f, 0.0f, 1.0f}, GuidedFlightRules r = rules()) {
  return {{0.0f, 10.0f, 0.0f}, direction, {0.0f, 0.0f, 0.0f}, r, {3, 4, 1, 0}};
}

// The launch result has two layers: an error for refused input, and an empty optional for a full
// pool. Both count as a failure here. The failure is not fatal, so the helper still returns 0 and
// the calling test runs on.
std::uint8_t launched(GuidedProjectilePool& pool, const GuidedProjectileLaunch& launch) {
  const auto id = pool.launch(launch);
  if (!id || !*id) ADD_FAILURE() << "launch refused";
  return id && *id ? **id : 0;
}

TEST(GuidedProjectilePool, HoldsSeventyTwoRocketsAndReusesAFreedSlotFirst) {
  GuidedProjectilePool pool;
  // Starting from an empty pool, the slots are handed out in order from 0 to 71.
  for (std::uint8_t i = 0; i < kGuidedProjectileCapacity; ++i) ASSERT_EQ(launched(pool, rocket()), i);
  // A full pool is not an error: the outer result holds a value and the optional inside it is
  // empty.
  const auto full = pool.launch(rocket());
  ASSERT_TRUE(full);
  EXPECT_EQ(*full, std::nullopt);
  EXPECT_EQ(pool.live_count(), 72u);

  EXPECT_TRUE(pool.retire(9));
  // Retiring a slot that is already vacant gives an empty result, so a second retire leaves the
  // live count at 71.
  EXPECT_EQ(pool.retire(9), std::nullopt);
  EXPECT_EQ(pool.live_count(), 71u);
  EXPECT_EQ(pool.advance_projectile(9, std::nullopt, kFixedTickSeconds)->kind, Kind::Vacant);
  // With 71 rockets still live, slot 9 is the one free slot, so the next launch has to return it.
  EXPECT_EQ(launched(pool, rocket()), 9);
  // 72 is one past the last slot. Reading it breaks an invariant and throws, whereas a vacant slot
  // within range reads as an empty optional. The checked conversion below reports the same number
  // as an error value instead.
  EXPECT_THROW((void)pool.projectile(72), veva_varu::InvariantViolation);

  EXPECT_EQ(guided_projectile_id(71), 71);
  EXPECT_EQ(message(guided_projectile_id(72).error()), "guided projectile identity is outside its valid range");
}

// An unusable direction is replaced by +Z and the launch goes ahead, but a non-finite position or
// inherited velocity refuses the launch. The two halves of this test keep these rules apart.
TEST(GuidedProjectilePool, LaunchNormalisesTheHeadingAndRefusesNonFiniteVectors) {
  struct Case {
    GuidedVector3 direction;
    GuidedVector3 heading;
  };
  // The first row has length 5, so (3, 0, 4) becomes (0.6, 0, 0.8). The third is not zero, yet it
  // is still too short to normalise and takes the +Z fallback.
  const Case cases[] = {
      {{3.0f, 0.0f, 4.0f}, {0.6f, 0.0f, 0.8f}},
      {{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}},          // too short
      {{0.00005f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}},
      {{kNaN, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}},          // not finite
      {{0.0f, -2.0f, 0.0f}, {0.0f, -1.0f, 0.0f}},
  };
  for (const Case& c : cases) {
    GuidedProjectilePool pool;
    GuidedProjectileLaunch launch = rocket(c.direction);
    launch.inherited_velocity = {1.0f, 0.0f, 0.0f};
    launched(pool, launch);
    const GuidedProjectileView view = *pool.projectile(0);
    EXPECT_EQ(view.direction, c.heading);
    // The comparison is exact, so the expected value uses a fused multiply-add, which rounds once:
    // for the first row, 0.6 x 320 + 1, about 193. A separate product and sum round twice and may
    // differ in the last bit.
    EXPECT_EQ(view.velocity[0], std::fma(c.heading[0], 320.0f, 1.0f));
    EXPECT_EQ(view.lock, GuidedLock::target());
    EXPECT_EQ(view.identity, (GuidedProjectileIdentity{3, 4, 1, 0}));
    EXPECT_FALSE(view.armed);
  }
  GuidedProjectilePool pool;
  for (const GuidedProjectileLaunch& bad :
       {GuidedProjectileLaunch{{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}, {0.0f, kInf, 0.0f}, rules(), {}},
        GuidedProjectileLaunch{{0.0f, kNaN, 0.0f}, {0.0f, 0.0f, 1.0f}, {}, rules(), {}}}) {
    const auto refused = pool.launch(bad);
    ASSERT_FALSE(refused);
    EXPECT_EQ(message(refused.error()), "plasma projectile vector must be finite");
  }
  // A refused launch must not leave a half-filled slot behind.
  EXPECT_EQ(pool.live_count(), 0u);
  EXPECT_EQ(pool.projectile(0), std::nullopt);
}

TEST(GuidedProjectilePool, ArmsAfterItsMinimumTimeAndDistance) {
  GuidedProjectilePool pool;
  GuidedFlightRules fast = rules();
  fast.speed_world_per_second = 480;  // 24 units in 0.05 s
  launched(pool, rocket({0.0f, 0.0f, 1.0f}, fast));
  // After this step the rocket has flown 480 x 0.05 = 24 units at an age of 0.05 s and is still
  // unarmed. The next step brings it to 36 units and 0.075 s, where it arms.
  const auto first = pool.advance_projectile(0, std::nullopt, 0.05f);
  ASSERT_EQ(first->kind, Kind::Flying);
  EXPECT_EQ(first->view.travelled, 24.0f);
  EXPECT_FALSE(first->view.armed);
  const auto second = pool.advance_projectile(0, std::nullopt, 0.025f);
  EXPECT_EQ(f32_bits(second->view.age_seconds), 0x3D99999Au);  // 0.075
  EXPECT_TRUE(second->view.armed);
  // The armed flag has to be stored in the pool as well as shown in the returned view.
  EXPECT_TRUE(pool.projectile(0)->armed);

  GuidedProjectilePool slow_pool;
  GuidedFlightRules slow = rules();
  slow.speed_world_per_second = 100;
  launched(slow_pool, rocket({0.0f, 0.0f, 1.0f}, slow));
  // At 0.2 s this rocket is older than the fast one was when it armed, so it is the distance, 100
  // x 0.2 = 20 units, that holds it back.
  const auto late = slow_pool.advance_projectile(0, std::nullopt, 0.2f);  // 20 units in 0.2 s
  EXPECT_FALSE(late->view.armed);
}

TEST(GuidedProjectilePool, ExpiresOnTheAdvanceWhoseAgeFirstReachesItsLifetime) {
  GuidedProjectilePool pool;
  launched(pool, rocket());
  float age = 0.0f;
  int ticks = 0;
  for (;;) {
    ++ticks;
    const auto step = pool.advance_projectile(0, std::nullopt, kFixedTickSeconds);
    ASSERT_TRUE(step);
    const float previous = age;
    // The test repeats the age sum in single precision instead of assuming 240 ticks. A sixtieth
    // of a second has no exact binary form, so the rounded sum decides which tick first reaches
    // 4.0 s.
    age = kFixedTickSeconds + age;
    EXPECT_EQ(step->view.age_seconds, age);
    if (step->kind == Kind::Expired) {
      EXPECT_GE(age, 4.0f);
      EXPECT_LT(previous, 4.0f);
      break;
    }
    ASSERT_EQ(step->kind, Kind::Flying);
    // This bound, well above the expected 240 ticks, ends the loop if the rocket does not expire.
    ASSERT_LT(ticks, 300);
  }
  EXPECT_EQ(pool.live_count(), 0u);
  EXPECT_EQ(pool.projectile(0), std::nullopt);

  // A range of 0 retires at the first advance; so does a range flown out.
  GuidedFlightRules no_range = rules();
  no_range.maximum_range_world = 0;
  launched(pool, rocket({0.0f, 0.0f, 1.0f}, no_range));
  // With a step of 0 the rocket has travelled 0 units, which already meets a range of 0, so
  // reaching the limit exactly is enough to expire. The expiry also frees slot 0 for the next
  // launch.
  EXPECT_EQ(pool.advance_projectile(0, std::nullopt, 0.0f)->kind, Kind::Expired);
  GuidedFlightRules short_range = rules();
  short_range.maximum_range_world = 32;
  launched(pool, rocket({0.0f, 0.0f, 1.0f}, short_range));
  EXPECT_EQ(pool.advance_projectile(0, std::nullopt, 0.05f)->kind, Kind::Flying);   // 16 units
  EXPECT_EQ(pool.advance_projectile(0, std::nullopt, 0.05f)->kind, Kind::Expired);  // 32 units
}

TEST(GuidedProjectilePool, ADivertedRocketNearItsFlareIsInterceptedEvenAsItsLifetimeEnds) {
  // A rocket flying straight along +Z from (0, 10, 0) at 320 w/s; its flare
  // (or target) sits on its path at the point it reaches on the tick its
  // age first reaches 4.0 s.
  struct Case {
    bool diverted;
    float flare_offset;  // from the rocket's position on its last tick
    Kind last;
  };
  // The first two rows lie on either side of the interception distance: 7.9 units is close enough
  // and 8.5 is not. The first row also shows that interception wins over expiry when both fall on
  // the same step.
  const Case cases[] = {
      {true, 7.9f, Kind::Intercepted},
      {true, 8.5f, Kind::Expired},
      {false, 0.0f, Kind::Expired},  // locked on a target: never intercepted
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.diverted << ' ' << c.flare_offset);
    GuidedProjectilePool pool;
    launched(pool, rocket());
    if (c.diverted) {
      EXPECT_TRUE(pool.divert_to_decoy(0, 55));
    }
    // Where and when the same rocket's lifetime ends without a target.
    GuidedProjectilePool twin;
    // The twin flies without a target to find the last position and the tick count. This matches
    // the real rocket because the flare lies straight ahead and steering towards it does not bend
    // the path. The count includes the expiring step.
    launched(twin, rocket());
    GuidedVector3 last{};
    int ticks = 0;
    for (Kind kind = Kind::Flying; kind == Kind::Flying; ++ticks) {
      const GuidedAdvance step = *twin.advance_projectile(0, std::nullopt, kFixedTickSeconds);
      kind = step.kind;
      last = step.view.position;
    }
    const GuidedTarget flare{{last[0], last[1], last[2] + c.flare_offset}, {0.0f, 0.0f, 0.0f}};

    std::optional<GuidedAdvance> result;
    for (int i = 0; i < ticks; ++i) {
      result = *pool.advance_projectile(0, flare, kFixedTickSeconds);
      // One tick earlier the rocket is 320 / 60, about 5.33 units, further back. A flare at 7.9 is
      // then about 13.2 units away, so the earlier steps must still report Flying.
      if (i + 1 < ticks) {
        ASSERT_EQ(result->kind, Kind::Flying);
      }
    }
    EXPECT_EQ(result->kind, c.last);
    EXPECT_EQ(result->view.position, last);
    EXPECT_EQ(result->view.lock, c.diverted ? GuidedLock::decoy(55) : GuidedLock::target());
  }
  GuidedProjectilePool empty;
  // A vacant slot has no rocket to divert, which is reported as false and not as an error.
  EXPECT_FALSE(empty.divert_to_decoy(3, 55));
}

TEST(GuidedProjectilePool, TheLaunchersVelocityFadesOutOverAQuarterSecond) {
  GuidedProjectilePool pool;
  GuidedProjectileLaunch launch = rocket();
  launch.inherited_velocity = {100.0f, 0.0f, 0.0f};
  launched(pool, launch);
  // The fade uses the age before the step is added, so the first step still carries the full 100.
  // At 0.125 s half of the quarter second is gone, leaving 100 x (1 - 0.125 / 0.25) = 50. The
  // rocket's own 320 along +Z is not faded.
  const float expected_x[] = {100.0f, 50.0f, 0.0f, 0.0f};  // at ages 0, 0.125, 0.25, 0.375
  for (const float x : expected_x) {
    const auto step = pool.advance_projectile(0, std::nullopt, 0.125f);
    EXPECT_EQ(step->view.velocity[0], x);
    EXPECT_EQ(step->view.velocity[2], 320.0f);
  }
}

TEST(GuidedProjectilePool, ANonFiniteStepChangesNothing) {
  GuidedProjectilePool pool;
  launched(pool, rocket());
  const GuidedProjectileView before = *pool.projectile(0);
  // 3e38 is itself a finite float, so it is not treated as 0. Multiplied by 320 it overflows, and
  // the advance must fail before anything is written back.
  const auto failed = pool.advance_projectile(0, std::nullopt, 3e38f);
  ASSERT_FALSE(failed);
  EXPECT_EQ(message(failed.error()), "plasma projectile vector must be finite");
  EXPECT_EQ(pool.projectile(0), before);
  // A step that is not positive and finite counts as 0.
  for (const float dt : {kNaN, -1.0f, kInf}) {
    EXPECT_EQ(pool.advance_projectile(0, std::nullopt, dt)->view.position, before.position);
  }
}

TEST(GuidedProjectilePool, ATargetStraightBehindTurnsTheRocketAboutWorldUp) {
  GuidedProjectilePool pool;
  launched(pool, rocket());
  // The target is level with the rocket and exactly opposite its heading, so the cross product of
  // the two directions is zero and gives no turning axis. World up stands in: the height stays
  // exactly 0 and the nose swings towards +X by 4 / 60, about 0.067 rad.
  const GuidedTarget behind{{0.0f, 10.0f, -200.0f}, {0.0f, 0.0f, 0.0f}};
  const auto step = pool.advance_projectile(0, behind, kFixedTickSeconds);
  const float turn = 4.0f * kFixedTickSeconds;
  const GuidedVector3 heading = step->view.direction;
  EXPECT_EQ(heading[1], 0.0f);
  EXPECT_NEAR(heading[0], std::sin(turn), 1e-6f);
  EXPECT_NEAR(heading[2], std::cos(turn), 1e-6f);
  EXPECT_EQ(step->view.velocity[1], 0.0f);
}

TEST(GuidanceMath, InterceptLeadsACrossingTargetAndFallsBackToTheLineOfSight) {
  // Lead: the aim point is where the rocket and the target arrive together.
  const math::Vector3 lead = math::guided_intercept_direction({0, 0, 0}, {0, 0, 100}, {10, 0, 0}, 100.0f, 4.0f);
  // The meeting time solves (10t)² + 100² = (100t)², so t = 100 / √9900, about 1.005 s, with the
  // aim point near (10.05, 0, 100).
  const float t = 100.0f / std::sqrt(9900.0f);
  const float length = std::sqrt(10.0f * t * 10.0f * t + 10000.0f);
  EXPECT_NEAR(lead[0], 10.0f * t / length, 1e-6f);
  EXPECT_EQ(lead[1], 0.0f);
  EXPECT_NEAR(lead[2], 100.0f / length, 1e-6f);

  const math::Vector3 sight{0.0f, 0.0f, 1.0f};
  struct Case {
    math::Vector3 to;
    math::Vector3 velocity;
    float speed;
    float horizon;
    math::Vector3 expected;
  };
  // The second row repeats the lead case above with a horizon of 0.5 s. The meeting at about 1.005
  // s lies past it, so the result is the plain line of sight and not a partial lead. An infinite
  // horizon, in the last row, is accepted.
  const Case cases[] = {
      {{0, 0, 100}, {0, 0, 500}, 100.0f, 4.0f, sight},         // running away faster: no intercept
      {{0, 0, 100}, {10, 0, 0}, 100.0f, 0.5f, sight},          // the meeting lies beyond the horizon
      {{0, 0, 100}, {10, 0, 0}, 0.0f, 4.0f, sight},            // no speed
      {{0, 0, 100}, {kNaN, 0, 0}, 100.0f, 4.0f, sight},        // unusable velocity
      {{0, 0, 0.05f}, {10, 0, 0}, 100.0f, 4.0f, sight},        // already there
      {{0, 0, 0}, {10, 0, 0}, 100.0f, 4.0f, {0.0f, 0.0f, 1.0f}},
      {{3, 0, 4}, {0, 0, 0}, 100.0f, 4.0f, {0.6f, 0.0f, 0.8f}},  // standing target: straight at it
      {{0, 100, 0}, {0, 0, 0}, 100.0f, kInf, {0.0f, 1.0f, 0.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.to[2] << ' ' << c.velocity[0] << ' ' << c.speed << ' ' << c.horizon);
    EXPECT_EQ(math::guided_intercept_direction({0, 0, 0}, c.to, c.velocity, c.speed, c.horizon), c.expected);
  }
  // Equal speeds: the linear case, meeting after 0.625 s at (37.5, 0, 50).
  const math::Vector3 equal = math::guided_intercept_direction({0, 0, 0}, {0, 0, 100}, {60, 0, -80}, 100.0f, 4.0f);
  EXPECT_EQ(equal, (math::Vector3{0.6f, 0.0f, 0.8f}));
  const math::Vector3 chase = math::guided_intercept_direction({0, 0, 0}, {0, 0, 100}, {0, 100, 0}, 100.0f, 4.0f);
  EXPECT_EQ(chase, sight);  // b is 0 as well: no meeting time
}

TEST(GuidanceMath, TurnsTowardTheDesiredDirectionByAtMostTheTurnLimit) {
  const math::Vector3 ahead{0.0f, 0.0f, 1.0f};
  const math::Vector3 right{1.0f, 0.0f, 0.0f};
  // Within reach: exactly the desired direction.
  EXPECT_EQ(math::advance_guided_direction(ahead, {0.0f, 0.0f, 5.0f}, 4.0f, 1.0f), ahead);
  // The limit of 2 rad is more than the quarter turn of about 1.571, so the turn stops at the
  // desired direction and does not overshoot.
  EXPECT_EQ(math::advance_guided_direction(ahead, right, 2.0f, 1.0f), right);
  // Beyond reach: 0.5 rad of the quarter turn.
  const math::Vector3 part = math::advance_guided_direction(ahead, right, 0.5f, 1.0f);
  EXPECT_NEAR(part[0], std::sin(0.5f), 1e-6f);
  EXPECT_EQ(part[1], 0.0f);
  EXPECT_NEAR(part[2], std::cos(0.5f), 1e-6f);
  // No turn without a positive finite rate and step; invalid inputs fall back.
  EXPECT_EQ(math::advance_guided_direction({0.0f, 0.0f, 2.0f}, right, 0.0f, 1.0f), ahead);
  EXPECT_EQ(math::advance_guided_direction(ahead, right, 1.0f, kNaN), ahead);
  EXPECT_EQ(math::advance_guided_direction({0.0f, 0.0f, 0.0f}, {kNaN, 0.0f, 0.0f}, 1.0f, 1.0f), ahead);
  // The limit of 4 rad exceeds the largest possible angle between two directions, so the desired
  // heading is reached whatever replaces the infinite one.
  EXPECT_EQ(math::advance_guided_direction({kInf, 0.0f, 0.0f}, right, 4.0f, 1.0f), right);
  // Straight down turning to straight up: about world X's perpendicular.
  const math::Vector3 flipped = math::advance_guided_direction({0.0f, -1.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, 0.5f, 1.0f);
  EXPECT_EQ(flipped[0], 0.0f);
  EXPECT_NEAR(flipped[1], -std::cos(0.5f), 1e-6f);
  EXPECT_NEAR(std::fabs(flipped[2]), std::sin(0.5f), 1e-6f);
}

}  // namespace
}  // namespace guided_projectile_test
}  // namespace qorv_simulation
