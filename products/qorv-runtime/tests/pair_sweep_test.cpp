// The ship pair pass's conservative sweep, retained broadphase and pair commit.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>

#include "qorv_host_api/product_host.h"
#include "qorv_runtime/physical_ship_sweep/compound_contact.h"
#include "qorv_runtime/physical_ship_sweep/pair_sweep.h"
#include "qorv_runtime/physical_ship_world/start.h"
#include "qorv_runtime_testing/fixtures.h"
#include "qorv_runtime_testing/fake_physics_host.h"
#include "veva_varu/panic.h"

namespace pair_sweep_test {
namespace {

using namespace qorv_runtime::physical_ship_sweep;
using qorv_host_api::PhysicsTransform;
using qorv_runtime::physical_ship_world::PhysicalPlayerShip;
using qorv_runtime::testing::FakePhysicsHost;
using qorv_runtime::testing::PhysicsCallKind;

// Half extents per axis, so two level ships touch when their centres are 2 apart on x, 1 on y or 4
// on z. The numbers in the sweep cases follow from these sums.
constexpr std::array<float, 3> kHalf{1.0f, 0.5f, 2.0f};

// Leaves the orientation at its default, which the cases treat as level and unrotated.
PhysicsTransform at(float x, float y, float z) {
  PhysicsTransform t;
  t.position = {x, y, z};
  return t;
}

// A rotation about X by `radians` (pitch).
PhysicsTransform pitched(float x, float y, float z, float radians) {
  PhysicsTransform t = at(x, y, z);
  // The quaternion is stored w first and takes half the angle, so the sine in the second place
  // turns the ship about X.
  t.orientation = {std::cos(radians / 2.0f), std::sin(radians / 2.0f), 0.0f, 0.0f};
  return t;
}

TEST(SweptPairFraction, HeadOnShipsMeetWhereTheirBoxesTouch) {
  auto fraction = swept_pair_fraction(at(-3, 0, 0), at(2, 0, 0), at(3, 0, 0), at(-2, 0, 0), kHalf, kHalf);
  ASSERT_TRUE(fraction.has_value());
  EXPECT_NEAR(*fraction, 0.4f, 1e-5f);  // gap 6 - 2 = 4 over relative motion 10
  // The centres close only from 60 to 50 apart, far more than the 2 at which the boxes touch, so
  // there is no fraction at all rather than a fraction of 1.
  EXPECT_FALSE(swept_pair_fraction(at(-30, 0, 0), at(-25, 0, 0), at(30, 0, 0), at(25, 0, 0), kHalf, kHalf));
  // Already overlapping and moving: fraction 0.
  auto overlapping = swept_pair_fraction(at(0, 0, 0), at(1, 0, 0), at(0.5f, 0, 0), at(0.5f, 0, 0), kHalf, kHalf);
  ASSERT_TRUE(overlapping.has_value());
  EXPECT_EQ(*overlapping, 0.0f);
}

TEST(SweptPairFraction, LockstepShipsNeverSweep) {
  // Both ships move 5 along x and stay 0.5 apart, so their boxes overlap for the whole tick. With
  // no relative motion the sweep still reports nothing, which means that a caller can't read an
  // empty result as "not overlapping".
  EXPECT_FALSE(swept_pair_fraction(at(0, 0, 0), at(5, 0, 0), at(0.5f, 0, 0), at(5.5f, 0, 0), kHalf, kHalf));
}

TEST(SweptPairFraction, VerticalGapThatDoesNotCloseRejectsThePair) {
  // B descends 1 towards A from 5 above while they pass horizontally: the
  // vertical extents (0.5 + 0.5) never meet within the tick.
  EXPECT_FALSE(swept_pair_fraction(at(0, 0, 0), at(1, 0, 0), at(0.5f, 5, 0), at(-0.5f, 4, 0), kHalf, kHalf));
  // The same passing with B descending onto A does meet.
  EXPECT_TRUE(swept_pair_fraction(at(0, 0, 0), at(1, 0, 0), at(0.5f, 2, 0), at(-0.5f, 0.5f, 0), kHalf, kHalf));
}

TEST(SweptPairFraction, AnAxisPitchedUprightIsSkippedNotUsedUnnormalised) {
  // Pitched 90 degrees: the ship's Z axis points straight up, so its
  // horizontal part is below the threshold; the result stays finite.
  const float quarter = std::numbers::pi_v<float> / 2.0f;
  auto fraction = swept_pair_fraction(pitched(-3, 0, 0, quarter), pitched(2, 0, 0, quarter), at(3, 0, 0),
                                      at(-2, 0, 0), kHalf, kHalf);
  ASSERT_TRUE(fraction.has_value());
  // Dividing by the near-zero horizontal length would blow the axis up to huge or non-finite
  // values. The case pins only the valid range of a fraction, not its exact value.
  EXPECT_TRUE(std::isfinite(*fraction));
  EXPECT_GE(*fraction, 0.0f);
  EXPECT_LE(*fraction, 1.0f);
}

TEST(SweptPairFraction, NanInputsNeverThrow) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // One NaN goes in on x and one on y, so both the horizontal and the vertical part of the sweep
  // see one. The result is discarded because either answer is accepted; only an exception fails.
  EXPECT_NO_THROW((void)swept_pair_fraction(at(nan, 0, 0), at(1, 0, 0), at(0, 0, 0), at(0, 0, 0), kHalf, kHalf));
  EXPECT_NO_THROW((void)swept_pair_fraction(at(0, nan, 0), at(1, 0, 0), at(0, 0, 0), at(0, 0, 0), kHalf, kHalf));
}

// The cheap bounds test in front of the swept pair test may only drop pairs
// that cannot touch: over random pairs of the shipped ship, flying in any
// attitude across up to 40 m in a tick, and level pairs at any heading about
// as far apart as their noses reach, every pair in swept contact or
// overlapping at the start or the end passes it.
TEST(SweptBoundsMeet, NeverDropsAPairInContact) {
  namespace cc = compound_contact;
  const auto resources = qorv_runtime::physical_ship_world::physical_world_resources(
      &qorv_runtime::testing::default_ship(), qorv_runtime::testing::rift_crucible().data);
  ASSERT_TRUE(resources);
  // A view into the loaded resources, which therefore have to stay alive for the whole loop.
  const std::span<const cc::CollisionBox> boxes = resources->profile.hull_boxes;
  // One radius per ship, derived from the compound's extents. It has to cover the hull in any
  // attitude, because the bounds test receives no boxes, only the poses and this number.
  const float reach = compound_reach(resources->profile.compound_extents);
  // The fixed seed repeats the same pairs on every run with a given standard library, so the pair
  // number in a failure message can be looked up again.
  std::mt19937 random(23);
  std::uniform_real_distribution<float> place(-15.0f, 15.0f);
  std::uniform_real_distribution<float> move(-40.0f, 40.0f);
  // Four normally distributed components scaled to length 1 give a rotation with no preferred
  // direction, which four uniform draws would not.
  std::normal_distribution<float> turn(0.0f, 1.0f);
  const auto pose = [&](float x, float y, float z) {
    PhysicsTransform t = at(x, y, z);
    float w = turn(random), a = turn(random), b = turn(random), c = turn(random);
    const float n = std::sqrt(w * w + a * a + b * b + c * c);
    t.orientation = {w / n, a / n, b / n, c / n};
    return t;
  };
  int touching = 0;
  int dropped = 0;
  std::uniform_real_distribution<float> angle(-std::numbers::pi_v<float>, std::numbers::pi_v<float>);
  std::uniform_real_distribution<float> gap(15.0f, 25.0f);
  std::uniform_real_distribution<float> nudge(-0.5f, 0.5f);
  // A turn about Y only, again w first with half the angle, so the ship stays level at height 0.
  const auto level = [&](float x, float z, float yaw) {
    PhysicsTransform t = at(x, 0.0f, z);
    t.orientation = {std::cos(yaw / 2.0f), 0.0f, std::sin(yaw / 2.0f), 0.0f};
    return t;
  };
  // Even rounds fly freely in random attitudes. Odd rounds place level ships 15 to 25 apart with
  // almost no movement, the distances at which a reach chosen slightly too small would show.
  for (int i = 0; i < 40000; ++i) {
    PhysicsTransform start_a, end_a, start_b, end_b;
    if (i % 2 == 0) {
      start_a = pose(place(random), place(random), place(random));
      // Called for its random attitude only; the position is replaced on the next line. Start and
      // end attitudes are thus independent, and the ship may tumble within the tick.
      end_a = pose(0.0f, 0.0f, 0.0f);
      // Vertical travel is scaled to a quarter, at most 10 against 40 on x and z.
      end_a.position = {start_a.position.x + move(random), start_a.position.y + move(random) * 0.25f,
                        start_a.position.z + move(random)};
      start_b = pose(place(random), place(random), place(random));
      end_b = pose(0.0f, 0.0f, 0.0f);
      end_b.position = {start_b.position.x + move(random), start_b.position.y + move(random) * 0.25f,
                        start_b.position.z + move(random)};
    } else {
      const float yaw_a = angle(random);
      const float yaw_b = angle(random);
      const float direction = angle(random);
      const float d = gap(random);
      start_a = level(0.0f, 0.0f, yaw_a);
      end_a = level(nudge(random), nudge(random), yaw_a);
      start_b = level(d * std::cos(direction), d * std::sin(direction), yaw_b);
      end_b = level(start_b.position.x + nudge(random), start_b.position.z + nudge(random), yaw_b);
    }
    const bool meet = swept_bounds_meet(start_a, end_a, start_b, end_b, reach);
    // Counted before contact is known, so this is the number of all rejected pairs. It feeds the
    // check after the loop that the bounds test rejects something.
    dropped += meet ? 0 : 1;
    const bool contact = cc::first_swept_compound_contact(start_a, end_a, start_b, end_b, boxes, boxes).has_value() ||
                         cc::deepest_compound_overlap(start_a, start_b, boxes, boxes).has_value() ||
                         cc::deepest_compound_overlap(end_a, end_b, boxes, boxes).has_value();
    // The rule runs one way only: contact requires that the bounds meet. Passing a pair that never
    // touches costs time but is allowed, so such pairs are not checked.
    if (!contact) continue;
    ++touching;
    ASSERT_TRUE(meet) << "pair " << i;
  }
  // Without a good number of touching pairs the assertion in the loop would hardly run, and
  // without dropped pairs a bounds test that always returns true would succeed too.
  EXPECT_GT(touching, 1000);
  EXPECT_GT(dropped, 1000);  // it does drop pairs
}

TEST(SweptBoundsMeet, APairApartOnOneAxisIsDroppedButANanNeverSeparates) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Each ship is widened by its reach of 10, so the pair separates beyond 20 on an axis: 30 apart
  // on z is dropped, 19 apart is kept.
  EXPECT_FALSE(swept_bounds_meet(at(0, 0, 0), at(1, 0, 0), at(0, 0, 30), at(1, 0, 30), 10.0f));
  EXPECT_TRUE(swept_bounds_meet(at(0, 0, 0), at(1, 0, 0), at(0, 0, 19), at(1, 0, 19), 10.0f));
  // Crossing paths: apart at both ends, but the boxes cover the sweep.
  EXPECT_TRUE(swept_bounds_meet(at(-50, 0, 0), at(50, 0, 0), at(0, 0, -50), at(0, 0, 50), 1.0f));
  // The end positions alone are 300 apart against a combined reach of 2, yet the NaN start leaves
  // the z interval undecided. Comparisons with NaN are false, so separation has to be what a
  // comparison proves, not what it fails to refute.
  EXPECT_TRUE(swept_bounds_meet(at(0, 0, 0), at(1, 0, 0), at(0, 0, nan), at(1, 0, 300), 1.0f));
}

