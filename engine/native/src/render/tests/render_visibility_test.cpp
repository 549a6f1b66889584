// Clip volumes and the conservative tests against them (margins, invalid
// input kept), transform winding, entity bounding spheres, and the visible
// entity list with its statistics, capacity refusals and culling switch.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "qorv_native/camera.h"
#include "qorv_native/entity.h"
#include "qorv_native/render_visibility.h"
#include "scene_fixture.h"

namespace render_visibility_test {
namespace {

using namespace qorv_native;
using qorv_native_test::Scene;

// An orthographic box: x, y and z within [-1, 1].
ClipVolume unit_box() {
  // With the identity matrix clip space equals world space and w stays 1, so the planes lie at -1
  // and 1 and the distances in the tests can be read off directly.
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  ClipVolume volume;
  EXPECT_TRUE(renderClipVolumeBuild(&volume, identity, 0));
  return volume;
}

// The sphere test allows some slack beyond touching, and the slack grows with the radius. A point
// is kept at 0.04 outside and culled at 0.06; with radius 10 the gap left after the radius may be
// 0.15 but not 0.25.
TEST(ClipVolume, MarginsOfTheSphereTest) {
  const ClipVolume box = unit_box();
  struct Row {
    float outside;  // how far the centre lies beyond x = 1
    float radius;
    bool kept;
  };
  const Row rows[] = {
      {0.04f, 0.0f, true}, {0.06f, 0.0f, false}, {10.15f, 10.0f, true}, {10.25f, 10.0f, false}, {0.5f, 1.0f, true},
  };
  for (const Row& row : rows) {
    const float centre[3] = {1.0f + row.outside, 0.0f, 0.0f};
    EXPECT_EQ(renderSphereIntersectsClipVolume(&box, centre, row.radius), row.kept)
        << row.outside << " outside, radius " << row.radius;
  }
  // Whatever cannot be tested is kept.
  const float far[3] = {50.0f, 0.0f, 0.0f};
  // The sphere at x = 50 would be culled with a valid radius, so each true below comes from the
  // input being unusable and not from its position.
  const float nan[3] = {std::nanf(""), 0.0f, 0.0f};
  EXPECT_TRUE(renderSphereIntersectsClipVolume(&box, nan, 0.0f));
  EXPECT_TRUE(renderSphereIntersectsClipVolume(&box, far, -1.0f));
  EXPECT_TRUE(renderSphereIntersectsClipVolume(&box, far, INFINITY));
  EXPECT_TRUE(renderSphereIntersectsClipVolume(&box, nullptr, 0.0f));
  EXPECT_TRUE(renderSphereIntersectsClipVolume(nullptr, far, 0.0f));
  // -0.0 is not less than zero, so it passes as a radius of 0 and the far point is culled, unlike
  // with -1.
  EXPECT_FALSE(renderSphereIntersectsClipVolume(&box, far, -0.0f)) << "negative zero is a radius";
}

// The depth mode moves the near plane, and a matrix that gives no usable planes makes the build
// fail and leaves a volume that keeps everything.
TEST(ClipVolume, DepthModesAndDegenerateMatrices) {
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  ClipVolume symmetric;
  ClipVolume zeroToOne;
  ASSERT_TRUE(renderClipVolumeBuild(&symmetric, identity, 0));
  ASSERT_TRUE(renderClipVolumeBuild(&zeroToOne, identity, kClipDepthZeroToOne));
  // z = -0.5 lies within [-1, 1] but below the [0, 1] range, so the two modes must disagree on it.
  const float behind[3] = {0.0f, 0.0f, -0.5f};
  EXPECT_TRUE(renderSphereIntersectsClipVolume(&symmetric, behind, 0.0f));
  EXPECT_FALSE(renderSphereIntersectsClipVolume(&zeroToOne, behind, 0.0f)) << "depth below 0 is clipped";

  const float zero[16] = {};
  // Starts as a copy of a valid volume, so that valid == 0 afterwards shows that the failed build
  // cleared it.
  ClipVolume volume = zeroToOne;
  EXPECT_FALSE(renderClipVolumeBuild(&volume, zero, 0));
  EXPECT_EQ(volume.valid, 0u);
  const float away[3] = {100.0f, 100.0f, 100.0f};
  EXPECT_TRUE(renderSphereIntersectsClipVolume(&volume, away, 0.0f)) << "an invalid volume culls nothing";
  float nanMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // A single bad element among sound ones is enough to refuse the matrix.
  nanMatrix[15] = std::nanf("");
  EXPECT_FALSE(renderClipVolumeBuild(&volume, nanMatrix, 0));
  EXPECT_FALSE(renderClipVolumeBuild(nullptr, identity, 0));
  EXPECT_FALSE(renderCameraClipVolumeBuild(&volume, nullptr));
}

// Tests a local box through a transform whose translation sits in elements 12 to 14. A missing box
// or matrix keeps the object, as with spheres.
TEST(ClipVolume, LocalBoxesUnderTransforms) {
  const ClipVolume box = unit_box();
  const float local[6] = {-0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f};
  // Moved to x = 3: outside; scaled by 4 there: reaching back in.
  const float moved[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 3, 0, 0, 1};
  // Half the box is 0.5 x 4 = 2 wide, so it covers x from 1 to 5 and touches the volume; unscaled
  // it covers 2.5 to 3.5 and stays outside.
  const float grown[16] = {4, 0, 0, 0, 0, 4, 0, 0, 0, 0, 4, 0, 3, 0, 0, 1};
  EXPECT_FALSE(renderLocalAabbIntersectsClipVolume(&box, local, moved));
  EXPECT_TRUE(renderLocalAabbIntersectsClipVolume(&box, local, grown));
  EXPECT_TRUE(renderLocalAabbIntersectsClipVolume(&box, nullptr, moved));
  EXPECT_TRUE(renderLocalAabbIntersectsClipVolume(&box, local, nullptr));
}

// The winding follows the sign of the product of the axis scales: one negative axis mirrors, two
// cancel out, and a product at or near zero has no usable winding.
TEST(ClipVolume, Winding) {
  struct Row {
    const char* name;
    float scale[3];
    std::uint32_t winding;
  };
  // The "tiny" row multiplies to 0.01 x 0.01 x 0.001 = 1e-7, which already counts as flat although
  // no axis is zero.
  const Row rows[] = {{"kept", {1, 2, 3}, winding::kKept},
                      {"mirrored on one axis", {-1, 1, 1}, winding::kMirrored},
                      {"mirrored twice is kept", {-1, -1, 1}, winding::kKept},
                      {"flat on one axis", {1, 0, 1}, winding::kDegenerate},
                      {"tiny", {0.01f, 0.01f, 0.001f}, winding::kDegenerate},
                      {"not finite", {INFINITY, 1, 1}, winding::kDegenerate}};
  for (const Row& row : rows) {
    // The translation of 5 on each axis is there to show that it has no influence on the result.
    const float m[16] = {row.scale[0], 0, 0, 0, 0, row.scale[1], 0, 0, 0, 0, row.scale[2], 0, 5, 5, 5, 1};
    EXPECT_EQ(classifyRenderTransformWinding(m), row.winding) << row.name;
  }
}

// The sphere is centred on the transformed middle of the model's box, and its radius is half the
// box's diagonal times the largest axis scale, so that it encloses the box under uneven scaling.
TEST(EntityBounds, WorldSphere) {
  Scene scene;
  scene.model("crate", {.min = {0, 0, 0}, .max = {2, 2, 2}});
  Entity* e = scene.entity("crate", 10.0f, 0.0f, 0.0f);
  setEntityScale(e, 1.0f, 3.0f, 1.0f);
  applyEntityChanges(e);
  float centre[3];
  float radius = 0.0f;
  ASSERT_TRUE(renderEntityWorldBoundingSphere(e, centre, &radius));
  // The box's middle is (1, 1, 1): x becomes 10 + 1 = 11, and y becomes 1 x 3 = 3.
  EXPECT_EQ(centre[0], 11.0f);
  EXPECT_EQ(centre[1], 3.0f);
  EXPECT_FLOAT_EQ(radius, std::sqrt(3.0f) * 3.0f) << "the largest axis scale";
  // Displacing treatments reach beyond the box.
  setEntitySurfaceTreatment(e, 1.0f, 1.0f, 0, 0, 0, 0, 0);
  ASSERT_TRUE(renderEntityWorldBoundingSphere(e, centre, &radius));
  // The reach of 0.4 is added in model units before scaling: (1.732 + 0.4) x 3 is about 6.4.
  EXPECT_FLOAT_EQ(radius, (std::sqrt(3.0f) + 0.4f) * 3.0f);
  Entity bare;
  EXPECT_FALSE(renderEntityWorldBoundingSphere(&bare, centre, &radius)) << "no resources";
  std::uint8_t untested = 0;
  const ClipVolume box = unit_box();
  EXPECT_TRUE(renderEntityIntersectsClipVolume(&box, &bare, &untested));
  // The flag tells an entity kept for lack of bounds from one that was really tested and found
  // visible.
  EXPECT_EQ(untested, 1u);
  // The sphere reaches down to about x = 11 - 6.4 = 4.6, beyond the box's face at 1. The flag is
  // written back to 0, so a caller may reuse the variable.
  EXPECT_FALSE(renderEntityIntersectsClipVolume(&box, e, &untested));
  EXPECT_EQ(untested, 0u);
}

// Gives the tests a camera at the origin and a cached "crate" model. Each test initialises the
// list itself, since capacity and culling are what they vary. The scene is a member, so its
// entities outlive the list destroyed in TearDown.
class VisibleList : public ::testing::Test {
 protected:
  void SetUp() override {
    scene.model("crate");
    camera = createDefaultCamera();
    // Looking down -z from the origin.
    const float target[3] = {0.0f, 0.0f, -1.0f};
    setCameraLookAt(camera, target[0], target[1], target[2]);
    setLookAtTarget(camera, target);
    applyCameraChanges(camera);
  }
  void TearDown() override {
    renderVisibleEntityListDestroy(&list);
    destroyCamera(camera);
  }
  // The view borrows the vector's storage, so it is good for the duration of this call; the list
  // keeps entity pointers and not the view.
  bool build(const std::vector<Entity*>& entities) {
    const EntityView view{entities.data(), static_cast<std::int32_t>(entities.size())};
    return renderVisibleEntityListBuild(&list, &view, camera);
  }

