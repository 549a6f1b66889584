// The display pass owner: the sprite render pass over the swapchain image,
// per-image framebuffers and command buffers, and generation candidates.
#include "qorv_native/display_pass.h"

#include <new>

#include "pass_images.h"
#include "qorv_native/framebuffers.h"
#include "qorv_native/gpu_frame_timer.h"
#include "qorv_native/render_pass_recording.h"
#include "qorv_native/render_passes.h"
#include "qorv_native/renderer_device_services.h"

namespace qorv_native {
namespace {

// Builds one framebuffer and one command buffer per swapchain image. On failure the framebuffer
// pointer is nulled, so the cleanup in both callers does not get it a second time.
bool make_image_resources(const DisplayPass& pass, const SwapchainGeneration& description, VkFramebuffer** framebuffers,
                          VkCommandBuffer** commandBuffers) {
  *framebuffers = createColorDepthImageViewFramebuffers(
      pass.device, description.imageViews, description.depthView, description.imageCount,
      VkExtent2D{description.width, description.height}, pass.renderPass);
  if (allocatePassCommandBuffers(pass.device, pass.commandPool, *framebuffers, description.imageCount,
                                 commandBuffers)) {
    return true;
  }
  *framebuffers = nullptr;
  return false;
}

}  // namespace

// Builds the pass in dependency order: the render pass comes first because the framebuffers and
// the pipeline configuration are both created against it. A failure along the way goes through the
// normal destroy function, which copes with a partly built pass.
DisplayPass* createDisplayPass(const DisplayPassCreateInfo& info) {
  if (info.services == nullptr || info.services->device == VK_NULL_HANDLE ||
      !rendererSwapchainGenerationIsValid(info.description) || info.vertexShaderPath == nullptr ||
      info.fragmentShaderPath == nullptr) {
    return nullptr;
  }
  DisplayPass* pass = new (std::nothrow) DisplayPass{};
  if (pass == nullptr) return nullptr;
  const SwapchainGeneration& description = *info.description;
  pass->services = info.services;
  pass->device = info.services->device;
  pass->commandPool = info.services->applicationCommandPool;
  pass->renderPass = createSpriteRenderPass(info.services->deviceContext);
  if (pass->renderPass == VK_NULL_HANDLE ||
      !make_image_resources(*pass, description, &pass->framebuffers, &pass->commandBuffers)) {
    destroyDisplayPass(pass);
    return nullptr;
  }
  pass->imageCount = description.imageCount;
  pass->extent = {description.width, description.height};
  pass->configuration = createSpriteShaderPipelineConfig(info.services->deviceContext, pass->extent, pass->renderPass,
                                                         info.vertexShaderPath, info.fragmentShaderPath);
  // Staging and committing at once makes the first generation the current one. Recording compares
  // against that number, and later candidates must exceed it.
  if (pass->configuration == nullptr || !generationStateStage(&pass->generationState, description.generation) ||
      !generationStateCommit(&pass->generationState, description.generation)) {
    destroyDisplayPass(pass);
    return nullptr;
  }
  return pass;
}

// Does not wait for the GPU, so the caller must make sure that none of the pass's command buffers
// are still pending.
void destroyDisplayPass(DisplayPass* pass) {
  if (pass == nullptr) return;
  // The candidate goes first because it points back to this pass and its framebuffers were made
  // with the render pass destroyed below.
  destroyDisplayPassGenerationCandidate(pass->candidate);
  freePassImages(pass->device, pass->commandPool, pass->framebuffers, pass->commandBuffers, pass->imageCount);
  destroyPipelineConfig(pass->services != nullptr ? pass->services->deviceContext : nullptr, pass->configuration);
  if (pass->renderPass != VK_NULL_HANDLE) vkDestroyRenderPass(pass->device, pass->renderPass, nullptr);
  delete pass;
}

// Prepares framebuffers and command buffers for a newer swapchain next to the live ones, so a
// failure leaves the pass as it was. One candidate may exist at a time, and its generation must be
// higher than the committed one: with 4 committed, 5 is accepted and 4 is refused.
DisplayPassGenerationCandidate* createDisplayPassGenerationCandidate(DisplayPass* pass,
                                                                     const SwapchainGeneration* description) {
  if (pass == nullptr || !rendererSwapchainGenerationIsValid(description) ||
      description->generation <= pass->generationState.committed || pass->candidate != nullptr) {
    return nullptr;
  }
  DisplayPassGenerationCandidate* candidate = new (std::nothrow) DisplayPassGenerationCandidate{};
  if (candidate == nullptr) return nullptr;
  if (!make_image_resources(*pass, *description, &candidate->framebuffers, &candidate->commandBuffers) ||
      !generationStateStage(&pass->generationState, description->generation)) {
    // The image count comes from the description because the candidate's own count is not filled
    // in yet.
    freePassImages(pass->device, pass->commandPool, candidate->framebuffers, candidate->commandBuffers,
                   description->imageCount);
    delete candidate;
    return nullptr;
  }
  candidate->pass = pass;
  candidate->generation = description->generation;
  candidate->extent = {description->width, description->height};
  candidate->imageCount = description->imageCount;
  // The pass learns of the candidate only once everything has succeeded, so a failed attempt does
  // not block the next one.
  pass->candidate = candidate;
  return candidate;
}

bool displayPassGenerationCandidateCanCommit(const DisplayPassGenerationCandidate* candidate) {
  return passCandidateCanCommit(candidate);
}

std::uint32_t displayPassGenerationCandidateGeneration(const DisplayPassGenerationCandidate* candidate) {
  return candidate != nullptr ? candidate->generation : 0;
}

// On success the candidate is deleted and the caller's pointer must not be used again. On false it
// is left as it was and still has to be committed or destroyed.
bool commitDisplayPassGenerationCandidate(DisplayPassGenerationCandidate* candidate) {
  if (!displayPassGenerationCandidateCanCommit(candidate)) return false;
  adoptPassCandidate(candidate);
  delete candidate;
  return true;
}

void destroyDisplayPassGenerationCandidate(DisplayPassGenerationCandidate* candidate) {
  destroyPassCandidate(candidate);
}

// Records the sprite pass for one swapchain image and returns its command buffer in the result,
// ready for the caller to submit. The result is reset before the other checks, so a refused call
// does not leave values from an earlier frame in it.
bool recordDisplayPass(DisplayPassResult* result, DisplayPass* pass, const SwapchainGeneration* description,
                       std::uint32_t imageIndex, UiRenderer* interfaceRenderer, GpuFrameTimer* timer) {
  if (result == nullptr) return false;
  *result = DisplayPassResult{};
  // The framebuffers fit one particular swapchain, so generation, image count and extent must all
  // match it. After a resize, recording is refused until the matching candidate has been
  // committed.
  if (pass == nullptr || !rendererSwapchainGenerationIsValid(description) ||
      description->generation != pass->generationState.committed || description->imageCount != pass->imageCount ||
      description->width != pass->extent.width || description->height != pass->extent.height || timer == nullptr ||
      imageIndex >= pass->imageCount) {
    return false;
  }
  const VkCommandBuffer commandBuffer = pass->commandBuffers[imageIndex];
  if (!beginRenderPassRecording(commandBuffer, pass->renderPass, pass->framebuffers[imageIndex], pass->extent,
                                nullptr)) {
    return false;
  }
  // The two timer marks enclose the interface drawing, so the measured span covers just that work.
  gpuFrameTimerRecordPassStart(timer, commandBuffer, gpu_pass::kSprite);
  recordUiRenderer(&result->stats, commandBuffer, interfaceRenderer, displayPassPipelineLayout(pass),
                   pass->extent.width, pass->extent.height);
  gpuFrameTimerRecordPassEnd(timer, commandBuffer, gpu_pass::kSprite);
  if (!endRenderPassRecording(commandBuffer, timer)) return false;
  // The command buffer is published after recording has ended without error, so a caller does not
  // receive a half-recorded one.
  result->commandBuffer = commandBuffer;
  result->failed = false;
  return true;
}

// Null until the pipeline configuration exists, so callers have to check the handle.
VkPipelineLayout displayPassPipelineLayout(const DisplayPass* pass) {
  return pass != nullptr && pass->configuration != nullptr ? pass->configuration->pipelineLayout : VK_NULL_HANDLE;
}

VkRenderPass displayPassRenderPass(const DisplayPass* pass) {
  return pass != nullptr ? pass->renderPass : VK_NULL_HANDLE;
}

// Textures are bound as set 1 of the pipeline layout, and sets meant for this pass must be
// allocated with this layout.
VkDescriptorSetLayout displayPassTextureDescriptorSetLayout(const DisplayPass* pass) {
  return pass != nullptr && pass->configuration != nullptr ? pass->configuration->setLayouts[1] : VK_NULL_HANDLE;
}

VkExtent2D displayPassExtent(const DisplayPass* pass) { return pass != nullptr ? pass->extent : VkExtent2D{}; }

}  // namespace qorv_native
