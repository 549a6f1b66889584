// Shapes from primitive lists and height grids, and the bodies made of them.
#include <gtest/gtest.h>

#include <cfloat>
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "halvex_bullet.h"
#include "halvex_fixture.h"
#include "physics_context.h"

namespace shapes_test {
// Readable failure messages for Bullet vectors.
void PrintTo(const btVector3& v, std::ostream* out) { *out << "(" << v.x() << ", " << v.y() << ", " << v.z() << ")"; }

namespace {

using halvex_test::box;
using halvex_test::place;
using halvex_test::user;
using halvex_test::World;

using Shape = std::unique_ptr<btCollisionShape, PhysicsShapeDeleter>;

// The returned pointer owns the shape and is null when the list is refused, so a test that expects
// a shape has to check it before dereferencing. The count comes from the vector, so an empty list
// reaches the builder as a count of zero.
Shape build(const std::vector<AABB>& records) {
  return Shape(buildPhysicsShape(records.data(), static_cast<int>(records.size())));
}

// Works only while the opaque handle is the address of the btRigidBody itself. If the handle
// became a pointer to a wrapper, the checks made through this cast would read unrelated memory
// without a compile error.
btRigidBody* bullet(HalvexRigidBody* body) { return reinterpret_cast<btRigidBody*>(body); }

// The cast is unchecked, so assert the hull proxy type first. The points come back in the order
// they were added and without local scaling, and the ramp test depends on that order.
std::vector<btVector3> hull_points(const btCollisionShape& shape) {
  const auto& hull = static_cast<const btConvexHullShape&>(shape);
  return {hull.getUnscaledPoints(), hull.getUnscaledPoints() + hull.getNumPoints()};
}

// Two conditions decide the result: a single record with a zero offset gives the primitive itself,
// while a nonzero offset or a second record gives a compound whose children carry the offsets.
TEST(Shapes, OneCentredRecordIsABarePrimitiveAndAnyOffsetMakesACompound) {
  const Shape bare = build({box(1.0f, 2.0f, 3.0f)});
  ASSERT_TRUE(bare);
  ASSERT_EQ(bare->getShapeType(), BOX_SHAPE_PROXYTYPE);
  // Bullet keeps a box's dimensions with the collision margin taken off. The getter adds it back,
  // which is why the full 1, 2, 3 can be compared.
  const btVector3 half = static_cast<const btBoxShape&>(*bare).getHalfExtentsWithMargin();
  EXPECT_EQ(half, btVector3(1.0f, 2.0f, 3.0f));

  // Negative zero compares equal to zero as a float but has different bits, so a bytewise test of
  // the offset would wrongly produce a compound here.
  EXPECT_EQ(build({box(1.0f, 1.0f, 1.0f, -0.0f, 0.0f, -0.0f)})->getShapeType(), BOX_SHAPE_PROXYTYPE)
      << "negative zero is no offset";

  // Offset on z alone, so a test of x or y only would miss it.
  const Shape shifted = build({box(1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.5f)});
  ASSERT_EQ(shifted->getShapeType(), COMPOUND_SHAPE_PROXYTYPE);
  const auto& compound = static_cast<const btCompoundShape&>(*shifted);
  ASSERT_EQ(compound.getNumChildShapes(), 1);
  // The offset lives in the child transform; the child box itself stays centred on its own origin.
  EXPECT_EQ(compound.getChildTransform(0).getOrigin(), btVector3(0.0f, 0.0f, 0.5f));
  EXPECT_EQ(compound.getChildShape(0)->getShapeType(), BOX_SHAPE_PROXYTYPE);

  // The first record has no offset, yet it becomes a child too because the list holds more than
  // one record. Children keep the order of the records, which the indices below rely on.
  const Shape several = build({box(1.0f, 1.0f, 1.0f), box(0.5f, 0.5f, 0.5f, 2.0f, 0.0f, 0.0f, HALVEX_PRIMITIVE_SPHERE),
                               box(1.0f, 0.5f, 1.0f, -2.0f, 0.0f, 0.0f, HALVEX_PRIMITIVE_RAMP, 1, 0)});
  const auto& three = static_cast<const btCompoundShape&>(*several);
  ASSERT_EQ(three.getNumChildShapes(), 3);
  EXPECT_EQ(three.getChildShape(0)->getShapeType(), BOX_SHAPE_PROXYTYPE);
  EXPECT_EQ(three.getChildShape(1)->getShapeType(), SPHERE_SHAPE_PROXYTYPE);
  EXPECT_EQ(three.getChildShape(2)->getShapeType(), CONVEX_HULL_SHAPE_PROXYTYPE);
  EXPECT_EQ(three.getChildTransform(2).getOrigin(), btVector3(-2.0f, 0.0f, 0.0f));
}

// Kind 77 falls back to a box when a body is built from a list. Preparing a body variant is
// stricter and refuses unknown kinds.
TEST(Shapes, UnknownKindsAreBoxes) {
  const Shape shape = build({box(1.0f, 2.0f, 3.0f, 0.0f, 0.0f, 0.0f, 77)});
  EXPECT_EQ(shape->getShapeType(), BOX_SHAPE_PROXYTYPE);
}

// The three extents differ so that the radius shows which axis was used: x gives (1 - -1) / 2 = 1,
// while y would give 2 and z would give 3.
TEST(Shapes, SphereRadiusIsHalfTheXExtent) {
  const AABB record{{-1.0f, -2.0f, -3.0f}, {1.0f, 2.0f, 3.0f}, {0.0f, 0.0f, 0.0f}, HALVEX_PRIMITIVE_SPHERE, 0, 0};
  const Shape shape = build({record});
  ASSERT_EQ(shape->getShapeType(), SPHERE_SHAPE_PROXYTYPE);
  EXPECT_EQ(static_cast<const btSphereShape&>(*shape).getRadius(), 1.0f);
}

// With a half height of 0.5, a top is either 0.5 on the high side or -0.5 on the low side, where
// it meets the bottom corner and the box narrows to a wedge.
struct RampCase {
  const char* name;
  int rise_x, rise_z;
  // Top heights of the corner columns (-x,-z), (-x,+z), (+x,-z), (+x,+z).
  float tops[4];
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type. Without it a failing case would be printed as raw bytes.
void PrintTo(const RampCase& c, std::ostream* out) { *out << c.name; }

class Ramps : public testing::TestWithParam<RampCase> {};

// Checks positions and their order, so a change in how the ramp's points are generated fails here
// even if the resulting solid is the same.
TEST_P(Ramps, TopFaceRisesFromTheLowSideToTheRiseDirection) {
  const RampCase& c = GetParam();
  const Shape shape = build({box(1.0f, 0.5f, 2.0f, 0.0f, 0.0f, 0.0f, HALVEX_PRIMITIVE_RAMP, c.rise_x, c.rise_z)});
  ASSERT_EQ(shape->getShapeType(), CONVEX_HULL_SHAPE_PROXYTYPE);
  const std::vector<btVector3> points = hull_points(*shape);
  // Eight points are kept even though two columns have top and bottom in the same place. In
  // RisesTowardsPlusX, points 0 and 1 are both (-1, -0.5, -2); coinciding points are not merged.
  ASSERT_EQ(points.size(), 8u);
  // Per column: bottom, then top; columns in the order x = -1 (z = -2, +2),
  // then x = +1.
  const float xs[4] = {-1.0f, -1.0f, 1.0f, 1.0f};
  // Column 2, for example, is x = 1, z = -2: its bottom is points[4], and its top is points[5] at
  // height tops[2].
  const float zs[4] = {-2.0f, 2.0f, -2.0f, 2.0f};
  for (int column = 0; column < 4; ++column) {
    EXPECT_EQ(points[2 * column], btVector3(xs[column], -0.5f, zs[column])) << column;
    EXPECT_EQ(points[2 * column + 1], btVector3(xs[column], c.tops[column], zs[column])) << column;
  }
}

// XWinsOverZ expects the same tops as RisesTowardsMinusX: when both rises are set, z is ignored
// here, whereas preparing a variant refuses such a ramp. The names become part of the test names,
// so they must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Directions, Ramps,
    testing::Values(RampCase{"RisesTowardsPlusX", 1, 0, {-0.5f, -0.5f, 0.5f, 0.5f}},
                    RampCase{"RisesTowardsMinusX", -1, 0, {0.5f, 0.5f, -0.5f, -0.5f}},
                    RampCase{"XWinsOverZ", -1, 1, {0.5f, 0.5f, -0.5f, -0.5f}},
                    RampCase{"RisesTowardsMinusZ", 0, -1, {0.5f, -0.5f, 0.5f, -0.5f}},
                    RampCase{"RisesTowardsPlusZ", 0, 1, {-0.5f, 0.5f, -0.5f, 0.5f}}),
    [](const auto& info) { return std::string(info.param.name); });

// Hull corner records are not shapes of their own. Two or more are pooled into one hull, and one
// alone or one mixed with another kind is refused.
TEST(Shapes, HullCornerSetsMakeOneHullOfTheirExtremeCorners) {
  // The counter takes no context and other tests in the process raise it too, so the test compares
  // differences rather than absolute values.
  const uint64_t built = getPhysicsCollisionShapeBuildCount();
  EXPECT_FALSE(build({box(1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, HALVEX_PRIMITIVE_HULL_CORNERS)})) << "one set alone";

  // Two unit cubes three apart: sixteen candidate corners, eight extreme.
  const Shape hull = build({box(1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, HALVEX_PRIMITIVE_HULL_CORNERS),
                            box(1.0f, 1.0f, 1.0f, 3.0f, 0.0f, 0.0f, HALVEX_PRIMITIVE_HULL_CORNERS)});
  ASSERT_TRUE(hull);
  ASSERT_EQ(hull->getShapeType(), CONVEX_HULL_SHAPE_PROXYTYPE);
  const std::vector<btVector3> points = hull_points(*hull);
  // The cubes span x from -1 to 1 and from 2 to 4. The corners at x = 1 and x = 2 lie between the
  // outer faces and are dropped, which leaves four at -1 and four at 4.
  EXPECT_EQ(points.size(), 8u);
  for (const btVector3& p : points) EXPECT_TRUE(p.x() == -1.0f || p.x() == 4.0f) << p.x();
  const auto& convex = static_cast<const btConvexHullShape&>(*hull);
  // The small y and z parts break the tie between the four corners at x = 4, so exactly one vertex
  // is furthest along this direction.
  EXPECT_EQ(convex.localGetSupportingVertexWithoutMargin(btVector3(1.0f, 0.2f, 0.1f)), btVector3(4.0f, 1.0f, 1.0f));

  // A hull set mixed with anything else makes no shape, whichever comes first.
  EXPECT_FALSE(build({box(1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, HALVEX_PRIMITIVE_HULL_CORNERS), box(1.0f, 1.0f, 1.0f)}));
  // With the box first, a check that looked only at the first record's kind would let the mixed
  // list through.
  EXPECT_FALSE(build({box(1.0f, 1.0f, 1.0f), box(1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, HALVEX_PRIMITIVE_HULL_CORNERS)}));
  EXPECT_FALSE(build({}));
  // Of the five lists given to the builder in this test, four were refused and one made a hull, so
  // the counter moves by one.
  EXPECT_EQ(getPhysicsCollisionShapeBuildCount(), built + 1) << "only successful builds count";
}

// The refusals run first in a fresh world, so an index or a live count taken by one of them would
// show up in the bodies made afterwards.
TEST(Bodies, EmptyOrImpossibleListsGiveNoBodyAndConsumeNoCreationIndex) {
  World world;
  const uint64_t live = getLivePhysicsRigidBodyCount();
  // Captures only around the empty list. Whatever the later refusals print is not compared.
  testing::internal::CaptureStderr();
  EXPECT_EQ(world.add({}, 1.0f, false, user(0)), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "No AABBs to add.\n");
  EXPECT_EQ(world.add({box(1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, HALVEX_PRIMITIVE_HULL_CORNERS)}, 1.0f, false, user(0)),
            nullptr);
  // Two rows of two samples, with the height 9 above the stated maximum of 1.
  EXPECT_EQ(world.add_heightfield({0.0f, 0.0f, 9.0f, 0.0f}, 2, 1.0f, 0.0f, 1.0f, user(0)), nullptr);
  EXPECT_EQ(getLivePhysicsRigidBodyCount(), live);

  HalvexRigidBody* first = world.add({box(1.0f, 1.0f, 1.0f)}, 1.0f, false, user(0));
  HalvexRigidBody* second = world.add_heightfield({0.0f, 0.0f, 0.0f, 0.0f}, 2, 1.0f, 0.0f, 0.0f, user(1));
  // The creation index is kept as Bullet's user index and starts at 0 for each world. Had the
  // three refusals above used one up each, this would be 3. Boxes and heightfields share the
  // sequence.
  EXPECT_EQ(bullet(first)->getUserIndex(), 0);
  EXPECT_EQ(bullet(second)->getUserIndex(), 1);
  EXPECT_EQ(bullet(second)->getUserPointer(), user(1));
  EXPECT_EQ(getLivePhysicsRigidBodyCount(), live + 2);
  // The peak covers the whole process, so an earlier test may already have pushed it higher; only
  // a lower bound can be checked.
  EXPECT_GE(getPeakPhysicsRigidBodyCount(), live + 2);
}

// The kinematic flag decides for the driven body even though it is given a mass of 3. Disabling
// deactivation keeps Bullet from putting it to sleep while it stands still.
TEST(Bodies, MassZeroIsStaticAndKinematicBodiesNeverSleep) {
  World world;
  HalvexRigidBody* fixed = world.add({box(1.0f, 1.0f, 1.0f)}, 0.0f, false, user(0));
  // The offset puts this box at y from 4 to 6, clear of the static one.
  HalvexRigidBody* driven = world.add({box(1.0f, 1.0f, 1.0f, 0.0f, 5.0f, 0.0f)}, 3.0f, true, user(1));
  EXPECT_TRUE(bullet(fixed)->isStaticObject());
  EXPECT_TRUE(bullet(driven)->isKinematicObject());
  EXPECT_EQ(bullet(driven)->getActivationState(), DISABLE_DEACTIVATION);
  // Bullet's own defaults would put a kinematic body in the static group with a mask that leaves
  // that group out. Seeing 1 and -1 shows that the given filter was passed on, which contacts
  // between kinematic and static bodies depend on.
  const btBroadphaseProxy* proxy = bullet(driven)->getBroadphaseHandle();
  EXPECT_EQ(proxy->m_collisionFilterGroup, 1);
  EXPECT_EQ(proxy->m_collisionFilterMask, -1);
  // Half a second is long enough for a body under gravity to fall more than a metre, so an unmoved
  // origin means it was not integrated.
  for (int i = 0; i < 30; ++i) world.step();
  EXPECT_EQ(bullet(fixed)->getWorldTransform().getOrigin(), btVector3(0.0f, 0.0f, 0.0f));
  EXPECT_TRUE(world.events.updates.empty());
}

// Places b under the kinematic box with 0.1 of overlap (0.5 + 0.5 - 0.9) and keeps a and c five
// away. Exactly one pair then exists, and it belongs to the body being switched.
TEST(Bodies, SwitchingOffFreezesDropsContactsAndSwitchingOnRestoresTheGivenFilter) {
  World world;
  HalvexRigidBody* a = world.add({box(0.5f, 0.5f, 0.5f)}, 1.0f, false, user(0));
  HalvexRigidBody* b = world.add({box(0.5f, 0.5f, 0.5f)}, 1.0f, false, user(1), 1, -1);
  HalvexRigidBody* c = world.add({box(0.5f, 0.5f, 0.5f)}, 1.0f, false, user(2));
  HalvexRigidBody* driven = world.add({box(0.5f, 0.5f, 0.5f)}, 1.0f, true, user(3));
  place(a, -5.0f, 0.0f, 0.0f);
  place(b, 0.0f, 0.0f, 0.0f);
  place(c, 5.0f, 0.0f, 0.0f);
  place(driven, 0.0f, 0.9f, 0.0f);
  world.step();
  ASSERT_FALSE(world.events.reports.empty());
  btDiscreteDynamicsWorld& bullet_world = *world.context()->world;
  // A reference to the live cache, so later reads show the effect of each switch without fetching
  // it again.
  btOverlappingPairCache& pairs = *world.context()->broadphase->getOverlappingPairCache();
  ASSERT_EQ(pairs.getNumOverlappingPairs(), 1);

  // The checks after this call run before another step: the pair, its manifold, the velocity and
  // the place in the simulated list must be gone when the call returns, not at the next broadphase
  // pass.
  setPhysicsWorldBodyActive(world.context(), b, 1, -1, false);
  EXPECT_EQ(bullet(b)->getActivationState(), DISABLE_SIMULATION);
  EXPECT_EQ(bullet(b)->getLinearVelocity(), btVector3(0.0f, 0.0f, 0.0f));
  // Bullet pairs two bodies only if each one's mask accepts the other's group, so a zero mask
  // keeps new pairs from forming while the body is off.
  EXPECT_EQ(bullet(b)->getBroadphaseHandle()->m_collisionFilterMask, 0);
  EXPECT_EQ(pairs.getNumOverlappingPairs(), 0) << "cached pairs and their manifolds are gone at once";
  EXPECT_EQ(world.context()->dispatcher->getNumManifolds(), 0);
  // Also a live reference, read again after the later switches. Bullet's own array removal swaps
  // the last entry into the gap, which would give a, driven, c; the test requires the order to be
  // kept.
  const auto& simulated = bullet_world.getNonStaticRigidBodies();
  ASSERT_EQ(simulated.size(), 3);
  EXPECT_EQ(simulated[0], bullet(a));
  EXPECT_EQ(simulated[1], bullet(c)) << "the others keep their order";
  EXPECT_EQ(simulated[2], bullet(driven));

  const btVector3 frozen_at = bullet(b)->getWorldTransform().getOrigin();
  world.events.clear();
  // The kinematic box still overlaps b's position during these steps, so the missing reports come
  // from the filter and not from distance.
  for (int i = 0; i < 10; ++i) world.step();
  EXPECT_EQ(bullet(b)->getWorldTransform().getOrigin(), frozen_at) << "not integrated while off";
  EXPECT_TRUE(world.events.reports.empty());

  // The filter passed here replaces the one from creation, so a caller that wants the old 1 and -1
  // back must pass them again.
  setPhysicsWorldBodyActive(world.context(), b, 4, 8, true);
  EXPECT_EQ(bullet(b)->getActivationState(), ACTIVE_TAG);
  EXPECT_EQ(bullet(b)->getBroadphaseHandle()->m_collisionFilterGroup, 4);
  EXPECT_EQ(bullet(b)->getBroadphaseHandle()->m_collisionFilterMask, 8);
  ASSERT_EQ(simulated.size(), 4);
  // The body does not return to its former second place: the order is now a, c, driven, b.
  EXPECT_EQ(simulated[3], bullet(b)) << "listed again at the end";

  // A kinematic body has to come back with deactivation disabled. Plain ACTIVE_TAG, which a
  // dynamic body gets, would let it fall asleep.
  setPhysicsWorldBodyActive(world.context(), driven, 2, 2, false);
  setPhysicsWorldBodyActive(world.context(), driven, 2, 2, true);
  EXPECT_EQ(bullet(driven)->getActivationState(), DISABLE_DEACTIVATION);
  EXPECT_EQ(simulated.size(), 4) << "kinematic bodies stay listed";

  // One null at a time, so that each argument's check is exercised on its own.
  setPhysicsWorldBodyActive(nullptr, b, 1, 1, false);
  setPhysicsWorldBodyActive(world.context(), nullptr, 1, 1, false);
  EXPECT_EQ(bullet(b)->getActivationState(), ACTIVE_TAG) << "null arguments are ignored";
}

// Neither body moves, since one is static, the other is kinematic and gravity is zero. The pair
// dropped by switching off therefore has to come back through switching on, not through motion
// that refreshes the broadphase.
TEST(Bodies, SwitchedOnBodyFindsItsContactsAgainAtOnce) {
  World world(0.0f);
  HalvexRigidBody* ground = world.add({box(5.0f, 0.5f, 5.0f)}, 0.0f, false, user(0));
  HalvexRigidBody* driven = world.add({box(0.5f, 0.5f, 0.5f)}, 1.0f, true, user(1));
  ASSERT_NE(ground, nullptr);
  // Overlap of 0.05: half heights 0.5 + 0.5 less the 0.95 between centres.
  place(driven, 0.0f, 0.95f, 0.0f);
  world.step();
  ASSERT_EQ(world.events.reports.size(), 1u);
  setPhysicsWorldBodyActive(world.context(), driven, 1, -1, false);
  setPhysicsWorldBodyActive(world.context(), driven, 1, -1, true);
  for (int i = 0; i < 3; ++i) {
    // Cleared per step, so a contact that is found once and then lost, or found a step late,
    // fails.
    world.events.clear();
    world.step();
    EXPECT_EQ(world.events.reports.size(), 1u) << "step " << i;
  }
}

// The box offset makes the shape a compound, so deletion is exercised with a child shape as well.
TEST(Bodies, DeletingASwitchedOffBodyTakesItOutOfTheWorld) {
  World world;
  const uint64_t live = getLivePhysicsRigidBodyCount();
  HalvexRigidBody* body = world.add({box(0.5f, 0.5f, 0.5f, 1.0f, 0.0f, 0.0f)}, 1.0f, false, user(0));
  setPhysicsWorldBodyActive(world.context(), body, 1, 1, false);
  // Switching off takes a dynamic body out of the simulated list, but it remains a collision
  // object; deletion has to remove it from there.
  ASSERT_EQ(world.context()->world->getNumCollisionObjects(), 1);
  world.remove(body);
  EXPECT_EQ(world.context()->world->getNumCollisionObjects(), 0);
  EXPECT_EQ(getLivePhysicsRigidBodyCount(), live);
  // A list that still held the deleted body would be walked here and touch freed memory.
  world.step();
}

// The flags are read first because a kinematic body already has one set. Comparing with that value
// shows that only the no-response bit changes, both ways.
TEST(Bodies, NoContactResponseAndDampingEdits) {
  World world;
  HalvexRigidBody* body = world.add({box(0.5f, 0.5f, 0.5f)}, 1.0f, true, user(0));
  const int flags = bullet(body)->getCollisionFlags();
  setPhysicsNoContactResponse(body, true);
  EXPECT_EQ(bullet(body)->getCollisionFlags(), flags | btCollisionObject::CF_NO_CONTACT_RESPONSE);
  setPhysicsNoContactResponse(body, false);
  EXPECT_EQ(bullet(body)->getCollisionFlags(), flags);
  setPhysicsRigidBodyDamping(body, 0.25f, 3.0f);
  EXPECT_EQ(bullet(body)->getLinearDamping(), 0.25f);
  EXPECT_EQ(bullet(body)->getAngularDamping(), 1.0f) << "clamped to [0, 1]";
  setPhysicsRigidBodyDamping(nullptr, 0.5f, 0.5f);
  setPhysicsNoContactResponse(nullptr, true);
}

// ---- Heightfields ----

struct Triangle {
  // Corners in the order Bullet hands them over, which fixes the winding and so the side the
  // triangle faces.
  btVector3 v[3];
};

// The query box is far larger than the grids used here, so the whole mesh is returned. The order
// comes from Bullet's tree, not from the cell order; a caller that compares triangles must sort
// them.
std::vector<Triangle> triangles_of(const btCollisionShape& shape) {
  struct Collector : btTriangleCallback {
    std::vector<Triangle> found;
    // The three vertices are copied because the pointer is valid only during the callback.
    void processTriangle(btVector3* t, int, int) override { found.push_back({{t[0], t[1], t[2]}}); }
  } collector;
  static_cast<const btConcaveShape&>(shape).processAllTriangles(&collector, btVector3(-1e9f, -1e9f, -1e9f),
                                                                btVector3(1e9f, 1e9f, 1e9f));
  return collector.found;
}

// Sample i lies in column i % 2 and row i / 2. The grid is centred on x and z by its size and on y
// by the middle of the stated range, here (0 + 3) / 2 = 1.5, rather than by the heights found.
TEST(Heightfields, TwoByTwoSamplesMakeTwoTrianglesCentredOnTheOrigin) {
  World world;
  std::vector<float> heights = {0.0f, 1.0f, 2.0f, 3.0f};  // row 0: x = 0, 1; row 1: x = 0, 1
  HalvexRigidBody* body = world.add_heightfield(heights, 2, 2.0f, 0.0f, 3.0f, user(0));
  ASSERT_NE(body, nullptr);
  // Done before the triangles are read: if the mesh still pointed at this vector, the vertices
  // would come back flat at y = -1.5.
  heights.assign(4, 0.0f);  // the library keeps its own copy
  EXPECT_TRUE(bullet(body)->isStaticObject());
  const btCollisionShape& shape = *bullet(body)->getCollisionShape();
  ASSERT_EQ(shape.getShapeType(), TRIANGLE_MESH_SHAPE_PROXYTYPE);
  const std::vector<Triangle> triangles = triangles_of(shape);
  ASSERT_EQ(triangles.size(), 2u);
  // Sample (x, z) at (2x - 1, height - 1.5, 2z - 1); triangles (0, 2, 1) and
  // (1, 2, 3).
  const btVector3 s0(-1.0f, -1.5f, -1.0f), s1(1.0f, -0.5f, -1.0f), s2(-1.0f, 0.5f, 1.0f), s3(1.0f, 1.5f, 1.0f);
  // The triangles share the diagonal from s1 to s2, and both wind so that their normals point up.
  std::vector<std::vector<btVector3>> expected = {{s0, s2, s1}, {s1, s2, s3}};
  std::vector<std::vector<btVector3>> found;
  for (const Triangle& t : triangles) found.push_back({t.v[0], t.v[1], t.v[2]});
  // The first vertices have x = -1 and x = 1, so this key puts the two in a definite order.
  std::sort(found.begin(), found.end(), [](const auto& p, const auto& q) { return p[0].x() < q[0].x(); });
  EXPECT_EQ(found, expected);
  const auto& mesh = static_cast<const btBvhTriangleMeshShape&>(shape);
  // The bounds fit the samples exactly, with no margin added.
  EXPECT_EQ(mesh.getLocalAabbMin(), btVector3(-1.0f, -1.5f, -1.0f));
  EXPECT_EQ(mesh.getLocalAabbMax(), btVector3(1.0f, 1.5f, 1.0f));
}

// 35 heights in 7 columns make 5 rows, so 6 by 4 cells and 48 triangles. The heights cycle through
// 0 to 3 and touch both ends of the range, which are allowed values.
TEST(Heightfields, ManyCellsGiveTwoTrianglesEach) {
  World world;
  std::vector<float> heights(7 * 5);
  for (std::size_t i = 0; i < heights.size(); ++i) heights[i] = static_cast<float>(i % 4);
  HalvexRigidBody* body = world.add_heightfield(heights, 7, 0.5f, 0.0f, 3.0f, user(0));
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(triangles_of(*bullet(body)->getCollisionShape()).size(), 2u * 6u * 4u);
}

// There is no row count here, because the test derives it from the number of heights.
struct BadGrid {
  const char* name;
  std::vector<float> heights;
  int columns;
  float spacing, minimum, maximum;
};

void PrintTo(const BadGrid& g, std::ostream* out) { *out << g.name; }

class BadHeightfields : public testing::TestWithParam<BadGrid> {};

// Calls the library directly, so no fixture code stands between the bad values and the check under
// test.
TEST_P(BadHeightfields, GiveNoBody) {
  const BadGrid& g = GetParam();
  World world;
  const uint64_t live = getLivePhysicsRigidBodyCount();
  // Guards the division. OneColumn gets 2 / 1 = 2 rows and OneRow gets 2 / 2 = 1 row, so each is
  // short in one direction only.
  const int rows = g.columns > 0 ? static_cast<int>(g.heights.size()) / g.columns : 2;
  EXPECT_EQ(createPhysicsRigidBodyFromHeightfield(world.context(), user(0), 1, 1, g.heights.data(), g.columns,
                                                  g.spacing, g.minimum, g.maximum, rows),
            nullptr);
  EXPECT_EQ(getLivePhysicsRigidBodyCount(), live);
  // The refusal must come before an index is taken; otherwise the numbering of later bodies would
  // depend on failed calls.
  EXPECT_EQ(world.context()->next_creation_index, 0);
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
// A valid 2 by 2 grid, and a range from 0 to 0 is accepted too, so the cases using it fail for
// their spacing or their limits alone.
const std::vector<float> kFlat(4, 0.0f);

// Some cases pass the obvious comparison. An infinite height equals its infinite maximum, so
// finiteness needs its own check, and NaN compares false with both limits. FLT_MAX + FLT_MAX
// overflows when the middle of the range is computed. Three columns at 2e38 span 2 * 2e38 = 4e38,
// above the float limit of about 3.4e38, although the spacing itself is finite.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadHeightfields,
    testing::Values(BadGrid{"HeightAboveMaximum", {0.0f, 0.0f, 1.5f, 0.0f}, 2, 1.0f, 0.0f, 1.0f},
                    BadGrid{"HeightBelowMinimum", {0.0f, -0.1f, 0.0f, 0.0f}, 2, 1.0f, 0.0f, 1.0f},
                    BadGrid{"NaNHeight", {0.0f, kNaN, 0.0f, 0.0f}, 2, 1.0f, -1.0f, 1.0f},
                    BadGrid{"InfiniteHeight", {0.0f, 0.0f, 0.0f, kInf}, 2, 1.0f, 0.0f, kInf},
                    BadGrid{"ZeroSpacing", kFlat, 2, 0.0f, 0.0f, 0.0f},
                    BadGrid{"NegativeSpacing", kFlat, 2, -1.0f, 0.0f, 0.0f},
                    BadGrid{"NaNSpacing", kFlat, 2, kNaN, 0.0f, 0.0f},
                    BadGrid{"OneColumn", {0.0f, 0.0f}, 1, 1.0f, 0.0f, 0.0f},
                    BadGrid{"OneRow", {0.0f, 0.0f}, 2, 1.0f, 0.0f, 0.0f},
                    BadGrid{"MinimumAboveMaximum", kFlat, 2, 1.0f, 1.0f, -1.0f},
                    BadGrid{"RangeSumOverflows", {FLT_MAX, FLT_MAX, FLT_MAX, FLT_MAX}, 2, 1.0f, FLT_MAX, FLT_MAX},
                    BadGrid{"SpacingTooWideForTheGrid", std::vector<float>(6, 0.0f), 3, 2e38f, 0.0f, 0.0f}),
    [](const auto& info) { return std::string(info.param.name); });

// The other arguments describe a valid grid, so the null is the sole reason for refusal.
TEST(Heightfields, NullContextOrHeightsGiveNoBody) {
  World world;
  EXPECT_EQ(createPhysicsRigidBodyFromHeightfield(nullptr, user(0), 1, 1, kFlat.data(), 2, 1.0f, 0.0f, 0.0f, 2),
            nullptr);
  EXPECT_EQ(createPhysicsRigidBodyFromHeightfield(world.context(), user(0), 1, 1, nullptr, 2, 1.0f, 0.0f, 0.0f, 2),
            nullptr);
}

}  // namespace

}  // namespace shapes_test
