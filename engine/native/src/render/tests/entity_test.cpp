// Entities over hand-built render resources in the cache: the model matrix
// of any rotation quaternion, the setters' clamps, attachments (axis checks,
// slots, world matrices, resident records), and the references an entity
// holds on shared resources.
#include <gtest/gtest.h>

#include <cmath>

#include "qorv_native/entity.h"
#include "qorv_native/render_resources.h"
#include "scene_fixture.h"

namespace entity_test {
namespace {

using namespace qorv_native;
using qorv_native_test::Scene;

// The expected side is taken as a reference to exactly 16 floats, so a short table does not
// compile. Matrices are laid out column by column: elements 12 to 14 hold the translation, and a
// failure names the row and the element.
void expect_matrix(const float* actual, const float (&expected)[16], const char* what) {
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(actual[i], expected[i], 1e-6f) << what << " [" << i << "]";
}

// Quaternions are given w first. The rows need the rotation to be independent of the quaternion's
// length: used raw, (0, 0, 0, 2) would give 1 - 2 * 2 * 2 = -7 on the diagonal instead of -1. The
// zero quaternion has no length to divide by and must still leave a finite matrix holding just
// scale and translation.
TEST(Entity, ModelMatrixOfAnyQuaternion) {
  struct Row {
    const char* name;
    float rotation[4];
    float scale[3];
    float expected[16];
  };
  const Row rows[] = {
      {"identity", {1, 0, 0, 0}, {1, 1, 1}, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 4, 5, 6, 1}},
      {"a zero quaternion rotates nothing", {0, 0, 0, 0}, {2, 3, 4}, {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 4, 5, 6, 1}},
      {"half a turn about z", {0, 0, 0, 1}, {1, 1, 1}, {-1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 4, 5, 6, 1}},
      {"the same at twice the length", {0, 0, 0, 2}, {1, 1, 1}, {-1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 4, 5, 6, 1}},
      {"a quarter turn about y at a tenth of the length",
       {0.070710678f, 0, 0.070710678f, 0},
       {1, 2, 1},
       {0, 0, -1, 0, 0, 2, 0, 0, 1, 0, 0, 0, 4, 5, 6, 1}},
  };
  for (const Row& row : rows) {
    Entity e;
    setEntityPosition(&e, 4.0f, 5.0f, 6.0f);
    setEntityRotation(&e, row.rotation[0], row.rotation[1], row.rotation[2], row.rotation[3]);
    setEntityScale(&e, row.scale[0], row.scale[1], row.scale[2]);
    // The setters come first and the matrix is read only after this call. In the last row the
    // quarter turn sends local x to -z and local z to +x, while y keeps its scale of 2, which
    // gives the columns (0, 0, -1), (0, 2, 0) and (1, 0, 0).
    applyEntityChanges(&e);
    expect_matrix(e.modelMatrix, row.expected, row.name);
  }
}

TEST(Entity, SettersClampAndDerive) {
  Entity e;
  // The first three values go into the setter, the last three are what the entity must then hold.
  // Strength is limited to 0 at the bottom (-2 gives 0), and the derived value is 0.8 times w0
  // limited to 0..1: 0.5 gives 0.4, 2 gives 0.8 and -1 gives 0.
  struct TreatmentRow {
    float strength, w0, selector;
    float kind, intensity, derived;
  };
  const TreatmentRow rows[] = {
      {1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f},  {1.0f, 0.5f, 0.0f, 1.0f, 1.0f, 0.4f}, {-2.0f, 2.0f, 0.6f, 2.0f, 0.0f, 0.8f},
      {0.5f, -1.0f, 1.6f, 3.0f, 0.5f, 0.0f}, {0.5f, 0.0f, 2.6f, 4.0f, 0.5f, 0.0f}, {0.5f, 0.0f, 3.6f, 5.0f, 0.5f, 0.0f},
  };
  // One entity serves all rows, so each call has to overwrite what the row before left. With
  // selector 0 the kind depends on w0: 0 for none, 1 for 0.5. Selectors 0.6, 1.6, 2.6 and 3.6 give
  // kinds 2, 3, 4 and 5 whatever w0 is.
  for (const TreatmentRow& row : rows) {
    setEntitySurfaceTreatment(&e, row.strength, row.w0, 0.0f, 0.0f, 0.0f, 7.0f, row.selector);
    EXPECT_EQ(e.treatmentKind, row.kind) << row.selector << " " << row.w0;
    EXPECT_EQ(e.treatmentIntensity, row.intensity);
    EXPECT_FLOAT_EQ(e.treatmentDerived, row.derived);
    EXPECT_EQ(e.treatmentParameter, 7.0f);
  }
  // Each argument lies outside its own range, so each slot shows one limit: at least 0, at most 4,
  // at most 2 and at least 0.25.
  setEntityProceduralMaterial(&e, -1.0f, 9.0f, 3.0f, 0.1f);
  EXPECT_EQ(e.proceduralMaterial[0], 0.0f);
  EXPECT_EQ(e.proceduralMaterial[1], 4.0f);
  EXPECT_EQ(e.proceduralMaterial[2], 2.0f);
  EXPECT_EQ(e.proceduralMaterial[3], 0.25f);
  resetEntityProceduralMaterial(&e);
  EXPECT_EQ(e.proceduralMaterial[1], 1.65f);
  // The first three values are limited to at most 1, at least 0.25 and at least 0. The fourth is
  // stored as given, negative values included.
  setEntityProceduralTerrain(&e, 2.0f, 0.0f, -1.0f, -9.0f);
  EXPECT_EQ(e.proceduralTerrain[0], 1.0f);
  EXPECT_EQ(e.proceduralTerrain[1], 0.25f);
  EXPECT_EQ(e.proceduralTerrain[2], 0.0f);
  EXPECT_EQ(e.proceduralTerrain[3], -9.0f);
  resetEntityProceduralTerrain(&e);
  EXPECT_EQ(e.proceduralTerrain[2], 0.35f);
  setEntityDebugColor(&e, -1.0f, 0.5f, 2.0f, 1.0f);
  EXPECT_EQ(e.debugColor[0], 0.0f);
  EXPECT_EQ(e.debugColor[2], 1.0f);
  // Setters called without an entity must return quietly; there is nothing to assert beyond
  // getting past these two lines.
  setEntityAlpha(nullptr, 0.5f);
  setEntityPosition(nullptr, 1.0f, 2.0f, 3.0f);
}

TEST(Entity, CreationFromTheCache) {
  Scene scene;
  scene.model("hull", {.min = {-2, -1, -3}, .max = {2, 1, 3}});
  EntityCreateInfo info;
  // Level 0 names a model the scene put in the cache and level 1 names one it did not, so creation
  // has to succeed with just part of its levels filled.
  info.modelPaths[0] = "hull";
  info.modelPaths[1] = "missing";
  info.lodClass = 11;
  Entity* e = createEntity(nullptr, &info);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->lodClass, 0u) << "a class above 10 leaves auto";
  EXPECT_NE(e->resources[0], nullptr);
  EXPECT_EQ(e->resources[1], nullptr) << "a path without resources leaves its level empty";
  EXPECT_EQ(e->alpha, 1.0f);
  EXPECT_EQ(e->componentMask, ~std::uint64_t{0});
  ASSERT_EQ(e->boundsCount, 1);
  EXPECT_EQ(e->bounds[0].max[2], 3.0f);
  // The box values are equal but the pointers must differ, so the entity's bounds do not alias
  // those of the shared resources.
  EXPECT_NE(e->bounds, e->resources[0]->bounds) << "a copy";
  // Two entities share one cache entry.
  Entity* second = scene.entity("hull", 0, 0, 0);
  EXPECT_EQ(second->resources[0], e->resources[0]);
  EXPECT_EQ(getRenderResources("hull")->referenceCount, 3);
  // The count of 3 is the scene's own reference plus one for each entity. Destroying one entity
  // gives back exactly one, and looking the entry up does not change the count.
  destroyEntity(nullptr, e);
  EXPECT_EQ(getRenderResources("hull")->referenceCount, 2);
  EXPECT_EQ(createEntity(nullptr, nullptr), nullptr);
  destroyEntity(nullptr, nullptr);
}

