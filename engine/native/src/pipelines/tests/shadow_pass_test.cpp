// The directional shadow without a device: the shadow submission plan over a
// small hand-built scene (casters by alpha, mirrored copies after the rest,
// levels of detail committed or not, the light's volume, the capacity), the
// light's view (focus limits, the straight-down light, texel snapping, the
// biases), and the refresh schedule of a pass assembled by hand, whose view
// updates and empty recordings make no Vulkan call.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "../../render/tests/scene_fixture.h"
#include "qorv_native/camera.h"
#include "qorv_native/directional_shadow_focus.h"
#include "qorv_native/entity.h"
#include "qorv_native/render_lod.h"
#include "qorv_native/render_visibility.h"
#include "qorv_native/shadow_pass.h"
#include "qorv_native/shadow_plan.h"
#include "qorv_testing/counting_allocator.h"

namespace shadow_pass_test {
namespace {

using namespace qorv_native;
using qorv_native_test::Scene;

// Tests the directional shadow in three layers that feed one another: the plan that sorts casters
// into instance groups, the light's view that supplies the volume casters are culled against, and
// the schedule that decides when view and map are renewed. The plan tests place ships in a scene,
// apply their changes, prepare the plan and read its groups and instances. The schedule tests
// first check the pure timing functions, then run a hand-assembled pass, where a view update
// raises the pending refresh and the recording after it settles it. Time is passed in as a number,
// so no test depends on the real clock.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();
const float kDown[3] = {0.0f, -1.0f, 0.0f};

// A camera at the origin looking at `target`.
NativeCamera looking_at(float x, float y, float z) {
  NativeCamera camera;
  const float target[3] = {x, y, z};
  // The target is set as well as looked at, because the arena's box is centred on the look-at
  // target and falls back to a point ahead of the eye only without one.
  setLookAtTarget(&camera, target);
  setCameraLookAt(&camera, x, y, z);
  applyCameraChanges(&camera);
  return camera;
}

// The light's volume around the origin, from straight above.
ClipVolume light_volume() {
  const NativeCamera camera = looking_at(0.0f, 0.0f, -1.0f);
  DirectionalShadowView view;
  EXPECT_TRUE(buildDirectionalShadowView(&camera, nullptr, kDown, 2048, &view));
  ClipVolume volume;
  // The volume must be built for clip depth from 0 to 1, the range the light's matrix produces; a
  // volume for -1 to 1 would put the near plane in the wrong place.
  EXPECT_TRUE(renderClipVolumeBuild(&volume, view.lightViewProjection, kClipDepthZeroToOne));
  return volume;
}

// Gives each test a fresh scene and plan. The plan comes from a create call and has to be
// destroyed in TearDown. Ships differ in their x position, which is element 12 of the column-major
// world matrix, so tests recognise a ship in the instance list by that number.
class ShadowPlan : public ::testing::Test {
 protected:
  void SetUp() override {
    scene.model("hull");
    // The reduced model has an index count of its own, so a group shows by that count which level
    // it draws.
    scene.model("hull-reduced", {.indexCount = 12});
    plan = shadowSubmissionPlanCreate(true);
    ASSERT_NE(plan, nullptr);
  }
  void TearDown() override { shadowSubmissionPlanDestroy(plan); }

  Entity* ship(float x, float z) { return scene.entity("hull", x, 0.0f, z, lod_class::kShip, "hull-reduced"); }
  // Applies the changes of all entities before planning, so a test can call setters and then only
  // prepare. The default frame index 7 matters just to tests that commit levels of detail.
  bool prepare(std::uint64_t frameIndex = 7) {
    for (Entity* e : scene.entities()) applyEntityChanges(e);
    return shadowSubmissionPlanPrepare(plan, scene.entities().data(), scene.entities().size(), &volume, frameIndex);
  }
  ShadowVisibilityStats stats() const {
    ShadowVisibilityStats s;
    shadowSubmissionPlanVisibilityStats(plan, &s);
    return s;
  }

