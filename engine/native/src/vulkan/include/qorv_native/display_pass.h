#pragma once
// The display pass is the last pass of a frame: it renders into the
// swapchain image over the picture already there and draws the interface
// renderer's batches. It owns the sprite render pass, one framebuffer and
// command buffer per swapchain image and the sprite pipeline configuration,
// and replaces its generation-bound half through candidates. Main thread
// only.
#include <vulkan/vulkan.h>

#include <cstdint>

#include "qorv_native/sprite_shader_pipeline_config.h"
#include "qorv_native/swapchain_generation.h"
#include "qorv_native/ui_renderer.h"

namespace qorv_native {

struct RendererDeviceServices;
struct GpuFrameTimer;
struct DisplayPass;

struct DisplayPassGenerationCandidate {
  DisplayPass* pass = nullptr;
  std::uint32_t generation = 0;
  VkExtent2D extent{};
  VkFramebuffer* framebuffers = nullptr;
  VkCommandBuffer* commandBuffers = nullptr;
  std::uint32_t imageCount = 0;
};

struct DisplayPass {
  const RendererDeviceServices* services = nullptr;
  VkDevice device = VK_NULL_HANDLE;
  VkCommandPool commandPool = VK_NULL_HANDLE;  // the application pool
  SpriteShaderPipelineConfig* configuration = nullptr;
  VkRenderPass renderPass = VK_NULL_HANDLE;
  VkFramebuffer* framebuffers = nullptr;      // malloc'd, imageCount entries
  VkCommandBuffer* commandBuffers = nullptr;  // malloc'd, imageCount entries
  std::uint32_t imageCount = 0;
  VkExtent2D extent{};
  GenerationState generationState;
  DisplayPassGenerationCandidate* candidate = nullptr;  // outstanding
};

struct DisplayPassCreateInfo {
  const RendererDeviceServices* services = nullptr;
  const SwapchainGeneration* description = nullptr;
  const char* vertexShaderPath = nullptr;
  const char* fragmentShaderPath = nullptr;
};

// The pass with the description's generation committed; null when a member
// is missing or a part cannot be made.
DisplayPass* createDisplayPass(const DisplayPassCreateInfo& info);

// Destroys an outstanding candidate and everything the pass owns; null is
// ignored.
void destroyDisplayPass(DisplayPass* pass);

// A candidate for a later generation: refused unless the description is
// valid with a generation above the committed one and no candidate is
// outstanding.
DisplayPassGenerationCandidate* createDisplayPassGenerationCandidate(DisplayPass* pass,
                                                                     const SwapchainGeneration* description);
bool displayPassGenerationCandidateCanCommit(const DisplayPassGenerationCandidate* candidate);
std::uint32_t displayPassGenerationCandidateGeneration(const DisplayPassGenerationCandidate* candidate);
// Swaps the candidate's framebuffers, command buffers, count and extent in,
// frees the old ones and the candidate.
bool commitDisplayPassGenerationCandidate(DisplayPassGenerationCandidate* candidate);
// Abandons an uncommitted candidate's generation and frees its resources.
void destroyDisplayPassGenerationCandidate(DisplayPassGenerationCandidate* candidate);

// What recording produced; `failed` until it succeeded.
struct DisplayPassResult {
  VkCommandBuffer commandBuffer = VK_NULL_HANDLE;
  UiRecordStats stats;
  bool failed = true;
};

// Records the pass for `imageIndex`: the description must be the committed
// generation with the pass's image count and extent, a GPU timer given and
// the index below the count. GPU pass 5 brackets the interface; the end of
// the pass writes the frame end.
bool recordDisplayPass(DisplayPassResult* result, DisplayPass* pass, const SwapchainGeneration* description,
                       std::uint32_t imageIndex, UiRenderer* interfaceRenderer, GpuFrameTimer* timer);

// Accessors; null or zero without a pass.
VkPipelineLayout displayPassPipelineLayout(const DisplayPass* pass);
VkRenderPass displayPassRenderPass(const DisplayPass* pass);
VkDescriptorSetLayout displayPassTextureDescriptorSetLayout(const DisplayPass* pass);
VkExtent2D displayPassExtent(const DisplayPass* pass);

}  // namespace qorv_native
