#pragma once
// Swapchain generations: the description of the current generation handed to
// every owner of generation-bound resources, and the committed and staged
// generation numbers each owner keeps. Pure; main thread only.
#include <vulkan/vulkan.h>

#include <cstdint>

namespace qorv_native {

struct SwapchainContext;

// A description of one generation; owns nothing.
struct SwapchainGeneration {
  std::uint32_t generation = 0;  // 1 after creation, +1 per recreation
  VkSwapchainKHR swapchain = VK_NULL_HANDLE;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  VkFormat colorFormat = VK_FORMAT_UNDEFINED;
  VkFormat depthFormat = VK_FORMAT_UNDEFINED;
  std::uint32_t imageCount = 0;
  const VkImage* images = nullptr;
  const VkImageView* imageViews = nullptr;
  VkImage depthImage = VK_NULL_HANDLE;
  VkImageView depthView = VK_NULL_HANDLE;
  std::uint8_t transferSourceEnabled = 0;
};

// Describes the swapchain as generation `generation`; false (with the
// description cleared) when the result would not be valid or the swapchain
// was retired.
bool rendererSwapchainGenerationDescribe(SwapchainGeneration* description, const SwapchainContext* swapchain,
                                         std::uint32_t generation, VkFormat depthFormat, VkImage depthImage,
                                         VkImageView depthView);

// Valid: generation, swapchain, both sides, both formats and the image count
// non-zero, and the images, views, depth image and depth view present.
bool rendererSwapchainGenerationIsValid(const SwapchainGeneration* description);

// True when `index` is below the image count and its image and view exist.
bool rendererSwapchainGenerationContainsImage(const SwapchainGeneration* description, std::uint32_t index);

// The generation numbers of one generation-bound owner.
struct GenerationState {
  std::uint32_t committed = 0;
  std::uint32_t staged = 0;  // 0 when none

  bool operator==(const GenerationState&) const = default;
};

// Every owner follows the same four rules:
// stage g: refused when g is 0, something is staged, or committed >= g.
bool generationStateStage(GenerationState* state, std::uint32_t generation);
// can commit g: committed < g and staged = g.
bool generationStateCanCommit(const GenerationState* state, std::uint32_t generation);
// commit g: when it can commit, committed = g and staged = 0.
bool generationStateCommit(GenerationState* state, std::uint32_t generation);
// abandon g: when g != 0 and staged = g, staged = 0.
bool generationStateAbandon(GenerationState* state, std::uint32_t generation);

}  // namespace qorv_native
