// Compound boxes and swept contacts on worked cases: compound building and
// its capacity, the overlap test's horizontal normals, the swept test's
// entry rules and tie-breaks, the static clip and the point-sphere sweep,
// with golden bit patterns of placed boxes and contacts.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "qorv_runtime/physical_ship_sweep/compound_contact.h"
#include "qorv_runtime/physical_ship_sweep/static_contact.h"
#include "qorv_simulation/float_rules.h"
#include "veva_varu/panic.h"

namespace qorv_runtime::physical_ship_sweep::compound_contact {
namespace compound_contact_test {
namespace {

using qorv_host_api::PhysicsOrientation;
using qorv_host_api::PhysicsTransform;
using qorv_simulation::f32_bits;

constexpr float kInf = std::numeric_limits<float>::infinity();

PhysicsTransform at(float x, float y, float z, PhysicsOrientation orientation = {}) {
  PhysicsTransform t;
  t.position = {x, y, z};
  t.orientation = orientation;
  return t;
}

// Comparing bit patterns is stricter than comparing floats: 0.0f == -0.0f holds, but their bits
// differ, and a result one unit off in the last place fails. The golden cases below use it where
// the exact rounding of the kernel has to stay put.
std::array<std::uint32_t, 3> bits_of(const Vector3& v) { return {f32_bits(v[0]), f32_bits(v[1]), f32_bits(v[2])}; }

// Components run w, x, y, z. This is cos 22.5 and sin 22.5 degrees on w and y, a 45 degree turn
// about +Y that carries the box's X axis to (0.7071, 0, -0.7071).
const PhysicsOrientation kYaw45{0.9238795f, 0.0f, 0.38268343f, 0.0f};
// The squared length is 0.9216 + 0.01 + 0.04 + 0.0225 = 0.9941. A kernel that normalised its input
// would change the bits expected of cases using this pose.
const PhysicsOrientation kTilted{0.96f, 0.1f, -0.2f, 0.15f};  // not quite unit: used as given
const CollisionBox kBoxA{{0.5f, -0.25f, 2.0f}, {1.5f, 0.75f, 3.0f}};
const CollisionBox kBoxB{{-1.0f, 0.1f, 0.3f}, {2.0f, 1.0f, 1.25f}};

TEST(CompoundContact, PlacedBoxesAndTheirContactsKeepTheirBits) {
  const PreparedCompound a = oriented_compound(std::span(&kBoxA, 1), at(10.0f, 4.0f, -3.0f, kYaw45));
  // The offset (0.5, -0.25, 2) turns to about (1.768, -0.25, 1.061) before the ship's position is
  // added, giving about (11.768, 3.75, -1.939). Rotating after adding the position would move the
  // box elsewhere.
  EXPECT_EQ(bits_of(a.boxes[0].centre), (std::array{0x413C48C6u, 0x40700000u, 0xBFF83C4Au}));
  EXPECT_EQ(bits_of(a.boxes[0].axes[0]), (std::array{0x3F3504F4u, 0u, 0xBF3504F3u}));
  // The enclosing half extents sum each axis's share: on X and Z 0.7071 * (1.5 + 3.0) is about
  // 3.182, while Y stays 0.75 because the turn leaves the vertical axis alone.
  EXPECT_EQ(bits_of(a.boxes[0].aabb_half_extents), (std::array{0x404BA592u, 0x3F400000u, 0x404BA592u}));

  const auto overlap = deepest_compound_overlap(at(10.0f, 4.0f, -3.0f, kYaw45), at(9.5f, 3.8f, -2.0f, kTilted),
                                                std::span(&kBoxA, 1), std::span(&kBoxB, 1));
  ASSERT_TRUE(overlap);
  EXPECT_EQ(overlap->fraction, 0.0f);
  // The normal is A's own first axis, bit for bit as in the placed box above, so the winning face
  // axis reaches the contact without another rounding step.
  EXPECT_EQ(bits_of(overlap->normal), (std::array{0x3F3504F4u, 0u, 0xBF3504F3u}));
  // About 1.4004, the penetration along that axis.
  EXPECT_EQ(f32_bits(overlap->depth), 0x3FB34172u);

  // A turns during the tick (its start orientation is not read).
  const auto swept = first_swept_compound_contact(at(-6.0f, 4.0f, -3.0f, kTilted), at(14.0f, 4.5f, -2.0f, kYaw45),
                                                  at(8.5f, 3.5f, -1.0f, kTilted), at(7.0f, 3.5f, -1.5f, kTilted),
                                                  std::span(&kBoxA, 1), std::span(&kBoxB, 1));
  ASSERT_TRUE(swept);
  // About 0.2919 of the tick. Both ships move here, so the fraction belongs to their relative
  // motion and not to A's path alone.
  EXPECT_EQ(f32_bits(swept->fraction), 0x3E9579A3u);
  // The same face axis negated, since A arrives from the low X side and the normal points from B
  // towards A. Negation turns the zero Y into -0, which is why its bits are 0x80000000.
  EXPECT_EQ(bits_of(swept->normal), (std::array{0xBF3504F4u, 0x80000000u, 0x3F3504F3u}));
  EXPECT_EQ(swept->depth, 0.0f);
}

TEST(CompoundContact, AnEmptyCompoundEnclosesNothingAndTouchesNothing) {
  const PreparedCompound empty = oriented_compound({}, at(0.0f, 0.0f, 0.0f));
  EXPECT_EQ(empty.count, 0u);
  // Minimum at +infinity and maximum at -infinity are the neutral start values for growing a box:
  // the first real box replaces both. Left as they are, they fail an interval comparison with
  // finite bounds, so an empty compound needs no special case there.
  EXPECT_EQ(empty.aabb_min, (Vector3{kInf, kInf, kInf}));
  EXPECT_EQ(empty.aabb_max, (Vector3{-kInf, -kInf, -kInf}));
  const PreparedCompound one = oriented_compound(std::span(&kBoxA, 1), at(0.0f, 0.0f, 0.0f));
  EXPECT_TRUE(one.overlaps(one));
  // Asked in both directions, because an empty compound may stand on either side of the pretest.
  EXPECT_FALSE(one.overlaps(empty));
  EXPECT_FALSE(empty.overlaps(one));
  EXPECT_FALSE(deepest_compound_overlap(at(0, 0, 0), at(0, 0, 0), {}, std::span(&kBoxA, 1)));
  EXPECT_FALSE(first_swept_compound_contact(at(0, 0, 0), at(1, 0, 0), at(0, 0, 0), at(0, 0, 0),
                                            std::span(&kBoxA, 1), {}));
}

TEST(CompoundContact, MoreThanSixteenBoxesIsAnInvariantViolation) {
  // Sixteen is the last count that fits and seventeen the first that does not, so an off-by-one in
  // the capacity check fails on one side or the other.
  const std::vector<CollisionBox> sixteen(16, kBoxA);
  const std::vector<CollisionBox> seventeen(17, kBoxA);
  EXPECT_EQ(oriented_compound(sixteen, at(0, 0, 0)).count, 16u);
  EXPECT_EQ(swept_compound(sixteen, at(0, 0, 0), at(1, 0, 0)).count, 16u);
  // The failure is recorded only when the call returns normally. The text is compared as well, so
  // an invariant violation raised for some other reason does not pass for the capacity check.
  const auto expect_panic = [](auto&& call) {
    try {
      call();
      ADD_FAILURE() << "no invariant violation";
    } catch (const veva_varu::InvariantViolation& e) {
      EXPECT_STREQ(e.what(), "admitted ship compound exceeds its fixed solver capacity");
    }
  };
  expect_panic([&] { oriented_compound(seventeen, at(0, 0, 0)); });
  expect_panic([&] { swept_compound(seventeen, at(0, 0, 0), at(1, 0, 0)); });
  // The oversized compound is the second argument here: the limit holds for B as well as A, and it
  // is reached through the contact query as well as through the builders.
  expect_panic([&] { deepest_compound_overlap(at(0, 0, 0), at(0, 0, 0), std::span(&kBoxA, 1), seventeen); });
}

// Boxes stacked with a thin vertical overlap and wide horizontal ones are
// pushed apart horizontally, along the face of least horizontal penetration.
TEST(CompoundContact, OverlapsAlwaysPushHorizontally) {
  const CollisionBox slab{{0.0f, 0.0f, 0.0f}, {5.0f, 1.0f, 3.0f}};
  const auto contact =
      deepest_compound_overlap(at(1.0f, 1.9f, 0.5f), at(0.0f, 0.0f, 0.0f), std::span(&slab, 1), std::span(&slab, 1));
  ASSERT_TRUE(contact);
  // The overlaps are 10 - 1 = 9 on X, 2 - 1.9 = 0.1 on Y and 6 - 0.5 = 5.5 on Z. Y is by far the
  // smallest but may not supply the normal, so Z wins, pointing to +Z because A lies 0.5 that way.
  EXPECT_EQ(contact->normal, (Vector3{0.0f, 0.0f, 1.0f}));
  EXPECT_EQ(contact->depth, 5.5f);

  // Identical boxes: every face axis sees offset 0, so +A.axis0 wins (the
  // least horizontal penetration, first in order).
  const CollisionBox wide{{0.0f, 0.0f, 0.0f}, {2.0f, 1.0f, 3.0f}};
  const auto same = deepest_compound_overlap(at(3, 3, 3), at(3, 3, 3), std::span(&wide, 1), std::span(&wide, 1));
  ASSERT_TRUE(same);
  EXPECT_EQ(same->normal, (Vector3{1.0f, 0.0f, 0.0f}));
  EXPECT_EQ(same->depth, 4.0f);

  // Separated boxes, and boxes separated only vertically, give nothing.
  EXPECT_FALSE(deepest_compound_overlap(at(0, 2.5f, 0), at(0, 0, 0), std::span(&slab, 1), std::span(&slab, 1)));
  // The half extents on X add up to 10, so an offset of 10.5 leaves a gap of 0.5. The vertical
  // case before it has the same gap (2.5 against 2): Y still decides whether boxes touch, though
  // it does not decide the push.
  EXPECT_FALSE(deepest_compound_overlap(at(10.5f, 0, 0), at(0, 0, 0), std::span(&slab, 1), std::span(&slab, 1)));
}

TEST(CompoundContact, TheDeepestPairWinsAndTheFirstOnTies) {
  const CollisionBox unit{{0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}};
  // B's second box is pushed 1.5 into A's box, the first 0.5.
  const std::array<CollisionBox, 2> b{CollisionBox{{1.5f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}},
                                      CollisionBox{{0.0f, 0.0f, -0.5f}, {1.0f, 1.0f, 1.0f}}};
  const auto deepest = deepest_compound_overlap(at(0, 0, 0), at(0, 0, 0), std::span(&unit, 1), b);
  ASSERT_TRUE(deepest);
  // Within a pair the least horizontal overlap counts, across pairs the greatest. The first pair
  // has min(0.5, 2) = 0.5 and the second min(2, 1.5) = 1.5, so the second is reported, although it
  // comes later.
  EXPECT_EQ(deepest->depth, 1.5f);
  EXPECT_EQ(deepest->normal, (Vector3{0.0f, 0.0f, 1.0f}));
  // Two pairs equally deep: the earlier B box supplies the normal.
  const std::array<CollisionBox, 2> tie{CollisionBox{{1.5f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}},
                                        CollisionBox{{0.0f, 0.0f, -1.5f}, {1.0f, 1.0f, 1.0f}}};
  // Both pairs are 0.5 deep. The first would push A to -X and the second to +Z, so the normal
  // shows which pair was kept; a later pair has to be strictly deeper to replace it.
  EXPECT_EQ(deepest_compound_overlap(at(0, 0, 0), at(0, 0, 0), std::span(&unit, 1), tie)->normal,
            (Vector3{-1.0f, 0.0f, 0.0f}));
}

TEST(CompoundContact, SweepsFindTheEntryWithinTheTickOnly) {
  const CollisionBox unit{{0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}};
  // B rests at x = 5 and both half extents are 1, so the faces meet when A's centre reaches x = 3.
  // The cases below vary only A's path.
  const auto sweep = [&](PhysicsTransform a0, PhysicsTransform a1) {
    return first_swept_compound_contact(a0, a1, at(5, 0, 0), at(5, 0, 0), std::span(&unit, 1), std::span(&unit, 1));
  };
  const auto hit = sweep(at(0, 0, 0), at(10, 0, 0));
  ASSERT_TRUE(hit);
  // A covers 3 of its 10 metres before the faces meet, 3 / 10. With a travel of only 2.9 the same
  // entry would fall at 3 / 2.9, past the end of the tick.
  EXPECT_EQ(hit->fraction, 0.3f);
  EXPECT_EQ(hit->normal, (Vector3{-1.0f, 0.0f, 0.0f}));
  EXPECT_FALSE(sweep(at(0, 0, 0), at(2.9f, 0, 0))) << "entry after the end of the tick";
  EXPECT_FALSE(sweep(at(0, 0, 0), at(-10, 0, 0))) << "moving away";
  // From x = 4 the boxes overlap at fraction 0, so there is no entry to report in either
  // direction. Such pairs belong to the overlap test, which also gives a depth.
  EXPECT_FALSE(sweep(at(4, 0, 0), at(10, 0, 0))) << "already overlapping, moving deeper";
  EXPECT_FALSE(sweep(at(4, 0, 0), at(-10, 0, 0))) << "already overlapping, moving apart";
  EXPECT_FALSE(sweep(at(0, 0, 3), at(0.00005f, 0, 3))) << "relative motion below 1e-4 on the separating axis";
  // The offset of 3 on Z exceeds the summed half extents of 2 and does not change, so crossing on
  // X makes no contact.
  EXPECT_FALSE(sweep(at(0, 0, 3), at(10, 0, 3))) << "passing beside";
}

// Two axes entering at the same fraction: the earlier axis keeps the normal.
// Two pairs entering at the same fraction: the earlier pair is reported.
TEST(CompoundContact, EqualEntriesKeepTheEarlierAxisAndPair) {
  const CollisionBox unit{{0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}};
  // X and Z each close a gap of 3 at 10 per tick and both enter at 0.3, so nothing but the axis
  // order separates them.
  const auto diagonal = first_swept_compound_contact(at(0, 0, 0), at(10, 0, 10), at(5, 0, 5), at(5, 0, 5),
                                                     std::span(&unit, 1), std::span(&unit, 1));
  ASSERT_TRUE(diagonal);
  EXPECT_EQ(diagonal->fraction, 0.3f);
  EXPECT_EQ(diagonal->normal, (Vector3{-1.0f, 0.0f, 0.0f}));

  // Set so that exactly two of the four pairs meet, both at 0.3. The plain unit box enters the
  // first B box across X; this one enters the second across Z (25 - 20 - 2 = 3). Its pair with the
  // first B box parts on Z at 0.1, before X closes at 0.3, and the unit box would need 2.3 ticks
  // to reach the second.
  const CollisionBox unit_ahead{{0.0f, 0.0f, 20.0f}, {1.0f, 1.0f, 1.0f}};
  const std::array<CollisionBox, 2> b{CollisionBox{{5.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 20.0f}},    // entered across X
                                      CollisionBox{{0.0f, 0.0f, 25.0f}, {20.0f, 1.0f, 1.0f}}};  // entered across Z
  const auto first = [&](const std::array<CollisionBox, 2>& a) {
    return first_swept_compound_contact(at(0, 0, 0), at(10, 0, 10), at(0, 0, 0), at(0, 0, 0), a, b);
  };
  const auto x_first = first({unit, unit_ahead});
  // Swapping A's boxes is enough to change the reported pair, although B's order is the same. A's
  // boxes are therefore taken in the outer loop, and a reordering of the loops would show here.
  const auto z_first = first({unit_ahead, unit});
  ASSERT_TRUE(x_first && z_first);
  EXPECT_EQ(x_first->fraction, 0.3f);
  EXPECT_EQ(z_first->fraction, 0.3f);
  EXPECT_EQ(x_first->normal, (Vector3{-1.0f, 0.0f, 0.0f}));
  EXPECT_EQ(z_first->normal, (Vector3{0.0f, 0.0f, -1.0f}));
}

// A NaN anywhere in a ship's pose yields no contact: neither an overlap nor a
// swept contact with a NaN normal that the ram resolution would refuse.
TEST(CompoundContact, ANaNPoseTouchesNothing) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const CollisionBox unit{{0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}};
  const auto a = std::span(&unit, 1);
  EXPECT_FALSE(first_swept_compound_contact(at(nan, 0, 0), at(10, 0, 0), at(5, 0, 0), at(5, 0, 0), a, a));
  EXPECT_FALSE(first_swept_compound_contact(at(0, 0, 0), at(10, 0, 0), at(5, nan, 0), at(5, 0, 0), a, a));
  // The NaN sits in B's end orientation, the one a sweep uses for its axes, so it spreads through
  // the axes and the rotated centres.
  EXPECT_FALSE(first_swept_compound_contact(at(0, 0, 0), at(10, 0, 0), at(5, 0, 0), at(5, 0, 0, {nan, 0, 0, 0}), a, a));
  EXPECT_FALSE(deepest_compound_overlap(at(0, nan, 0), at(0, 0, 0), a, a));
  EXPECT_FALSE(deepest_compound_overlap(at(0, 0, 0), at(0, 0, 0, {1.0f, nan, 0, 0}), a, a));
  // The box tests on their own, past the enclosing-box pretests.
  SweptCompound moving = swept_compound(a, at(0, 0, 0), at(10, 0, 0));
  const SweptCompound still = swept_compound(a, at(5, 0, 0), at(5, 0, 0));
  // Written into the finished box, because a NaN in the pose would already reach the enclosing
  // bounds. Without it this pair would meet at 0.3, so the refusal is due to the NaN alone.
  moving.boxes[0].start_centre[1] = nan;
  EXPECT_FALSE(swept_box_contact(moving.boxes[0], still.boxes[0]));
  PreparedCompound placed = oriented_compound(a, at(0, 0, 0));
  placed.boxes[0].centre[2] = nan;
  // The boxes are otherwise only 0.5 apart and overlap deeply. Comparisons with NaN are false, so
  // a test that merely looks for a gap would find none and report a contact.
  EXPECT_FALSE(box_overlap(placed.boxes[0], oriented_compound(a, at(0.5f, 0, 0)).boxes[0]));
}

TEST(CompoundContact, ATurningShipIsSweptAtItsEndOrientation) {
  // The two sweeps differ only in their start orientation. Equal centres, axes and extents show
  // that it plays no part, so a turn within the tick adds no sweep of its own.
  const SweptCompound turning = swept_compound(std::span(&kBoxA, 1), at(0, 0, 0, kTilted), at(3, 0, 1, kYaw45));
  const SweptCompound steady = swept_compound(std::span(&kBoxA, 1), at(0, 0, 0, kYaw45), at(3, 0, 1, kYaw45));
  const SweptBox& t = turning.boxes[0];
  const SweptBox& s = steady.boxes[0];
  EXPECT_EQ(t.start_centre, s.start_centre);
  EXPECT_EQ(t.end_centre, s.end_centre);
  EXPECT_EQ(t.axes, s.axes);
  EXPECT_EQ(t.aabb_half_extents, s.aabb_half_extents);
  // Both ends carry the same rotated offset.
  for (int k = 0; k < 3; ++k) EXPECT_EQ(t.end_centre[k] - t.start_centre[k], (std::array{3.0f, 0.0f, 1.0f})[k]);
}

TEST(CompoundContact, AShipCompoundAgainstAWorldBox) {
  const std::array<CollisionBox, 2> ship{kBoxA, kBoxB};
  const CollisionBox wall{{20.0f, 0.0f, 0.0f}, {1.0f, 10.0f, 10.0f}};
  // At x = 10 the farther reaching box ends near 10 + 1.768 + 3.182 = 14.95, short of the wall's
  // face at 19. At 17.5 its centre, near 19.27, is already inside the wall.
  EXPECT_FALSE(compound_overlaps_box(at(10, 0, 0, kYaw45), ship, wall));
  EXPECT_TRUE(compound_overlaps_box(at(17.5f, 0, 0, kYaw45), ship, wall));
  EXPECT_FALSE(compound_overlaps_box(at(17.5f, 0, 0, kYaw45), {}, wall));
}

TEST(CompoundContact, APointMeetsAMovingSphere) {
  const Vector3 origin{0.0f, 0.0f, 0.0f};
  // The arguments are the point's start and end, the sphere's start and end, then the radius. A
  // point that starts inside is in contact at fraction 0 and is reported where it starts, whatever
  // its motion.
  const auto inside = first_swept_point_sphere_contact({0.5f, 0.0f, 0.0f}, {9.0f, 9.0f, 9.0f}, origin, origin, 1.0f);
  ASSERT_TRUE(inside);
  EXPECT_EQ(inside->fraction, 0.0f);
  EXPECT_EQ(inside->point, (Vector3{0.5f, 0.0f, 0.0f}));

  // From x = -5 to x = 5 through a sphere of radius 1 moving toward it.
  const auto through = first_swept_point_sphere_contact({-5.0f, 0.0f, 0.0f}, {5.0f, 0.0f, 0.0f}, {2.0f, 0.0f, 0.0f},
                                                        {0.0f, 0.0f, 0.0f}, 1.0f);
  ASSERT_TRUE(through);
  EXPECT_EQ(through->fraction, 0.5f);  // relative motion 12 over a gap of 6
  // The contact point is a world position on the point's own path. Halfway, the sphere's centre is
  // at x = 1 and its near surface at x = 0.
  EXPECT_EQ(through->point, (Vector3{0.0f, 0.0f, 0.0f}));

  // A general case, worked operation by operation (the discriminant fused).
  const auto general = first_swept_point_sphere_contact({-4.3f, 1.2f, 0.7f}, {5.1f, -0.4f, 2.2f}, {1.0f, 0.5f, 1.5f},
                                                        {0.2f, 0.1f, 1.0f}, 1.7f);
  ASSERT_TRUE(general);
  // About 0.35535. Working the discriminant with separate multiply and add steps rounds
  // differently and may change the last bits.
  EXPECT_EQ(f32_bits(general->fraction), 0x3EB5F004u);
  EXPECT_EQ(bits_of(general->point), (std::array{0xBF75B18Cu, 0x3F21A664u, 0x3F9DD39Bu}));

  EXPECT_FALSE(first_swept_point_sphere_contact({-5.0f, 3.0f, 0.0f}, {5.0f, 3.0f, 0.0f}, origin, origin, 1.0f));
  EXPECT_FALSE(first_swept_point_sphere_contact({-5.0f, 0.0f, 0.0f}, {-3.0f, 0.0f, 0.0f}, origin, origin, 1.0f))
      << "the entry lies after the tick";
  // With no relative motion the quadratic loses its leading term, and a point outside stays
  // outside: the answer is no contact, not a division by zero.
  EXPECT_FALSE(first_swept_point_sphere_contact({-5.0f, 0.0f, 0.0f}, {-5.0f, 0.0f, 0.0f}, origin, origin, 1.0f));
  // The point starts at the sphere's centre, so a sound radius would give a contact at once; the
  // refusal comes from the radius alone.
  for (const float radius : {0.0f, -1.0f, kInf, std::numeric_limits<float>::quiet_NaN()}) {
    EXPECT_FALSE(first_swept_point_sphere_contact({0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, origin, origin, radius))
        << radius;
  }
  // A check on the squared radius in float would refuse this one, since the square of the smallest
  // subnormal rounds to zero.
  EXPECT_TRUE(first_swept_point_sphere_contact({0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, origin, origin,
                                               std::numeric_limits<float>::denorm_min()))
      << "a positive subnormal radius is a radius";
}

namespace static_contact_cases {

using static_contact::StaticClipState;
using static_contact::StaticSolid;

// A 2 x 2 x 2 solid at the origin.
StaticSolid cube() {
  StaticSolid solid;
  int i = 0;
  // X varies fastest, then Z, then Y: corner 0 is (-1, -1, -1), corner 1 changes X, corner 2
  // changes Z and corner 4 changes Y.
  for (const float y : {-1.0f, 1.0f}) {
    for (const float z : {-1.0f, 1.0f}) {
      for (const float x : {-1.0f, 1.0f}) solid.corners[i++] = {x, y, z};
    }
  }
  return solid;
}

// The box gives only its shape; its place and motion come from the clip state. The enclosing half
// extents may equal the plain ones because the axes are those of the world.
SweptBox unit_box() {
  SweptBox box;
  box.axes = {Vector3{1.0f, 0.0f, 0.0f}, Vector3{0.0f, 1.0f, 0.0f}, Vector3{0.0f, 0.0f, 1.0f}};
  box.half_extents = {0.5f, 0.5f, 0.5f};
  box.aabb_half_extents = box.half_extents;
  return box;
}

TEST(StaticContact, ClippingNarrowsTheEntryAndExitFractions) {
  const StaticSolid solid = cube();
  StaticClipState state;
  state.start = {-5.0f, 0.0f, 0.0f};
  state.displacement = {10.0f, 0.0f, 0.0f};
  // One state goes through the axes in turn, each narrowing what the earlier ones left. On Y and Z
  // the start lies within reach and nothing moves, so the fractions found on X stand.
  for (const Vector3 axis : {Vector3{1, 0, 0}, Vector3{0, 1, 0}, Vector3{0, 0, 1}}) {
    EXPECT_TRUE(solid.clip(state, unit_box(), axis));
  }
  EXPECT_EQ(state.t_enter, 0.35f);  // (-1.5 + 5) / 10
  // The box's half extent 0.5 and the solid's 1 reach 1.5 either side, so the far side is left at
  // (1.5 + 5) / 10.
  EXPECT_EQ(state.t_exit, 0.65f);
  EXPECT_FALSE(state.overlapping);

  // Beside the solid on Z: separated on that axis.
  StaticClipState beside;
  beside.start = {-5.0f, 0.0f, 3.0f};
  beside.displacement = {10.0f, 0.0f, 0.0f};
  EXPECT_TRUE(solid.clip(beside, unit_box(), {1.0f, 0.0f, 0.0f}));
  // The offset 3 exceeds the reach of 1.5 and there is no motion on Z to close it. The true on X
  // just before shows that a single axis cannot establish contact.
  EXPECT_FALSE(solid.clip(beside, unit_box(), {0.0f, 0.0f, 1.0f}));

  // A degenerate axis is no axis.
  StaticClipState any;
  // The answer is the same false that separation gives, so the return value alone does not tell a
  // caller which of the two it met.
  EXPECT_FALSE(solid.clip(any, unit_box(), {0.0f, 0.00001f, 0.0f}));
}

TEST(StaticContact, AStartInsideRecordsTheShortestWayOut) {
  const StaticSolid solid = cube();
  StaticClipState state;
  state.start = {0.9f, -0.2f, 0.0f};
  state.displacement = {0.0f, 0.0f, 0.0f};
  for (const Vector3 axis : {Vector3{1, 0, 0}, Vector3{0, 1, 0}, Vector3{0, 0, 1}}) {
    EXPECT_TRUE(solid.clip(state, unit_box(), axis));
  }
  EXPECT_TRUE(state.overlapping);
  // The ways out are 1.5 - 0.9 = 0.6 on X, 1.5 - 0.2 = 1.3 on Y and 1.5 on Z. X is shortest, and
  // the normal points to +X because the start lies on that side.
  EXPECT_EQ(state.best_normal, (Vector3{1.0f, 0.0f, 0.0f}));
  EXPECT_NEAR(state.best_depth, 0.6f, 1e-6f);  // 1.5 - 0.9
}

}  // namespace static_contact_cases

}  // namespace
}  // namespace compound_contact_test
}  // namespace qorv_runtime::physical_ship_sweep::compound_contact