  Scene scene;
  ClipVolume volume = light_volume();
  ShadowSubmissionPlan* plan = nullptr;
};

TEST_F(ShadowPlan, CastersByAlphaEffectKindAndTransform) {
  setEntityAlpha(ship(0, 0), 0.05f);     // too faint to cast
  setEntityAlpha(ship(4, 0), 0.0501f);   // casts
  // A NaN alpha must not cast either. Ordered comparisons with NaN are false, so the rule has to
  // be written as "casts when above the limit"; "skipped when at or below it" would let NaN
  // through.
  setEntityAlpha(ship(8, 0), std::nanf(""));
  Entity* shell = ship(12, 0);           // an effect shell (treatment kind 3)
  setEntitySurfaceTreatment(shell, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 2.0f);
  setEntityScale(ship(16, 0), 1.0f, 0.0f, 1.0f);  // degenerate
  ship(5000, 0);                                   // outside the light's box
  ASSERT_TRUE(prepare());
  ASSERT_EQ(shadowSubmissionPlanInstanceCount(plan), 1u);
  EXPECT_EQ(shadowSubmissionPlanInstances(plan)[0].world[12], 4.0f);
  const ShadowVisibilityStats s = stats();
  // Alpha, effect kind and transform are judged before a ship counts as a candidate, the volume
  // afterwards. Of six ships four drop out early, two are candidates, and the one at x = 5000 is
  // culled, since the arena's box reaches only 1100 m from its centre.
  EXPECT_EQ(s.rangeCandidates, 2u) << "the casting ship and the one outside";
  EXPECT_EQ(s.visible, 1u);
  EXPECT_EQ(s.volumeCulled, 1u);
  EXPECT_EQ(s.conservative, 0u);
  EXPECT_EQ(shadowSubmissionPlanCandidateCount(plan), 2u);
}

TEST_F(ShadowPlan, MirroredGroupsFollowEveryOtherGroup) {
  // One negative scale factor makes the determinant negative and reverses the winding of the
  // triangles, so such a copy cannot share a draw with the others.
  setEntityScale(ship(0, 0), -1.0f, 1.0f, 1.0f);  // mirrored, first in the list
  ship(4, 0);
  Entity* dithered = ship(8, 0);                  // its own fragment-program group
  dithered->lodDither = 0.5f;
  Entity* paired = ship(12, 0);                   // the third effect set: the same variant
  paired->effectPair = {1, {1.5f, 2.5f, 3.5f, 4.5f}, {5.5f, 6.5f}};
  ship(16, 0);
  ASSERT_TRUE(prepare());
  // The ships at x = 4 and 16 form group 0, those at 8 and 12 group 1, and the mirrored one at 0
  // group 2. The first instances are therefore 0, 2 and 4, although the mirrored ship was added
  // first.
  ASSERT_EQ(shadowSubmissionPlanGroupCount(plan), 3u);
  const ShadowInstanceGroup* groups = shadowSubmissionPlanGroups(plan);
  EXPECT_EQ(groups[0].mirrored, 0);
  EXPECT_EQ(groups[0].effectVariant, 0);
  EXPECT_EQ(groups[0].instanceCount, 2u);
  EXPECT_EQ(groups[1].effectVariant, 1);
  EXPECT_EQ(groups[1].instanceCount, 2u);
  EXPECT_EQ(groups[2].mirrored, 1);
  EXPECT_EQ(groups[2].firstInstance, 4u);
  const ShadowInstance* instances = shadowSubmissionPlanInstances(plan);
  EXPECT_EQ(instances[0].world[12], 4.0f) << "collection order within a group";
  EXPECT_EQ(instances[1].world[12], 16.0f);
  EXPECT_EQ(instances[4].world[12], 0.0f);
  // The third effect set replaces the procedural material and marks itself.
  const ShadowInstance& effect = instances[groups[1].firstInstance + 1];
  EXPECT_EQ(effect.material[0], 1.5f);
  EXPECT_EQ(effect.effectValue, 5.5f);
  EXPECT_EQ(effect.effectSet, 1.0f);
  EXPECT_EQ(instances[groups[1].firstInstance].dither, 0.5f);
  EXPECT_EQ(instances[0].material[0], 0.55f) << "the procedural material otherwise";
}

// An entity casts from the level its basic plan committed in the frame
// given; an older commitment counts as full detail.
TEST_F(ShadowPlan, LevelsOfDetailCountOnlyWhenCommittedInTheFrame) {
  Entity* current = ship(0, 0);
  Entity* stale = ship(4, 0);
  // Both ships get the same commitment and differ only in its frame number, so nothing but that
  // number can separate their groups.
  for (Entity* e : {current, stale}) {
    e->lodCommitted = 1;
    e->lodPresentedTier = lod_tier::kReduced;
  }
  current->lodLastCommittedFrame = 7;
  stale->lodLastCommittedFrame = 6;
  ASSERT_TRUE(prepare(7));
  const ShadowInstanceGroup* groups = shadowSubmissionPlanGroups(plan);
  ASSERT_EQ(shadowSubmissionPlanGroupCount(plan), 2u);
  EXPECT_STREQ(groups[0].resources->key, "hull-reduced");
  EXPECT_EQ(groups[0].indexCount, 12u);
  EXPECT_EQ(shadowSubmissionPlanInstances(plan)[0].lodTier, 1.0f);
  EXPECT_STREQ(groups[1].resources->key, "hull");
  EXPECT_EQ(shadowSubmissionPlanInstances(plan)[1].lodTier, 0.0f);
  // A map surface always casts from full detail.
  current->lodClass = lod_class::kMapSurface;
  // Planning frame 7 again keeps the commitment of the first ship current, so only its class can
  // send it back to full detail. Both ships then use the same model and fall into one group.
  ASSERT_TRUE(prepare(7));
  EXPECT_EQ(shadowSubmissionPlanGroupCount(plan), 1u);
}

TEST_F(ShadowPlan, RefusalsAndTheCapacityLineOncePerPlan) {
  ship(0, 0);
  EXPECT_FALSE(shadowSubmissionPlanPrepare(plan, scene.entities().data(), 1, nullptr, 1));
  EXPECT_FALSE(shadowSubmissionPlanPrepare(plan, nullptr, 1, &volume, 1));
  // A refused prepare leaves no readable plan behind, so a caller cannot draw the previous frame's
  // instances by mistake.
  EXPECT_EQ(shadowSubmissionPlanInstances(plan), nullptr) << "unprepared";
  EXPECT_TRUE(shadowSubmissionPlanPrepare(plan, nullptr, 0, &volume, 1)) << "an empty frame is planned";
  EXPECT_EQ(shadowSubmissionPlanGroupCount(plan), 0u);

  // The same entity is listed 8193 times. Entries are not merged, so each one takes an instance,
  // and the list is one over the limit without building thousands of entities.
  std::vector<Entity*> crowd(kShadowPlanMaxInstances + 1, scene.entities()[0]);
  // This test bypasses the fixture's prepare(), so the changes have to be applied by hand.
  applyEntityChanges(scene.entities()[0]);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(shadowSubmissionPlanPrepare(plan, crowd.data(), crowd.size(), &volume, 1));
  EXPECT_FALSE(shadowSubmissionPlanPrepare(plan, crowd.data(), crowd.size(), &volume, 1));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Shadow instance capacity exceeded: candidates=8193 maxInstances=8192 maxGroups=8192\n");
  crowd.pop_back();
  // At exactly 8192 entries the plan fits again, which also shows that an overflow does not spoil
  // later frames.
  EXPECT_TRUE(shadowSubmissionPlanPrepare(plan, crowd.data(), crowd.size(), &volume, 1));
  EXPECT_EQ(shadowSubmissionPlanGroupCount(plan), 1u);
}

TEST_F(ShadowPlan, PreparingAllocatesNothing) {
  for (int i = 0; i < 50; ++i) ship(static_cast<float>(i % 10) * 4.0f, static_cast<float>(i / 10) * 4.0f);
  // This first plan runs before the count is taken, so anything set up on first use stays out of
  // the measurement.
  ASSERT_TRUE(prepare());
  const std::uint64_t before = qorv_testing::allocation_count();
  bool planned = true;
  for (int frame = 0; frame < 20; ++frame) {
    // The call stands left of &&, so it runs in all 20 rounds even after a failure. The result is
    // gathered and checked after the loop, to keep assertions out of the counted stretch.
    planned = shadowSubmissionPlanPrepare(plan, scene.entities().data(), scene.entities().size(), &volume, 7) &&
              planned;
  }
  EXPECT_EQ(qorv_testing::allocation_count(), before);
  EXPECT_TRUE(planned);
}

TEST(DirectionalShadowView, FocusLimits) {
  const NativeCamera camera = looking_at(0.0f, 0.0f, -1.0f);
  struct Row {
    float radius;
    float centre;
    bool built;
  };
  // Radii from 1 to 1100 m pass, both ends included, and so does a centre coordinate of 1e6. NaN
  // has to fail the range test instead of slipping through it.
  const Row rows[] = {{1100.0f, 0.0f, true},  {1100.01f, 0.0f, false}, {0.5f, 0.0f, false}, {1.0f, 0.0f, true},
                      {10.0f, 1e6f, true},    {10.0f, 1.5e6f, false},  {std::nanf(""), 0.0f, false}};
  for (const Row& row : rows) {
    const DirectionalShadowFocus focus{1, {row.centre, 0.0f, 0.0f}, row.radius};
    DirectionalShadowView view;
    // The marker shows whether a refused build wrote to its output; a caller can then keep using
    // its previous view.
    view.lightViewProjection[0] = 42.0f;
    EXPECT_EQ(buildDirectionalShadowView(&camera, &focus, kDown, 2048, &view), row.built) << row.radius;
    EXPECT_EQ(directionalShadowFocusValid(&focus), row.built) << row.radius;
    if (!row.built) {
      EXPECT_EQ(view.lightViewProjection[0], 42.0f) << "untouched";
    }
  }
  DirectionalShadowView view;
  // A null direction is refused outright, unlike a tiny or NaN one, which is replaced by a
  // default. A null focus is valid and means the arena.
  EXPECT_FALSE(buildDirectionalShadowView(&camera, nullptr, kDown, 0, &view));
  EXPECT_FALSE(buildDirectionalShadowView(nullptr, nullptr, kDown, 2048, &view));
  EXPECT_FALSE(buildDirectionalShadowView(&camera, nullptr, nullptr, 2048, &view));
  EXPECT_TRUE(directionalShadowFocusValid(nullptr));
}

// A focus sphere's centre lands in the middle of the map at the depth of
// the eye's distance, and its biases scale with its texel.
TEST(DirectionalShadowView, AssetFocusMapsItsSphere) {
  const NativeCamera camera = looking_at(0.0f, 0.0f, -1.0f);
  const DirectionalShadowFocus focus{1, {10.0f, 20.0f, 30.0f}, 55.0f};
  const float slanted[3] = {0.3f, -0.9f, 0.2f};
  DirectionalShadowView view;
  ASSERT_TRUE(buildDirectionalShadowView(&camera, &focus, slanted, 1024, &view));
  const float* m = view.lightViewProjection;
  // The matrix is column-major, so element column * 4 + row weighs that axis. The projection is
  // orthographic, w stays 1, and no division is needed.
  const float clip[3] = {m[0] * 10 + m[4] * 20 + m[8] * 30 + m[12], m[1] * 10 + m[5] * 20 + m[9] * 30 + m[13],
                         m[2] * 10 + m[6] * 20 + m[10] * 30 + m[14]};
  EXPECT_NEAR(clip[0], 0.0f, 1e-4f);
  EXPECT_NEAR(clip[1], 0.0f, 1e-4f);
  EXPECT_NEAR(clip[2], 1449.0f / 3199.0f, 1e-4f);
  // Radius 55 is a twentieth of the arena's 1100, so the depth range shrinks from 3199 to 159.95
  // m. A texel is 110 / 1024 = 0.107 m, which gives biases of about 0.000235 and 0.00084. Texel
  // and range both grow with the radius, so only the resolution changes the result.
  const float s = 55.0f / 1100.0f;
  const float texel = 2.0f * 55.0f / 1024.0f;
  EXPECT_FLOAT_EQ(view.receiverBias[0], 0.35f * texel / (3199.0f * s));
  EXPECT_FLOAT_EQ(view.receiverBias[1], 1.25f * texel / (3199.0f * s));
  // The arena's pair is fixed.
  ASSERT_TRUE(buildDirectionalShadowView(&camera, nullptr, slanted, 1024, &view));
  EXPECT_EQ(view.receiverBias[0], 0.0008f);
  EXPECT_EQ(view.receiverBias[1], 0.0022f);
}

TEST(DirectionalShadowView, StraightDownUsesZAsReferenceUp) {
  const NativeCamera camera = looking_at(0.0f, 0.0f, -1.0f);
  DirectionalShadowView view;
  ASSERT_TRUE(buildDirectionalShadowView(&camera, nullptr, kDown, 2048, &view));
  const float* m = view.lightViewProjection;
  // With y as reference up, a light along y would give a zero cross product, and normalising that
  // would fill the matrix with NaN.
  for (int i = 0; i < 16; ++i) EXPECT_TRUE(std::isfinite(m[i])) << i;
  // Right is (-1, 0, 0) and up (0, 0, 1): clip x runs against world x, clip
  // y (pointing down) against world z.
  EXPECT_FLOAT_EQ(m[0], -1.0f / 1100.0f);
  EXPECT_FLOAT_EQ(m[9], -1.0f / 1100.0f);
  EXPECT_EQ(m[4], 0.0f);
  EXPECT_FLOAT_EQ(m[6], -1.0f / 3199.0f) << "depth grows downwards";
  // A missing or vanishing direction falls back to the default sun.
  const float fallback[3] = {0.35f, -0.82f, -0.28f};
  const float tiny[3] = {0.001f, 0.0f, 0.0f};
  const float broken[3] = {std::nanf(""), -1.0f, 0.0f};
  DirectionalShadowView expected;
  ASSERT_TRUE(buildDirectionalShadowView(&camera, nullptr, fallback, 2048, &expected));
  // The short vector and the NaN one must give exactly the default sun's matrix, so the direction
  // is replaced as a whole and not repaired component by component.
  for (const float* d : {tiny, broken}) {
    ASSERT_TRUE(buildDirectionalShadowView(&camera, nullptr, d, 2048, &view));
    EXPECT_TRUE(std::equal(view.lightViewProjection, view.lightViewProjection + 16, expected.lightViewProjection));
  }
}

// The arena's box follows the camera in whole texels (2,200 / n metres), so
// moving within a texel keeps the matrix; y is never snapped.
TEST(DirectionalShadowView, ArenaCentreSnapsToTexels) {
  const float slanted[3] = {0.35f, -0.82f, -0.28f};
  const auto matrix = [&](float x, float y, float z) {
    const NativeCamera camera = looking_at(x, y, z);
    DirectionalShadowView view;
    EXPECT_TRUE(buildDirectionalShadowView(&camera, nullptr, slanted, 2048, &view));
    return std::vector<float>(view.lightViewProjection, view.lightViewProjection + 16);
  };
  // A texel is about 1.074 m. The base camera target lies in cell 0 along x and cell 5 along z; at
  // 0.9 and 5.9 it is still there, so the snapping rounds down. Rounding to nearest would already
  // have moved on.
  const float texel = 2200.0f / 2048.0f;
  const std::vector<float> base = matrix(0.1f * texel, 0.0f, 5.1f * texel);
  EXPECT_EQ(matrix(0.9f * texel, 0.0f, 5.9f * texel), base);
  EXPECT_NE(matrix(1.1f * texel, 0.0f, 5.1f * texel), base);
  EXPECT_NE(matrix(0.1f * texel, 0.0f, 6.1f * texel), base);
  EXPECT_NE(matrix(0.1f * texel, 0.2f, 5.1f * texel), base) << "height is not snapped";
  // Without a look-at target the box sits 420 m ahead of the eye.
  NativeCamera free;
  free.forward[0] = 0.0f;
  free.forward[2] = -1.0f;
  DirectionalShadowView ahead;
  ASSERT_TRUE(buildDirectionalShadowView(&free, nullptr, slanted, 2048, &ahead));
  // A look-at target placed at the same spot must give the identical matrix, which shows that the
  // point ahead is snapped in the same way.
  const std::vector<float> target = matrix(0.0f, 0.0f, -420.0f);
  EXPECT_TRUE(std::equal(target.begin(), target.end(), ahead.lightViewProjection));
}

TEST(DirectionalShadowFocus, Equality) {
  const float nan = std::nanf("");
  const DirectionalShadowFocus a{1, {1.0f, 2.0f, 3.0f}, 400.0f};
  const DirectionalShadowFocus wider{1, {1.0f, 2.0f, 3.0f}, 401.0f};
  const DirectionalShadowFocus offInA{0, {1.0f, 2.0f, 3.0f}, 400.0f};
  const DirectionalShadowFocus offInB{0, {9.0f, 9.0f, 9.0f}, 9.0f};
  const DirectionalShadowFocus broken{1, {nan, 2.0f, 3.0f}, 400.0f};
  EXPECT_TRUE(directionalShadowFocusEqual(&a, &a));
  EXPECT_FALSE(directionalShadowFocusEqual(&a, &wider));
  // The active flag is compared first: the same sphere switched off is a different focus, while
  // between two inactive ones the numbers no longer matter.
  EXPECT_FALSE(directionalShadowFocusEqual(&a, &offInA));
  EXPECT_TRUE(directionalShadowFocusEqual(&offInA, &offInB)) << "inactive foci are equal";
  EXPECT_TRUE(directionalShadowFocusEqual(nullptr, &offInB));
  EXPECT_FALSE(directionalShadowFocusEqual(nullptr, &a));
  EXPECT_FALSE(directionalShadowFocusEqual(&broken, &broken)) << "NaN is unequal even to itself";
}

TEST(ShadowSchedule, EveryFrameOnlyWhenPacedAtSixtyHertzOrLess) {
  // The rate has to be a finite number above zero and at most 60. At 61 the frames already outrun
  // the grid, and zero, infinity and NaN give no pace to rely on.
  EXPECT_TRUE(shadowPassShouldRefreshEveryFrame(true, 60.0));
  EXPECT_TRUE(shadowPassShouldRefreshEveryFrame(true, 30.0));
  EXPECT_FALSE(shadowPassShouldRefreshEveryFrame(true, 61.0));
  EXPECT_FALSE(shadowPassShouldRefreshEveryFrame(true, 0.0));
  EXPECT_FALSE(shadowPassShouldRefreshEveryFrame(true, kInfinity));
  EXPECT_FALSE(shadowPassShouldRefreshEveryFrame(true, kNaN));
  EXPECT_FALSE(shadowPassShouldRefreshEveryFrame(false, 60.0));
}

TEST(ShadowSchedule, NextRefreshOnTheSixtyHertzGrid) {
  const double step = 1.0 / 60.0;
  // A stored time ten seconds ahead cannot come from a 60 Hz grid. Keeping it would freeze the
  // shadow until the clock caught up.
  EXPECT_DOUBLE_EQ(shadowPassNextRefreshTime(5.0, 15.0), 5.0 + step) << "a clock jump";
  EXPECT_DOUBLE_EQ(shadowPassNextRefreshTime(5.0, 0.0), 5.0 + step);
  EXPECT_DOUBLE_EQ(shadowPassNextRefreshTime(5.0, kNaN), 5.0 + step);
  EXPECT_TRUE(std::isnan(shadowPassNextRefreshTime(kInfinity, 5.0)));
  EXPECT_DOUBLE_EQ(shadowPassNextRefreshTime(5.0, 5.01), 5.01) << "still ahead";
  EXPECT_DOUBLE_EQ(shadowPassNextRefreshTime(5.0, 5.0), 5.0 + step);
  // Two and a half steps late, the missed points are skipped and not made up: three steps are
  // added to the old time, landing half a step after now. Restarting from now would let the grid
  // drift with the frame rate.
  EXPECT_DOUBLE_EQ(shadowPassNextRefreshTime(5.0, 5.0 - 2.5 * step), 5.0 + 0.5 * step) << "the grid is kept";

  struct Row {
    bool valid, pending, forced;
    double now, next;
    bool due;
  };
  // A pending refresh blocks a new one, even when forced and overdue, since the recording has not
  // used the last view yet. Otherwise an invalid view, force, a reached time, a time implausibly
  // far ahead or a NaN clock makes it due.
  const Row rows[] = {{true, true, true, 9.0, 1.0, false},   {false, false, false, 1.0, 2.0, true},
                      {true, false, true, 1.0, 1.01, true},  {true, false, false, 1.0, 1.01, false},
                      {true, false, false, 1.01, 1.01, true}, {true, false, false, 1.0, 11.0, true},
                      {true, false, false, 1.0, 0.0, true},  {true, false, false, kNaN, 1.0, true}};
  for (const Row& r : rows) {
    EXPECT_EQ(shadowPassRefreshDue(r.valid, r.pending, r.forced, r.now, r.next), r.due) << r.now << " " << r.next;
  }
}

TEST(ShadowSchedule, WorkByMapState) {
  // The results are 0 for keeping the map, 1 for only clearing it and 2 for drawing. Without a
  // refresh even five casters change nothing.
  EXPECT_EQ(shadowPassClassifyWork(false, false, false, 5), 0u);
  EXPECT_EQ(shadowPassClassifyWork(true, true, true, 5), 2u);
  EXPECT_EQ(shadowPassClassifyWork(true, false, false, 0), 1u) << "the first map is cleared";
  EXPECT_EQ(shadowPassClassifyWork(true, true, false, 0), 1u) << "casters left the map";
  EXPECT_EQ(shadowPassClassifyWork(true, true, true, 0), 0u) << "a clear map stays";
}

// A pass without a device whose map was recorded clear: views are rebuilt
// and the empty frames classified without a Vulkan call.
class HandMadePass : public ::testing::Test {
 protected:
  void SetUp() override {
    renderer.plan = shadowSubmissionPlanCreate(true);
    // Plain memory stands in for the mapped instance buffer. It belongs to the fixture, so it
    // outlives the recordings that may write to it.
    renderer.instanceMapped = stream.data();
    pass.resolution = 2048;
    pass.renderer = &renderer;
    // The handle is made up and must not reach Vulkan. That holds because the map is marked valid
    // and clear and nothing is visible, which classifies as no work; a test that adds a caster
    // here would break it.
    pass.commandBuffer = reinterpret_cast<VkCommandBuffer>(std::uintptr_t{0x5eed});
    pass.mapValid = 1;
    pass.mapClear = 1;
    ASSERT_TRUE(renderVisibleEntityListInitialize(&visible, 16, true));
  }
  void TearDown() override {
    renderVisibleEntityListDestroy(&visible);
    shadowSubmissionPlanDestroy(renderer.plan);
  }
  // Updates the view before recording, the order the pass needs, because recording consumes the
  // refresh that the update raised. The camera stays put, so only time, focus and force can cause
  // a refresh.
  ShadowRecordStats frame(double now, const DirectionalShadowFocus* focus = nullptr, bool force = false) {
    updateShadowPassView(&pass, &camera, kDown, focus, force, now);
    ShadowRecordStats stats;
    recordShadowPassCommandBuffer(&stats, &pass, true, &visible, 1, nullptr, nullptr);
    return stats;
  }

