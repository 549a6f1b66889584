// The basic submission plan over a hand-built scene of about twenty entities
// (instanced and mirrored copies, transparent items back to front with
// attachments, a component mask with a culled range, every level of detail,
// effect and morph values, items that cannot be drawn): a text dump of its
// groups, instances and counters against a golden file, the hysteresis of
// the next frame, the capacity refusal, the render item walk, and no
// allocation per frame.
#include <gtest/gtest.h>

#include <charconv>
#include <fstream>
#include <string>
#include <vector>

#include "qorv_native/basic_submission_plan.h"
#include "qorv_native/camera.h"
#include "qorv_native/entity.h"
#include "qorv_native/render_item_traversal.h"
#include "qorv_native/render_visibility.h"
#include "qorv_testing/counting_allocator.h"
#include "qorv_testing/files.h"
#include "scene_fixture.h"

namespace basic_submission_plan_test {
namespace {

using namespace qorv_native;
using qorv_native_test::ModelShape;
using qorv_native_test::Scene;

// std::to_chars writes the shortest text that reads back as the same float, independent of locale:
// 0.1f becomes "0.1" and 1.0f becomes "1". The golden text thus stays compact without hiding a
// changed bit. 32 characters are ample for that form.
std::string number(float value) {
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::string(text, end);
}

// Values are joined by single spaces inside parentheses, so four floats 0.1, 0.9, 0.2 and 1 give
// "(0.1 0.9 0.2 1)". The caller must pass a count within the array, as nothing here checks it.
std::string floats(const float* values, int count) {
  std::string out = "(";
  for (int i = 0; i < count; ++i) out += (i > 0 ? " " : "") + number(values[i]);
  return out + ")";
}

// The plan's groups with their instances, and its counters, as text.
std::string dump(const BasicSubmissionPlan* plan) {
  std::string out;
  const BasicInstanceGroup* groups = basicSubmissionPlanGroups(plan);
  const BasicInstance* instances = basicSubmissionPlanInstances(plan);
  out += "groups " + std::to_string(basicSubmissionPlanGroupCount(plan)) + "\n";
  // Groups are written in plan order, so a change in sorting shows up in the golden text as much
  // as a changed value does.
  for (std::uint64_t g = 0; g < basicSubmissionPlanGroupCount(plan); ++g) {
    const BasicInstanceGroup& group = groups[g];
    out += "group " + std::to_string(g) + " model=" + group.resources->key + " slot=" +
           std::to_string(group.materialSlot) + " mirrored=" + std::to_string(group.mirrored) +
           " transparent=" + std::to_string(group.transparent) + " variant=" + std::to_string(group.effectVariant) +
           " attachment=" + std::to_string(group.attachment) + " indices=" + std::to_string(group.firstIndex) + "+" +
           std::to_string(group.indexCount) + " instances=" + std::to_string(group.firstInstance) + "+" +
           std::to_string(group.instanceCount) + "\n";
    // A group owns a contiguous range of the shared instance array: a first instance of 3 with a
    // count of 2 covers instances 3 and 4.
    for (std::uint32_t i = group.firstInstance; i < group.firstInstance + group.instanceCount; ++i) {
      const BasicInstance& instance = instances[i];
      // Elements 12 to 14 of the world matrix hold the translation, and the first three hold the x
      // axis, whose sign exposes a mirrored copy.
      out += "  instance " + std::to_string(i) + " at=" + floats(instance.world + 12, 3) +
             " x=" + floats(instance.world, 3) + " treatment=" + floats(instance.treatmentColor, 4) +
             floats(instance.treatmentParameters, 4) + " alpha=" + number(instance.alpha) +
             " tier=" + number(instance.lodTier) + " winding=" + number(instance.winding) +
             " dither=" + number(instance.dither) + " effect=" + floats(instance.effect, 6) +
             " set=" + number(instance.effectSet) + " morph=" + floats(instance.morph, 2) + "\n";
    }
  }
  BasicSubmissionStats stats;
  basicSubmissionPlanStats(plan, &stats);
  // The statistics are read as 29 consecutive 64-bit counters, paired by position with the name
  // table. Adding, removing or reordering a field therefore means changing the names and the loop
  // bound below together with the struct.
  const auto* counters = reinterpret_cast<const std::uint64_t*>(&stats);
  out += "stats";
  for (int i = 0; i < 29; ++i) out += std::string(" ") + kBasicSubmissionStatNames[i] + "=" + std::to_string(counters[i]);
  out += "\n";
  return out;
}

// The scene of the golden plan, seen from the origin down -z.
class PlannedScene : public ::testing::Test {
 protected:
  void SetUp() override {
    scene.model("hull", {.morphs = 4});
    scene.model("hull-reduced", {.indexCount = 12});
    scene.model("hull-coarse", {.indexCount = 6});
    scene.model("glass", {.transparent = true});
    scene.model("turret", {.indexCount = 18, .min = {-0.5f, -0.5f, -0.5f}, .max = {0.5f, 0.5f, 0.5f}});
    scene.model("segmented", {.indexCount = 48, .min = {-16, -1, -1}, .max = {16, 1, 1}, .components = 8});

    // The camera stays at the origin and looks down -z, so an entity's negative z is its distance
    // along the view. The settings are made first and applied in one step, before the visible list
    // is built from the camera.
    camera = createDefaultCamera();
    setCameraFieldOfView(camera, 60.0f);
    setCameraAspectRatio(camera, 16.0f / 9.0f);
    setCameraClipPlanes(camera, 0.1f, 3000.0f);
    const float target[3] = {0.0f, 0.0f, -1.0f};
    setCameraLookAt(camera, target[0], target[1], target[2]);
    setLookAtTarget(camera, target);
    applyCameraChanges(camera);

    // The entity is returned so that single ones can be altered below. The order of creation
    // matters: the numbers in the comments are indices into scene.entities(), and tests pick
    // entities 0, 3 and 14 by index. Append new entities at the end, or those tests will address
    // the wrong ones.
    const auto ship = [this](float x, float y, float z) {
      return scene.entity("hull", x, y, z, lod_class::kShip, "hull-reduced", "hull-coarse");
    };
    ship(0, 0, -20);                                // 0: instanced with 1
    ship(4, 0, -20);                                // 1
    Entity* mirrored = ship(-4, 0, -20);            // 2: a mirrored copy
    // A negative scale on one axis flips the handedness of the transform, which is why this copy
    // cannot share a group with the unmirrored ships.
    setEntityScale(mirrored, -1.0f, 1.0f, 1.0f);
    ship(0, 0, -600);                               // 3: reduced
    ship(0, 0, -1500);                              // 4: coarse
    scene.entity("hull", 0, 0, -800, lod_class::kMapDetail);  // 5: detail at the coarse tier is hidden
    scene.entity("glass", 0, 0, -30, lod_class::kShip);       // 6: a transparent material
    // This ship and the next have the same position and alpha, so depth cannot order them and the
    // tie has to be settled by their item keys.
    setEntityAlpha(ship(2, 0, -40), 0.5f);          // 7: transparent, tied in depth with 8
    setEntityAlpha(ship(2, 0, -40), 0.5f);          // 8
    Entity* carrier = ship(-2, 0, -50);             // 9: transparent with an attachment at its origin
    setEntityAlpha(carrier, 0.5f);
    configureEntityRenderAttachmentQuaternion(carrier, 1, "turret", 0, 0, 0, 1, 0, 0, 0);
    Entity* kindTwo = ship(6, 0, -20);              // 10: kind 2 is opaque whatever its alpha
    setEntitySurfaceTreatment(kindTwo, 1.0f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 1.0f);
    setEntityAlpha(kindTwo, 0.25f);
    Entity* armed = ship(8, 0, -20);                // 11: two attachments
    configureEntityRenderAttachmentQuaternion(armed, 0, "turret", 0, 1, 0, 1, 0, 0, 0);
    configureEntityRenderAttachmentQuaternion(armed, 3, "turret", 0, -1, 0, 0, 0, 0, 1);
    Entity* masked = scene.entity("segmented", 14, 0, -20, lod_class::kFixed);  // 12: a component off, one out of view
    // Clearing bit 2 of an all-ones mask switches off that one component and leaves the rest
    // enabled.
    setEntityRenderComponentMask(masked, ~(std::uint64_t{1} << 2));
    scene.entity("segmented", -10, 5, -30, lod_class::kFixed);                 // 13: every component: one draw
    scene.entity("hull", 0, -5, -20, lod_class::kFixed);                       // 14: fixed
    scene.entity("hull", 0, -8, -20, lod_class::kAuto);                        // 15: auto falls back
    Entity* dithered = ship(0, 3, -20);             // 16: its own variant group
    dithered->lodDither = 0.5f;
    Entity* counted = ship(3, 3, -20);              // 17: the second effect set
    counted->effectCounted = {1, {0.1f, 0.2f, 0.3f, 0.4f}, 7, 0.9f};
    Entity* paired = ship(-3, 3, -20);              // 18: the third effect set, a variant
    paired->effectPair = {1, {1.5f, 2.5f, 3.5f, 4.5f}, {5.5f, 6.5f}};
    Entity* shielded = ship(6, 3, -20);             // 19: kind 3 draws its first effect set
    setEntitySurfaceTreatment(shielded, 2.0f, 1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 2.0f);
    shielded->effect = {9, {0.9f, 0.8f, 0.7f, 2.0f}, 3.0f, 4.0f};
    Entity* morphing = ship(-6, 3, -20);            // 20: morphs
    morphing->morphTarget = 2;
    morphing->morphWeight = 0.25f;
    Entity* badSlot = ship(-8, 0, -20);             // 21: a material slot the model lacks
    badSlot->skinIndex = 3;
    Entity* flat = ship(-8, 3, -20);                // 22: a degenerate transform
    // A zero y scale flattens the model and leaves a matrix that has no inverse.
    setEntityScale(flat, 1.0f, 0.0f, 1.0f);

    // Positions, scales and attachments were only set so far. They are applied to each entity
    // here, before the visible list is built from them.
    for (Entity* e : scene.entities()) applyEntityChanges(e);
    ASSERT_TRUE(renderVisibleEntityListInitialize(&list, kVisibleEntityCapacity, true));
    rebuild();
  }
  void TearDown() override {
    renderVisibleEntityListDestroy(&list);
    destroyCamera(camera);
  }