std::optional<PhysicalPlayerShip> flying(float x, float y = 0.0f) {
  PhysicalPlayerShip ship;
  ship.transform = at(x, y, 0.0f);
  ship.active = true;
  // 300 ticks count as fully materialised; the broadphase case below shows that 299 still keeps a
  // ship out.
  ship.materialization_elapsed_ticks = 300;
  return ship;
}

TEST(RetainedShipBroadphase, ListsCollidableShipsSortedByMinimumXThenSlot) {
  ShipSlots ships{};
  ships[0] = flying(5.0f);
  ships[1] = flying(-5.0f);
  ships[2] = flying(5.0f);
  ships[3] = flying(1.0f);   // aabb_min.x = +0
  ships[4] = flying(-0.0f);
  ships[5] = flying(0.0f);
  ships[5]->materialization_elapsed_ticks = 299;  // still materialising
  ships[6] = flying(0.0f);
  ships[6]->armor = 0.0f;
  ships[7] = flying(0.0f);
  ships[7]->active = false;
  const auto list = retained_ship_broadphase(ships, kHalf);
  ASSERT_EQ(list.count, 5u);
  // The half width of 1 turns the positions into minimum x values of -6, -1, 0, 4 and 4. Slots 0
  // and 2 tie at 4, and the lower slot goes first, which keeps the order deterministic.
  const std::array<std::uint64_t, 5> order{1, 4, 3, 0, 2};
  for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(list.entries[i].slot, order[i]) << i;
  EXPECT_EQ(list.entries[2].aabb_min[0], 0.0f);
  EXPECT_EQ(list.entries[3].aabb_max[0], 6.0f);
  EXPECT_EQ(list.entries[3].aabb_min[1], -0.5f);
  EXPECT_EQ(list.entries[3].aabb_max[2], 2.0f);
}

