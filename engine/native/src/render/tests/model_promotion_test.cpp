// Model promotion without a device: what a model upload accepts, the
// texture slot map and the stages it skips, the promotion device's required
// fields, and resident records made over a finished promotion's binding.
#include "qorv_native/model_promotion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "qorv_native/render_resources.h"
#include "qorv_native/vulkan_device_context.h"

namespace qorv_native {
namespace model_promotion_test {
namespace {

// Makes a non-null handle from a plain number, for code that compares handles or stores them but
// has no Vulkan device behind it. The cast needs handles that are pointer types, which the Vulkan
// headers give for every handle on 64-bit platforms.
template <typename Handle>
Handle fake_handle(std::uintptr_t value) {
  return reinterpret_cast<Handle>(value);
}

// Three vertices, three indices and four distinct one-texel textures.
struct ViewFixture {
  // 16 floats per vertex, so three vertices take 48 floats or 192 bytes.
  float vertices[3 * 16] = {};
  std::uint32_t indices[3] = {0, 1, 2};
  // Four separate rows give four different pixel addresses, and these keep the slots of the
  // default view from being taken as copies of one another.
  std::uint8_t texels[4][8] = {};
  // 144 bytes come before the node table and each of the two nodes takes 32, so the blob is 208
  // bytes and morph() gives 144 as its table offset.
  std::uint8_t blob[144 + 2 * 32] = {};