  std::vector<std::uint8_t> stream = std::vector<std::uint8_t>(kShadowInstanceStreamBytes);
  ShadowInstanceRenderer renderer;
  ShadowPassContext pass;
  NativeCamera camera = looking_at(0.0f, 0.0f, -1.0f);
  VisibleEntityList visible;
};

// Unpaced at 144 frames a second the view is rebuilt on the 60 Hz grid:
// about every 2.4 frames, never two frames running, and the map is reused
// in between.
TEST_F(HandMadePass, UnpacedFramesRefreshOnTheGrid) {
  testing::internal::CaptureStdout();
  std::vector<int> refreshes;
  for (int i = 0; i < 144; ++i) {
    const double now = 100.0 + i / 144.0;
    // The two steps are written out here because the pending flag has to be read between them;
    // recording clears it.
    updateShadowPassView(&pass, &camera, kDown, nullptr, false, now);
    if (pass.refreshPending != 0) refreshes.push_back(i);
    ShadowRecordStats stats;
    recordShadowPassCommandBuffer(&stats, &pass, true, &visible, 1, nullptr, nullptr);
    EXPECT_EQ(stats.failed, 0);
    EXPECT_EQ(stats.recorded, 0) << "a clear map with nothing visible stays";
    EXPECT_EQ(stats.mapReused, 1);
    EXPECT_EQ(pass.refreshPending, 0);
  }
  testing::internal::GetCapturedStdout();
  // Sixty refreshes are expected in the one second covered. The margin of one either way allows
  // for rounding where a frame falls right on a grid point. Counted from frame 0, the points at
  // 2.4, 4.8 and 7.2 are met by frames 3, 5 and 8, hence gaps of two or three.
  EXPECT_GE(refreshes.size(), 59u);
  EXPECT_LE(refreshes.size(), 61u);
  for (std::size_t k = 1; k < refreshes.size(); ++k) {
    const int gap = refreshes[k] - refreshes[k - 1];
    EXPECT_TRUE(gap == 2 || gap == 3) << "frames " << refreshes[k - 1] << " and " << refreshes[k];
  }
}

TEST_F(HandMadePass, AFocusChangeRefreshesAtOnceWithItsLine) {
  const DirectionalShadowFocus near{1, {0.0f, 0.0f, 0.0f}, 400.0f};
  const DirectionalShadowFocus wider{1, {0.0f, 0.0f, 0.0f}, 401.0f};
  testing::internal::CaptureStdout();
  frame(10.0, &near);
  const std::string first = testing::internal::GetCapturedStdout();
  EXPECT_NE(first.find("[shadow-volume] mode=asset radiusMetres=400.000000 resolution=2048 minimumBias="),
            std::string::npos)
      << first;
  testing::internal::CaptureStdout();
  frame(10.001, &near);
  EXPECT_EQ(pass.nextRefreshTime, 10.0 + 1.0 / 60.0) << "not due: nothing rebuilt";
  // Only 2 ms have passed of a step of 16.7 ms, so the refresh can come from nothing but the
  // changed radius.
  frame(10.002, &wider);
  const std::string second = testing::internal::GetCapturedStdout();
  EXPECT_EQ(second.find("radiusMetres=400"), std::string::npos) << second;
  EXPECT_NE(second.find("[shadow-volume] mode=asset radiusMetres=401.000000"), std::string::npos) << second;
  EXPECT_EQ(pass.focus.radius, 401.0f);
  // Back to the arena: a line of its own; an invalid focus changes nothing.
  testing::internal::CaptureStdout();
  frame(10.003);
  const DirectionalShadowFocus invalid{1, {0.0f, 0.0f, 0.0f}, 0.5f};
  frame(10.004, &invalid);
  // Exact equality covers both frames: the return to the arena prints one line, and the focus of
  // radius 0.5, below the limit of 1, prints none.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[shadow-volume] mode=arena radiusMetres=1100.000000 resolution=2048 minimumBias=0.000800000 "
            "slopeBias=0.002200000\n");
}

TEST_F(HandMadePass, DisabledShadowsDropThePendingRefresh) {
  testing::internal::CaptureStdout();
  // The force flag raises the refresh without regard to the time, and no recording follows yet, so
  // the flag is still set for the next step.
  updateShadowPassView(&pass, &camera, kDown, nullptr, true, 1.0);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(pass.refreshPending, 1);
  ShadowRecordStats stats;
  recordShadowPassCommandBuffer(&stats, &pass, false, &visible, 1, nullptr, nullptr);
  EXPECT_EQ(pass.refreshPending, 0);
  // A disabled pass reports neither a recording nor a reuse nor a failure; the sum checks the
  // three at once.
  EXPECT_EQ(stats.recorded + stats.mapReused + stats.failed, 0);
  // A sync that cannot plan fails the frame and keeps the refresh pending.
  updateShadowPassView(&pass, &camera, kDown, nullptr, true, 2.0);
  testing::internal::CaptureStderr();
  recordShadowPassCommandBuffer(&stats, &pass, true, nullptr, 1, nullptr, nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to synchronize directional shadow instances\n");
  EXPECT_EQ(stats.failed, 1);
  // The flag must survive the failure, so that the next recording tries the same view again and
  // the map does not stay stale.
  EXPECT_EQ(pass.refreshPending, 1);
}

}  // namespace
}  // namespace shadow_pass_test
