// The transition planner's tables and refusals, and the one-time helpers'
// argument checks, without a device.
#include "qorv_native/resource_transitions.h"

#include <gtest/gtest.h>

#include <vector>

#include "fake_handles.h"
#include "qorv_native/one_time_commands.h"

namespace resource_transitions_test {
namespace {

using qorv_native_test::fake_handle;
using namespace qorv_native;

// Checks the barrier planner and the one-time copy helpers through their return values and the
// structs they fill, with made-up handles in place of Vulkan objects. A plan call fills one
// barrier with layouts or access masks and adds its pipeline stages to a TransitionBatch;
// recording then takes the batch together with the barriers, so the two must agree. The refusal
// cases have to return before any Vulkan call, because the handles name no real object. The copy
// helpers are checked the same way: region arithmetic on a small mip chain, and bad arguments that
// must be turned down before commands are recorded.
const VkImage kImage = fake_handle<VkImage>(0x100);
const VkBuffer kBuffer = fake_handle<VkBuffer>(0x200);

// Table-driven: each row plans one transition and compares everything derived from the two uses.
// The left half of a barrier comes from the old use and the right half from the new one, so a
// wrong table entry shows up in the rows that name that use.
TEST(TransitionPlanner, ImageUsesGiveTheirLayoutsAccessesAndStages) {
  struct Row {
    std::uint32_t from, to;
    VkImageLayout oldLayout, newLayout;
    VkAccessFlags sourceAccess, destinationAccess;
    VkPipelineStageFlags sourceStages, destinationStages;
  };
  // The same use can give different masks on each side. kPresent as the old use waits on colour
  // output with a colour write, while as the new use it has no access and ends at bottom of pipe.
  // The undefined use has no earlier access to make available, so its source access is 0 at top of
  // pipe.
  const Row rows[] = {
      {image_use::kUndefined, image_use::kTransferDestination, VK_IMAGE_LAYOUT_UNDEFINED,
       VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0, VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
       VK_PIPELINE_STAGE_TRANSFER_BIT},
      {image_use::kTransferDestination, image_use::kShaderRead, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
       VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT,
       VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT},
      {image_use::kShaderRead, image_use::kTransferSource, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
       VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_ACCESS_SHADER_READ_BIT, VK_ACCESS_TRANSFER_READ_BIT,
       VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT},
      {image_use::kPresent, image_use::kColorAttachment, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
       VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
       VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
       VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT},
      {image_use::kColorAttachment, image_use::kPresent, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
       VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, 0,
       VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT},
      {image_use::kUndefined, image_use::kDepthAttachment, VK_IMAGE_LAYOUT_UNDEFINED,
       VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL, 0,
       VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT,
       VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
       VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT},
      {image_use::kDepthAttachment, image_use::kDepthRead, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
       VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL,
       VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT,
       VK_ACCESS_SHADER_READ_BIT,
       VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT,
       VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT},
  };
  for (const Row& r : rows) {
    // A new batch for each row, because plans add their stages to it; a shared one would carry the
    // stages of earlier rows into the exact comparisons below.
    TransitionBatch batch;
    VkImageMemoryBarrier barrier{};
    // Base level 2 and level count 3 differ on purpose, so swapping the two would fail the range
    // checks below.
    ASSERT_TRUE(rendererPlanImageTransition(&batch, kImage, VK_IMAGE_ASPECT_COLOR_BIT, 2, 3, r.from, r.to, &barrier))
        << r.from << " -> " << r.to;
    EXPECT_EQ(barrier.sType, VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
    EXPECT_EQ(barrier.oldLayout, r.oldLayout);
    EXPECT_EQ(barrier.newLayout, r.newLayout);
    EXPECT_EQ(barrier.srcAccessMask, r.sourceAccess) << r.from << " -> " << r.to;
    EXPECT_EQ(barrier.dstAccessMask, r.destinationAccess) << r.from << " -> " << r.to;
    EXPECT_EQ(batch.sourceStages, r.sourceStages);
    EXPECT_EQ(batch.destinationStages, r.destinationStages);
    // Ignored queue families mean that the barrier transfers no queue ownership; it only orders
    // accesses and changes the layout.
    EXPECT_EQ(barrier.srcQueueFamilyIndex, VK_QUEUE_FAMILY_IGNORED);
    EXPECT_EQ(barrier.subresourceRange.baseMipLevel, 2u);
    EXPECT_EQ(barrier.subresourceRange.levelCount, 3u);
    EXPECT_EQ(barrier.subresourceRange.baseArrayLayer, 0u);
    EXPECT_EQ(barrier.subresourceRange.layerCount, 1u);
  }
}

// Each row breaks one rule of an otherwise plannable transition, so a refusal can be traced to
// that rule. Undefined is allowed as the old use but not as the new one, since Vulkan has no
// transition into the undefined layout.
TEST(TransitionPlanner, ImageRefusals) {
  struct Row {
    VkImage image;
    VkImageAspectFlags aspect;
    std::uint32_t levels, from, to;
  };
  const Row rows[] = {
      {kImage, VK_IMAGE_ASPECT_COLOR_BIT, 1, image_use::kShaderRead, image_use::kShaderRead},  // equal uses
      {kImage, VK_IMAGE_ASPECT_COLOR_BIT, 1, image_use::kShaderRead, image_use::kUndefined},   // to undefined
      {kImage, VK_IMAGE_ASPECT_COLOR_BIT, 1, 8, image_use::kShaderRead},                       // from above 7
      {kImage, VK_IMAGE_ASPECT_COLOR_BIT, 1, image_use::kShaderRead, 8},
      {kImage, 0, 1, image_use::kUndefined, image_use::kShaderRead},                          // no aspect
      {kImage, VK_IMAGE_ASPECT_COLOR_BIT, 0, image_use::kUndefined, image_use::kShaderRead},  // no levels
      {VK_NULL_HANDLE, VK_IMAGE_ASPECT_COLOR_BIT, 1, image_use::kUndefined, image_use::kShaderRead},
  };
  for (const Row& r : rows) {
    TransitionBatch batch;
    VkImageMemoryBarrier barrier{};
    EXPECT_FALSE(rendererPlanImageTransition(&batch, r.image, r.aspect, 0, r.levels, r.from, r.to, &barrier));
    // A refused plan must leave the batch as it was. Stages added without a usable barrier would
    // widen the wait of the other transitions in the batch.
    EXPECT_EQ(batch.sourceStages, 0u);
    EXPECT_EQ(batch.destinationStages, 0u);
  }
}

// Buffer uses are bits that can be combined, unlike the image uses, which are single values. A use
// of 0 stands for no earlier access and still needs a stage, so it becomes top of pipe.
TEST(TransitionPlanner, BufferUsesCombineAndNoneIsTopOfPipe) {
  TransitionBatch batch;
  VkBufferMemoryBarrier barrier{};
  ASSERT_TRUE(rendererPlanBufferTransition(&batch, kBuffer, 16, 64, 0, buffer_use::kVertexRead | buffer_use::kIndexRead,
                                           &barrier));
  EXPECT_EQ(barrier.srcAccessMask, 0u);
  EXPECT_EQ(barrier.dstAccessMask, VK_ACCESS_VERTEX_ATTRIBUTE_READ_BIT | VK_ACCESS_INDEX_READ_BIT);
  EXPECT_EQ(batch.sourceStages, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT);
  // Vertex and index reads give two access bits but one stage bit, since both happen in the vertex
  // input stage.
  EXPECT_EQ(batch.destinationStages, VK_PIPELINE_STAGE_VERTEX_INPUT_BIT);
  EXPECT_EQ(barrier.offset, 16u);
  EXPECT_EQ(barrier.size, 64u);
  // A second plan adds its stages to the batch.
  ASSERT_TRUE(rendererPlanBufferTransition(&batch, kBuffer, 0, 4,
                                           buffer_use::kTransferWrite | buffer_use::kComputeWrite,
                                           buffer_use::kHostRead | buffer_use::kFragmentRead, &barrier));
  // The barrier is rewritten by the second plan and holds only that plan's accesses, while the
  // batch keeps the union of both. Top of pipe and vertex input from the first plan therefore
  // remain in the stage masks below.
  EXPECT_EQ(barrier.srcAccessMask, VK_ACCESS_TRANSFER_WRITE_BIT | VK_ACCESS_SHADER_WRITE_BIT);
  EXPECT_EQ(barrier.dstAccessMask, VK_ACCESS_HOST_READ_BIT | VK_ACCESS_SHADER_READ_BIT);
  EXPECT_EQ(batch.sourceStages,
            VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT | VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
  EXPECT_EQ(batch.destinationStages,
            VK_PIPELINE_STAGE_VERTEX_INPUT_BIT | VK_PIPELINE_STAGE_HOST_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);

  EXPECT_FALSE(rendererPlanBufferTransition(&batch, kBuffer, 0, 0, 0, 1, &barrier)) << "zero size";
  EXPECT_FALSE(rendererPlanBufferTransition(&batch, VK_NULL_HANDLE, 0, 4, 0, 1, &barrier));
  // kLimit itself is already out of range, and it is refused as the old use as well as the new
  // one.
  EXPECT_FALSE(rendererPlanBufferTransition(&batch, kBuffer, 0, 4, buffer_use::kLimit, 1, &barrier));
  EXPECT_FALSE(rendererPlanBufferTransition(&batch, kBuffer, 0, 4, 0, buffer_use::kLimit, &barrier));
}

// Recording needs a batch with stages, at least one barrier, and barriers whose structure type
// matches the array they are in. Each call below spoils one of these, and none may reach the
// made-up command buffer.
TEST(TransitionPlanner, RecordingRefusesWhatCannotBeOneBarrier) {
  const VkCommandBuffer commands = fake_handle<VkCommandBuffer>(0x300);
  TransitionBatch batch;
  VkImageMemoryBarrier image{};
  ASSERT_TRUE(rendererPlanImageTransition(&batch, kImage, VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, image_use::kUndefined,
                                          image_use::kShaderRead, &image));
  EXPECT_FALSE(rendererRecordResourceTransitions(commands, &batch, nullptr, 0, nullptr, 0)) << "stages, no barrier";
  TransitionBatch empty;
  EXPECT_FALSE(rendererRecordResourceTransitions(commands, &empty, nullptr, 0, &image, 1)) << "no stages";
  // Value initialisation leaves sType at 0, which is not the image barrier type, so a barrier that
  // was never planned is recognised by its tag.
  VkImageMemoryBarrier unfilled{};
  EXPECT_FALSE(rendererRecordResourceTransitions(commands, &batch, nullptr, 0, &unfilled, 1));
  VkBufferMemoryBarrier wrongKind{};
  // The image barrier passed beside this one is valid, so the refusal can only come from the
  // wrongly tagged buffer barrier.
  wrongKind.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
  EXPECT_FALSE(rendererRecordResourceTransitions(commands, &batch, &wrongKind, 1, &image, 1));
  // Vulkan takes barrier counts as 32-bit numbers. 2^32 would shrink to 0 there and look like a
  // call without buffer barriers, so the count has to be checked at its full 64 bits.
  EXPECT_FALSE(rendererRecordResourceTransitions(commands, &batch, nullptr, std::uint64_t{1} << 32, &image, 1));
}

// Levels are packed without gaps at 4 bytes a pixel: 8 x 2 takes 64 bytes, 4 x 1 takes 16 and 2 x
// 1 takes 8, which puts the last level at 88. The height reaches 1 before the width does and then
// stays there instead of falling to 0.
TEST(OneTimeCommands, MipChainRegionsFollowEachOther) {
  VkBufferImageCopy regions[4];
  ASSERT_TRUE(mipChainCopyRegions(8, 2, 4, regions));
  const std::uint64_t offsets[] = {0, 64, 80, 88};
  const VkExtent3D extents[] = {{8, 2, 1}, {4, 1, 1}, {2, 1, 1}, {1, 1, 1}};
  for (std::uint32_t level = 0; level < 4; ++level) {
    EXPECT_EQ(regions[level].bufferOffset, offsets[level]);
    EXPECT_EQ(regions[level].imageSubresource.mipLevel, level);
    EXPECT_EQ(regions[level].imageExtent.width, extents[level].width);
    EXPECT_EQ(regions[level].imageExtent.height, extents[level].height);
  }
  EXPECT_FALSE(mipChainCopyRegions(8, 2, 0, regions));
  EXPECT_FALSE(mipChainCopyRegions(0, 2, 1, regions));
  EXPECT_FALSE(mipChainCopyRegions(8, 2, 5, regions)) << "room for 4 regions only";
}

// The valid region comes first in each pair. A helper that checked regions one at a time while
// recording would already have used the made-up pool and device by the time it met the bad one.
TEST(OneTimeCommands, AnInvalidRegionRefusesTheWholeUpdateBeforeRecording) {
  const VkDevice device = fake_handle<VkDevice>(0x10);
  const VkCommandPool pool = fake_handle<VkCommandPool>(0x11);
  const VkQueue queue = fake_handle<VkQueue>(0x12);
  const VkBuffer staging = fake_handle<VkBuffer>(0x13);
  const TextureRegion good{0, 0, 0, 4, 4};
  // One field is wrong in each: a first field of 2, a negative second, a negative third, a zero
  // fourth and a zero fifth.
  const TextureRegion bad[] = {{2, 0, 0, 4, 4}, {0, -1, 0, 4, 4}, {0, 0, -1, 4, 4}, {0, 0, 0, 0, 4}, {0, 0, 0, 4, 0}};
  for (const TextureRegion& region : bad) {
    const TextureRegion regions[] = {good, region};
    EXPECT_FALSE(updateTextureImageRegions(device, pool, queue, staging, kImage, regions));
  }
  // An empty list is refused too, rather than counted as an update that succeeded with nothing to
  // do.
  EXPECT_FALSE(updateTextureImageRegions(device, pool, queue, staging, kImage, {}));
}

TEST(OneTimeCommands, OnlySupportedDepthTransitionsAreRecorded) {
  const VkDevice device = fake_handle<VkDevice>(0x10);
  // The first call has a valid layout pair but a colour format, the second a depth format but an
  // unsupported old layout. Comparing the whole captured text proves one message for each call, in
  // call order, and nothing else.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(transitionDepthStencilImageLayout(device, VK_NULL_HANDLE, VK_NULL_HANDLE, kImage,
                                                 VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_LAYOUT_UNDEFINED,
                                                 VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL));
  EXPECT_FALSE(transitionDepthStencilImageLayout(device, VK_NULL_HANDLE, VK_NULL_HANDLE, kImage, VK_FORMAT_D32_SFLOAT,
                                                 VK_IMAGE_LAYOUT_GENERAL,
                                                 VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Unsupported depth stencil format for transition!\nUnsupported depth stencil layout transition!\n");
}

}  // namespace

}  // namespace resource_transitions_test
