/*
 * Describes a swapchain and its depth attachment under a generation number, and tracks which
 * generation is staged or committed. A description borrows the image and view arrays of its
 * SwapchainContext, so it must not be used after that context is destroyed. A generation is staged
 * first and then either committed or abandoned, with a staged value of 0 meaning that none is
 * pending.
 */
#include "qorv_native/swapchain_generation.h"

#include "qorv_native/swapchain.h"

namespace qorv_native {

bool rendererSwapchainGenerationDescribe(SwapchainGeneration* description, const SwapchainContext* swapchain,
                                         std::uint32_t generation, VkFormat depthFormat, VkImage depthImage,
                                         VkImageView depthView) {
  if (description == nullptr) return false;
  *description = SwapchainGeneration{};
  // A retired swapchain cannot be described. The output has already been reset, so a false return
  // does not leave an older description in it.
  if (swapchain == nullptr || swapchain->retired != 0) return false;
  SwapchainGeneration made;
  made.generation = generation;
  made.swapchain = swapchain->swapchain;
  made.width = swapchain->width;
  made.height = swapchain->height;
  made.colorFormat = swapchain->colorFormat;
  made.depthFormat = depthFormat;
  made.imageCount = swapchain->imageCount;
  made.images = swapchain->images;
  made.imageViews = swapchain->imageViews;
  made.depthImage = depthImage;
  made.depthView = depthView;
  made.transferSourceEnabled = swapchain->transferSourceEnabled != 0 ? 1 : 0;
  // The values are gathered in a local and copied out only once they pass as a whole.
  if (!rendererSwapchainGenerationIsValid(&made)) return false;
  *description = made;
  return true;
}

// Requires every handle, size and format to be set. Generation 0 is invalid because
// GenerationState uses 0 for nothing staged.
bool rendererSwapchainGenerationIsValid(const SwapchainGeneration* d) {
  return d != nullptr && d->generation != 0 && d->swapchain != VK_NULL_HANDLE && d->width != 0 && d->height != 0 &&
         d->colorFormat != VK_FORMAT_UNDEFINED && d->depthFormat != VK_FORMAT_UNDEFINED && d->imageCount != 0 &&
         d->images != nullptr && d->imageViews != nullptr && d->depthImage != VK_NULL_HANDLE &&
         d->depthView != VK_NULL_HANDLE;
}

bool rendererSwapchainGenerationContainsImage(const SwapchainGeneration* d, std::uint32_t index) {
  return d != nullptr && d->images != nullptr && d->imageViews != nullptr && index < d->imageCount &&
         d->images[index] != VK_NULL_HANDLE && d->imageViews[index] != VK_NULL_HANDLE;
}

// Allows one pending generation, newer than the committed one. With 4 committed, 5 can be staged,
// 4 is refused, and 6 is refused until 5 has been committed or abandoned.
bool generationStateStage(GenerationState* state, std::uint32_t generation) {
  if (state == nullptr || generation == 0 || state->staged != 0 || state->committed >= generation) return false;
  state->staged = generation;
  return true;
}

bool generationStateCanCommit(const GenerationState* state, std::uint32_t generation) {
  return state != nullptr && state->committed < generation && state->staged == generation;
}

bool generationStateCommit(GenerationState* state, std::uint32_t generation) {
  if (!generationStateCanCommit(state, generation)) return false;
  state->committed = generation;
  state->staged = 0;
  return true;
}

// Leaves the committed number alone, so the same generation can be staged again later.
bool generationStateAbandon(GenerationState* state, std::uint32_t generation) {
  if (state == nullptr || generation == 0 || state->staged != generation) return false;
  state->staged = 0;
  return true;
}

}  // namespace qorv_native