TEST(RetainedShipBroadphase, NegativeZeroSortsBeforePositiveZero) {
  ShipSlots ships{};
  // A zero half width is needed here: -0 minus 0 stays -0, whereas subtracting 1 would make both
  // minimums -1 and lose the sign.
  const std::array<float, 3> flat{0.0f, 0.0f, 0.0f};
  ships[0] = flying(0.0f);
  ships[1] = flying(-0.0f);
  const auto list = retained_ship_broadphase(ships, flat);
  ASSERT_EQ(list.count, 2u);
  // An ordinary less-than treats both zeros as equal and would fall back to slot order, putting
  // slot 0 first. Slot 1 in front shows that the comparison looks at the sign.
  EXPECT_EQ(list.entries[0].slot, 1u);
  EXPECT_TRUE(std::signbit(list.entries[0].aabb_min[0]));
}

TEST(RetainedShipBroadphase, AMissingProfileIsOnlyAllowedWithoutCollidableShips) {
  ShipSlots ships{};
  ships[3] = flying(0.0f);
  ships[3]->active = false;
  EXPECT_EQ(retained_ship_broadphase(ships, std::nullopt).count, 0u);
  ships[3]->active = true;
  // The same slot that was skipped while inactive now needs bounds, and without a profile there
  // are none to give it, so the pass stops instead of leaving the ship out.
  EXPECT_THROW((void)retained_ship_broadphase(ships, std::nullopt), veva_varu::InvariantViolation);
}

