// Body variants on a real Bullet world: the result codes of prepare and
// select, and what selecting does to the body.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "halvex_fixture.h"
#include "physics_context.h"

namespace variants_test {
namespace {

using halvex_test::box;
using halvex_test::place;
using halvex_test::user;
using halvex_test::World;

// The handle must be the btRigidBody address itself for this cast to hold.
btRigidBody* bullet(HalvexRigidBody* body) { return reinterpret_cast<btRigidBody*>(body); }

// The bank is passed by address because the first successful prepare creates it; a refusal leaves
// a null one null. The default mass and dampings differ from those the test bodies are created
// with, so a selected variant can be told from the original.
int prepare(HalvexRigidBody* body, HalvexBodyVariantBank** bank, int variant, const std::vector<AABB>& records,
            float mass = 2.0f, float linear = 0.1f, float angular = 0.2f) {
  return preparePhysicsBodyVariant(body, bank, variant, records.data(), static_cast<int>(records.size()), mass,
                                   linear, angular);
}

// A dynamic body in a world without gravity, and its bank.
struct VariantWorld {
  // Declared first so that it exists when the body is made from it and is destroyed after the
  // bank.
  World world{0.0f};
  HalvexRigidBody* body = world.add({box(0.5f, 0.5f, 0.5f)}, 1.0f, false, user(0));
  HalvexBodyVariantBank* bank = nullptr;