  // The view borrows the fixture's arrays, so the fixture must outlive it. A new view is built on
  // every call, so an edit made for one case can't reach the next.
  ModelUploadView view() {
    ModelUploadView v;
    v.vertices = vertices;
    v.vertexCount = 3;
    v.indices = indices;
    v.indexCount = 3;
    // Slot 0 has no index of its own to use as a profile, so it takes profile 1. The four slots
    // end up with profiles 1, 1, 2 and 3.
    for (std::uint32_t i = 0; i < 4; ++i) v.textures[i] = {texels[i], 4, 1, 1, 1, i == 0 ? 1u : i};
    return v;
  }
  // A blob of two nodes over the three vertices.
  PreparedMorphView morph() { return {blob, sizeof blob, 3, 2, 1, 1, 144}; }
};

TEST(ModelUpload, BeginAcceptsOnlyWellFormedViewsAndBudgets) {
  ViewFixture f;
  struct Case {
    const char* name;
    // A plain function pointer is enough because the edits are lambdas without captures, which
    // convert to one. An edit that needs the fixture gets it as its second argument.
    void (*edit)(ModelUploadView&, ViewFixture&);
    std::uint64_t device, staging, chunk;
    bool accepted;
  };
  const auto none = [](ModelUploadView&, ViewFixture&) {};
  // Each row changes one thing from a view that is accepted, so a refusal can be traced to that
  // thing. The two huge counts are chosen to overflow: 2^58 vertices of 64 bytes and 2^62 indices
  // of 4 bytes are both 2^64 bytes, which wraps to 0 in 64 bits and would then look like a tiny
  // upload. The chunk limit is met from both sides, with 4 accepted and 3 refused.
  const std::vector<Case> cases = {
      {"a plain model", none, 1024, 64, 64, true},
      {"staging equal to the chunk of 4", none, 1, 4, 4, true},
      {"a chunk of 3", none, 1024, 64, 3, false},
      {"staging below the chunk", none, 1024, 8, 16, false},
      {"no device budget", none, 0, 64, 64, false},
      {"no vertices", [](ModelUploadView& v, ViewFixture&) { v.vertices = nullptr; }, 1024, 64, 64, false},
      {"zero vertices", [](ModelUploadView& v, ViewFixture&) { v.vertexCount = 0; }, 1024, 64, 64, false},
      {"2^58 vertices", [](ModelUploadView& v, ViewFixture&) { v.vertexCount = std::uint64_t{1} << 58; }, 1024, 64,
       64, false},
      {"2^62 indices", [](ModelUploadView& v, ViewFixture&) { v.indexCount = std::uint64_t{1} << 62; }, 1024, 64, 64,
       false},
      {"no indices", [](ModelUploadView& v, ViewFixture&) { v.indices = nullptr; }, 1024, 64, 64, false},
      {"a half-float texture through 8 bytes", [](ModelUploadView& v, ViewFixture&) { v.textures[2].profile = 4; },
       1024, 8, 8, true},
      {"a half-float texture through 6 bytes of staging and a chunk of 4",
       [](ModelUploadView& v, ViewFixture&) { v.textures[2].profile = 4; }, 1024, 6, 4, false},
      {"profile 5", [](ModelUploadView& v, ViewFixture&) { v.textures[1].profile = 5; }, 1024, 64, 64, false},
      {"a slot without mips", [](ModelUploadView& v, ViewFixture&) { v.textures[3].mipCount = 0; }, 1024, 64, 64,
       false},
      {"a slot without pixels", [](ModelUploadView& v, ViewFixture&) { v.textures[0].pixels = nullptr; }, 1024, 64,
       64, false},
      {"a morph blob", [](ModelUploadView& v, ViewFixture& x) { v.morph = x.morph(); }, 1024, 64, 64, true},
      {"a morph table 16 bytes off",
       [](ModelUploadView& v, ViewFixture& x) {
         // The blob size grows along with the offset, to 160 + 64 = 224, so the table still fits
         // inside it. What is left to refuse is the offset itself, which must be 144.
         v.morph = x.morph();
         v.morph.nodeTableOffset = 160;
         v.morph.blobSize = 160 + 64;
       },
       1024, 64, 64, false},
      {"a morph blob one node short",
       [](ModelUploadView& v, ViewFixture& x) {
         // Leaves 176 bytes, while two nodes from offset 144 need 144 + 2 * 32 = 208.
         v.morph = x.morph();
         v.morph.blobSize -= 32;
       },
       1024, 64, 64, false},
      {"a morph over other vertices",
       [](ModelUploadView& v, ViewFixture& x) {
         // The morph must cover exactly the vertices of its model, here 3.
         v.morph = x.morph();
         v.morph.vertexCount = 4;
       },
       1024, 64, 64, false},
      {"more ranks than nodes",
       [](ModelUploadView& v, ViewFixture& x) {
         // The fixture's blob holds two nodes, so a rank count of 3 can't be met.
         v.morph = x.morph();
         v.morph.rankCount = 3;
       },
       1024, 64, 64, false},
      {"a depth of 65",
       [](ModelUploadView& v, ViewFixture& x) {
         v.morph = x.morph();
         v.morph.depth = 65;
       },
       1024, 64, 64, false},
      {"morph fields without a blob", [](ModelUploadView& v, ViewFixture&) { v.morph.nodeCount = 1; }, 1024, 64, 64,
       false},
  };
  // View and upload are made anew for each case. An upload that has begun refuses another begin,
  // so sharing one would make the cases after the first accepted one fail for the wrong reason.
  for (const Case& c : cases) {
    ModelUploadView view = f.view();
    c.edit(view, f);
    ModelUpload upload;
    EXPECT_EQ(beginModelUpload(&view, c.device, c.staging, c.chunk, &upload), c.accepted) << c.name;
    // A refusal must leave the upload idle, not half begun.
    EXPECT_EQ(upload.begun, c.accepted ? 1 : 0) << c.name;
    if (!c.accepted) continue;
    EXPECT_EQ(upload.stage, kModelUploadVertexStage);
    // For the cases without a morph, both sides are the size the view has by default.
    EXPECT_EQ(upload.data.morphBlobSize, view.morph.blobSize);
    // The same valid view is refused the second time because the upload is already under way;
    // starting over would lose track of its progress.
    EXPECT_FALSE(beginModelUpload(&view, c.device, c.staging, c.chunk, &upload)) << c.name << ": not idle";
  }
}

TEST(ModelUpload, EqualTextureSlotsMapToTheLowestAndAreSkipped) {
  ViewFixture f;
  struct Case {
    const char* name;
    std::vector<int> sources;  // the fixture texel each slot points at
    std::vector<std::uint32_t> profiles;
    std::vector<std::uint32_t> map;
  };
  // Two slots are equal when both pixels and profile match, and the higher one then maps to the
  // lowest equal slot. In the fourth row slots 0 and 1 share texel 0 but have profiles 1 and 2, so
  // slot 1 keeps its own entry. In the last row slot 2 repeats slot 1 in both, so the map reads 0,
  // 1, 1, 3.
  const std::vector<Case> cases = {
      {"one default texture in every slot", {0, 0, 0, 0}, {1, 1, 1, 1}, {0, 0, 0, 0}},
      {"four textures", {0, 1, 2, 3}, {1, 2, 3, 1}, {0, 1, 2, 3}},
      {"the emissive slot a copy of the base colour", {0, 1, 2, 0}, {1, 2, 3, 1}, {0, 1, 2, 0}},
      {"the same pixels under another profile", {0, 0, 2, 3}, {1, 2, 3, 1}, {0, 1, 2, 3}},
      {"normal and metal-roughness shared", {0, 1, 1, 3}, {1, 3, 3, 1}, {0, 1, 1, 3}},
  };
  VulkanDeviceContext context;  // no device: only skipped stages run here
  for (const Case& c : cases) {
    ModelUploadView view = f.view();
    for (int i = 0; i < 4; ++i) view.textures[i] = {f.texels[c.sources[i]], 4, 1, 1, 1, c.profiles[i]};
    ModelUpload upload;
    ASSERT_TRUE(beginModelUpload(&view, 1024, 64, 64, &upload)) << c.name;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(upload.data.textureSlotMap[i], c.map[i]) << c.name << " slot " << i;
  }
  // With slot 0 uploaded, the three copies of it are stepped over and the
  // model without a morph blob completes at stage 6.
  ModelUploadView view = f.view();
  for (PreparedTextureSlot& slot : view.textures) slot = {f.texels[0], 4, 1, 1, 1, 1};
  ModelUpload upload;
  ASSERT_TRUE(beginModelUpload(&view, 1024, 64, 64, &upload));
  // The stage is set by hand, as if the vertices, the indices and the texture of slot 0 were
  // already uploaded. Running those stages would need a device. What remains are stages 3, 4 and
  // 5, the three copies.
  upload.stage = kModelUploadFirstTextureStage + 1;
  // Starts at a value no skipped stage can produce, so the zero below shows that the step wrote
  // it.
  std::uint64_t submitted = 99;
  // A step answers 1 while stages remain, 0 once the upload is complete and -3 when it refuses.
  // The three copies therefore give 1, 1 and 0, one slot to a step, and the stage stops at 6.
  EXPECT_EQ(stepModelUpload(&context, VK_NULL_HANDLE, &upload, 64, &submitted), 1);
  EXPECT_EQ(submitted, 0u);
  EXPECT_EQ(stepModelUpload(&context, VK_NULL_HANDLE, &upload, 64, &submitted), 1);
  EXPECT_FALSE(modelUploadComplete(&upload));
  EXPECT_EQ(stepModelUpload(&context, VK_NULL_HANDLE, &upload, 64, &submitted), 0);
  EXPECT_EQ(upload.stage, kModelUploadMorphStage);
  EXPECT_TRUE(modelUploadComplete(&upload));
  EXPECT_EQ(upload.data.morphBuffer.buffer, VK_NULL_HANDLE);
  EXPECT_EQ(stepModelUpload(&context, VK_NULL_HANDLE, &upload, 64, &submitted), 0) << "complete stays complete";
  // A stage number past the morph stage is refused instead of being read as complete, although it
  // is larger than the completed one.
  upload.stage = kModelUploadMorphStage + 1;
  EXPECT_EQ(stepModelUpload(&context, VK_NULL_HANDLE, &upload, 64, &submitted), -3) << "beyond the last stage";
}

TEST(ModelUpload, StepRefusesWithoutItsArgumentsOrAfterAFinalState) {
  ViewFixture f;
  const ModelUploadView view = f.view();
  VulkanDeviceContext context;
  std::uint64_t submitted = 0;
  ModelUpload idle;
  EXPECT_EQ(stepModelUpload(&context, VK_NULL_HANDLE, &idle, 64, &submitted), -3) << "not begun";
  ModelUpload upload;
  ASSERT_TRUE(beginModelUpload(&view, 1024, 64, 64, &upload));
  // A refusal over a missing argument is not a final state: the upload can still be cancelled
  // normally below.
  EXPECT_EQ(stepModelUpload(&context, VK_NULL_HANDLE, &upload, 64, nullptr), -3);
  EXPECT_EQ(stepModelUpload(nullptr, VK_NULL_HANDLE, &upload, 64, &submitted), -3);
  // Cancelling works on a context without a device here because no stage has run, so there is no
  // buffer to free and no work to wait for.
  EXPECT_EQ(cancelModelUpload(&context, VK_NULL_HANDLE, &upload), 0) << "nothing allocated, nothing in flight";
  EXPECT_EQ(stepModelUpload(&context, VK_NULL_HANDLE, &upload, 64, &submitted), -3) << "cancelled";
  EXPECT_FALSE(modelUploadComplete(&upload));
}

TEST(ModelPromotionDevice, EveryLentFieldIsRequired) {
  VulkanDeviceContext context;
  // Any non-null value will do, since every descriptor built from it in this test is expected to
  // be refused.
  context.device = fake_handle<VkDevice>(0x10);
  int owner = 0;
  // This complete descriptor is never passed on itself. It is the template that the cases copy,
  // and each copy then lacks one field or has one that can't be used.
  ModelPromotionDeviceDescriptor full;
  full.allocationContext = &context;
  full.owner = &owner;
  full.retainOwner = [](void*) {};
  full.releaseOwner = [](void*) {};
  full.retireWork = [](void*) { return VK_SUCCESS; };
  full.bindMaterial = [](void*, const ModelDeviceData*, VkDescriptorSet*) { return std::int32_t{0}; };
  full.releaseMaterial = [](void*, VkDescriptorSet*) { return std::int32_t{0}; };
  VulkanDeviceContext noDevice;
  const std::vector<std::pair<const char*, void (*)(ModelPromotionDeviceDescriptor&)>> missing = {
      {"allocation context", [](ModelPromotionDeviceDescriptor& d) { d.allocationContext = nullptr; }},
      {"owner", [](ModelPromotionDeviceDescriptor& d) { d.owner = nullptr; }},
      {"retain", [](ModelPromotionDeviceDescriptor& d) { d.retainOwner = nullptr; }},
      {"release", [](ModelPromotionDeviceDescriptor& d) { d.releaseOwner = nullptr; }},
      {"retire work", [](ModelPromotionDeviceDescriptor& d) { d.retireWork = nullptr; }},
      {"bind material", [](ModelPromotionDeviceDescriptor& d) { d.bindMaterial = nullptr; }},
      {"release material", [](ModelPromotionDeviceDescriptor& d) { d.releaseMaterial = nullptr; }},
  };
  for (const auto& [name, edit] : missing) {
    ModelPromotionDeviceDescriptor d = full;
    edit(d);
    EXPECT_EQ(createModelPromotionDevice(&d), nullptr) << name;
  }
  // Here the context pointer is present but the device inside it is null, so checking the pointer
  // alone would not be enough.
  ModelPromotionDeviceDescriptor d = full;
  d.allocationContext = &noDevice;
  EXPECT_EQ(createModelPromotionDevice(&d), nullptr) << "a context without a device";
  EXPECT_EQ(createModelPromotionDevice(nullptr), nullptr);

  const ModelPromotionApiV1* table = qorvModelPromotionApiV1();
  // Starts as a non-null pointer, so that finding null afterwards proves a failed begin clears its
  // output. The pointer is never followed.
  ModelPromotion* out = reinterpret_cast<ModelPromotion*>(&owner);
  EXPECT_EQ(table->begin(nullptr, nullptr, 1, 4, 4, &out), model_promotion_status::kInvalid);
  EXPECT_EQ(out, nullptr);
  // Even the output pointer may be null, so begin must check it before clearing it.
  EXPECT_EQ(table->begin(nullptr, nullptr, 1, 4, 4, nullptr), model_promotion_status::kInvalid);
  std::uint64_t submitted = 0;
  EXPECT_EQ(table->step(nullptr, nullptr, 64, &submitted), model_promotion_status::kInvalid);
  EXPECT_EQ(table->cancel(nullptr, nullptr), model_promotion_status::kInvalid);
  EXPECT_EQ(table->residentBytes(nullptr, nullptr), 0u);
  // These two return nothing that could be checked. The test is that they accept null and come
  // back.
  table->destroy(nullptr, nullptr);
  table->releaseDevice(nullptr);
}

// ---- Resident records over a finished promotion's binding ------------------------------

struct Owner {
  int retains = 0;
  int releases = 0;
};

// The owner travels as void*, so whatever is passed as owner along with these callbacks must point
// to an Owner.
void retain_owner(void* owner) { ++static_cast<Owner*>(owner)->retains; }
void release_owner(void* owner) { ++static_cast<Owner*>(owner)->releases; }

TEST(ResidentRenderResources, CreationChecksTheBindingViewAndBounds) {
  ModelMaterialConstants material;
  VisibilityClusterRecord cluster{};
  PreparedMetadata metadata{&cluster, 1, nullptr, 0};
  // The binding and the view must agree on the index count, 36, and on the address of the
  // material. Some of the refused cases break exactly this agreement.
  ModelPromotionDrawBinding binding{fake_handle<VkBuffer>(1), fake_handle<VkBuffer>(2),
                                    fake_handle<VkDescriptorSet>(3), &material, 36, 5};
  ModelPromotionRenderView view{36, 24, &material, 1, &metadata};
  RenderBoundsRecord bounds;
  bounds.max[0] = bounds.max[1] = bounds.max[2] = 1.0f;
  bounds.min[1] = -2.0f;

  struct Case {
    const char* name;
    void (*edit)(ModelPromotionDrawBinding&, ModelPromotionRenderView&, RenderBoundsRecord&, PreparedMetadata&);
  };
  // The case without indices clears both counts, so they still agree and the zero itself must be
  // refused. Likewise a minimum of 1.5 is set against a maximum of 1.0, with both values finite.
  const std::vector<Case> refused = {
      {"no vertex buffer", [](auto& b, auto&, auto&, auto&) { b.vertexBuffer = VK_NULL_HANDLE; }},
      {"no index buffer", [](auto& b, auto&, auto&, auto&) { b.indexBuffer = VK_NULL_HANDLE; }},
      {"no material set", [](auto& b, auto&, auto&, auto&) { b.materialSet = VK_NULL_HANDLE; }},
      {"no indices", [](auto& b, auto& v, auto&, auto&) { b.indexCount = v.indexCount = 0; }},
      {"65,537 morph ranks", [](auto& b, auto&, auto&, auto&) { b.morphRankCount = 65537; }},
      {"index counts that differ", [](auto&, auto& v, auto&, auto&) { v.indexCount = 33; }},
      {"no vertices", [](auto&, auto& v, auto&, auto&) { v.vertexCount = 0; }},
      {"another material", [](auto&, auto& v, auto&, auto&) { v.material = nullptr; }},
      {"clusters counted without their list", [](auto&, auto&, auto&, auto& m) { m.visibilityClusters = nullptr; }},
      {"ranges counted without their list", [](auto&, auto&, auto&, auto& m) { m.rangeCount = 2; }},
      {"a minimum above its maximum", [](auto&, auto&, auto& r, auto&) { r.min[2] = 1.5f; }},
      {"a bound that is not finite",
       [](auto&, auto&, auto& r, auto&) { r.max[0] = std::numeric_limits<float>::infinity(); }},
  };
  Owner owner;
  for (const Case& c : refused) {
    ModelPromotionDrawBinding b = binding;
    ModelPromotionRenderView v = view;
    RenderBoundsRecord r = bounds;
    PreparedMetadata m = metadata;
    // The view holds a pointer to its metadata, so it is pointed at this case's copy. Otherwise
    // edits to the metadata would not be seen by the call.
    v.metadata = &m;
    c.edit(b, v, r, m);
    EXPECT_EQ(createResidentRenderResources(&b, &v, &r, 464, &owner, retain_owner, release_owner), nullptr) << c.name;
  }
  // The same arguments with 464 succeed below, so the last digit of that size is what causes the
  // refusal.
  EXPECT_EQ(createResidentRenderResources(&binding, &view, &bounds, 463, &owner, retain_owner, release_owner), nullptr);
  EXPECT_EQ(createResidentRenderResources(&binding, &view, &bounds, 464, nullptr, retain_owner, release_owner),
            nullptr);
  EXPECT_EQ(owner.retains, 0) << "a refusal retains nothing";

  RenderResources* record =
      createResidentRenderResources(&binding, &view, &bounds, 464, &owner, retain_owner, release_owner);
  ASSERT_NE(record, nullptr);
  // The record retains its owner once on creation, and that must be matched by one release when
  // its last reference goes.
  EXPECT_EQ(owner.retains, 1);
  EXPECT_TRUE(renderResourcesResident(record));
  EXPECT_STREQ(record->key, "resident-model");
  EXPECT_EQ(record->vertexBuffer.buffer, binding.vertexBuffer);
  EXPECT_EQ(record->vertexBuffer.memory, VK_NULL_HANDLE) << "the memory stays with the promotion";
  EXPECT_EQ(record->materials[0].descriptorSet, binding.materialSet);
  EXPECT_EQ(record->materialCount, 1);
  EXPECT_EQ(record->activeMorphCount, 5u);
  EXPECT_EQ(record->hasBounds, 1);
  EXPECT_EQ(record->wholeBounds.min[1], -2.0f);
  RenderModelView seen;
  renderResourcesModelView(&seen, record);
  EXPECT_EQ(seen.indexCount, 36u);
  EXPECT_EQ(seen.vertexCount, 24u);
  // The material and cluster addresses come back unchanged: the record points at the caller's
  // data, which must therefore outlive it.
  EXPECT_EQ(seen.material, &material);
  EXPECT_EQ(seen.transparent, 1);
  EXPECT_EQ(seen.clusters, &cluster);
  EXPECT_EQ(seen.clusterCount, 1u);

  const ResidentRenderApiV1* table = qorvResidentRenderApiV1();
  // The record starts with one reference, so after this retain it takes two releases to free it.
  // The owner's release count stays 0 after the first and becomes 1 after the second.
  EXPECT_EQ(table->retain(record), 0u);
  EXPECT_TRUE(table->release(record));
  EXPECT_EQ(owner.releases, 0);
  EXPECT_TRUE(table->release(record)) << "the last reference frees the record";
  EXPECT_EQ(owner.releases, 1);

  // Bounds are optional: null gives a record marked as having none, where bounds with wrong values
  // are refused.
  RenderResources* unbounded =
      createResidentRenderResources(&binding, &view, nullptr, 464, &owner, retain_owner, release_owner);
  ASSERT_NE(unbounded, nullptr);
  EXPECT_EQ(unbounded->hasBounds, 0);
  destroyRenderResources(nullptr, unbounded);
  EXPECT_EQ(owner.releases, 2) << "destroying a resident record drops its reference";
}

}  // namespace
}  // namespace model_promotion_test
}  // namespace qorv_native