TEST(Entity, AttachmentArgumentChecks) {
  Scene scene;
  scene.model("hull");
  scene.model("turret");
  Entity* e = scene.entity("hull", 0, 0, 0);
  const float offset[3] = {0.0f, 1.0f, 0.0f};
  const float forward[3] = {0.0f, 0.0f, 1.0f};
  // Forward is +z, so tilting up by an angle towards z makes their dot product the sine of that
  // angle: about 0.0175 at 1.0 degree, accepted, and about 0.0262 at 1.5 degrees, refused. The
  // limit lies between the two.
  const float deg = 3.14159265f / 180.0f;
  struct Row {
    const char* name;
    std::uint32_t index;
    const char* path;
    float up[3];
    float offsetX;
    bool accepted;
  };
  const Row rows[] = {
      {"perpendicular", 0, "turret", {0, 1, 0}, 0.0f, true},
      {"1.0 degree off perpendicular", 1, "turret", {0, std::cos(1.0f * deg), std::sin(1.0f * deg)}, 0.0f, true},
      {"1.5 degrees off perpendicular", 2, "turret", {0, std::cos(1.5f * deg), std::sin(1.5f * deg)}, 0.0f, false},
      {"index 4", 4, "turret", {0, 1, 0}, 0.0f, false},
      {"a zero axis", 2, "turret", {0, 0, 0}, 0.0f, false},
      {"an offset that is not finite", 2, "turret", {0, 1, 0}, INFINITY, false},
      {"an empty path", 2, "", {0, 1, 0}, 0.0f, false},
  };
  // Refused rows with a valid index aim at slot 2, which no accepted row fills, so finding it
  // inactive afterwards shows that a refusal leaves nothing half configured.
  for (const Row& row : rows) {
    const float o[3] = {row.offsetX, offset[1], offset[2]};
    EXPECT_EQ(configureEntityRenderAttachment(e, row.index, row.path, o, forward, row.up), row.accepted) << row.name;
  }
  EXPECT_EQ(e->attachments[0].active, 1u);
  EXPECT_EQ(e->attachments[1].active, 1u);
  EXPECT_EQ(e->attachments[2].active, 0u);
  EXPECT_FLOAT_EQ(e->attachments[1].upAxis[1] * e->attachments[1].upAxis[1] +
                      e->attachments[1].upAxis[2] * e->attachments[1].upAxis[2],
                  1.0f)
      << "axes are stored as unit vectors";

  // Index 4 is refused everywhere, and clearing it is ignored.
  EXPECT_FALSE(configureEntityRenderAttachmentQuaternion(e, 4, "turret", 0, 0, 0, 1, 0, 0, 0));
  EXPECT_FALSE(setEntityRenderAttachmentFrameQuaternion(e, 4, 0, 0, 0, 1, 0, 0, 0));
  EXPECT_FALSE(configureEntityResidentRenderAttachmentQuaternion(e, 4, scene.resident("r"), 0, 0, 0, 1, 0, 0, 0));
  clearEntityRenderAttachment(e, 4);
  // Quaternions shorter than 1e-4 are refused; moving an empty slot too.
  EXPECT_FALSE(configureEntityRenderAttachmentQuaternion(e, 3, "turret", 0, 0, 0, 5e-5f, 0, 0, 0));
  EXPECT_FALSE(setEntityRenderAttachmentFrameQuaternion(e, 3, 0, 0, 0, 1, 0, 0, 0));

  // A model that cannot be resolved empties the slot it replaces.
  EXPECT_EQ(getRenderResources("turret")->referenceCount, 3);
  // The old model is let go even though the new one is not found: turret falls from 3 references
  // (the scene's and slots 0 and 1) to 2. A caller cannot count on the previous attachment
  // surviving a failed replacement.
  EXPECT_FALSE(configureEntityRenderAttachment(e, 0, "missing", offset, forward, rows[0].up));
  EXPECT_EQ(e->attachments[0].active, 0u);
  EXPECT_EQ(getRenderResources("turret")->referenceCount, 2);
  clearEntityRenderAttachment(e, 1);
  EXPECT_EQ(getRenderResources("turret")->referenceCount, 1);
}

