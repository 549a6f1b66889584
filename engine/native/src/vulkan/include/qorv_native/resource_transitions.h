#pragma once
// Layout and access transitions planned from a small vocabulary of resource
// uses: a caller names where a buffer range or image comes from and goes to,
// the planner fills the barrier and gathers the stage masks of a batch, and
// one call records the batch as a single pipeline barrier. Main thread only.
#include <vulkan/vulkan.h>

#include <cstdint>

namespace qorv_native {

// The stages of one pipeline barrier; both 0 when empty.
struct TransitionBatch {
  VkPipelineStageFlags sourceStages = 0;
  VkPipelineStageFlags destinationStages = 0;
};

// Buffer uses: a set of these bits (below 1024); 0 means none (top of pipe,
// no access).
namespace buffer_use {
inline constexpr std::uint32_t kTransferRead = 1;
inline constexpr std::uint32_t kTransferWrite = 2;
inline constexpr std::uint32_t kVertexRead = 4;
inline constexpr std::uint32_t kIndexRead = 8;
inline constexpr std::uint32_t kIndirectRead = 16;
inline constexpr std::uint32_t kComputeRead = 32;
inline constexpr std::uint32_t kComputeWrite = 64;
inline constexpr std::uint32_t kFragmentRead = 128;
inline constexpr std::uint32_t kHostRead = 256;
inline constexpr std::uint32_t kHostWrite = 512;
inline constexpr std::uint32_t kLimit = 1024;
}  // namespace buffer_use

// Image uses: one of these values.
namespace image_use {
inline constexpr std::uint32_t kUndefined = 0;  // only as a source
inline constexpr std::uint32_t kTransferSource = 1;
inline constexpr std::uint32_t kTransferDestination = 2;
inline constexpr std::uint32_t kShaderRead = 3;
inline constexpr std::uint32_t kDepthRead = 4;
inline constexpr std::uint32_t kColorAttachment = 5;
inline constexpr std::uint32_t kDepthAttachment = 6;
inline constexpr std::uint32_t kPresent = 7;
}  // namespace image_use

// Empties the batch.
void rendererTransitionBatchInitialize(TransitionBatch* batch);

// Fills a buffer barrier over [offset, offset + size) from the accesses of
// `fromUses` to those of `toUses` and adds their stages to the batch. Refuses
// a missing buffer, a zero size or a use set of 1024 or more.
bool rendererPlanBufferTransition(TransitionBatch* batch, VkBuffer buffer, VkDeviceSize offset, VkDeviceSize size,
                                  std::uint32_t fromUses, std::uint32_t toUses, VkBufferMemoryBarrier* barrier);

// Fills an image barrier over levels [baseLevel, baseLevel + levelCount) of
// layer 0 and adds its stages to the batch. Refuses a missing image, a zero
// aspect or level count, equal uses, a source use above 7 or a destination
// use of 0.
bool rendererPlanImageTransition(TransitionBatch* batch, VkImage image, VkImageAspectFlags aspect,
                                 std::uint32_t baseLevel, std::uint32_t levelCount, std::uint32_t fromUse,
                                 std::uint32_t toUse, VkImageMemoryBarrier* barrier);

// Records the batch as one pipeline barrier. Refuses an empty stage mask on
// either side, no barrier at all, or a barrier that was not filled as its
// kind.
bool rendererRecordResourceTransitions(VkCommandBuffer commandBuffer, const TransitionBatch* batch,
                                       const VkBufferMemoryBarrier* bufferBarriers, std::uint64_t bufferBarrierCount,
                                       const VkImageMemoryBarrier* imageBarriers, std::uint64_t imageBarrierCount);

}  // namespace qorv_native
