// Stepping a real Bullet world: fixed substeps, and which bodies the step
// reports through the body-updated callback.
#include <gtest/gtest.h>

#include <cmath>

#include "bullet_access.h"
#include "halvex_fixture.h"

namespace stepping_test {
namespace {

using halvex_test::box;
using halvex_test::place;
using halvex_test::user;
using halvex_test::user_id;
using halvex_test::World;

constexpr float kFall = -9.8f * (1.0f / 60.0f);  // velocity gained per substep

// Follows a full cycle of fall, rest, sleep and waking. Sleep is seen only through the callback
// going quiet, so the test records the last step that reported something.
TEST(Stepping, DroppedBoxSettlesOnStaticBoxAndGoesQuietOnceAsleep) {
  World world;
  HalvexRigidBody* ground = world.add({box(10.0f, 0.5f, 10.0f)}, 0.0f, false, user(0));
  HalvexRigidBody* crate = world.add({box(0.5f, 0.5f, 0.5f)}, 1.0f, false, user(1));
  ASSERT_NE(ground, nullptr);
  ASSERT_NE(crate, nullptr);
  // Both boxes are created at the origin and overlap there. Moving the crate before the first step
  // keeps that overlap from becoming a contact.
  place(crate, 0.0f, 3.0f, 0.0f);

  // Stays -1 if nothing is reported, which then fails the lower bound below.
  int last_reported_step = -1;
  HalvexBodyState last{};
  for (int step = 0; step < 600; ++step) {
    // Without this, updates from earlier steps would be read again and a quiet step would look
    // like a reporting one.
    world.events.clear();
    world.step();
    for (const auto& [who, state] : world.events.updates) {
      ASSERT_EQ(user_id(who), 1) << "only the dynamic body is reported";
      last_reported_step = step;
      last = state;
    }
  }
  // It fell, came to rest on top of the ground (0.5 + 0.5) and fell asleep
  // well before the end: the last steps reported nothing.
  ASSERT_GT(last_reported_step, 30);
  // The two metre drop takes about 0.64 s, or 38 steps, and Bullet then waits two seconds of near
  // rest, 120 steps, before sleep. The limits 30 and 400 leave room for settling.
  EXPECT_LT(last_reported_step, 400);
  // This is the state from the last report, not one read after the loop.
  EXPECT_NEAR(last.position[1], 1.0f, 0.05f);
  EXPECT_NEAR(last.linear_velocity[1], 0.0f, 0.1f);
  EXPECT_TRUE(world.events.reports.empty()) << "no kinematic body, no contact reports";

  // Waking it makes it reported again.
  world.events.clear();
  // Setting the transform also wakes the body. It sets the velocity to zero as well, so one step
  // later exactly one substep of gravity is seen.
  place(crate, 0.0f, 3.0f, 0.0f);
  world.step();
  ASSERT_EQ(world.events.updates.size(), 1u);
  EXPECT_NEAR(world.events.updates[0].second.linear_velocity[1], kFall, 1e-5f) << "falling again";
}

// Uses the falling speed as a substep counter, since each substep adds kFall. The calls build on
// each other and on the time the world carries over, so their order matters.
TEST(Stepping, AdvancesInFixedSubstepsOfOneSixtiethAtMostTenPerStep) {
  World world;
  HalvexRigidBody* body = world.add({box(0.5f, 0.5f, 0.5f)}, 1.0f, false, user(1));
  ASSERT_NE(body, nullptr);
  // Gives NaN when nothing was reported, which makes the comparison fail instead of reading from
  // an empty vector.
  auto velocity_after = [&](float dt) {
    world.events.clear();
    world.step(dt);
    EXPECT_EQ(world.events.updates.size(), 1u);
    return world.events.updates.empty() ? NAN : world.events.updates.back().second.linear_velocity[1];
  };
  EXPECT_NEAR(velocity_after(1.0f / 60.0f), kFall, 1e-5f) << "exactly one substep";
  // The body is reported even though no substep ran, with its velocity unchanged.
  EXPECT_NEAR(velocity_after(1.0f / 120.0f), kFall, 1e-5f) << "half a substep is carried, not simulated";
  EXPECT_NEAR(velocity_after(1.0f / 120.0f), 2 * kFall, 1e-5f) << "the carried half completes a substep";
  // 0.25 s is 15 substeps, of which 10 run: 2 + 10 = 12. The tolerance is wider because rounding
  // adds up over the substeps.
  EXPECT_NEAR(velocity_after(0.25f), 12 * kFall, 1e-4f) << "15 substeps' worth is cut to 10";
  // Were the five dropped substeps still owed, this call would run six and give 18.
  EXPECT_NEAR(velocity_after(1.0f / 60.0f), 13 * kFall, 1e-4f) << "the cut time is gone";
}

// One body of each sort, set ten apart so that contacts play no part. They start at the same spot,
// so they have to be placed before the first step.
TEST(Stepping, ReportsOnlyAwakeDynamicBodiesThatCarryAUserPointer) {
  World world;
  world.add({box(1.0f, 1.0f, 1.0f, 0.0f, -20.0f, 0.0f)}, 0.0f, false, user(0));  // static
  HalvexRigidBody* kinematic = world.add({box(1.0f, 1.0f, 1.0f)}, 1.0f, true, user(1));
  HalvexRigidBody* anonymous = world.add({box(1.0f, 1.0f, 1.0f)}, 1.0f, false, nullptr);
  HalvexRigidBody* dynamic = world.add({box(1.0f, 1.0f, 1.0f)}, 1.0f, false, user(3));
  HalvexRigidBody* frozen = world.add({box(1.0f, 1.0f, 1.0f)}, 1.0f, false, user(4));
  ASSERT_NE(frozen, nullptr);
  place(kinematic, 10.0f, 0.0f, 0.0f);
  place(anonymous, 20.0f, 0.0f, 0.0f);
  place(dynamic, 30.0f, 0.0f, 0.0f);
  place(frozen, 40.0f, 0.0f, 0.0f);
  // Freezes through the call that takes just the body and a flag, without a world or a filter.
  setPhysicsActive(frozen, 0);
  world.step();
  ASSERT_EQ(world.events.updates.size(), 1u);
  EXPECT_EQ(user_id(world.events.updates[0].first), 3);
  // Bullet's quaternion keeps w last, so the report has to reorder it. place() also passes w
  // first.
  EXPECT_FLOAT_EQ(world.events.updates[0].second.orientation[0], 1.0f) << "w comes first";

  // A frozen body stays where it is until switched on again.
  world.events.clear();
  setPhysicsActive(frozen, 1);
  world.step();
  // The updates come in creation order: body 3, then the thawed body 4.
  ASSERT_EQ(world.events.updates.size(), 2u);
  EXPECT_EQ(user_id(world.events.updates[1].first), 4);
  // One substep's worth, while body 3 has two by now: the frozen body gathered no speed while it
  // was off.
  EXPECT_NEAR(world.events.updates[1].second.linear_velocity[1], kFall, 1e-5f);
}

TEST(Stepping, ReportsTransformAndVelocitiesAsSet) {
  World world;
  HalvexRigidBody* body = world.add({box(1.0f, 1.0f, 1.0f)}, 2.0f, false, user(1));
  const float position[3] = {1.0f, 2.0f, 3.0f};
  // Half a turn about y, given at twice unit length: the rotation is still
  // half a turn.
  const float orientation[4] = {0.0f, 0.0f, 2.0f, 0.0f};
  const float velocity[3] = {0.0f, 0.0f, 6.0f};
  const float spin[3] = {0.0f, 1.5f, 0.0f};
  updatePhysicsRigidBodyTransform(body, position, orientation, velocity);
  setPhysicsRigidBodyAngularVelocity(body, spin);
  // Far below a sixtieth, so gravity is not applied and the values can be compared exactly, yet
  // the callback still runs.
  world.step(1e-6f);  // no substep: the state is exactly what was set
  ASSERT_EQ(world.events.updates.size(), 1u);
  const HalvexBodyState& state = world.events.updates[0].second;
  EXPECT_EQ(state.position[0], 1.0f);
  EXPECT_EQ(state.position[2], 3.0f);
  // The sign is dropped because a quaternion and its negative are the same rotation. The
  // comparison is approximate because Bullet holds the rotation as a matrix and it has to be
  // converted back.
  EXPECT_NEAR(std::fabs(state.orientation[2]), 1.0f, 1e-6f);
  EXPECT_NEAR(state.orientation[0], 0.0f, 1e-6f);
  EXPECT_EQ(state.linear_velocity[2], 6.0f);
  EXPECT_EQ(state.angular_velocity[1], 1.5f);
}

// The counters belong to the process, so live counts are compared with a starting value and the
// peak only from below.
TEST(Worlds, CountLiveAndPeakWorldsAndNeverGoBelowZero) {
  const uint64_t live = getLivePhysicsWorldCount();
  {
    // Neither world is stepped. The callbacks' shared pointer belongs to the one built last, so
    // the first could not record its own events.
    World first;
    World second;
    EXPECT_EQ(getLivePhysicsWorldCount(), live + 2);
    EXPECT_GE(getPeakPhysicsWorldCount(), live + 2);
  }
  EXPECT_EQ(getLivePhysicsWorldCount(), live);
  const float gravity[3] = {0.0f, 0.0f, 0.0f};
  testing::internal::CaptureStdout();
  PhysicsContext* context = initPhysics(gravity);
  destroyPhysics(context);
  // The null call must print nothing and leave the count alone, as the exact output and the live
  // count below confirm.
  destroyPhysics(nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Bullet Physics world created.\nBullet Physics world destroyed.\n");
  EXPECT_EQ(getLivePhysicsWorldCount(), live);
  EXPECT_EQ(initPhysics(nullptr), nullptr);

  // Every live count goes down through the same step, which stops at zero.
  std::uint64_t counted = 0;
  std::uint64_t peak = 0;
  // Starts at zero on purpose: an unsigned count that went down here would wrap to its largest
  // value. Later two ups and three downs go 1, 2, 1, 0, 0, with the peak staying at 2.
  halvex::count_down(counted);
  EXPECT_EQ(counted, 0u);
  halvex::count_up(counted, peak);
  halvex::count_up(counted, peak);
  halvex::count_down(counted);
  halvex::count_down(counted);
  halvex::count_down(counted);
  EXPECT_EQ(counted, 0u);
  EXPECT_EQ(peak, 2u);
}

}  // namespace

}  // namespace stepping_test
