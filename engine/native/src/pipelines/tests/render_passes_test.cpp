// The two swapchain render passes as descriptions: what each attachment
// loads, stores and ends in, and that both external dependencies order the
// depth tests, since the display pass loads the depth the primary pass
// stored earlier in the same submission.
#include "qorv_native/render_passes.h"

#include <gtest/gtest.h>

#include "qorv_native/basic_shader_pipeline_config.h"
#include "qorv_native/pipeline_config.h"
#include "qorv_native/shadow_pass.h"

namespace render_passes_test {
namespace {

using namespace qorv_native;

// Compares render pass descriptions field by field, without creating a pass on a device.
// Attachment 0 is colour and attachment 1 is depth. The primary pass must leave depth stored in
// the very layout from which the sprite pass loads it, so the expectations of those tests change
// together. The shared helper checks the incoming dependency of the three descriptions; this mask
// holds both test stages because depth is loaded in the early one and stored in the late one.
constexpr VkPipelineStageFlags kDepthTests =
    VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT;

// The dependency from outside covers depth: it waits for earlier depth
// writes and makes them visible to this pass's depth tests.
void expect_depth_ordered(const VkSubpassDependency& in) {
  EXPECT_EQ(in.srcSubpass, VK_SUBPASS_EXTERNAL);
  EXPECT_EQ(in.dstSubpass, 0u);
  // Masking first and comparing with the whole mask demands both stages while leaving a pass free
  // to wait for more, such as colour output.
  EXPECT_EQ(in.srcStageMask & kDepthTests, kDepthTests);
  EXPECT_NE(in.srcAccessMask & VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT, 0u);
  EXPECT_EQ(in.dstStageMask & kDepthTests, kDepthTests);
  // A depth clear counts as a write and a depth load as a read, so asking for both accesses lets
  // one helper serve the clearing and the loading pass.
  EXPECT_EQ(
      in.dstAccessMask & (VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT),
      VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT);
}

TEST(RenderPasses, ThePrimaryPassClearsStoresAndPresentsWithoutHdr) {
  const RenderPassDescription d =
      basicPipelineRenderPassDescription(VK_FORMAT_B8G8R8A8_UNORM, VK_FORMAT_D32_SFLOAT, false);
  const VkAttachmentDescription& color = d.attachments[0];
  const VkAttachmentDescription& depth = d.attachments[1];
  EXPECT_EQ(color.format, VK_FORMAT_B8G8R8A8_UNORM);
  EXPECT_EQ(color.loadOp, VK_ATTACHMENT_LOAD_OP_CLEAR);
  EXPECT_EQ(color.storeOp, VK_ATTACHMENT_STORE_OP_STORE);
  // Starting from UNDEFINED lets the driver drop the old picture, which is only acceptable because
  // the pass clears it.
  EXPECT_EQ(color.initialLayout, VK_IMAGE_LAYOUT_UNDEFINED);
  EXPECT_EQ(color.finalLayout, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);
  EXPECT_EQ(depth.format, VK_FORMAT_D32_SFLOAT);
  EXPECT_EQ(depth.loadOp, VK_ATTACHMENT_LOAD_OP_CLEAR);
  // With DONT_CARE here the depth would be undefined after the pass, and the sprite pass would
  // test against garbage.
  EXPECT_EQ(depth.storeOp, VK_ATTACHMENT_STORE_OP_STORE);
  EXPECT_EQ(depth.finalLayout, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL);
  ASSERT_EQ(d.dependencyCount, 1u);
  const VkSubpassDependency& in = d.dependencies[0];
  EXPECT_NE(in.srcStageMask & VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, 0u);
  EXPECT_NE(in.dstAccessMask & VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, 0u);
  expect_depth_ordered(in);
}

TEST(RenderPasses, WithHdrThePrimaryPassFeedsPostProcessing) {
  const RenderPassDescription d =
      basicPipelineRenderPassDescription(VK_FORMAT_R16G16B16A16_SFLOAT, VK_FORMAT_D32_SFLOAT, true);
  EXPECT_EQ(d.attachments[0].finalLayout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  ASSERT_EQ(d.dependencyCount, 2u);
  // The HDR image is sampled by fragment shaders, so the next clear has to wait until earlier
  // sampling is over.
  EXPECT_NE(d.dependencies[0].srcStageMask & VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, 0u);
  EXPECT_NE(d.dependencies[0].srcAccessMask & VK_ACCESS_SHADER_READ_BIT, 0u);
  expect_depth_ordered(d.dependencies[0]);
  // The outgoing dependency makes the colour writes visible to the shader that samples them.
  // Without it Vulkan's implicit one applies, which ends at the bottom of the pipe with no access
  // and so orders no shader read.
  const VkSubpassDependency& out = d.dependencies[1];
  EXPECT_EQ(out.srcSubpass, 0u);
  EXPECT_EQ(out.dstSubpass, VK_SUBPASS_EXTERNAL);
  EXPECT_EQ(out.srcAccessMask, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT);
  EXPECT_EQ(out.dstStageMask, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
  EXPECT_EQ(out.dstAccessMask, VK_ACCESS_SHADER_READ_BIT);
}

TEST(RenderPasses, TheSpritePassLoadsThePictureAndTheStoredDepth) {
  const RenderPassDescription d = spriteRenderPassDescription(VK_FORMAT_B8G8R8A8_UNORM, VK_FORMAT_D32_SFLOAT);
  const VkAttachmentDescription& color = d.attachments[0];
  const VkAttachmentDescription& depth = d.attachments[1];
  EXPECT_EQ(color.loadOp, VK_ATTACHMENT_LOAD_OP_LOAD);
  EXPECT_EQ(color.storeOp, VK_ATTACHMENT_STORE_OP_STORE);
  // A loaded attachment must name the layout it is really in. This one has to equal the primary
  // pass's final layout without HDR; UNDEFINED would allow the picture to be discarded before the
  // load.
  EXPECT_EQ(color.initialLayout, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);
  EXPECT_EQ(color.finalLayout, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);
  EXPECT_EQ(depth.loadOp, VK_ATTACHMENT_LOAD_OP_LOAD);
  EXPECT_EQ(depth.storeOp, VK_ATTACHMENT_STORE_OP_DONT_CARE);
  EXPECT_EQ(depth.initialLayout, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL);
  EXPECT_EQ(depth.finalLayout, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL);
  ASSERT_EQ(d.dependencyCount, 1u);
  const VkSubpassDependency& in = d.dependencies[0];
  EXPECT_NE(in.srcStageMask & VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, 0u);
  // Loading the picture is a colour attachment read, as blending is, so write access alone would
  // not cover this pass.
  EXPECT_EQ(in.dstAccessMask & (VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT),
            VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT);
  expect_depth_ordered(in);
}

TEST(PipelineStages, MissingMembersAreRefused) {
  // The shadow pass needs services, a resolution and a vertex path; it holds
  // no layout.
  EXPECT_EQ(createShadowPassContext(ShadowPassCreateInfo{nullptr, 1, "v", nullptr}), nullptr);
  EXPECT_EQ(shadowPassDescriptorSetLayout(nullptr), VK_NULL_HANDLE);
  destroyPipelineConfig(nullptr, nullptr);
  // The object comes from new and is not deleted here: the call takes it over, even with a null
  // first argument.
  destroyPipelineConfig(nullptr, new PipelineConfig{});
  EXPECT_EQ(createBasicShaderPipelineConfig(nullptr, {1, 1}, VK_NULL_HANDLE, false, false, 0, 0, 0, 0, 0,
                                            VK_NULL_HANDLE, "v", "f"),
            nullptr);
}

}  // namespace

}  // namespace render_passes_test
