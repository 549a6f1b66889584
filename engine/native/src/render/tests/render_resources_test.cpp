// Render resources without a device: the skin directory order, the trace's
// limits, the resident table's refusals and the CPU-only records a path
// without a device makes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qorv_native/model_data.h"
#include "qorv_native/render_resources.h"

namespace render_resources_test {
namespace {

using namespace qorv_native;

// Whole numbers come before other names and sort by value, so 2 precedes 10, which a plain byte
// order would reverse. Ties and names that are not numbers are decided by bytes.
TEST(RenderResources, SkinDirectoriesSortByNumberThenBytes) {
  std::vector<std::string> names = {"a", "10", "2", "02"};
  std::sort(names.begin(), names.end(),
            [](const std::string& x, const std::string& y) { return compareSkinDirectoryNames(x.c_str(), y.c_str()) < 0; });
  // "02" and "2" are both 2, so they fall back to bytes: "02" < "2".
  EXPECT_EQ(names, (std::vector<std::string>{"02", "2", "10", "a"}));
  EXPECT_LT(compareSkinDirectoryNames("9", "10"), 0);
  // Compared as bytes, '1' is below '9', so "10" comes first although 9 is the smaller number.
  EXPECT_LT(compareSkinDirectoryNames("10", "9x"), 0) << "\"9x\" is not a whole number: bytes";
}

// The trace prints 4096 events, answers the next one with a single rejection line and then stays
// silent. A key it cannot print on one line ends it in the same way.
TEST(RenderResources, TheTraceStopsAfterItsLastEvent) {
  resetRenderResourceTraceForTesting(true);
  testing::internal::CaptureStdout();
  // One call more than the limit: the last of them is number 4097 and produces the rejection.
  for (int i = 0; i < 4097; ++i) traceRenderResourceLifetime("create", "k");
  traceRenderResourceLifetime("retire", "k");
  std::string out = testing::internal::GetCapturedStdout();
  const std::string tail =
      "[render-resource-trace] sequence=4096 event=create key=k\n[render-resource-trace] rejected sequence=4097\n";
  // Guards the subtraction below, which would wrap around if the output were shorter than the
  // expected tail.
  ASSERT_GE(out.size(), tail.size());
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail) << "nothing after the rejection";
  // Starts the sequence over, which is why the next rejection reports number 1.
  resetRenderResourceTraceForTesting(true);
  testing::internal::CaptureStdout();
  traceRenderResourceLifetime("create", "line\nbreak");
  // A sound key, but it comes after a rejection, so it must leave no line.
  traceRenderResourceLifetime("create", "after");
  out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "[render-resource-trace] rejected sequence=1\n");
  resetRenderResourceTraceForTesting(false);
}

// Checks the table's layout numbers and the codes it answers to calls it cannot serve. The
// promotion passed is the address of a plain int, so no call here may get as far as using it as a
// real one.
TEST(RenderResources, TheResidentTableRefuses) {
  const ResidentRenderApiV1* table = qorvResidentRenderApiV1();
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->version, 1u);
  EXPECT_EQ(table->size, 48u);
  EXPECT_EQ(table->allocationBytes(), 464u);
  int owner = 0;
  const RenderResourcesOwnerFunction noop = [](void*) {};
  // Starts out non-null, so that the null seen after the first call proves that a refusal clears
  // the output.
  RenderResources* out = reinterpret_cast<RenderResources*>(&owner);
  int promotion = 0;
  // One byte below the 464 that allocationBytes reports: code 2, told apart from the 3 of the
  // calls below.
  EXPECT_EQ(table->create(nullptr, reinterpret_cast<ModelPromotion*>(&promotion), 463, &owner, noop, noop, &out), 2u);
  EXPECT_EQ(out, nullptr);
  // Without a promotion device nothing is complete: an otherwise sound call
  // answers 3.
  EXPECT_EQ(table->create(nullptr, reinterpret_cast<ModelPromotion*>(&promotion), 464, &owner, noop, noop, &out), 3u);
  // A missing owner gives the same 3, so the code alone does not tell the two cases apart.
  EXPECT_EQ(table->create(nullptr, reinterpret_cast<ModelPromotion*>(&promotion), 464, nullptr, noop, noop, &out), 3u);
  // A record that did not come from the table's create: it can be neither retained, released nor
  // pinned.
  RenderResources plain;
  EXPECT_EQ(table->retain(&plain), 1u);
  EXPECT_FALSE(table->release(&plain));
  EXPECT_EQ(table->pin(nullptr, &plain), 1u);
}

// With a null application the record gets its bounds and a cache entry but no vertex buffer.
TEST(RenderResources, WithoutADeviceARecordIsCpuOnlyAndCached) {
  ModelData* model = loadModelData((std::string(QORV_SOURCE_DIR) + "/assets/models/plane.glb").c_str());
  ASSERT_NE(model, nullptr);
  RenderResources* resources = createRenderResourcesFromData(nullptr, "plane-cpu", model);
  ASSERT_NE(resources, nullptr);
  EXPECT_EQ(resources->vertexBuffer.buffer, VK_NULL_HANDLE);
  EXPECT_EQ(resources->hasBounds, 1);
  EXPECT_EQ(resources->boundsCount, 1u);
  // The plane starts at x = -5 and rises no higher than y = 0, so the box comes from the model's
  // geometry and not from defaults.
  EXPECT_EQ(resources->wholeBounds.min[0], -5.0f);
  EXPECT_EQ(resources->wholeBounds.max[1], 0.0f);
  RenderResourceCacheEntry* entry = getRenderResources("plane-cpu");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->referenceCount, 1);
  EXPECT_EQ(getRenderResourceEntryCount(), 1u);
  // The entry goes first, then the record, so the cache never points to a destroyed record.
  deleteRenderResources(entry);
  destroyRenderResources(nullptr, resources);
  EXPECT_EQ(getRenderResourceEntryCount(), 0u);
  // A path that cannot be read gives no resources and caches nothing.
  testing::internal::CaptureStderr();
  // The failure must leave the entry count at 0, so that a failed path does not occupy the cache.
  EXPECT_EQ(createRenderResourcesFromFile(nullptr, "no/such/model.glb"), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to parse GLTF file: no/such/model.glb\n");
  EXPECT_EQ(getRenderResourceEntryCount(), 0u);
}

}  // namespace

}  // namespace render_resources_test