  // A test that moves an entity or changes its class must call this before preparing again, since
  // the plan works from the list and not from the scene. An ASSERT that fails in here returns from
  // this helper only; the calling test goes on.
  void rebuild() {
    const EntityView view{scene.entities().data(), static_cast<std::int32_t>(scene.entities().size())};
    ASSERT_TRUE(renderVisibleEntityListBuild(&list, &view, camera));
  }

  // The scene owns the entities that the list refers to, so it has to outlive every use of the
  // list in a test.
  Scene scene;
  NativeCamera* camera = nullptr;
  VisibleEntityList list;
  // The block starts out as zeros, which is enough for the tests that only need some lighting to
  // pass in.
  std::uint8_t lighting[kBasicPlanLightingBytes] = {};
};

TEST_F(PlannedScene, TheGoldenPlan) {
  BasicSubmissionPlan* plan = basicSubmissionPlanCreate(true, true, true);
  ASSERT_NE(plan, nullptr);
  // One non-zero byte makes it visible below that the plan hands back the lighting it was given
  // and not an empty block.
  lighting[0] = 0x5A;
  ASSERT_TRUE(basicSubmissionPlanPrepare(plan, &list, camera, lighting));
  EXPECT_EQ(basicSubmissionPlanFrameIndex(plan), 1u);
  EXPECT_EQ(static_cast<const std::uint8_t*>(basicSubmissionPlanLighting(plan))[0], 0x5A);
  // Sixteen floats come before the projection in the frame block, so index 16 has to equal the
  // projection's first element.
  EXPECT_EQ(basicSubmissionPlanFrame(plan)[16], camera->projection[0]);
  // The plan is dumped before it is committed. What the commit prints is appended afterwards, so
  // the golden file covers the plan and the printed report of both frames in order.
  std::string text = "frame 1\n" + dump(plan);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(basicSubmissionPlanCommitPresentationState(plan));
  text += testing::internal::GetCapturedStdout();
  // A commit uses up the prepared state, so a second one without another prepare is refused.
  EXPECT_FALSE(basicSubmissionPlanCommitPresentationState(plan)) << "once per prepare";

  // The next frame: the reduced ship comes nearer than its threshold but is
  // held at its tier.
  Entity* reduced = scene.entities()[3];
  // The ship moves from a distance of 600 to 440. The first frame's commit is what recorded its
  // reduced tier, so without that commit there would be nothing to hold it to.
  setEntityPosition(reduced, 0.0f, 0.0f, -440.0f);
  applyEntityChanges(reduced);
  rebuild();
  ASSERT_TRUE(basicSubmissionPlanPrepare(plan, &list, camera, lighting));
  BasicSubmissionStats second;
  basicSubmissionPlanStats(plan, &second);
  // Only this ship is held back: the others have not moved, so their tiers need no hysteresis.
  EXPECT_EQ(second.lodHysteresisRetains, 1u);
  text += "frame 2\n" + dump(plan);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(basicSubmissionPlanCommitPresentationState(plan));
  text += testing::internal::GetCapturedStdout();

  const std::string golden = qorv_testing::read_text(std::string(QORV_TEST_DATA_DIR) + "/basic_submission_plan.txt");
  EXPECT_EQ(text, golden);
  // On a mismatch the full text is written to the build output directory, where it can be compared
  // with the golden file or, after an intended change, replace it.
  if (text != golden) std::ofstream(std::string(QORV_BIN_DIR) + "/basic_submission_plan.actual.txt") << text;
  basicSubmissionPlanDestroy(plan);
}

TEST_F(PlannedScene, PreparingAllocatesNothing) {
  BasicSubmissionPlan* plan = basicSubmissionPlanCreate(true, false, true);
  // One complete frame runs before the baseline is read, so allocations made while creating the
  // plan or on its first use are not counted.
  ASSERT_TRUE(basicSubmissionPlanPrepare(plan, &list, camera, lighting));
  ASSERT_TRUE(basicSubmissionPlanCommitPresentationState(plan));
  const std::uint64_t before = qorv_testing::allocation_count();
  bool planned = true;
  for (int frame = 0; frame < 20; ++frame) {
    // The running result comes last, so each of the 20 passes prepares a plan even if an earlier
    // one failed.
    planned = basicSubmissionPlanPrepare(plan, &list, camera, lighting) &&
              basicSubmissionPlanCommitPresentationState(plan) && planned;
  }
  EXPECT_EQ(qorv_testing::allocation_count(), before);
  EXPECT_TRUE(planned);
  basicSubmissionPlanDestroy(plan);
}

TEST_F(PlannedScene, SelectionOffForcesFullDetail) {
  BasicSubmissionPlan* plan = basicSubmissionPlanCreate(true, false, true);
  // This frame selects and commits reduced tiers. They must outlive the plan's own state, because
  // the second plan, created afterwards, counts its transitions from them.
  ASSERT_TRUE(basicSubmissionPlanPrepare(plan, &list, camera, lighting));
  ASSERT_TRUE(basicSubmissionPlanCommitPresentationState(plan));
  BasicSubmissionPlan* off = basicSubmissionPlanCreate(false, false, true);
  ASSERT_TRUE(basicSubmissionPlanPrepare(off, &list, camera, lighting));
  BasicSubmissionStats stats;
  basicSubmissionPlanStats(off, &stats);
  // With selection off, the forced counter and the full-detail counter must both equal the number
  // of listed entities, so none is left at another tier.
  EXPECT_EQ(stats.lodForced0, list.count);
  EXPECT_EQ(stats.lod0, list.count);
  // The three are entities 3, 4 and 5, at distances 600, 1500 and 800. The rest were already
  // presented at full detail and so make no transition.
  EXPECT_EQ(stats.lodTransitions, 3u) << "the reduced, coarse and hidden entities were presented coarser";
  EXPECT_EQ(stats.lodComponentCulled, 0u);
  basicSubmissionPlanDestroy(off);
  basicSubmissionPlanDestroy(plan);
}

TEST_F(PlannedScene, RefusedLists) {
  BasicSubmissionPlan* plan = basicSubmissionPlanCreate(true, false, true);
  EXPECT_FALSE(basicSubmissionPlanPrepare(plan, nullptr, camera, lighting));
  EXPECT_FALSE(basicSubmissionPlanPrepare(plan, &list, nullptr, lighting));
  EXPECT_FALSE(basicSubmissionPlanPrepare(plan, &list, camera, nullptr));
  // The three refused calls must not leave a half-prepared frame that could be committed.
  EXPECT_FALSE(basicSubmissionPlanCommitPresentationState(plan)) << "nothing prepared";
  VisibleEntityList tooMany = list;
  // The capacity is raised along with the count, so the list is consistent in itself and only the
  // plan's own entity limit can refuse it. This altered copy is never destroyed; the fixture's
  // list keeps that duty.
  tooMany.count = kBasicPlanMaxEntities + 1;
  tooMany.capacity = kBasicPlanMaxEntities + 1;
  EXPECT_FALSE(basicSubmissionPlanPrepare(plan, &tooMany, camera, lighting));
  VisibleEntityList overCapacity = list;
  // The opposite case: the count is within the plan's limit but one more than the list claims to
  // hold.
  overCapacity.capacity = list.count - 1;
  EXPECT_FALSE(basicSubmissionPlanPrepare(plan, &overCapacity, camera, lighting));
  EXPECT_FALSE(basicSubmissionPlanPrepare(nullptr, &list, camera, lighting));
  // The accessors accept a null plan and answer with zero or a null pointer.
  EXPECT_EQ(basicSubmissionPlanInstanceCount(nullptr), 0u);
  EXPECT_EQ(basicSubmissionPlanGroups(nullptr), nullptr);

  // The frame index skips 0 when it wraps.
  plan->frameIndex = ~std::uint64_t{0};
  // Adding one to the largest 64-bit value gives 0, which is skipped, so the index becomes 1. The
  // field is set directly because counting up to it is not practical.
  ASSERT_TRUE(basicSubmissionPlanPrepare(plan, &list, camera, lighting));
  EXPECT_EQ(basicSubmissionPlanFrameIndex(plan), 1u);
  basicSubmissionPlanDestroy(plan);
  // Destroying a null plan is allowed and does nothing.
  basicSubmissionPlanDestroy(nullptr);
}

// An entity's colour reaches its instance: a ship's tints its lit model,
// and the sky's, which carries the star, nebula and body seeds and the layer
// mask, reaches the sky shading unchanged.
TEST_F(PlannedScene, TheEntityColourReachesItsInstanceTheSkysToo) {
  Entity* ship = scene.entities()[0];
  // Entity 14 is the fixed hull at (0, -5, -20). Only its class is changed to make it a sky, so
  // its position still identifies it below.
  Entity* sky = scene.entities()[14];
  sky->lodClass = lod_class::kSky;
  setEntityDebugColor(ship, 0.1f, 0.9f, 0.2f, 1.0f);
  setEntityDebugColor(sky, 0.3f, 0.6f, 0.9f, 1.0f);
  // The list was built in SetUp, before the class changed, so it is built again ahead of the
  // prepare.
  rebuild();
  BasicSubmissionPlan* plan = basicSubmissionPlanCreate(true, false, true);
  ASSERT_TRUE(basicSubmissionPlanPrepare(plan, &list, camera, lighting));
  const BasicInstance* shipInstance = nullptr;
  const BasicInstance* skyInstance = nullptr;
  const BasicInstance* instances = basicSubmissionPlanInstances(plan);
  for (std::uint64_t i = 0; i < basicSubmissionPlanInstanceCount(plan); ++i) {
    const float* at = instances[i].world + 12;
    // Instances are ordered by group and not by entity, so each is found by its position. Exact
    // comparison works because these coordinates are small whole numbers that a float holds
    // exactly.
    if (at[0] == 0.0f && at[1] == 0.0f && at[2] == -20.0f) shipInstance = &instances[i];
    if (at[0] == 0.0f && at[1] == -5.0f && at[2] == -20.0f) skyInstance = &instances[i];
  }
  ASSERT_NE(shipInstance, nullptr);
  ASSERT_NE(skyInstance, nullptr);
  // Comparing the shortest text form checks the four channels at once and prints a readable value
  // when they differ.
  EXPECT_EQ(floats(shipInstance->debugColor, 4), "(0.1 0.9 0.2 1)");
  EXPECT_EQ(floats(skyInstance->debugColor, 4), "(0.3 0.6 0.9 1)");
  basicSubmissionPlanDestroy(plan);
}

TEST(BasicSubmissionPlanCapacity, TheGroupBeyondTheLastFailsAndIsReportedOnce) {
  // 33 models of 256 ranges, one component masked off: 33 x 252 = 8,316
  // distinct opaque groups.
  Scene scene;
  for (int m = 0; m < 33; ++m) {
    const std::string name = "wide-" + std::to_string(m);
    scene.model(name, {.indexCount = 256 * 3, .components = 256});
    // The mask has 64 bits for 256 components, so one bit stands for four of them: clearing bit 63
    // leaves 256 - 4 = 252. The gap also keeps the model from being drawn as a single range, as
    // happens when every component is on.
    setEntityRenderComponentMask(scene.entity(name, 0, 0, -10), ~(std::uint64_t{1} << 63));
  }
  NativeCamera* camera = createDefaultCamera();
  VisibleEntityList list;
  ASSERT_TRUE(renderVisibleEntityListInitialize(&list, kVisibleEntityCapacity, false));
  const EntityView view{scene.entities().data(), static_cast<std::int32_t>(scene.entities().size())};
  ASSERT_TRUE(renderVisibleEntityListBuild(&list, &view, camera));
  BasicSubmissionPlan* plan = basicSubmissionPlanCreate(false, false, false);
  const std::uint8_t lighting[kBasicPlanLightingBytes] = {};
  testing::internal::CaptureStderr();
  EXPECT_FALSE(basicSubmissionPlanPrepare(plan, &list, camera, lighting));
  // The plan fills up to the limit of 8192 before it fails, and the group count stays there
  // instead of running past the array.
  EXPECT_EQ(basicSubmissionPlanGroupCount(plan), kBasicPlanMaxGroups);
  // The same failure is provoked again inside one capture of standard error. The expected text
  // holds a single line, so the second refusal has to be silent.
  EXPECT_FALSE(basicSubmissionPlanPrepare(plan, &list, camera, lighting));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Basic instance capacity exceeded: candidates=33 maxInstances=8192 maxGroups=8192\n");
  EXPECT_FALSE(basicSubmissionPlanCommitPresentationState(plan)) << "a failed prepare is not committed";
  // One model fewer fits.
  list.count = 32;
  EXPECT_TRUE(basicSubmissionPlanPrepare(plan, &list, camera, lighting));
  // 32 x 252 = 8,064 groups fit within 8,192. The success also shows that a failed prepare does
  // not spoil the plan for the next one.
  EXPECT_EQ(basicSubmissionPlanGroupCount(plan), 32u * 252u);
  basicSubmissionPlanDestroy(plan);
  renderVisibleEntityListDestroy(&list);
  destroyCamera(camera);
}

TEST(RenderItemTraversal, MainModelThenActiveSlots) {
  Scene scene;
  scene.model("hull");
  scene.model("turret");
  Entity* first = scene.entity("hull", 0, 0, 0);
  configureEntityRenderAttachmentQuaternion(first, 1, "turret", 0, 0, 0, 1, 0, 0, 0);
  configureEntityRenderAttachmentQuaternion(first, 3, "turret", 0, 0, 0, 1, 0, 0, 0);
  Entity* bare = scene.entity("", 0, 0, 0);  // no model of its own
  configureEntityRenderAttachmentQuaternion(bare, 2, "turret", 0, 0, 0, 1, 0, 0, 0);
  // The null entry yields no items but still uses up index 0, which shifts the item ids of the
  // entities after it.
  Entity* const entities[] = {nullptr, first, bare};
  RenderItemTraversal walk;
  ASSERT_TRUE(renderItemTraversalInitialize(&walk, entities, 3));
  struct Expected {
    Entity* entity;
    std::uint32_t number;
    std::uint64_t id;
    std::int32_t slot;
  };
  // An id is five times the entity's index plus its item number: the entity at index 1 gets 5, 6
  // and 7, and the one at index 2 gets 10. Item numbers count the items produced, not the slots,
  // so slot 3 is item 2 of the first entity, and slot 2 is item 0 of the one without a model.
  const Expected expected[] = {{first, 0, 5, -1}, {first, 1, 6, 1}, {first, 2, 7, 3}, {bare, 0, 10, 2}};
  RenderItem item;
  for (const Expected& e : expected) {
    ASSERT_TRUE(renderItemTraversalNext(&walk, &item));
    EXPECT_EQ(item.entity, e.entity);
    EXPECT_EQ(item.itemNumber, e.number);
    EXPECT_EQ(item.itemId, e.id);
    EXPECT_EQ(item.attachmentSlot, e.slot);
    EXPECT_EQ(item.attachment, e.slot >= 0 ? 1u : 0u);
    EXPECT_EQ(item.transform, e.slot < 0 ? e.entity->modelMatrix : e.entity->attachments[e.slot].worldMatrix);
  }
  // At the end the item is cleared as well, so a caller cannot mistake the last item for a new
  // one.
  EXPECT_FALSE(renderItemTraversalNext(&walk, &item));
  EXPECT_EQ(item.attachmentSlot, -1);
  EXPECT_EQ(item.entity, nullptr);
  EXPECT_FALSE(renderItemTraversalInitialize(&walk, nullptr, 1));
  // This count times five no longer fits in 64 bits: it would wrap around to 4 and make ids
  // repeat. It has to be refused before the array is read, since the array holds only three
  // entries.
  EXPECT_FALSE(renderItemTraversalInitialize(&walk, entities, ~std::uint64_t{0} / 5 + 1));
  // A null array is acceptable when the count is 0, and the walk then ends at once.
  EXPECT_TRUE(renderItemTraversalInitialize(&walk, nullptr, 0));
  EXPECT_FALSE(renderItemTraversalNext(&walk, &item));
}

// The comparison returns a negative number when the first candidate is drawn earlier. Each step
// below makes the previous key equal, so that the next one decides.
TEST(TransparentOrder, FartherFirstThenItemThenIndex) {
  TransparentCandidate a;
  TransparentCandidate b;
  a.depthKey = 5.0f;
  b.depthKey = 4.0f;
  // Depth 5 against 4: the farther candidate comes first, as blending back to front needs.
  EXPECT_LT(compareTransparentCandidates(&a, &b), 0);
  b.depthKey = 5.0f;
  a.itemKey = 10;
  b.itemKey = 11;
  // With equal depths the smaller item key, 10 against 11, goes first, which keeps the order of
  // tied items the same from frame to frame.
  EXPECT_LT(compareTransparentCandidates(&a, &b), 0);
  b.itemKey = 10;
  a.firstIndex = 6;
  // Depth and item key now agree, so the first index decides: 6 against the default 0 puts this
  // candidate later.
  EXPECT_GT(compareTransparentCandidates(&a, &b), 0);
  a.firstIndex = 0;
  EXPECT_EQ(compareTransparentCandidates(&a, &b), 0);
}

}  // namespace

}  // namespace basic_submission_plan_test