TEST(Entity, AttachmentWorldMatrices) {
  Scene scene;
  scene.model("hull");
  scene.model("turret");
  Entity* e = scene.entity("hull", 10.0f, 0.0f, 0.0f);
  // The hull a quarter turn about y, twice as long along its z.
  setEntityRotation(e, 0.70710678f, 0.0f, 0.70710678f, 0.0f);
  setEntityScale(e, 1.0f, 1.0f, 2.0f);
  applyEntityChanges(e);
  // The turret turned half about y, half a unit up and one along z.
  ASSERT_TRUE(configureEntityRenderAttachmentQuaternion(e, 2, "turret", 0.0f, 0.5f, 1.0f, 0.0f, 0.0f, 1.0f, 0.0f));
  // The pointer goes into the slot itself and is read again after the frame is changed below. The
  // translation comes from the offset (0, 0.5, 1): z doubles to 2, the quarter turn moves it onto
  // x, and the hull's x of 10 makes (12, 0.5, 0).
  const float* w = e->attachments[2].worldMatrix;
  // Local axes: x (-1, 0, 0), y up, z (0, 0, -1); through the hull: x' =
  // M(-1, 0, 0) = (0, 0, 1), z' = M(0, 0, -1) = (-2, 0, 0).
  const float expected[16] = {0, 0, 1, 0, 0, 1, 0, 0, -2, 0, 0, 0, 12, 0.5f, 0, 1};
  expect_matrix(w, expected, "turret");
  // Moving it re-applies at once.
  ASSERT_TRUE(setEntityRenderAttachmentFrameQuaternion(e, 2, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f));
  // With no offset and no turn of its own the turret takes over the hull's matrix: x is 10 again,
  // and its z column is the hull's, (2, 0, 0).
  EXPECT_NEAR(w[12], 10.0f, 1e-6f);
  EXPECT_NEAR(w[8], 2.0f, 1e-6f);
}