  // Runs before the members are destroyed, so the bank is freed while its body and context still
  // exist. A bank that was never created is null, which is accepted.
  ~VariantWorld() { destroyPhysicsBodyVariants(world.context(), bank); }
  // Uses the filter that add() gives by default, so an off and on cycle brings back the body's
  // original filter.
  void off() { setPhysicsWorldBodyActive(world.context(), body, 1, -1, false); }
  void on() { setPhysicsWorldBodyActive(world.context(), body, 1, -1, true); }
};

// Walks one bank from creation to destruction. The two live counts are process-wide and are
// compared with their values at the start.
TEST(Variants, PrepareNeedsASwitchedOffBodyAndEachVariantOnce) {
  VariantWorld v;
  const uint64_t banks = getLivePhysicsBodyVariantBankCount();
  const uint64_t shapes = getLivePhysicsBodyVariantShapeCount();
  // The request is otherwise valid, so this code means only that the body is still in the
  // simulation.
  EXPECT_EQ(prepare(v.body, &v.bank, 1, {box(1.0f, 1.0f, 1.0f)}), HALVEX_VARIANT_NOT_SWITCHED_OFF);
  EXPECT_EQ(v.bank, nullptr);
  v.off();
  EXPECT_EQ(prepare(v.body, &v.bank, 1, {box(1.0f, 1.0f, 1.0f)}), HALVEX_VARIANT_DONE);
  ASSERT_NE(v.bank, nullptr);
  // The second shape for variant 1 is refused rather than swapped in, which the count of two
  // shapes below confirms.
  EXPECT_EQ(prepare(v.body, &v.bank, 1, {box(2.0f, 2.0f, 2.0f)}), HALVEX_VARIANT_ALREADY_PREPARED);
  // Variant 2 is skipped: numbers need not be prepared in sequence.
  EXPECT_EQ(prepare(v.body, &v.bank, 3, {box(2.0f, 2.0f, 2.0f)}), HALVEX_VARIANT_DONE);
  EXPECT_EQ(getLivePhysicsBodyVariantBankCount(), banks + 1);
  EXPECT_EQ(getLivePhysicsBodyVariantShapeCount(), shapes + 2);

  // Destroying the bank frees both prepared shapes and gives the body back its
  // own shape.
  const btCollisionShape* original = bullet(v.body)->getCollisionShape();
  EXPECT_EQ(selectPhysicsBodyVariant(v.world.context(), v.body, v.bank, 3), HALVEX_VARIANT_DONE);
  EXPECT_NE(bullet(v.body)->getCollisionShape(), original);
  // Destroyed while variant 3 is in use. The original shape has to go back on the body before the
  // variant shapes are freed, or the body would point at freed memory.
  destroyPhysicsBodyVariants(v.world.context(), v.bank);
  // Needed because the destructor of VariantWorld destroys whatever bank is left here; without it
  // the same bank would be freed twice.
  v.bank = nullptr;
  EXPECT_EQ(bullet(v.body)->getCollisionShape(), original);
  // Giving the shape back does not switch the body on.
  EXPECT_EQ(bullet(v.body)->getActivationState(), DISABLE_SIMULATION);
  EXPECT_EQ(getLivePhysicsBodyVariantBankCount(), banks);
  EXPECT_EQ(getLivePhysicsBodyVariantShapeCount(), shapes);
  destroyPhysicsBodyVariants(v.world.context(), nullptr);
}

// Separates three refusals: the body is still on, the number is in range but not prepared, or the
// arguments are not valid at all.
TEST(Variants, SelectResultCodes) {
  VariantWorld v;
  EXPECT_EQ(selectPhysicsBodyVariant(v.world.context(), v.body, nullptr, 0), HALVEX_VARIANT_NOT_SWITCHED_OFF);
  v.off();
  // Variant 0 needs no bank, since it stands for the state the body was created with.
  EXPECT_EQ(selectPhysicsBodyVariant(v.world.context(), v.body, nullptr, 0), HALVEX_VARIANT_DONE)
      << "the body as created";
  EXPECT_EQ(selectPhysicsBodyVariant(v.world.context(), v.body, nullptr, 2), HALVEX_VARIANT_NOT_PREPARED);
  EXPECT_EQ(selectPhysicsBodyVariant(nullptr, v.body, nullptr, 0), HALVEX_VARIANT_INVALID);
  // The range is 0 to 3, so 4 and -1 are invalid, whereas 2 without a bank is merely not prepared.
  EXPECT_EQ(selectPhysicsBodyVariant(v.world.context(), v.body, nullptr, 4), HALVEX_VARIANT_INVALID);
  EXPECT_EQ(selectPhysicsBodyVariant(v.world.context(), v.body, nullptr, -1), HALVEX_VARIANT_INVALID);
  EXPECT_EQ(selectPhysicsBodyVariant(v.world.context(), nullptr, nullptr, 0), HALVEX_VARIANT_INVALID);
  ASSERT_EQ(prepare(v.body, &v.bank, 2, {box(1.0f, 1.0f, 1.0f)}), HALVEX_VARIANT_DONE);
  // A bank exists now, but it holds variant 2 alone, so this lookup fails in the bank itself.
  EXPECT_EQ(selectPhysicsBodyVariant(v.world.context(), v.body, v.bank, 1), HALVEX_VARIANT_NOT_PREPARED);
  EXPECT_EQ(selectPhysicsBodyVariant(v.world.context(), v.body, v.bank, 2), HALVEX_VARIANT_DONE);
  // Mass 2 gives an inverse mass of 0.5. Mass and both dampings change together with the shape.
  EXPECT_EQ(bullet(v.body)->getInvMass(), 0.5f);
  EXPECT_EQ(bullet(v.body)->getLinearDamping(), 0.1f);
  EXPECT_EQ(bullet(v.body)->getAngularDamping(), 0.2f);
  // Goes back after a variant was in use, so the created mass of 1 and the zero damping must have
  // been kept somewhere.
  EXPECT_EQ(selectPhysicsBodyVariant(v.world.context(), v.body, v.bank, 0), HALVEX_VARIANT_DONE);
  EXPECT_EQ(bullet(v.body)->getInvMass(), 1.0f) << "variant 0 is the body as created";
  EXPECT_EQ(bullet(v.body)->getLinearDamping(), 0.0f);
  v.on();
  // A bank and a prepared variant do not help: selection is refused as long as the body is on.
  EXPECT_EQ(selectPhysicsBodyVariant(v.world.context(), v.body, v.bank, 2), HALVEX_VARIANT_NOT_SWITCHED_OFF);
}

// Only dynamic bodies with contact response qualify. Static, kinematic and no-response bodies are
// refused with the invalid code.
TEST(Variants, BodiesThatCannotTakeVariants) {
  World world;
  HalvexRigidBody* fixed = world.add({box(1.0f, 1.0f, 1.0f)}, 0.0f, false, user(0));
  HalvexRigidBody* driven = world.add({box(1.0f, 1.0f, 1.0f)}, 1.0f, true, user(1));
  HalvexRigidBody* ghost = world.add({box(1.0f, 1.0f, 1.0f)}, 1.0f, false, user(2));
  HalvexRigidBody* other = world.add({box(1.0f, 1.0f, 1.0f)}, 1.0f, false, user(3));
  setPhysicsNoContactResponse(ghost, true);
  // Switched off first, so that the refusals below come from the sort of body and not from its
  // being on.
  for (HalvexRigidBody* body : {fixed, driven, ghost, other}) setPhysicsWorldBodyActive(world.context(), body, 1, 1, false);
  HalvexBodyVariantBank* bank = nullptr;
  EXPECT_EQ(prepare(fixed, &bank, 1, {box(1.0f, 1.0f, 1.0f)}), HALVEX_VARIANT_INVALID);
  EXPECT_EQ(prepare(driven, &bank, 1, {box(1.0f, 1.0f, 1.0f)}), HALVEX_VARIANT_INVALID);
  EXPECT_EQ(prepare(ghost, &bank, 1, {box(1.0f, 1.0f, 1.0f)}), HALVEX_VARIANT_INVALID);
  EXPECT_EQ(prepare(nullptr, &bank, 1, {box(1.0f, 1.0f, 1.0f)}), HALVEX_VARIANT_INVALID);
  // Even variant 0, which needs no bank, is refused for a kinematic body.
  EXPECT_EQ(selectPhysicsBodyVariant(world.context(), driven, nullptr, 0), HALVEX_VARIANT_INVALID);
  EXPECT_EQ(bank, nullptr);

  // A bank belongs to one body.
  ASSERT_EQ(prepare(other, &bank, 1, {box(1.0f, 1.0f, 1.0f)}), HALVEX_VARIANT_DONE);
  // Created and switched off just like the bank's owner, so it would qualify for a bank of its
  // own.
  HalvexRigidBody* another = world.add({box(1.0f, 1.0f, 1.0f)}, 1.0f, false, user(4));
  setPhysicsWorldBodyActive(world.context(), another, 1, 1, false);
  // Variant 2 is still free in this bank, so the refusal is about the owner and not about a number
  // already in use.
  EXPECT_EQ(prepare(another, &bank, 2, {box(1.0f, 1.0f, 1.0f)}), HALVEX_VARIANT_INVALID);
  EXPECT_EQ(selectPhysicsBodyVariant(world.context(), another, bank, 1), HALVEX_VARIANT_INVALID);
  // This test has no VariantWorld to do it, and it must happen before the world deletes its
  // bodies.
  destroyPhysicsBodyVariants(world.context(), bank);
}

// The defaults are valid, so a case sets only the value it wants refused.
struct BadPrepare {
  const char* name;
  std::vector<AABB> records;
  float mass = 1.0f;
  float linear = 0.0f;
  float angular = 0.0f;
  int variant = 1;
};

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Takes the record by value, so the shared box is not changed by an edit. The plain function
// pointer accepts lambdas that capture nothing.
AABB with(AABB record, void (*edit)(AABB&)) {
  edit(record);
  return record;
}

// One set of corners for a hull; a list needs at least two of these to be accepted.
AABB hull(float h, float ox = 0.0f) { return box(h, h, h, ox, 0.0f, 0.0f, HALVEX_PRIMITIVE_HULL_CORNERS); }

void PrintTo(const BadPrepare& p, std::ostream* out) { *out << p.name; }

class RefusedPrepares : public testing::TestWithParam<BadPrepare> {};

// The body is off and the bank is null, so each case reaches the checks on the values. They run
// before the build: a refused request must not cost a shape or leave an empty bank behind.
TEST_P(RefusedPrepares, AreInvalidAndCreateNoBank) {
  const BadPrepare& p = GetParam();
  VariantWorld v;
  v.off();
  const uint64_t built = getPhysicsCollisionShapeBuildCount();
  EXPECT_EQ(prepare(v.body, &v.bank, p.variant, p.records, p.mass, p.linear, p.angular), HALVEX_VARIANT_INVALID);
  EXPECT_EQ(v.bank, nullptr);
  EXPECT_EQ(getPhysicsCollisionShapeBuildCount(), built) << "refused before any shape is built";
}

const AABB kBox = box(1.0f, 1.0f, 1.0f);

// Several cases look harmless singly. An offset of 3e38 with a corner at 1e38 adds up to 4e38, and
// an extent from -3e38 to 3e38 is 6e38, both beyond the float range. Mass 1e-39 is positive, but
// its reciprocal 1e39 is infinite. The sphere's z is the next float above 1, so roundness is
// compared exactly. Building a body from a list is looser: it takes the radius from x and turns
// unknown kinds into boxes.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedPrepares,
    testing::Values(
        BadPrepare{"VariantZero", {kBox}, 1.0f, 0.0f, 0.0f, 0}, BadPrepare{"VariantFour", {kBox}, 1.0f, 0.0f, 0.0f, 4},
        BadPrepare{"NoRecords", {}}, BadPrepare{"SeventeenRecords", std::vector<AABB>(17, box(1.0f, 1.0f, 1.0f, 0.5f))},
        BadPrepare{"SingleHullSet", {hull(1.0f)}}, BadPrepare{"HullSetThenBox", {hull(1.0f), kBox}},
        BadPrepare{"BoxThenHullSet", {kBox, hull(1.0f)}},
        BadPrepare{"KindFour", {with(kBox, [](AABB& r) { r.kind = 4; })}},
        BadPrepare{"NegativeKind", {kBox, with(kBox, [](AABB& r) { r.kind = -1; })}},
        BadPrepare{"NotCentred", {with(kBox, [](AABB& r) { r.maximum[0] = 2.0f; })}},
        BadPrepare{"FlatAxis", {with(kBox, [](AABB& r) { r.minimum[1] = r.maximum[1] = 0.0f; })}},
        BadPrepare{"NaNOffset", {with(kBox, [](AABB& r) { r.offset[2] = kNaN; })}},
        BadPrepare{"OffsetCornerOverflows", {with(kBox, [](AABB& r) { r.offset[0] = 3e38f; r.maximum[0] = 1e38f; r.minimum[0] = -1e38f; })}},
        BadPrepare{"ExtentOverflows", {with(kBox, [](AABB& r) { r.maximum[0] = 3e38f; r.minimum[0] = -3e38f; })}},
        BadPrepare{"RampRisingBothWays", {box(1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, HALVEX_PRIMITIVE_RAMP, 1, 1)}},
        BadPrepare{"RampRisingNowhere", {box(1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, HALVEX_PRIMITIVE_RAMP, 0, 0)}},
        BadPrepare{"RampRisingTwo", {box(1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, HALVEX_PRIMITIVE_RAMP, 0, 2)}},
        BadPrepare{"SphereNotRound", {box(1.0f, 1.0f, 1.0000001f, 0.0f, 0.0f, 0.0f, HALVEX_PRIMITIVE_SPHERE)}},
        BadPrepare{"MassZero", {kBox}, 0.0f}, BadPrepare{"MassNegative", {kBox}, -1.0f},
        BadPrepare{"MassNaN", {kBox}, kNaN}, BadPrepare{"MassInfinite", {kBox}, kInf},
        BadPrepare{"MassWithInfiniteReciprocal", {kBox}, 1e-39f},
        BadPrepare{"LinearDampingAboveOne", {kBox}, 1.0f, 1.5f}, BadPrepare{"LinearDampingNaN", {kBox}, 1.0f, kNaN},
        BadPrepare{"AngularDampingNegative", {kBox}, 1.0f, 0.0f, -0.1f}),
    [](const auto& info) { return std::string(info.param.name); });

// The counterpart of the refused cases: values right on the limits must pass, and all three slots
// of one bank can be filled.
TEST(Variants, AcceptedEdgesOfTheRecordRules) {
  VariantWorld v;
  v.off();
  // Negative zero compares equal to zero, so a check for damping below zero lets it pass, and 1 is
  // the inclusive upper end.
  EXPECT_EQ(prepare(v.body, &v.bank, 1, {box(1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, HALVEX_PRIMITIVE_SPHERE)}, 1.0f, -0.0f,
                    1.0f),
            HALVEX_VARIANT_DONE)
      << "a round sphere, negative zero and one as dampings";
  EXPECT_EQ(prepare(v.body, &v.bank, 2, {hull(1.0f), hull(0.5f, 2.0f)}), HALVEX_VARIANT_DONE);
  // Each ramp rises along exactly one axis, in the negative and in the positive direction.
  EXPECT_EQ(prepare(v.body, &v.bank, 3,
                    {box(1.0f, 0.5f, 1.0f, 0.0f, 0.0f, 0.0f, HALVEX_PRIMITIVE_RAMP, -1, 0),
                     box(1.0f, 0.5f, 1.0f, 0.0f, 1.0f, 0.0f, HALVEX_PRIMITIVE_RAMP, 0, 1)}),
            HALVEX_VARIANT_DONE);
}

// Grows and then shrinks the shape of a body that stays in place. The probe is kinematic because
// contacts are reported only when such a body takes part.
TEST(Variants, SelectingALargerShapeGrowsTheBoundsAtOnceAndLeavesNoStaleContacts) {
  VariantWorld v;
  // A kinematic probe 0.9 beyond the small box's side; the large variant
  // reaches 0.1 into it.
  HalvexRigidBody* probe = v.world.add({box(0.5f, 0.5f, 0.5f)}, 1.0f, true, user(1));
  // The near side of the probe is at 1.9 - 0.5 = 1.4, between the small box's 0.5 and the large
  // one's 1.5.
  place(probe, 1.9f, 0.0f, 0.0f);
  v.world.step();
  EXPECT_TRUE(v.world.events.reports.empty());

  v.off();
  ASSERT_EQ(prepare(v.body, &v.bank, 1, {box(1.5f, 0.5f, 0.5f)}), HALVEX_VARIANT_DONE);
  ASSERT_EQ(selectPhysicsBodyVariant(v.world.context(), v.body, v.bank, 1), HALVEX_VARIANT_DONE);
  // Read without a step in between, so selection itself has to refresh the broadphase box. With
  // the old box the pair could be missed when the body comes back on.
  EXPECT_GE(bullet(v.body)->getBroadphaseHandle()->m_aabbMax.x(), 1.5f) << "bounds follow the new shape";
  v.on();
  v.world.events.clear();
  v.world.step();
  ASSERT_EQ(v.world.events.reports.size(), 1u);
  // Negative means overlap: 1.4 - 1.5 = -0.1.
  EXPECT_NEAR(v.world.events.reports[0].contacts[0].distance, -0.1f, 1e-3f);

  v.off();
  ASSERT_EQ(selectPhysicsBodyVariant(v.world.context(), v.body, v.bank, 0), HALVEX_VARIANT_DONE);
  // An upper limit between 0.5 and 1.5 rather than an exact value, as the contact may have shifted
  // the body slightly.
  EXPECT_LT(bullet(v.body)->getBroadphaseHandle()->m_aabbMax.x(), 1.0f);
  v.on();
  // A manifold left over from the large shape would show up as a report in one of these steps,
  // although the boxes no longer touch.
  for (int i = 0; i < 3; ++i) {
    v.world.events.clear();
    v.world.step();
    EXPECT_TRUE(v.world.events.reports.empty()) << "step " << i;
  }
}

}  // namespace

}  // namespace variants_test