  Scene scene;
  NativeCamera* camera = nullptr;
  VisibleEntityList list;
};

// One entity is culled, and the survivors close the gap without changing their order.
TEST_F(VisibleList, CullsBehindTheCameraAndKeepsTheRestInOrder) {
  ASSERT_TRUE(renderVisibleEntityListInitialize(&list, kVisibleEntityCapacity, true));
  Entity* ahead = scene.entity("crate", 0.0f, 0.0f, -10.0f);
  Entity* behind = scene.entity("crate", 0.0f, 0.0f, 10.0f);
  // Twice as far behind the camera as the culled one, so its treatment alone keeps it.
  Entity* alwaysShown = scene.entity("crate", 0.0f, 0.0f, 20.0f);
  setEntitySurfaceTreatment(alwaysShown, 0, 0, 0, 0, 0, 0, 2.0f);  // mode 3
  Entity noBounds;
  ASSERT_TRUE(build({behind, ahead, nullptr, alwaysShown, &noBounds}));
  ASSERT_EQ(list.count, 4u);
  EXPECT_EQ(list.entries[0], ahead);
  EXPECT_EQ(list.entries[1], nullptr) << "nulls are carried";
  EXPECT_EQ(list.entries[2], alwaysShown);
  EXPECT_EQ(list.entries[3], &noBounds);
  EXPECT_EQ(list.candidates, 5u);
  EXPECT_EQ(list.visible, 4u);
  EXPECT_EQ(list.frustumCulled, 1u);
  // The null, the entity with the special treatment and the one without bounds were kept without a
  // frustum test; only `ahead` passed one.
  EXPECT_EQ(list.alwaysVisible, 3u);
  EXPECT_EQ(list.capacityCopy, kVisibleEntityCapacity);

  // An empty input is a successful build that clears the statistics of the previous one but not
  // the capacity.
  ASSERT_TRUE(build({}));
  EXPECT_EQ(list.count, 0u);
  EXPECT_EQ(list.candidates + list.visible + list.frustumCulled + list.alwaysVisible, 0u);
  EXPECT_EQ(list.capacityCopy, kVisibleEntityCapacity);
}

TEST_F(VisibleList, ADegenerateCameraKeepsEverything) {
  ASSERT_TRUE(renderVisibleEntityListInitialize(&list, 16, true));
  // Done after the camera's changes were applied in SetUp, so the zeros stand when the list is
  // built and no clip volume can be made from them.
  std::fill(camera->projection, camera->projection + 16, 0.0f);
  Entity* behind = scene.entity("crate", 0.0f, 0.0f, 10.0f);
  ASSERT_TRUE(build({behind, nullptr, behind}));
  EXPECT_EQ(list.count, 3u);
  // All three entries count as kept untested, and the repeated entity is kept twice: the list does
  // not remove duplicates.
  EXPECT_EQ(list.alwaysVisible, 3u);
  EXPECT_EQ(list.frustumCulled, 0u);
}

// With culling off, entities are copied without being counted as always visible, in contrast to a
// failed clip volume, where each entry is.
TEST_F(VisibleList, CullingOffCopiesTheInput) {
  ASSERT_TRUE(renderVisibleEntityListInitialize(&list, 16, renderMeshCullingEnabledForMode("off")));
  Entity* behind = scene.entity("crate", 0.0f, 0.0f, 10.0f);
  ASSERT_TRUE(build({behind, nullptr, behind}));
  ASSERT_EQ(list.count, 3u);
  EXPECT_EQ(list.entries[1], nullptr);
  EXPECT_EQ(list.alwaysVisible, 1u) << "only the null entry";
  // The match is exact and in lower case; any other text, an empty one or none at all leaves
  // culling on.
  for (const char* mode : {"0", "off"}) EXPECT_FALSE(renderMeshCullingEnabledForMode(mode)) << mode;
  for (const char* mode : {"1", "OFF", "", "on"}) EXPECT_TRUE(renderMeshCullingEnabledForMode(mode)) << mode;
  EXPECT_TRUE(renderMeshCullingEnabledForMode(nullptr));
}

// A build over the capacity changes the statistics but not the entries, so the list still holds
// its last good contents.
TEST_F(VisibleList, MoreThanTheCapacityIsRefusedAndCounted) {
  ASSERT_TRUE(renderVisibleEntityListInitialize(&list, kVisibleEntityCapacity, true));
  Entity* ahead = scene.entity("crate", 0.0f, 0.0f, -10.0f);
  ASSERT_TRUE(build({ahead}));
  const std::vector<Entity*> tooMany(kVisibleEntityCapacity + 1, ahead);
  EXPECT_FALSE(build(tooMany));
  EXPECT_EQ(list.capacityRejects, 1u);
  EXPECT_EQ(list.rejectsCopy, 1u);
  // The refused size is recorded, not the size of the build that remains in place.
  EXPECT_EQ(list.candidates, kVisibleEntityCapacity + 1);
  EXPECT_EQ(list.visible, 0u);
  ASSERT_EQ(list.count, 1u) << "the previous build stays";
  EXPECT_EQ(list.entries[0], ahead);
  // Exactly the capacity still fits, so the limit is inclusive.
  const std::vector<Entity*> full(kVisibleEntityCapacity, ahead);
  EXPECT_TRUE(build(full));
  EXPECT_EQ(list.count, kVisibleEntityCapacity);

  // Refusals that change nothing.
  const EntityView negative{nullptr, -1};
  const EntityView missing{nullptr, 2};
  EXPECT_FALSE(renderVisibleEntityListBuild(&list, &negative, camera));
  EXPECT_FALSE(renderVisibleEntityListBuild(&list, &missing, camera));
  EXPECT_FALSE(renderVisibleEntityListBuild(&list, nullptr, camera));
  EXPECT_EQ(list.capacityRejects, 1u);
  EXPECT_EQ(list.count, kVisibleEntityCapacity);
}

TEST(VisibleListLife, InitialisingAndDestroying) {
  VisibleEntityList list;
  EXPECT_FALSE(renderVisibleEntityListInitialize(&list, 0, true));
  // 2^61 pointers of 8 bytes would be 2^64 bytes, which wraps to 0 in 64 bits; the size must be
  // refused before it is multiplied.
  EXPECT_FALSE(renderVisibleEntityListInitialize(&list, std::uint64_t{1} << 61, true));
  EXPECT_FALSE(renderVisibleEntityListInitialize(nullptr, 4, true));
  ASSERT_TRUE(renderVisibleEntityListInitialize(&list, 4, false));
  EXPECT_EQ(list.cullingEnabled, 0u);
  renderVisibleEntityListDestroy(&list);
  EXPECT_EQ(list.entries, nullptr);
  EXPECT_EQ(list.capacity, 0u);
  // Destroying again is allowed: the first call has already cleared the pointer and the capacity.
  renderVisibleEntityListDestroy(&list);
  const EntityView one{nullptr, 0};
  EXPECT_FALSE(renderVisibleEntityListBuild(&list, &one, nullptr)) << "no storage";
  // A list without storage counts the refusal as a capacity reject, even though the view was
  // empty.
  EXPECT_EQ(list.capacityRejects, 1u);
}

}  // namespace

}  // namespace render_visibility_test