// Two ships in slots 0 and 5 already hold their new poses while their host bodies still stand at
// the previous ones, the state in which a pair commit begins. Bodies 1 and 2 are the first ship's
// hull and shield, 3 and 4 the second's.
class CommitPair : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host.create_physics_world({0.0f, -9.81f, 0.0f}));
    const qorv_host_api::PhysicsShape box{};
    for (std::uint32_t id = 1; id <= 4; ++id) {
      qorv_host_api::PhysicsBodySpec body;
      body.id = id;
      body.shapes = {&box, 1};
      body.collision_group = 1;
      body.collision_mask = 1;
      body.kinematic = true;
      ASSERT_TRUE(host.create_physics_body(body));
    }
    previous_a.hull_body_id = 1;
    previous_a.shield_body_id = 2;
    previous_a.transform = at(1, 1, 1);
    previous_b.hull_body_id = 3;
    previous_b.shield_body_id = 4;
    previous_b.transform = at(2, 2, 2);
    ships[0] = previous_a;
    ships[0]->transform = at(10, 10, 10);
    ships[5] = previous_b;
    ships[5]->transform = at(20, 20, 20);
    // Each body starts at its previous pose.
    for (std::uint32_t id = 1; id <= 4; ++id) {
      ASSERT_TRUE(host.set_physics_body_transform(id, id <= 2 ? previous_a.transform : previous_b.transform));
    }
    // Empties the call log so that the tests see only the commit's own calls. It does not restart
    // the count that refuse() works with, which is why the tests below add 4 for these set-up
    // writes.
    host.clear_calls();
  }
  // Comparing x is enough because each pose uses one number for all three coordinates. The body
  // must exist, since the optional is not checked.
  float x_of(std::uint32_t id) const { return host.transform(id)->position.x; }

  FakePhysicsHost host;
  ShipSlots ships{};
  PhysicalPlayerShip previous_a;
  PhysicalPlayerShip previous_b;
};

