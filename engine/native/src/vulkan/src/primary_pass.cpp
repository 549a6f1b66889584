// The primary pass owner: render pass, per-image framebuffers and command
// buffers, generation candidates and the recording phases.
#include "qorv_native/primary_pass.h"

#include <algorithm>
#include <new>

#include "pass_images.h"
#include "qorv_native/descriptor_sets.h"
#include "qorv_native/environment_lighting.h"
#include "qorv_native/frame_context.h"
#include "qorv_native/framebuffers.h"
#include "qorv_native/gpu_frame_timer.h"
#include "qorv_native/render_pass_recording.h"
#include "qorv_native/render_passes.h"
#include "qorv_native/renderer_device_services.h"
#include "veva_varu/numeric.h"

namespace qorv_native {
namespace {

// A NaN scale fails both comparisons and is rejected too.
bool scale_in_range(float scale) { return scale > 0.0f && scale <= 1.0f; }

std::uint32_t scaled_side(std::uint32_t side, float scale) {
  const float scaled = veva_varu::numeric::u32_to_f32(side) * scale + 0.5f;
  return std::max(1u, veva_varu::numeric::f32_to_u32_saturating(scaled));
}

// One framebuffer and command buffer per image of the description: with a
// scene colour view every framebuffer draws into it, else into image i.
bool make_image_resources(const PrimaryPass& pass, const SwapchainGeneration& description, VkImageView sceneColorView,
                          VkFramebuffer** framebuffers, VkCommandBuffer** commandBuffers) {
  const VkExtent2D extent{description.width, description.height};
  *framebuffers =
      sceneColorView != VK_NULL_HANDLE
          ? createSharedColorDepthFramebuffers(pass.device, sceneColorView, description.depthView,
                                               description.imageCount, extent, pass.renderPass)
          : createColorDepthImageViewFramebuffers(pass.device, description.imageViews, description.depthView,
                                                  description.imageCount, extent, pass.renderPass);
  // A null framebuffer array also fails in this call, so framebuffer creation needs no check of
  // its own.
  if (allocatePassCommandBuffers(pass.device, pass.commandPool, *framebuffers, description.imageCount,
                                 commandBuffers)) {
    return true;
  }
  *framebuffers = nullptr;
  return false;
}

}  // namespace

// Builds the pass in dependency order: render pass, framebuffers and command buffers, pipelines,
// then the instance renderer that uses them. Any failure after allocation goes through
// destroyPrimaryPass, so a caller gets a complete pass or null. The services are kept by pointer
// and must outlive the pass.
PrimaryPass* createPrimaryPass(const PrimaryPassCreateInfo& info) {
  // The shadow set layout is read only by the basic pipeline configuration,
  // which checks what it needs.
  if (info.services == nullptr || info.services->device == VK_NULL_HANDLE ||
      !rendererSwapchainGenerationIsValid(info.description) || info.colorFormat == VK_FORMAT_UNDEFINED ||
      info.environment == nullptr || info.shadowSetLayout == VK_NULL_HANDLE || info.vertexShaderPath == nullptr || info.fragmentShaderPath == nullptr) {
    return nullptr;
  }
  // Value initialisation matters: destroyPrimaryPass may run on a half-built pass and relies on
  // unset members being null.
  PrimaryPass* pass = new (std::nothrow) PrimaryPass{};
  if (pass == nullptr) return nullptr;
  const SwapchainGeneration& description = *info.description;
  // These come first because both the image resources and the cleanup path reach the device and
  // pool through the pass.
  pass->services = info.services;
  pass->device = info.services->device;
  pass->commandPool = info.services->applicationCommandPool;
  pass->renderPass =
      createBasicPipelineRenderPass(pass->device, info.colorFormat, description.depthFormat, info.hdr != 0);
  if (pass->renderPass == VK_NULL_HANDLE ||
      !make_image_resources(*pass, description, info.sceneColorView, &pass->framebuffers, &pass->commandBuffers)) {
    destroyPrimaryPass(pass);
    return nullptr;
  }
  pass->imageCount = description.imageCount;
  pass->extent = {description.width, description.height};
  pass->sceneScale = info.sceneScale;
  pass->configuration = createBasicShaderPipelineConfig(
      info.services->deviceContext, pass->extent, pass->renderPass, info.hdr != 0, info.shadows != 0,
      info.proceduralOctaves, info.celestialQuality, info.environmentQuality, info.imageBasedLightingQuality,
      info.materialQuality, info.shadowSetLayout, info.vertexShaderPath, info.fragmentShaderPath);
  // The renderer borrows the pool, layouts and pipelines of the configuration, so it is attempted
  // only if that exists. Both pointers are checked together below.
  if (pass->configuration != nullptr) {
    BasicInstanceRendererCreateInfo renderer;
    renderer.services = info.services;
    renderer.descriptorPool = pass->configuration->descriptorPool;
    renderer.vertexSetLayout = pass->configuration->setLayouts[basic_set_layout::kVertex];
    renderer.fragmentSetLayout = pass->configuration->setLayouts[basic_set_layout::kFragment];
    renderer.pipelineLayout = pass->configuration->pipelineLayout;
    std::copy(pass->configuration->pipelines, pass->configuration->pipelines + kPipelineConfigPipelines,
              renderer.pipelines);
    renderer.irradianceView = environmentLightingIrradianceView(info.environment);
    renderer.prefilteredSpecularView = environmentLightingPrefilteredSpecularView(info.environment);
    renderer.brdfLookupView = environmentLightingBrdfLutView(info.environment);
    renderer.environmentSampler = environmentLightingSampler(info.environment);
    pass->instanceRenderer = createBasicInstanceRenderer(renderer);
  }
  if (pass->configuration == nullptr || pass->instanceRenderer == nullptr ||
      !generationStateStage(&pass->generationState, description.generation) ||
      !generationStateCommit(&pass->generationState, description.generation)) {
    destroyPrimaryPass(pass);
    return nullptr;
  }
  return pass;
}

void destroyPrimaryPass(PrimaryPass* pass) {
  if (pass == nullptr) return;
  // The candidate goes first, since its cleanup still uses the pass's device, pool and generation
  // state.
  destroyPrimaryPassGenerationCandidate(pass->candidate);
  freePassImages(pass->device, pass->commandPool, pass->framebuffers, pass->commandBuffers, pass->imageCount);
  // The renderer is released before the configuration whose pool, layouts and pipelines it was
  // given.
  destroyBasicInstanceRenderer(pass->instanceRenderer);
  destroyPipelineConfig(pass->services != nullptr ? pass->services->deviceContext : nullptr, pass->configuration);
  if (pass->renderPass != VK_NULL_HANDLE) vkDestroyRenderPass(pass->device, pass->renderPass, nullptr);
  delete pass;
}

// Size of the area the scene is drawn into, which can be smaller than the framebuffer. A 1920x1080
// pass at scale 0.75 gives 1440x810. A scale outside its range counts as 1, and a null pass gives
// a zero extent.
VkExtent2D primaryPassSceneExtent(const PrimaryPass* pass) {
  if (pass == nullptr) return VkExtent2D{};
  const float scale = scale_in_range(pass->sceneScale) ? pass->sceneScale : 1.0f;
  return VkExtent2D{scaled_side(pass->extent.width, scale), scaled_side(pass->extent.height, scale)};
}

// Prepares replacement framebuffers and command buffers while the pass keeps its current ones. It
// is refused during recording, while another candidate is outstanding, or when the generation is
// not newer than the committed one. The result must be either committed or destroyed.
PrimaryPassGenerationCandidate* createPrimaryPassGenerationCandidate(PrimaryPass* pass,
                                                                     const SwapchainGeneration* description,
                                                                     VkImageView sceneColorView, float sceneScale) {
  if (pass == nullptr || !rendererSwapchainGenerationIsValid(description) ||
      description->generation <= pass->generationState.committed || pass->candidate != nullptr ||
      !scale_in_range(sceneScale) || pass->recording.phase != primary_phase::kIdle) {
    return nullptr;
  }
  PrimaryPassGenerationCandidate* candidate = new (std::nothrow) PrimaryPassGenerationCandidate{};
  if (candidate == nullptr) return nullptr;
  // Staging comes last, so a failure to make the resources leaves the generation state untouched.
  if (!make_image_resources(*pass, *description, sceneColorView, &candidate->framebuffers,
                            &candidate->commandBuffers) ||
      !generationStateStage(&pass->generationState, description->generation)) {
    // The cleanup is done by hand because the candidate is not linked to the pass yet, and its
    // normal destroy function would not free the images without that link. If making the resources
    // failed, both arrays are already null.
    freePassImages(pass->device, pass->commandPool, candidate->framebuffers, candidate->commandBuffers,
                   description->imageCount);
    delete candidate;
    return nullptr;
  }
  candidate->pass = pass;
  candidate->generation = description->generation;
  candidate->extent = {description->width, description->height};
  candidate->sceneScale = sceneScale;
  candidate->imageCount = description->imageCount;
  // The link runs both ways; committing checks that the pass still points back at this same
  // candidate.
  pass->candidate = candidate;
  return candidate;
}

// Changes nothing, so a caller can test several candidates before committing any of them.
bool primaryPassGenerationCandidateCanCommit(const PrimaryPassGenerationCandidate* candidate) {
  return passCandidateCanCommit(candidate) && candidate->extent.width != 0 && candidate->extent.height != 0 &&
         scale_in_range(candidate->sceneScale);
}

std::uint32_t primaryPassGenerationCandidateGeneration(const PrimaryPassGenerationCandidate* candidate) {
  return candidate != nullptr ? candidate->generation : 0;
}

// On success the candidate is deleted and its pointer must not be used again; on failure it stays
// alive and still belongs to the caller. The old framebuffers and command buffers are freed
// immediately with no wait here, so the GPU must have finished with them.
bool commitPrimaryPassGenerationCandidate(PrimaryPassGenerationCandidate* candidate) {
  if (!primaryPassGenerationCandidateCanCommit(candidate)) return false;
  // The scale is copied here because adoptPassCandidate moves only the members that passes share.
  candidate->pass->sceneScale = candidate->sceneScale;
  adoptPassCandidate(candidate);
  delete candidate;
  return true;
}

void destroyPrimaryPassGenerationCandidate(PrimaryPassGenerationCandidate* candidate) {
  destroyPassCandidate(candidate);
}

// Starts the frame's recording and draws the instances, leaving the render pass open. The calls
// must then run in order: primaryPassEndWorld, then completePrimaryPass. A false return leaves the
// result at its defaults.
bool beginPrimaryPass(PrimaryPassResult* result, PrimaryPass* pass, const SwapchainGeneration* description,
                      std::uint32_t imageIndex, VkDescriptorSet shadowSet, GpuFrameTimer* frameStartTimer,
                      GpuFrameTimer* timer, FrameContext* frame) {
  if (result == nullptr) return false;
  *result = PrimaryPassResult{};
  if (pass == nullptr || !rendererSwapchainGenerationIsValid(description) ||
      description->generation != pass->generationState.committed || description->imageCount != pass->imageCount ||
      description->width != pass->extent.width || description->height != pass->extent.height || timer == nullptr) {
    return false;
  }
  PrimaryPassRecording& recording = pass->recording;
  if (recording.phase != primary_phase::kIdle || description->generation == 0 || imageIndex >= pass->imageCount) {
    return false;
  }
  // The pass is marked busy before any work, which blocks a second begin and new candidates. Both
  // failures below reset it, so the next frame can try again.
  recording = PrimaryPassRecording{primary_phase::kWorld, description->generation, imageIndex};
  const VkCommandBuffer commandBuffer = pass->commandBuffers[imageIndex];
  // Resources are pinned to the frame before any command is recorded that could refer to them.
  if (!pinBasicInstanceRendererResources(pass->instanceRenderer, frame) ||
      !beginRenderPassRecording(commandBuffer, pass->renderPass, pass->framebuffers[imageIndex], pass->extent,
                                frameStartTimer)) {
    cancelPrimaryPassFrame(pass);
    return false;
  }
  // Viewport and scissor cover only the scaled scene, anchored at the top left, while the render
  // pass itself spans the full extent.
  const VkExtent2D scene = primaryPassSceneExtent(pass);
  const VkViewport viewport{
      0.0f, 0.0f, veva_varu::numeric::u32_to_f32(scene.width), veva_varu::numeric::u32_to_f32(scene.height),
      0.0f, 1.0f};
  const VkRect2D scissor{{0, 0}, scene};
  vkCmdSetViewport(commandBuffer, 0, 1, &viewport);
  vkCmdSetScissor(commandBuffer, 0, 1, &scissor);
  gpuFrameTimerRecordPassStart(timer, commandBuffer, gpu_pass::kPrimary);
  recordBasicInstanceRenderer(&result->stats, pass->instanceRenderer, commandBuffer, shadowSet);
  result->commandBuffer = commandBuffer;
  result->failed = false;
  return true;
}

// Closes the timed world section but not the render pass, so further draws can go into the same
// command buffer without being counted in the primary timing. The buffer must be the one that
// beginPrimaryPass handed out.
bool primaryPassEndWorld(PrimaryPass* pass, VkCommandBuffer commandBuffer, GpuFrameTimer* timer) {
  if (pass == nullptr || pass->recording.phase != primary_phase::kWorld || commandBuffer == VK_NULL_HANDLE ||
      pass->recording.imageIndex >= pass->imageCount ||
      pass->commandBuffers[pass->recording.imageIndex] != commandBuffer) {
    return false;
  }
  pass->recording.phase = primary_phase::kAfterWorld;
  gpuFrameTimerRecordPassEnd(timer, commandBuffer, gpu_pass::kPrimary);
  return true;
}

// Ends the render pass, and works only after primaryPassEndWorld.
bool completePrimaryPass(PrimaryPass* pass, VkCommandBuffer commandBuffer) {
  if (pass == nullptr || pass->recording.phase != primary_phase::kAfterWorld || commandBuffer == VK_NULL_HANDLE ||
      pass->recording.imageIndex >= pass->imageCount ||
      pass->commandBuffers[pass->recording.imageIndex] != commandBuffer) {
    return false;
  }
  const bool ended = endRenderPassRecording(commandBuffer, nullptr);
  // The phase is reset whether or not ending succeeded, so one failed frame does not lock the
  // pass.
  cancelPrimaryPassFrame(pass);
  return ended;
}

bool syncPrimaryPass(PrimaryPass* pass, const VisibleEntityList* visibleList, const NativeCamera* camera,
                     const void* lighting, const void* localLighting) {
  return pass != nullptr &&
         syncBasicInstanceRenderer(pass->instanceRenderer, visibleList, camera, lighting, localLighting);
}

// A null pass is forwarded as a null renderer, leaving that case to the called function.
void primaryPassSubmissionStats(BasicSubmissionStats* out, const PrimaryPass* pass) {
  getBasicSubmissionStats(out, pass != nullptr ? pass->instanceRenderer : nullptr);
}

std::uint64_t primaryPassFrameIndex(const PrimaryPass* pass) {
  return pass != nullptr ? getBasicInstanceRendererFrameIndex(pass->instanceRenderer) : 0;
}

// Takes a set from the pool that the instance renderer was also given, which is why material sets
// have their own cap. Returns -3 for unusable arguments, otherwise a Vulkan result code.
std::int32_t primaryPassAllocateMaterialDescriptorSet(PrimaryPass* pass, VkDescriptorSet* set) {
  if (pass == nullptr || set == nullptr || pass->configuration == nullptr) return -3;
  if (pass->materialSets >= kBasicMaterialSets) return VK_ERROR_OUT_OF_POOL_MEMORY;
  const VkResult result = allocateDescriptorSet(pass->device, pass->configuration->descriptorPool,
                                                pass->configuration->setLayouts[basic_set_layout::kMaterial], set);
  // Only successful allocations count towards the cap.
  if (result == VK_SUCCESS) ++pass->materialSets;
  return result;
}

std::int32_t primaryPassReleaseMaterialDescriptorSet(PrimaryPass* pass, VkDescriptorSet* set) {
  if (pass == nullptr || set == nullptr || pass->configuration == nullptr) return -3;
  // Read before the release, which receives the handle by pointer and may change it. Releasing a
  // null handle must not lower the count, or the cap would let through too many sets.
  const bool held = *set != VK_NULL_HANDLE;
  const std::int32_t result = releaseDescriptorSet(pass->device, pass->configuration->descriptorPool, set);
  if (held && result == VK_SUCCESS && pass->materialSets > 0) --pass->materialSets;
  return result;
}

// Forgets the recording state and makes no Vulkan call, so it does not end a render pass that is
// still open in the command buffer.
void cancelPrimaryPassFrame(PrimaryPass* pass) {
  if (pass != nullptr) pass->recording = PrimaryPassRecording{};
}

// The render pass is made once and kept when generations are replaced, so pipelines built against
// it stay usable after a resize.
VkRenderPass primaryPassRenderPass(const PrimaryPass* pass) {
  return pass != nullptr ? pass->renderPass : VK_NULL_HANDLE;
}

}  // namespace qorv_native
