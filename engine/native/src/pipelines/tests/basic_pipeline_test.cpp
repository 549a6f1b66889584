// The basic pipeline's device requirements and variant slots, and the
// instance renderer's rule that only a plan synchronised in full is drawn.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "qorv_native/basic_instance_renderer.h"
#include "qorv_native/basic_shader_pipeline_config.h"
#include "qorv_native/camera.h"
#include "qorv_native/render_visibility.h"
#include "qorv_native/scene_lighting.h"

namespace basic_pipeline_test {
namespace {

using namespace qorv_native;

// Starts from limits that just pass (18 attributes, a stride of 208, one storage buffer) and then
// lets one limit at a time fall short, so each refusal can be traced to a single requirement.
TEST(BasicPipeline, DeviceLimits) {
  VkPhysicalDeviceLimits limits{};
  limits.maxVertexInputAttributes = 18;
  limits.maxVertexInputBindingStride = 208;
  limits.maxPerStageDescriptorStorageBuffers = 1;
  EXPECT_TRUE(basicPipelineDeviceSupports(limits));
  limits.maxVertexInputAttributes = 17;
  EXPECT_FALSE(basicPipelineDeviceSupports(limits));
  // Back to 18, so that the stride of 207, one byte short, is the only reason left for a refusal.
  limits.maxVertexInputAttributes = 18;
  limits.maxVertexInputBindingStride = 207;
  EXPECT_FALSE(basicPipelineDeviceSupports(limits));
  // A stride far above 208 rules that limit out; the zero storage buffers alone must cause the
  // refusal.
  limits.maxVertexInputBindingStride = 2048;
  limits.maxPerStageDescriptorStorageBuffers = 0;
  EXPECT_FALSE(basicPipelineDeviceSupports(limits));
}

// The slot is a three-bit number: mirrored adds 1, transparent 2 and effect 4. A mirrored, opaque
// effect is therefore 1 + 4 = slot 5. All eight combinations are listed, so two variants sharing a
// slot would show up.
TEST(BasicPipeline, VariantSlots) {
  // mirrored, transparent, effect -> slot
  struct Row {
    bool mirrored, transparent, effect;
    std::uint32_t slot;
  };
  for (const Row row : {Row{false, false, false, 0}, Row{true, false, false, 1}, Row{false, true, false, 2},
                        Row{true, true, false, 3}, Row{false, false, true, 4}, Row{true, false, true, 5},
                        Row{false, true, true, 6}, Row{true, true, true, 7}}) {
    EXPECT_EQ(basicPipelineSlot(row.mirrored, row.transparent, row.effect), row.slot);
  }
}

// A renderer with its plan and host memory in place of the mapped buffers:
// enough for the CPU half of a frame.
struct HostRenderer {
  BasicInstanceRenderer renderer;
  // The vectors start out zeroed, so a non-zero byte found later must have been written by a sync.
  std::vector<std::uint8_t> frame = std::vector<std::uint8_t>(kBasicFrameUniformBytes);
  std::vector<std::uint8_t> lighting = std::vector<std::uint8_t>(kBasicLightingUniformBytes);
  std::vector<std::uint8_t> local = std::vector<std::uint8_t>(kBasicLocalLightingUniformBytes);
  std::vector<std::uint8_t> instances = std::vector<std::uint8_t>(kBasicInstanceStreamBytes);
  // The mapped pointers aim into the vectors' own storage, so the vectors must not be resized
  // while the renderer is in use.
  HostRenderer() {
    renderer.plan = basicSubmissionPlanCreate(true, false, true);
    renderer.frameMapped = frame.data();
    renderer.lightingMapped = lighting.data();
    renderer.localLightingMapped = local.data();
    renderer.instanceMapped = instances.data();
  }
  ~HostRenderer() { basicSubmissionPlanDestroy(renderer.plan); }
};

// Runs one renderer through success, refusal and success again, to show that a failed sync clears
// the drawable flag and that the next complete one sets it.
TEST(BasicInstanceRenderer, AFailedSyncDrawsNothingUntilTheNextWholeOne) {
  HostRenderer host;
  NativeCamera* camera = createDefaultCamera();
  VisibleEntityList list;
  ASSERT_TRUE(renderVisibleEntityListInitialize(&list, 16, true));
  // An empty world is enough: a sync without entities still counts as whole and leaves the
  // renderer drawable.
  const EntityView none{nullptr, 0};
  ASSERT_TRUE(renderVisibleEntityListBuild(&list, &none, camera));
  const std::vector<std::uint8_t> lighting(kLightingBlockBytes, 0);
  // Filled with 7 because the destination starts at zero; a block of zeros could not prove that
  // the copy took place.
  const std::vector<std::uint8_t> local(kLocalLightingBlockBytes, 7);
  ASSERT_TRUE(syncBasicInstanceRenderer(&host.renderer, &list, camera, lighting.data(), local.data()));
  EXPECT_EQ(host.renderer.drawable, 1);
  EXPECT_EQ(host.local[100], 7) << "the local-lighting block reaches its buffer";
  EXPECT_EQ(getBasicInstanceRendererFrameIndex(&host.renderer), 1u);
  // A plan the list refuses (no camera): the frame's groups may be half
  // built, so nothing is drawn and nothing is pinned.
  EXPECT_FALSE(syncBasicInstanceRenderer(&host.renderer, &list, nullptr, lighting.data(), local.data()));
  EXPECT_EQ(host.renderer.drawable, 0);
  BasicRecordStats stats;
  // A value no empty frame would give, so the zero expected below shows that recording resets the
  // stats even when it draws nothing.
  stats.drawCalls = 99;
  recordBasicInstanceRenderer(&stats, &host.renderer, VK_NULL_HANDLE, VK_NULL_HANDLE);
  EXPECT_EQ(stats.drawCalls, 0u);
  EXPECT_EQ(stats.instanceCandidates, 0u);
  // Without a local-lighting block nothing is touched.
  EXPECT_FALSE(syncBasicInstanceRenderer(&host.renderer, &list, camera, lighting.data(), nullptr));
  // The same inputs as the first sync succeed again, so neither refusal leaves the renderer stuck.
  ASSERT_TRUE(syncBasicInstanceRenderer(&host.renderer, &list, camera, lighting.data(), local.data()));
  EXPECT_EQ(host.renderer.drawable, 1);
  renderVisibleEntityListDestroy(&list);
  destroyCamera(camera);
}

TEST(BasicInstanceRenderer, AModelDrawIsRefusedOutsideTheModel) {
  const float constants[12] = {};
  BasicModelBinding binding;
  // These handles are non-null but name no Vulkan object. The test relies on every draw below
  // being refused before a command is recorded.
  binding.vertexBuffer = reinterpret_cast<VkBuffer>(0x10);
  binding.indexBuffer = reinterpret_cast<VkBuffer>(0x20);
  binding.materialSet = reinterpret_cast<VkDescriptorSet>(0x30);
  binding.materialConstants = constants;
  binding.indexCount = 36;
  BasicDrawRecord draw;
  draw.commandBuffer = reinterpret_cast<VkCommandBuffer>(0x40);
  draw.pipelineLayout = reinterpret_cast<VkPipelineLayout>(0x50);
  draw.instanceBuffer = reinterpret_cast<VkBuffer>(0x60);
  draw.instanceCount = 1;
  draw.firstIndex = 30;
  draw.indexCount = 9;  // 30 + 9 > 36
  EXPECT_FALSE(recordBasicModelDraw(&binding, &draw));
  // The start itself lies past the end: 37 + 0 is still more than 36, so asking for no indices
  // does not make the range acceptable.
  draw.firstIndex = 37;
  draw.indexCount = 0;
  EXPECT_FALSE(recordBasicModelDraw(&binding, &draw));
  // Indices 0 to 2 fit the model's 36, which leaves the zero instance count as the reason for the
  // refusal.
  draw.firstIndex = 0;
  draw.indexCount = 3;
  draw.instanceCount = 0;
  EXPECT_FALSE(recordBasicModelDraw(&binding, &draw));
  EXPECT_FALSE(recordBasicModelDraw(nullptr, &draw));
}

}  // namespace

}  // namespace basic_pipeline_test