TEST_F(CommitPair, WritesHullThenShieldOfBothShips) {
  ASSERT_TRUE(commit_pair_transforms(host, ships, 0, 5, previous_a, previous_b));
  ASSERT_EQ(host.calls().size(), 4u);
  const std::array<std::uint32_t, 4> order{1, 2, 3, 4};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(host.calls()[i].id, order[i]);
  EXPECT_EQ(x_of(1), 10.0f);
  EXPECT_EQ(x_of(4), 20.0f);
}

TEST_F(CommitPair, ASecondShipsRefusedShieldRestoresBothShips) {
  host.refuse(PhysicsCallKind::SetTransform, 4 + 4);  // 4 set-up writes, then the fourth of the commit
  auto result = commit_pair_transforms(host, ships, 0, 5, previous_a, previous_b);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), qorv_host_api::HostPhysicsError::HostFailure);
  // Three writes had already gone through, so the rollback has to reach back over the first ship
  // as well, not just the one whose write failed.
  for (std::uint32_t id = 1; id <= 4; ++id) EXPECT_EQ(x_of(id), id <= 2 ? 1.0f : 2.0f) << id;
  // The slots keep their new transforms.
  EXPECT_EQ(ships[0]->transform.position.x, 10.0f);
  EXPECT_EQ(ships[5]->transform.position.x, 20.0f);
}

TEST_F(CommitPair, AFirstShipsRefusedShieldRestoresItsHullAndLeavesTheSecondUnwritten) {
  host.refuse(PhysicsCallKind::SetTransform, 4 + 2);
  ASSERT_FALSE(commit_pair_transforms(host, ships, 0, 5, previous_a, previous_b));
  EXPECT_EQ(x_of(1), 1.0f);
  EXPECT_EQ(x_of(3), 2.0f);
  EXPECT_EQ(x_of(4), 2.0f);
  // The first ship's hull is written, its shield is refused, and the hull is written back. The
  // refused call is logged too, and the second ship is not touched.
  ASSERT_EQ(host.calls().size(), 3u);
  EXPECT_EQ(host.calls()[2].id, 1u);
}

TEST_F(CommitPair, AnEmptySlotIsAnInvariantViolation) {
  ships[5].reset();
  EXPECT_THROW((void)commit_pair_transforms(host, ships, 0, 5, previous_a, previous_b), veva_varu::InvariantViolation);
}

}  // namespace

}  // namespace pair_sweep_test
