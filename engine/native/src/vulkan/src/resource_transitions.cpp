// The transition planner: stages, accesses and layouts of each resource use.
#include "qorv_native/resource_transitions.h"

#include <limits>

namespace qorv_native {
namespace {

// Holds the stage and access bits that a set of buffer uses contributes to one side of a barrier.
struct UseMasks {
  VkPipelineStageFlags stages = 0;
  VkAccessFlags access = 0;
};

// The stages and accesses of a buffer use set (0: top of pipe, no access).
UseMasks buffer_use_masks(std::uint32_t uses) {
  // Each row ties one use bit to the stage that performs it and the access it makes. Stages may
  // repeat: vertex and index reads both happen at vertex input and differ only in access. A new
  // use bit needs a row here, because a bit without one adds nothing to the masks.
  static constexpr struct {
    std::uint32_t bit;
    VkPipelineStageFlags stage;
    VkAccessFlags access;
  } kTable[] = {
      {buffer_use::kTransferRead, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_READ_BIT},
      {buffer_use::kTransferWrite, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT},
      {buffer_use::kVertexRead, VK_PIPELINE_STAGE_VERTEX_INPUT_BIT, VK_ACCESS_VERTEX_ATTRIBUTE_READ_BIT},
      {buffer_use::kIndexRead, VK_PIPELINE_STAGE_VERTEX_INPUT_BIT, VK_ACCESS_INDEX_READ_BIT},
      {buffer_use::kIndirectRead, VK_PIPELINE_STAGE_DRAW_INDIRECT_BIT, VK_ACCESS_INDIRECT_COMMAND_READ_BIT},
      {buffer_use::kComputeRead, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_ACCESS_SHADER_READ_BIT},
      {buffer_use::kComputeWrite, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_ACCESS_SHADER_WRITE_BIT},
      {buffer_use::kFragmentRead, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_ACCESS_SHADER_READ_BIT},
      {buffer_use::kHostRead, VK_PIPELINE_STAGE_HOST_BIT, VK_ACCESS_HOST_READ_BIT},
      {buffer_use::kHostWrite, VK_PIPELINE_STAGE_HOST_BIT, VK_ACCESS_HOST_WRITE_BIT},
  };
  // An empty set means there is nothing to wait for. It still needs a stage, because
  // rendererRecordResourceTransitions refuses a batch whose stage mask is zero.
  if (uses == 0) return {VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, 0};
  UseMasks masks;
  // The set may name several uses, so the rows are ORed together. For example, kTransferWrite |
  // kVertexRead gives the stages TRANSFER | VERTEX_INPUT and the accesses TRANSFER_WRITE |
  // VERTEX_ATTRIBUTE_READ.
  for (const auto& row : kTable) {
    if ((uses & row.bit) != 0) {
      masks.stages |= row.stage;
      masks.access |= row.access;
    }
  }
  return masks;
}

// One side of an image barrier. Unlike a buffer, an image is in a single layout at a time, so this
// describes one use and not a set.
struct ImageUseState {
  VkAccessFlags access = 0;
  VkImageLayout layout = VK_IMAGE_LAYOUT_UNDEFINED;
  VkPipelineStageFlags stage = 0;
};

// Looks up a single use value. asDestination tells which side of the barrier is being filled in,
// and it changes the answer only for colour attachments and presentation.
ImageUseState image_use_state(std::uint32_t use, bool asDestination) {
  switch (use) {
    case image_use::kTransferSource:
      return {VK_ACCESS_TRANSFER_READ_BIT, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_PIPELINE_STAGE_TRANSFER_BIT};
    case image_use::kTransferDestination:
      return {VK_ACCESS_TRANSFER_WRITE_BIT, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_PIPELINE_STAGE_TRANSFER_BIT};
    case image_use::kShaderRead:
      return {VK_ACCESS_SHADER_READ_BIT, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
              VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT};
    case image_use::kDepthRead:
      return {VK_ACCESS_SHADER_READ_BIT, VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL,
              VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT};
    // As a source only the writes have to be made available. As a destination the reads count as
    // well, since blending or loading the attachment reads what is already there.
    case image_use::kColorAttachment:
      return {asDestination ? VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT
                            : VkAccessFlags{VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT},
              VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT};
    // Depth is tested and written in either the early or the late fragment tests, so both stages
    // are named.
    case image_use::kDepthAttachment:
      return {VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT,
              VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
              VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT};
    // Going to present needs no access bits, because the presentation engine is not a pipeline
    // stage and nothing later in the pipeline reads the image. Coming from present, the barrier
    // waits on colour output instead of bottom of pipe.
    case image_use::kPresent:
      if (asDestination) return {0, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT};
      return {VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
              VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT};
    // An undefined source use lands here: no access to wait for, and an old layout of UNDEFINED,
    // which lets the driver discard the previous contents.
    default:
      return {0, VK_IMAGE_LAYOUT_UNDEFINED, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT};
  }
}

}  // namespace

// Must run before a batch is reused. The planners only OR bits into it, so stages from earlier
// barriers would otherwise widen the next one.
void rendererTransitionBatchInitialize(TransitionBatch* batch) {
  if (batch != nullptr) *batch = TransitionBatch{};
}

// Fills in one buffer barrier and adds its stages to the batch. When it returns false, neither the
// barrier nor the batch has been touched.
bool rendererPlanBufferTransition(TransitionBatch* batch, VkBuffer buffer, VkDeviceSize offset, VkDeviceSize size,
                                  std::uint32_t fromUses, std::uint32_t toUses, VkBufferMemoryBarrier* barrier) {
  if (batch == nullptr || barrier == nullptr || buffer == VK_NULL_HANDLE || size == 0 ||
      fromUses >= buffer_use::kLimit || toUses >= buffer_use::kLimit) {
    return false;
  }
  const UseMasks from = buffer_use_masks(fromUses);
  const UseMasks to = buffer_use_masks(toUses);
  *barrier = VkBufferMemoryBarrier{VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER};
  barrier->srcAccessMask = from.access;
  barrier->dstAccessMask = to.access;
  // Both families are ignored, so the barrier orders accesses but moves no queue family ownership.
  // The image planner does the same.
  barrier->srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier->dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier->buffer = buffer;
  barrier->offset = offset;
  barrier->size = size;
  // The batch gathers the union over all planned barriers, so that one command can carry them.
  // Planning transfer write to vertex read and then transfer write to fragment read leaves
  // TRANSFER as source and VERTEX_INPUT | FRAGMENT_SHADER as destination.
  batch->sourceStages |= from.stages;
  batch->destinationStages |= to.stages;
  return true;
}

// The image counterpart of rendererPlanBufferTransition, with the same promise to change nothing
// on false. The uses here are single values checked by range, not bit sets.
bool rendererPlanImageTransition(TransitionBatch* batch, VkImage image, VkImageAspectFlags aspect,
                                 std::uint32_t baseLevel, std::uint32_t levelCount, std::uint32_t fromUse,
                                 std::uint32_t toUse, VkImageMemoryBarrier* barrier) {
  // An undefined use is accepted as the source but not as the destination, because Vulkan does not
  // allow a transition into the UNDEFINED layout. Equal uses are refused too, so a caller gets no
  // barrier for an unchanged use.
  if (batch == nullptr || barrier == nullptr || image == VK_NULL_HANDLE || aspect == 0 || levelCount == 0 ||
      fromUse == toUse || fromUse > image_use::kPresent || toUse == image_use::kUndefined ||
      toUse > image_use::kPresent) {
    return false;
  }
  const ImageUseState from = image_use_state(fromUse, false);
  const ImageUseState to = image_use_state(toUse, true);
  *barrier = VkImageMemoryBarrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
  barrier->srcAccessMask = from.access;
  barrier->dstAccessMask = to.access;
  barrier->oldLayout = from.layout;
  barrier->newLayout = to.layout;
  barrier->srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier->dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier->image = image;
  // Covers the given mip levels of array layer 0 only.
  barrier->subresourceRange = {aspect, baseLevel, levelCount, 0, 1};
  batch->sourceStages |= from.stage;
  batch->destinationStages |= to.stage;
  return true;
}

// Records all planned barriers in one command. The batch must be the one the barriers were planned
// with, since each access mask is only valid beside a stage that can perform it.
bool rendererRecordResourceTransitions(VkCommandBuffer commandBuffer, const TransitionBatch* batch,
                                       const VkBufferMemoryBarrier* bufferBarriers, std::uint64_t bufferBarrierCount,
                                       const VkImageMemoryBarrier* imageBarriers, std::uint64_t imageBarrierCount) {
  // Vulkan takes 32-bit counts. Without this limit the casts below would turn a count of
  // 4294967296 into 0.
  constexpr std::uint64_t kMost = std::numeric_limits<std::uint32_t>::max();
  if (commandBuffer == VK_NULL_HANDLE || batch == nullptr || batch->sourceStages == 0 ||
      batch->destinationStages == 0 || bufferBarrierCount + imageBarrierCount == 0 || bufferBarrierCount > kMost ||
      imageBarrierCount > kMost || (bufferBarrierCount != 0 && bufferBarriers == nullptr) ||
      (imageBarrierCount != 0 && imageBarriers == nullptr)) {
    return false;
  }
  // Both arrays are checked in full before recording, so a false return leaves the command buffer
  // as it was. The check catches zero-filled entries, such as a slot whose planning call was
  // refused.
  for (std::uint64_t i = 0; i < bufferBarrierCount; ++i) {
    if (bufferBarriers[i].sType != VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER ||
        bufferBarriers[i].buffer == VK_NULL_HANDLE) {
      return false;
    }
  }
  for (std::uint64_t i = 0; i < imageBarrierCount; ++i) {
    if (imageBarriers[i].sType != VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER || imageBarriers[i].image == VK_NULL_HANDLE) {
      return false;
    }
  }
  // The stage masks apply to the whole command, so each barrier waits on the union of the stages
  // and not just on its own.
  vkCmdPipelineBarrier(commandBuffer, batch->sourceStages, batch->destinationStages, 0, 0, nullptr,
                       static_cast<std::uint32_t>(bufferBarrierCount), bufferBarriers,
                       static_cast<std::uint32_t>(imageBarrierCount), imageBarriers);
  return true;
}

}  // namespace qorv_native
