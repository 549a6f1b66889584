// Contact reports of a real Bullet world: which manifolds are reported, and
// the canonical order of bodies, manifolds and contacts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "halvex_fixture.h"
#include "physics_context.h"

namespace contact_order_test {
namespace {

using halvex_test::box;
using halvex_test::place;
using halvex_test::user;
using halvex_test::user_id;
using halvex_test::World;

// Every report: A's point is B's point moved along the normal by the
// distance, contacts come in ascending distance, unused slots are zero.
void expect_well_formed(const HalvexCollisionReport& report) {
  // The count is checked before it is used as an index. A failed ASSERT leaves only this helper,
  // which is enough to keep the loops below inside the contact array; the calling test carries on.
  ASSERT_GE(report.count, 1);
  ASSERT_LE(report.count, HALVEX_MAX_REPORT_CONTACTS);
  for (int i = 0; i < report.count; ++i) {
    const HalvexContact& c = report.contacts[i];
    for (int axis = 0; axis < 3; ++axis) {
      EXPECT_NEAR(c.point_on_a[axis], c.point_on_b[axis] + c.normal[axis] * c.distance, 1e-4f);
    }
    if (i > 0) {
      EXPECT_LE(report.contacts[i - 1].distance, c.distance);
    }
  }
  // The unused slots are compared byte by byte, so even a negative zero left in one of them would
  // fail.
  const HalvexContact zero{};
  for (int i = report.count; i < HALVEX_MAX_REPORT_CONTACTS; ++i) {
    ASSERT_EQ(std::memcmp(&report.contacts[i], &zero, sizeof zero), 0);
  }
  EXPECT_EQ(report.reserved, 0);
}

// Reports as (A, B) user ids.
std::vector<std::pair<int, int>> pairs_of(const std::vector<HalvexCollisionReport>& reports) {
  std::vector<std::pair<int, int>> pairs;
  for (const auto& r : reports) pairs.emplace_back(user_id(r.user_pointer_a), user_id(r.user_pointer_b));
  return pairs;
}

// Manifolds with contacts in the world, as (first body's creation index,
// second body's creation index), in Bullet's own order.
std::vector<std::pair<int, int>> bullet_manifolds(const World& world) {
  std::vector<std::pair<int, int>> result;
  btDispatcher& dispatcher = *world.context()->dispatcher;
  for (int i = 0; i < dispatcher.getNumManifolds(); ++i) {
    const btPersistentManifold* m = dispatcher.getManifoldByIndexInternal(i);
    // Bullet can keep a manifold for a pair whose bounding boxes overlap while the shapes do not
    // touch; such empty ones are left out.
    if (m->getNumContacts() > 0) result.emplace_back(m->getBody0()->getUserIndex(), m->getBody1()->getUserIndex());
  }
  return result;
}

// The parameter is true when the kinematic body is created before the two static boxes.
class KinematicIntoTwoStaticBoxes : public testing::TestWithParam<bool> {};

TEST_P(KinematicIntoTwoStaticBoxes, ReportsEachStaticBoxInCreationOrderWithTheEarlierBodyAsA) {
  const bool kinematic_first = GetParam();
  World world;
  HalvexRigidBody* mover = nullptr;
  // The place of this call among the others sets the creation order. The user ids stay the same in
  // both variants, so the expected pairs can tell order of creation from order of id.
  if (kinematic_first) mover = world.add({box(2.0f, 0.5f, 1.0f)}, 1.0f, true, user(2));
  HalvexRigidBody* left = world.add({box(1.0f, 1.0f, 1.0f)}, 0.0f, false, user(0));
  HalvexRigidBody* right = world.add({box(1.0f, 1.0f, 1.0f)}, 0.0f, false, user(1));
  if (!kinematic_first) mover = world.add({box(2.0f, 0.5f, 1.0f)}, 1.0f, true, user(2));
  // The boxes cover x from -2.2 to -0.2 and from 0.2 to 2.2, so the mover, reaching from -2 to 2,
  // lands on both at once.
  place(left, -1.2f, 0.0f, 0.0f);
  place(right, 1.2f, 0.0f, 0.0f);

  int touching_steps = 0;
  for (int step = 0; step < 60; ++step) {
    // The mover sinks 0.05 per step from 3.0. The surfaces meet at 1.0 + 0.5 = 1.5, around step
    // 30, and the mover then rests at 1.45, which is 0.05 deep.
    const float y = std::max(3.0f - 0.05f * static_cast<float>(step), 1.45f);
    place(mover, 0.0f, y, 0.0f);
    // Each step is judged by its own reports alone, so those of earlier steps are dropped first.
    world.events.clear();
    world.step();
    if (world.events.reports.empty()) continue;
    ++touching_steps;
    // The earlier body is A, so the mover (id 2) comes first in both pairs or second in both. The
    // static boxes keep their own creation order, 0 before 1, either way.
    const auto expected = kinematic_first ? std::vector<std::pair<int, int>>{{2, 0}, {2, 1}}
                                          : std::vector<std::pair<int, int>>{{0, 2}, {1, 2}};
    ASSERT_EQ(pairs_of(world.events.reports), expected) << "step " << step;
    for (const auto& report : world.events.reports) {
      expect_well_formed(report);
      // The normal points from B towards A: down when the mover is B.
      const float normal_y = report.contacts[0].normal[1];
      // The mover is above the boxes. As A it lies up from B, giving +1; as B it has A below it,
      // giving -1.
      EXPECT_NEAR(normal_y, kinematic_first ? 1.0f : -1.0f, 1e-4f);
      // The exact comparison holds because std::max returns the literal 1.45f itself once the
      // mover has come to rest. The depth is checked only there, as it differs on the way down.
      if (y == 1.45f) {
        EXPECT_NEAR(report.contacts[0].distance, -0.05f, 1e-3f);
      }
    }
  }
  // Steps without reports are skipped above, so without this check the test would pass even if
  // nothing was ever reported.
  EXPECT_GT(touching_steps, 10);
}

INSTANTIATE_TEST_SUITE_P(CreationOrders, KinematicIntoTwoStaticBoxes, testing::Bool(),
                         [](const auto& info) { return info.param ? "KinematicFirst" : "StaticFirst"; });

// A box sunk into a flat heightfield. Bullet puts the convex body first in the
// manifold whichever body it paired first, so with the heightfield created
// first the manifold is reversed against the creation order.
std::vector<HalvexCollisionReport> box_on_ground(bool ground_first, std::vector<std::pair<int, int>>* manifolds) {
  World world;
  // 25 samples make a 5 by 5 grid; at spacing 1 the ground covers -2 to 2 on both axes, at height
  // 0.
  const std::vector<float> flat(25, 0.0f);
  HalvexRigidBody* ground = nullptr;
  if (ground_first) ground = world.add_heightfield(flat, 5, 1.0f, 0.0f, 0.0f, user(0));
  HalvexRigidBody* mover = world.add({box(0.5f, 0.5f, 0.5f)}, 1.0f, true, user(1));
  if (!ground_first) ground = world.add_heightfield(flat, 5, 1.0f, 0.0f, 0.0f, user(0));
  // This function returns a value, and gtest's ASSERT macros can be used only in functions
  // returning void, hence EXPECT.
  EXPECT_NE(ground, nullptr);
  // The box's bottom is at 0.45 - 0.5 = -0.05. The sideways offsets keep it well within the
  // ground's edges.
  place(mover, 0.1f, 0.45f, 0.2f);
  world.step();
  *manifolds = bullet_manifolds(world);
  return world.events.reports;
}

TEST(ContactOrder, ReversedManifoldIsReportedFromTheEarlierBodyWithPointsSwappedAndNormalsNegated) {
  std::vector<std::pair<int, int>> manifolds;
  const auto reversed = box_on_ground(true, &manifolds);
  // Checks the premise first: if Bullet did not reverse this manifold, the comparison below would
  // not exercise the swap at all.
  ASSERT_EQ(manifolds, (std::vector<std::pair<int, int>>{{1, 0}})) << "Bullet's manifold starts at the later body";
  const auto direct = box_on_ground(false, &manifolds);
  // Here the box is created first, so its creation index is 0 and the manifold already agrees with
  // the creation order. This run is the reference for the reversed one.
  ASSERT_EQ(manifolds, (std::vector<std::pair<int, int>>{{0, 1}}));

  ASSERT_EQ(reversed.size(), 1u);
  ASSERT_EQ(direct.size(), 1u);
  expect_well_formed(reversed[0]);
  expect_well_formed(direct[0]);
  EXPECT_EQ(user_id(reversed[0].user_pointer_a), 0) << "the ground was created first";
  EXPECT_EQ(user_id(direct[0].user_pointer_a), 1) << "the box was created first";
  // Equal counts, together with a match for every reversed contact below, make the two reports
  // comparable one to one.
  ASSERT_EQ(reversed[0].count, direct[0].count);
  for (int i = 0; i < reversed[0].count; ++i) {
    const HalvexContact& r = reversed[0].contacts[i];
    EXPECT_NEAR(r.normal[1], -1.0f, 1e-5f) << "from the box (B) down to the ground (A)";
    EXPECT_NEAR(r.point_on_a[1], 0.0f, 1e-4f) << "A's point lies on the ground";
    EXPECT_NEAR(r.point_on_b[1], -0.05f, 1e-4f) << "B's point is the box's sunk corner";
    // The same contact seen from the other side.
    bool mirrored = false;
    // The partner is looked for at every index. The corners of the level box are equally deep, so
    // ascending distance alone does not settle their order, and the two runs need not agree on it.
    for (int j = 0; j < direct[0].count; ++j) {
      const HalvexContact& d = direct[0].contacts[j];
      bool same = std::fabs(d.distance - r.distance) < 1e-6f;
      for (int axis = 0; axis < 3; ++axis) {
        // Seen from the other side, A's point becomes B's, and the two normals are opposite, so
        // their sum is zero on each axis. The distance keeps its sign.
        same = same && std::fabs(d.point_on_a[axis] - r.point_on_b[axis]) < 1e-5f &&
               std::fabs(d.point_on_b[axis] - r.point_on_a[axis]) < 1e-5f &&
               std::fabs(d.normal[axis] + r.normal[axis]) < 1e-5f;
      }
      mirrored = mirrored || same;
    }
    EXPECT_TRUE(mirrored) << "contact " << i;
  }
}

TEST(ContactOrder, ManifoldsOfOnePairComeInOrderOfTheirDeepestContact) {
  // Both arrangements are run, so an order that merely followed the order of the children would
  // fail one of them.
  for (const bool second_child_deeper : {false, true}) {
    World world;
    HalvexRigidBody* ground = world.add({box(5.0f, 0.5f, 5.0f)}, 0.0f, false, user(0));
    // Two children, each with its own manifold against the ground; one sits
    // 0.06 lower than the other.
    const float low = -0.06f;
    // The children are centred at x = -1 and x = 1 and are 0.8 wide, so they stay apart and each
    // touches the ground by itself.
    HalvexRigidBody* mover = world.add({box(0.4f, 0.4f, 0.4f, -1.0f, second_child_deeper ? 0.0f : low, 0.0f),
                                        box(0.4f, 0.4f, 0.4f, 1.0f, second_child_deeper ? low : 0.0f, 0.0f)},
                                       1.0f, true, user(1));
    ASSERT_NE(ground, nullptr);
    place(mover, 0.0f, 0.88f, 0.0f);  // the higher child sinks 0.02, the lower 0.08
    world.step();
    ASSERT_EQ(world.events.reports.size(), 2u) << "one report per manifold";
    for (const auto& report : world.events.reports) expect_well_formed(report);
    // The ground's top is at 0.5. The lower child's bottom is at 0.88 - 0.06 - 0.4 = 0.42, so it
    // is 0.08 deep and its manifold must come first.
    EXPECT_NEAR(world.events.reports[0].contacts[0].distance, -0.08f, 1e-3f);
    EXPECT_NEAR(world.events.reports[1].contacts[0].distance, -0.02f, 1e-3f);
    // The mover was created second and is B. The deeper child spans 0.4 to either side of its
    // centre, so 0.41 accepts a contact anywhere under it but none under the other child.
    EXPECT_NEAR(world.events.reports[0].contacts[0].point_on_b[0], second_child_deeper ? 1.0f : -1.0f, 0.41f);
  }
}

TEST(ContactOrder, ContactsBetweenDynamicOrStaticBodiesAloneAreNeverReported) {
  World world;
  world.add({box(20.0f, 0.5f, 20.0f)}, 0.0f, false, user(0));
  HalvexRigidBody* lower = world.add({box(0.5f, 0.5f, 0.5f)}, 1.0f, false, user(1));
  HalvexRigidBody* upper = world.add({box(0.5f, 0.5f, 0.5f)}, 1.0f, false, user(2));
  HalvexRigidBody* platform = world.add({box(2.0f, 0.5f, 2.0f)}, 1.0f, true, user(3));
  HalvexRigidBody* rider = world.add({box(0.5f, 0.5f, 0.5f)}, 1.0f, false, user(4));
  // The lower box starts exactly on the ground, whose top is at 0.5. The upper box starts 0.05
  // above the lower one and falls onto it.
  place(lower, 0.0f, 1.0f, 0.0f);
  place(upper, 0.0f, 2.05f, 0.0f);
  // Ten units away, the platform's underside at 2.5 is clear of the ground, so the rider is the
  // only body it can touch. The rider starts 0.05 above it.
  place(platform, 10.0f, 3.0f, 0.0f);
  place(rider, 10.0f, 4.05f, 0.0f);
  for (int step = 0; step < 90; ++step) {
    world.step();
    for (const auto& report : world.events.reports) {
      ASSERT_EQ(user_id(report.user_pointer_a), 3) << "only the kinematic platform's contacts";
      ASSERT_EQ(user_id(report.user_pointer_b), 4);
    }
  }
  EXPECT_FALSE(world.events.reports.empty()) << "the rider on the kinematic platform is reported";
  const auto manifolds = bullet_manifolds(world);
  // The world does hold a manifold between bodies 1 and 2, so their absence from the reports comes
  // from the choice of what to report and not from a lack of contact.
  EXPECT_NE(std::find(manifolds.begin(), manifolds.end(), std::pair{1, 2}), manifolds.end())
      << "the two dynamic boxes do touch";
}

TEST(ContactOrder, BodiesWithoutUserPointerAreNotReported) {
  World world;
  HalvexRigidBody* anonymous_ground = world.add({box(5.0f, 0.5f, 5.0f)}, 0.0f, false, nullptr);
  HalvexRigidBody* anonymous_mover = world.add({box(0.5f, 0.5f, 0.5f)}, 1.0f, true, nullptr);
  HalvexRigidBody* ground = world.add({box(5.0f, 0.5f, 5.0f)}, 0.0f, false, user(2));
  HalvexRigidBody* mover = world.add({box(0.5f, 0.5f, 0.5f)}, 1.0f, true, user(3));
  place(anonymous_ground, 0.0f, 0.0f, 0.0f);
  // The bodies form two groups 20 apart, each with one named and one anonymous body. Here the
  // kinematic mover lacks the pointer; in the other group the ground does. Both movers sink 0.05.
  place(anonymous_mover, 20.0f, 0.95f, 0.0f);
  place(ground, 20.0f, 0.0f, 0.0f);
  place(mover, 0.0f, 0.95f, 0.0f);
  world.step();
  // Both pairs touch, so the empty report list below is due to the missing pointers alone.
  EXPECT_EQ(bullet_manifolds(world).size(), 2u);
  EXPECT_TRUE(world.events.reports.empty());
}

// A scene with every kind of body, stepped for four seconds, written out as
// bytes: every body update and every report in the order they arrived.
struct SceneRun {
  std::string stream;
  std::size_t updates = 0;
  std::size_t reports = 0;
};

SceneRun run_mixed_scene() {
  World world;
  // 81 samples fill a 9 by 9 grid. The sine is scaled by 0.5 to stay within the limits -0.5 and
  // 0.5 passed below; a height outside them would make the creation fail.
  std::vector<float> heights(81);
  for (int i = 0; i < 81; ++i) heights[i] = 0.5f * std::sin(0.7f * static_cast<float>(i));
  world.add_heightfield(heights, 9, 2.0f, -0.5f, 0.5f, user(0));
  std::vector<HalvexRigidBody*> posts;
  for (int i = 0; i < 12; ++i) {
    posts.push_back(world.add({box(0.5f, 1.5f, 0.5f)}, 0.0f, false, user(1 + i)));
    place(posts.back(), -6.0f + static_cast<float>(i), 1.0f, static_cast<float>(i % 3) - 1.0f);
  }
  std::vector<HalvexRigidBody*> hulls;
  for (int i = 0; i < 3; ++i) {
    hulls.push_back(world.add({box(0.6f, 0.4f, 0.3f, 0.0f, 0.0f, 0.0f, HALVEX_PRIMITIVE_HULL_CORNERS),
                               box(0.3f, 0.3f, 0.3f, 0.8f, 0.2f, 0.0f, HALVEX_PRIMITIVE_HULL_CORNERS)},
                              2.0f, true, user(20 + i)));
  }
  HalvexRigidBody* platform = world.add({box(2.0f, 0.25f, 2.0f)}, 1.0f, true, user(30));
  place(platform, 0.0f, 4.0f, 8.0f);
  for (int i = 0; i < 4; ++i) {
    HalvexRigidBody* crate = world.add({box(0.4f, 0.4f, 0.4f)}, 1.0f, false, user(40 + i));
    place(crate, -1.0f + 0.7f * static_cast<float>(i), 5.0f + static_cast<float>(i), 8.0f + 0.1f * static_cast<float>(i));
  }
  SceneRun run;
  auto put = [&](const void* bytes, std::size_t size) { run.stream.append(static_cast<const char*>(bytes), size); };
  for (int step = 0; step < 240; ++step) {
    const float t = static_cast<float>(step) / 60.0f;
    for (int i = 0; i < 3; ++i) {
      // An offset of 2.1 radians is about a third of a turn, which spreads the three hulls evenly
      // round a circle of radius 5.
      const float angle = t + 2.1f * static_cast<float>(i);
      const float position[3] = {5.0f * std::cos(angle), 1.2f, 5.0f * std::sin(angle) - 1.0f};
      const float orientation[4] = {std::cos(angle * 0.5f), 0.0f, std::sin(angle * 0.5f), 0.0f};
      // The derivative of the position over t, which is in seconds at 60 steps each, so the given
      // velocity matches the movement.
      const float velocity[3] = {-5.0f * std::sin(angle), 0.0f, 5.0f * std::cos(angle)};
      updatePhysicsRigidBodyTransform(hulls[i], position, orientation, velocity);
    }
    world.events.clear();
    world.step();
    run.updates += world.events.updates.size();
    run.reports += world.events.reports.size();
    // The step number marks where a step begins, so an event that arrives one step later changes
    // the stream even if its own bytes are the same.
    put(&step, sizeof step);
    for (const auto& [who, state] : world.events.updates) {
      // Ids are written in place of the pointers, so the stream does not depend on the addresses
      // themselves.
      const int id = user_id(who);
      put(&id, sizeof id);
      put(&state, sizeof state);
    }
    for (const auto& report : world.events.reports) {
      const int ids[2] = {user_id(report.user_pointer_a), user_id(report.user_pointer_b)};
      put(ids, sizeof ids);
      put(&report.count, sizeof report.count);
      // Only the used contacts are written; the count before them tells where the next report
      // starts.
      put(report.contacts, sizeof(HalvexContact) * static_cast<std::size_t>(report.count));
    }
  }
  return run;
}

TEST(ContactOrder, TheSameSceneTwiceGivesABitIdenticalStream) {
  const SceneRun first = run_mixed_scene();
  const SceneRun second = run_mixed_scene();
  // Two empty streams would also be equal. These bounds make sure that plenty of updates and
  // reports were compared.
  EXPECT_GT(first.updates, 200u);
  EXPECT_GT(first.reports, 200u);
  EXPECT_EQ(first.reports, second.reports);
  // Compared inside EXPECT_TRUE, since EXPECT_EQ would print both binary streams on a mismatch.
  EXPECT_TRUE(first.stream == second.stream);
}

TEST(ContactOrder, AtMost16384ManifoldsAreReportedPerStepWithOneMessagePerContext) {
  // One more than the 16384 that can be reported, so exactly one manifold goes over the limit.
  constexpr int kStatics = 16385;
  World world;
  // Sized once and never grown, so the addresses handed out stay valid and rise with the creation
  // order; the order check below relies on that.
  std::vector<char> users(kStatics + 1);
  // Small static boxes on a grid (placed through their offsets, so that they
  // never overlap each other) under one wide kinematic slab. Statics do not
  // collide with each other (group 2, mask 1).
  for (int i = 0; i < kStatics; ++i) {
    // 128 boxes per row, one unit apart and 0.6 wide. Index 16384 falls to x = 0, z = 128, alone
    // in a last row.
    const float x = static_cast<float>(i % 128);
    const float z = static_cast<float>(i / 128);
    ASSERT_NE(world.add({box(0.3f, 0.3f, 0.3f, x, 0.0f, z)}, 0.0f, false, &users[i], 2, 1), nullptr);
  }
  // Group and mask mirror those of the static boxes, so the slab pairs with each of them, while 2
  // & 1 = 0 keeps the boxes from pairing among themselves.
  HalvexRigidBody* slab = world.add({box(70.0f, 0.1f, 70.0f)}, 1.0f, true, &users[kStatics], 1, 2);
  // The slab covers x from -6.5 to 133.5 and z from -6 to 134, the whole grid. Its underside at
  // 0.25 is 0.05 below the tops of the boxes at 0.3.
  place(slab, 63.5f, 0.35f, 64.0f);

  testing::internal::CaptureStderr();
  world.step();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Physics collision dispatch capacity exceeded: 16384\n");
  ASSERT_EQ(world.events.reports.size(), 16384u);
  for (std::size_t i = 1; i < world.events.reports.size(); ++i) {
    // Each static box was created before the slab and so is A. Strictly rising addresses mean
    // creation order with no box reported twice.
    ASSERT_LT(world.events.reports[i - 1].user_pointer_a, world.events.reports[i].user_pointer_a);
  }

  world.events.clear();
  testing::internal::CaptureStderr();
  world.step();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "printed once per context";
  // The limit still holds on the second step; only the message is left out.
  EXPECT_EQ(world.events.reports.size(), 16384u);
}

}  // namespace

}  // namespace contact_order_test