TEST(Entity, ResidentAttachmentsHoldAReference) {
  Scene scene;
  scene.model("hull");
  RenderResources* resident = scene.resident("resident-turret");
  Entity* e = scene.entity("hull", 0, 0, 0);
  ASSERT_TRUE(configureEntityResidentRenderAttachmentQuaternion(e, 0, resident, 0, 1, 0, 1, 0, 0, 0));
  // One reference belongs to the residency and one to the slot.
  EXPECT_EQ(resident->referenceCount, 2u);
  // Configuring again replaces the slot: one retain, one release.
  ASSERT_TRUE(configureEntityResidentRenderAttachmentQuaternion(e, 0, resident, 0, 2, 0, 1, 0, 0, 0));
  EXPECT_EQ(resident->referenceCount, 2u);
  // The hull stands at the origin unrotated, so the second offset's y shows up directly and proves
  // that the new frame replaced the first one.
  EXPECT_EQ(e->attachments[0].worldMatrix[13], 2.0f);
  // A record the residency did not make is refused.
  RenderResources* cached = getRenderResources("hull")->resources;
  EXPECT_FALSE(configureEntityResidentRenderAttachmentQuaternion(e, 1, cached, 0, 0, 0, 1, 0, 0, 0));
  clearEntityRenderAttachment(e, 0);
  EXPECT_EQ(resident->referenceCount, 1u);
  EXPECT_EQ(e->attachments[0].resources, nullptr);
  // A matrix in use has 1 in its last element, so 0 here tells a cleared slot from one reset to
  // identity.
  EXPECT_EQ(e->attachments[0].worldMatrix[15], 0.0f) << "an emptied slot is zeroed whole";
}

}  // namespace

}  // namespace entity_test
