// The HDR post-process stage: its render passes and pipelines, the targets
// of each swapchain generation, and the frame's bloom and tone-mapping
// record.
#include "qorv_native/post_process.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "qorv_native/command_pool.h"
#include "qorv_native/descriptor_sets.h"
#include "qorv_native/framebuffers.h"
#include "qorv_native/graphics_pipeline.h"
#include "qorv_native/gpu_frame_timer.h"
#include "qorv_native/image_helpers.h"
#include "qorv_native/pipeline_config.h"
#include "qorv_native/render_quality.h"
#include "qorv_native/renderer_device_services.h"
#include "qorv_native/resource_transitions.h"
#include "qorv_native/shader_module.h"
#include "qorv_native/texture_sampler.h"
#include "qorv_native/vulkan_memory.h"

namespace qorv_native {
namespace {

// Index of the tone-mapping pipeline in `configuration->pipelines`. The prefilter pipeline is not
// in that array; the context holds it separately, so destroyPostProcessContext has to destroy it
// itself.
constexpr std::size_t kPostPipelineSlot = 0;
constexpr VkClearColorValue kOpaqueBlack{{0.0f, 0.0f, 0.0f, 1.0f}};

// A one-attachment colour pass, cleared and stored, from undefined to
// `finalLayout`, with the two external dependencies given.
VkRenderPass make_color_pass(VkDevice device, VkFormat format, VkImageLayout finalLayout,
                             const VkSubpassDependency (&dependencies)[2]) {
  VkAttachmentDescription attachment{};
  attachment.format = format;
  attachment.samples = VK_SAMPLE_COUNT_1_BIT;
  attachment.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
  attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  attachment.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  attachment.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
  // Starting from undefined drops the old pixels, so the pass accepts its image in whatever layout
  // the previous frame left it: a presented swapchain image, or pyramid level 0 after it was moved
  // to shader read. That is why record_pyramid needs no barrier on level 0 before its draw.
  attachment.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  attachment.finalLayout = finalLayout;
  const VkAttachmentReference color{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
  VkSubpassDescription subpass{};
  subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
  subpass.colorAttachmentCount = 1;
  subpass.pColorAttachments = &color;
  VkRenderPassCreateInfo info{VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};
  info.attachmentCount = 1;
  info.pAttachments = &attachment;
  info.subpassCount = 1;
  info.pSubpasses = &subpass;
  info.dependencyCount = 2;
  info.pDependencies = dependencies;
  VkRenderPass pass = VK_NULL_HANDLE;
  const VkResult result = vkCreateRenderPass(device, &info, nullptr, &pass);
  if (result != VK_SUCCESS) {
    std::fprintf(stderr, "Failed to create render pass %d\n", result);
    return VK_NULL_HANDLE;
  }
  return pass;
}

// Tone-maps into the swapchain image, which the display pass draws over.
VkRenderPass make_post_pass(VkDevice device, VkFormat swapchainFormat) {
  constexpr VkPipelineStageFlags kOutput = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  // The incoming dependency makes the layout change wait for earlier colour output. Its source
  // access is 0 because the old pixels are dropped and no earlier write has to be made visible.
  // The outgoing one makes this pass's writes visible to later attachment reads, such as blending
  // over the image. A later pass that keeps these pixels must start from the present layout.
  const VkSubpassDependency dependencies[2] = {
      {VK_SUBPASS_EXTERNAL, 0, kOutput, kOutput, 0, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, 0},
      {0, VK_SUBPASS_EXTERNAL, kOutput, kOutput, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
       VK_ACCESS_COLOR_ATTACHMENT_READ_BIT, 0}};
  return make_color_pass(device, swapchainFormat, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, dependencies);
}

// The prefilter draw into pyramid level 0, which the blits then read.
VkRenderPass make_bloom_pass(VkDevice device, VkFormat sceneFormat) {
  // The first dependency holds the new writes back until fragment shaders have finished sampling
  // the pyramid for the frame before. The second makes the prefilter's colour writes visible to
  // transfer reads, and since the pass ends in transfer-source layout, the first blit can read
  // level 0 without a barrier of its own.
  const VkSubpassDependency dependencies[2] = {
      {VK_SUBPASS_EXTERNAL, 0, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
       VK_ACCESS_SHADER_READ_BIT, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, 0},
      {0, VK_SUBPASS_EXTERNAL, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
       VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT, 0}};
  return make_color_pass(device, sceneFormat, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, dependencies);
}

// The set layout (two fragment samplers), a pool of exactly that one set,
// and the layout with the 36-byte fragment push range.
bool make_layouts(VkDevice device, PipelineConfig* config) {
  VkDescriptorSetLayoutBinding bindings[2]{};
  for (std::uint32_t i = 0; i < 2; ++i) {
    bindings[i].binding = i;
    bindings[i].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    bindings[i].descriptorCount = 1;
    bindings[i].stageFlags = VK_SHADER_STAGE_FRAGMENT_BIT;
  }
  VkDescriptorSetLayoutCreateInfo setInfo{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
  setInfo.bindingCount = 2;
  setInfo.pBindings = bindings;
  // Each handle goes straight into `config`, so after an early return the objects made so far are
  // still reachable, and the caller's fail path passes them to destroyPipelineConfig.
  if (vkCreateDescriptorSetLayout(device, &setInfo, nullptr, &config->setLayouts[0]) != VK_SUCCESS) return false;
  const VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 2};
  VkDescriptorPoolCreateInfo poolInfo{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
  // This flag lets the set be returned on its own; destroyPostProcessContext releases the set
  // before it destroys the configuration that holds the pool.
  poolInfo.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
  poolInfo.maxSets = 1;
  poolInfo.poolSizeCount = 1;
  poolInfo.pPoolSizes = &size;
  if (vkCreateDescriptorPool(device, &poolInfo, nullptr, &config->descriptorPool) != VK_SUCCESS) return false;
  // Both the prefilter and the tone-mapping pipeline use this layout, so each vkCmdPushConstants
  // call must name the fragment stage and stay within these 36 bytes.
  const VkPushConstantRange push{VK_SHADER_STAGE_FRAGMENT_BIT, 0, kPostProcessPushBytes};
  VkPipelineLayoutCreateInfo layoutInfo{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  layoutInfo.setLayoutCount = 1;
  layoutInfo.pSetLayouts = &config->setLayouts[0];
  layoutInfo.pushConstantRangeCount = 1;
  layoutInfo.pPushConstantRanges = &push;
  return vkCreatePipelineLayout(device, &layoutInfo, nullptr, &config->pipelineLayout) == VK_SUCCESS;
}

// A full-screen triangle pipeline: no vertex input, no culling, no
// blending; `specialization` is the fragment stage's (or none).
VkPipeline make_full_screen_pipeline(VkDevice device, VkShaderModule vertex, VkShaderModule fragment,
                                     const VkSpecializationInfo* specialization, VkPipelineLayout layout,
                                     VkRenderPass renderPass) {
  // With no bindings or attributes, the vertex shader has to derive its positions from the vertex
  // index, and the draws simply ask for three vertices. The struct is a local, so it only has to
  // last until createGraphicsPipeline returns.
  const VkPipelineVertexInputStateCreateInfo noVertices{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
  GraphicsPipelineDescription d;
  d.vertexModule = vertex;
  d.fragmentModule = fragment;
  d.fragmentSpecialization = specialization;
  d.vertexInput = &noVertices;
  d.cullMode = VK_CULL_MODE_NONE;
  d.depthTest = false;
  d.depthWrite = false;
  d.blend = false;
  d.layout = layout;
  d.renderPass = renderPass;
  return createGraphicsPipeline(device, d);
}

// Takes targets in any state of completion, since missing handles are skipped, and resets the
// struct at the end so a second call finds nothing to free. Users go before what they use:
// framebuffers, then views, images and memory. It does not wait for the GPU, so no submitted work
// may still use these objects when it is called.
void destroy_targets(const PostProcessContext& context, PostProcessTargets* t) {
  const VkDevice device = context.device;
  if (t->commandBuffers != nullptr) {
    if (t->imageCount != 0) vkFreeCommandBuffers(device, context.commandPool, t->imageCount, t->commandBuffers);
    // The handles live in a heap array that came from allocateCommandBuffers, so the array is
    // freed separately after the command buffers themselves go back to the pool.
    std::free(t->commandBuffers);
  }
  destroySwapChainFramebuffers(device, t->framebuffers, t->imageCount);
  if (t->pyramidFramebuffer != VK_NULL_HANDLE) vkDestroyFramebuffer(device, t->pyramidFramebuffer, nullptr);
  for (const VkImageView view : {t->pyramidBaseView, t->pyramidView, t->sceneColorView}) {
    if (view != VK_NULL_HANDLE) vkDestroyImageView(device, view, nullptr);
  }
  for (const VkImage image : {t->pyramidImage, t->sceneColorImage}) {
    if (image != VK_NULL_HANDLE) vkDestroyImage(device, image, nullptr);
  }
  releaseVulkanMemory(device, &t->pyramidMemory);
  releaseVulkanMemory(device, &t->sceneColorMemory);
  *t = PostProcessTargets{};
}

// The pyramid of `t`'s extent with `levels` levels: image, both views and
// the level-0 framebuffer; false (with its parts freed) on any failure.
bool make_pyramid(const PostProcessContext& context, std::uint32_t levels, PostProcessTargets* t) {
  const VkDevice device = context.device;
  const VkExtent2D base = postProcessPyramidLevelExtent(t->extent, 0);
  // The image needs all four usages: colour attachment for the prefilter draw into level 0,
  // transfer source and destination because each blit reads one level and writes the next, and
  // sampled for the tone-mapping draw. For a 1920x1080 frame, level 0 is 960x540.
  const bool made =
      createNamedImageWithMipLevels(device, context.physicalDevice, base.width, base.height, levels,
                                    context.sceneColorFormat, VK_IMAGE_TILING_OPTIMAL,
                                    VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                                        VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
                                    VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, &t->pyramidImage, &t->pyramidMemory,
                                    "post-process-bloom-pyramid", memory_lifetime::kSwapchain);
  if (made) {
    const ImageRecord record{t->pyramidImage, t->pyramidMemory, VK_NULL_HANDLE};
    t->pyramidView =
        createImageViewWithMipLevels(device, &record, context.sceneColorFormat, VK_IMAGE_ASPECT_COLOR_BIT, levels);
    // A framebuffer attachment may cover only one mip level, so level 0 gets a view of its own
    // beside the full-chain view that the tone-mapping draw samples.
    t->pyramidBaseView = createImageView(device, &record, context.sceneColorFormat, VK_IMAGE_ASPECT_COLOR_BIT);
  }
  if (t->pyramidView != VK_NULL_HANDLE && t->pyramidBaseView != VK_NULL_HANDLE) {
    VkFramebufferCreateInfo info{VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
    info.renderPass = context.bloomRenderPass;
    info.attachmentCount = 1;
    info.pAttachments = &t->pyramidBaseView;
    info.width = base.width;
    info.height = base.height;
    info.layers = 1;
    if (vkCreateFramebuffer(device, &info, nullptr, &t->pyramidFramebuffer) == VK_SUCCESS) {
      // These fields are set only once the image, both views and the framebuffer exist. The rest
      // of the code can therefore take `drawsPyramid` as proof that the whole pyramid is there.
      t->pyramidExtent = base;
      t->drawsPyramid = true;
      t->levels = levels;
      return true;
    }
    t->pyramidFramebuffer = VK_NULL_HANDLE;
  }
  // The caller keeps `t` in use after this failure, as targets without a pyramid. Each handle must
  // be nulled as it is destroyed, or destroy_targets would destroy it a second time.
  for (VkImageView* view : {&t->pyramidBaseView, &t->pyramidView}) {
    if (*view != VK_NULL_HANDLE) vkDestroyImageView(device, *view, nullptr);
    *view = VK_NULL_HANDLE;
  }
  if (t->pyramidImage != VK_NULL_HANDLE) vkDestroyImage(device, t->pyramidImage, nullptr);
  t->pyramidImage = VK_NULL_HANDLE;
  releaseVulkanMemory(device, &t->pyramidMemory);
  return false;
}

// The scene colour, the framebuffers over the generation's swapchain views
// and one command buffer per image; then the pyramid, whose failure only
// leaves the targets on the threshold fallback.
bool make_targets(const PostProcessContext& context, const SwapchainGeneration& description, PostProcessTargets* t) {
  const VkDevice device = context.device;
  t->extent = {description.width, description.height};
  ImageRecord scene;
  if (!createNamedImage(device, context.physicalDevice, description.width, description.height,
                        context.sceneColorFormat, VK_IMAGE_TILING_OPTIMAL,
                        VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
                        VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, &scene.image, &scene.memory, "post-process-scene-color",
                        memory_lifetime::kSwapchain)) {
    return false;
  }
  // The handles are stored in `t` before the view is made, so if a later step fails the caller's
  // destroy_targets still finds them. This function does not clean up after itself when it returns
  // false.
  t->sceneColorImage = scene.image;
  t->sceneColorMemory = scene.memory;
  t->sceneColorView = createImageView(device, &scene, context.sceneColorFormat, VK_IMAGE_ASPECT_COLOR_BIT);
  if (t->sceneColorView == VK_NULL_HANDLE) return false;
  t->framebuffers = createColorOnlyFramebuffers(device, description.imageViews, description.imageCount, t->extent,
                                                context.postRenderPass);
  if (t->framebuffers == nullptr) return false;
  // Set as soon as the framebuffers exist and before the command buffers are allocated, because
  // destroy_targets needs the count to release the framebuffers if that allocation fails.
  t->imageCount = description.imageCount;
  t->commandBuffers = allocateCommandBuffers(device, context.commandPool, description.imageCount);
  if (t->commandBuffers == nullptr) return false;

  const std::uint32_t levels = postProcessPyramidLevels(t->extent, context.configuredLevels);
  // The conditions short-circuit, so make_pyramid runs only in pyramid mode, with a bloom pass and
  // at least one level. When one of them does not hold, the fallback is taken without a message;
  // only a failed construction is logged. In both cases the generation still counts as built.
  if (context.pyramidMode && context.bloomRenderPass != VK_NULL_HANDLE && levels >= 1 &&
      !make_pyramid(context, levels, t)) {
    std::fprintf(stderr,
                 "[post-process] bloom pyramid generation=%u construction failed; retaining complete threshold-9tap "
                 "fallback\n",
                 description.generation);
  }
  return true;
}

// Points binding 0 at the scene colour and binding 1 at the pyramid when it
// is drawn, else at the scene colour again.
void write_set(PostProcessContext* context) {
  // Reads the committed targets, so it must run after they have been replaced. The set is shared
  // by every frame's recording, and Vulkan forbids updating it while a submitted command buffer
  // still uses it, so that work must have finished first.
  const PostProcessTargets& t = context->committed;
  context->boundViews[0] = t.sceneColorView;
  context->boundViews[1] = t.drawsPyramid ? t.pyramidView : t.sceneColorView;
  VkDescriptorImageInfo images[2]{};
  VkWriteDescriptorSet writes[2]{};
  for (std::uint32_t i = 0; i < 2; ++i) {
    // Both images are declared to be in shader-read layout when sampled. record_pyramid ends by
    // moving every level there; the scene colour has to arrive in that layout from whoever
    // rendered it.
    images[i] = {context->sampler, context->boundViews[i], VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    writes[i].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    writes[i].dstSet = context->descriptorSet;
    writes[i].dstBinding = i;
    writes[i].descriptorCount = 1;
    writes[i].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    writes[i].pImageInfo = &images[i];
  }
  vkUpdateDescriptorSets(context->device, 2, writes, 0, nullptr);
}

// Lets createPostProcessContext clean up and return in one statement. It works at any stage of
// construction because destroyPostProcessContext checks for parts that were never made.
PostProcessContext* fail(PostProcessContext* context) {
  destroyPostProcessContext(context);
  return nullptr;
}

// Copies the bytes with memcpy, which avoids writing a float through a cast byte pointer. There is
// no bounds check: `offset` plus 4 must not exceed kPostProcessPushBytes.
void put_f32(std::array<std::uint8_t, kPostProcessPushBytes>& block, std::size_t offset, float value) {
  std::memcpy(block.data() + offset, &value, sizeof value);
}

// Every mode other than off counts as bloom, so a pyramid policy still enables it when the pyramid
// could not be built and the threshold fallback is used.
bool enables_bloom(const RenderQualityPolicy& policy) { return policy.bloomMode != render_bloom::kOff; }

// One planned transition of levels [base, base + count) recorded as its own
// barrier.
bool transition(VkCommandBuffer commandBuffer, VkImage image, std::uint32_t base, std::uint32_t count,
                std::uint32_t from, std::uint32_t to) {
  TransitionBatch batch;
  rendererTransitionBatchInitialize(&batch);
  VkImageMemoryBarrier barrier{};
  // `from` and `to` are image_use values, not Vulkan layouts; the planner fills in the barrier
  // from them. If planning fails nothing is recorded, and false tells the caller to give up on the
  // command buffer.
  return rendererPlanImageTransition(&batch, image, VK_IMAGE_ASPECT_COLOR_BIT, base, count, from, to, &barrier) &&
         rendererRecordResourceTransitions(commandBuffer, &batch, nullptr, 0, &barrier, 1);
}

// Called from begin_pass for each pass because the two draws differ in size: with a 1920x1080
// frame the prefilter covers 960x540 and the tone-mapping draw the full 1920x1080.
void set_viewport(VkCommandBuffer commandBuffer, VkExtent2D extent) {
  const VkViewport viewport{0.0f, 0.0f, static_cast<float>(extent.width), static_cast<float>(extent.height),
                            0.0f, 1.0f};
  const VkRect2D scissor{{0, 0}, extent};
  vkCmdSetViewport(commandBuffer, 0, 1, &viewport);
  vkCmdSetScissor(commandBuffer, 0, 1, &scissor);
}

// `extent` serves as render area, viewport and scissor at once, and Vulkan requires the render
// area to lie inside the framebuffer. Callers must pass an extent no larger than the one the
// framebuffer was made with.
void begin_pass(VkCommandBuffer commandBuffer, VkRenderPass pass, VkFramebuffer framebuffer, VkExtent2D extent) {
  VkClearValue clear{};
  clear.color = kOpaqueBlack;
  VkRenderPassBeginInfo begin{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
  begin.renderPass = pass;
  begin.framebuffer = framebuffer;
  begin.renderArea = {{0, 0}, extent};
  begin.clearValueCount = 1;
  begin.pClearValues = &clear;
  vkCmdBeginRenderPass(commandBuffer, &begin, VK_SUBPASS_CONTENTS_INLINE);
  set_viewport(commandBuffer, extent);
}

// The prefilter draw into level 0, the down-sampling blits and the move of
// every level to shader read.
bool record_pyramid(PostProcessContext* context, VkCommandBuffer commandBuffer, VkExtent2D extent,
                    const RenderQualityPolicy& policy) {
  PostProcessTargets& t = context->committed;
  if (t.pyramidImage == VK_NULL_HANDLE || t.pyramidFramebuffer == VK_NULL_HANDLE || t.levels == 0) return false;
  const VkPipelineLayout layout = context->configuration->pipelineLayout;
  begin_pass(commandBuffer, context->bloomRenderPass, t.pyramidFramebuffer, t.pyramidExtent);
  vkCmdBindPipeline(commandBuffer, VK_PIPELINE_BIND_POINT_GRAPHICS, context->prefilterPipeline);
  vkCmdBindDescriptorSets(commandBuffer, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 0, 1, &context->descriptorSet, 0,
                          nullptr);
  // `extent` is the full frame rather than the half-size target, so the texel size in the block is
  // that of the scene colour the prefilter reads. The mode is fixed to pyramid, as this path is
  // entered only when the pyramid is drawn.
  const auto push = postProcessPushBlock(policy, extent, post_bloom_value::kPyramid, t.levels);
  vkCmdPushConstants(commandBuffer, layout, VK_SHADER_STAGE_FRAGMENT_BIT, 0, kPostProcessPushBytes, push.data());
  vkCmdDraw(commandBuffer, 3, 1, 0, 0);
  vkCmdEndRenderPass(commandBuffer);

  // At the top of each round, level - 1 is already in transfer-source layout: level 0 through the
  // bloom pass's final layout, later ones through the second transition below. With a single level
  // the loop is skipped and level 0 goes straight to shader read.
  for (std::uint32_t level = 1; level < t.levels; ++level) {
    // In a new image these levels are still undefined; after one complete recording they are left
    // in shader read. The flag follows recording rather than execution, so it matches the image
    // only if recorded buffers are submitted in the order they were recorded.
    const std::uint32_t from = context->pyramidReady ? image_use::kShaderRead : image_use::kUndefined;
    if (!transition(commandBuffer, t.pyramidImage, level, 1, from, image_use::kTransferDestination)) return false;
    // Extents are derived from the frame extent, not from `pyramidExtent`, because the helper
    // already halves once for level 0. For 1920x1080, level 1 blits from 960x540 to 480x270.
    // Passing the pyramid extent would halve twice and miss the real mip sizes.
    const VkExtent2D source = postProcessPyramidLevelExtent(t.extent, level - 1);
    const VkExtent2D target = postProcessPyramidLevelExtent(t.extent, level);
    VkImageBlit blit{};
    blit.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, level - 1, 0, 1};
    blit.srcOffsets[1] = {static_cast<std::int32_t>(source.width), static_cast<std::int32_t>(source.height), 1};
    blit.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, level, 0, 1};
    blit.dstOffsets[1] = {static_cast<std::int32_t>(target.width), static_cast<std::int32_t>(target.height), 1};
    // When a level is exactly twice the size of the next, linear filtering samples midway between
    // four texels and so averages each 2x2 block. The image format must support linear-filtered
    // blits.
    vkCmdBlitImage(commandBuffer, t.pyramidImage, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, t.pyramidImage,
                   VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &blit, VK_FILTER_LINEAR);
    // The last level makes this move as well, although no blit reads it. That leaves all levels in
    // the same state, so one transition after the loop can cover the whole range.
    if (!transition(commandBuffer, t.pyramidImage, level, 1, image_use::kTransferDestination,
                    image_use::kTransferSource)) {
      return false;
    }
  }
  if (!transition(commandBuffer, t.pyramidImage, 0, t.levels, image_use::kTransferSource, image_use::kShaderRead)) {
    return false;
  }
  // Set only when every transition has been recorded. After an early false return the flag keeps
  // its old value, and the caller drops the recording.
  context->pyramidReady = true;
  return true;
}

}  // namespace

VkExtent2D postProcessPyramidLevelExtent(VkExtent2D base, std::uint32_t level) {
  // Level 0 is half the frame; each further level halves again.
  std::uint32_t w = base.width;
  std::uint32_t h = base.height;
  // `level` + 1 halvings are done: level 2 of 1920x1080 goes 960x540, 480x270, 240x135. The clamp
  // keeps a narrow side at 1, and also turns a zero extent into 1. The limit of 32 is enough to
  // bring any 32-bit size down to 1, and it keeps the loop finite for the largest `level`.
  for (std::uint32_t i = 0; i <= level && i < 32; ++i) {
    w = std::max<std::uint32_t>(1, w / 2);
    h = std::max<std::uint32_t>(1, h / 2);
  }
  return {w, h};
}

std::uint32_t postProcessPyramidLevels(VkExtent2D extent, std::uint32_t configured) {
  // An empty extent has to be caught here, because the level helper would clamp it to 1x1 and
  // report a usable pyramid.
  if (extent.width == 0 || extent.height == 0) return 0;
  const VkExtent2D base = postProcessPyramidLevelExtent(extent, 0);
  // The mip limit is taken from the half-size level 0, not from the frame, since that is the size
  // of the real image. A configured count of 0 gives 0, which makes make_targets skip the pyramid.
  return std::min({configured, kPostProcessMaxBloomLevels, fullMipLevelCount(base.width, base.height)});
}

// Off takes precedence over a pyramid that exists. `pyramidDrawn` must say whether this recording
// draws the pyramid, not just whether one was built; otherwise the shader would be told to sample
// levels that were not filled.
float postProcessDrawBloomMode(bool pyramidDrawn, const RenderQualityPolicy& policy) {
  if (!enables_bloom(policy)) return post_bloom_value::kOff;
  return pyramidDrawn ? post_bloom_value::kPyramid : post_bloom_value::kThreshold9Tap;
}

std::array<std::uint8_t, kPostProcessPushBytes> postProcessPushBlock(const RenderQualityPolicy& policy,
                                                                     VkExtent2D extent, float bloomMode,
                                                                     std::uint32_t levels) {
  // Nine floats at 4-byte steps fill the 36 bytes, and the offsets must match the push block in
  // the fragment shaders. The level count and post quality are integers in the program but travel
  // as floats.
  std::array<std::uint8_t, kPostProcessPushBytes> block{};
  put_f32(block, 0, policy.exposure);
  put_f32(block, 4, policy.toneParameters[0]);
  put_f32(block, 8, policy.toneParameters[1]);
  put_f32(block, 12, bloomMode);
  // The reciprocals are the size of one texel in texture coordinates, about 0.00052 by 0.00093 for
  // 1920x1080. A zero side gives 0 instead of a division by zero.
  put_f32(block, 16, extent.width != 0 ? 1.0f / static_cast<float>(extent.width) : 0.0f);
  put_f32(block, 20, extent.height != 0 ? 1.0f / static_cast<float>(extent.height) : 0.0f);
  put_f32(block, 24, static_cast<float>(levels));
  put_f32(block, 28, static_cast<float>(policy.postQuality));
  put_f32(block, 32, policy.sceneScale);
  return block;
}

// This and the three functions after it only forward to the shared generation state. In this stage
// a generation is staged when its candidate is built, then either committed or abandoned.
bool postProcessGenerationStateStage(GenerationState* state, std::uint32_t generation) {
  return generationStateStage(state, generation);
}
bool postProcessGenerationStateCanCommit(const GenerationState* state, std::uint32_t generation) {
  return generationStateCanCommit(state, generation);
}
bool postProcessGenerationStateCommit(GenerationState* state, std::uint32_t generation) {
  return generationStateCommit(state, generation);
}
bool postProcessGenerationStateAbandon(GenerationState* state, std::uint32_t generation) {
  return generationStateAbandon(state, generation);
}

PostProcessContext* createPostProcessContext(const PostProcessCreateInfo& info) {
  const bool pyramid = info.policy != nullptr && info.policy->bloomMode == render_bloom::kPyramid;
  // The prefilter shader path is required only in pyramid mode. `pyramid` was computed with its
  // own null test on the policy because it is read before this check.
  if (info.services == nullptr || info.services->device == VK_NULL_HANDLE ||
      info.services->deviceContext == nullptr || !rendererSwapchainGenerationIsValid(info.description) ||
      info.sceneColorFormat == VK_FORMAT_UNDEFINED || info.policy == nullptr || info.vertexShaderPath == nullptr ||
      info.fragmentShaderPath == nullptr || (pyramid && info.bloomPrefilterShaderPath == nullptr)) {
    return nullptr;
  }
  auto* context = new (std::nothrow) PostProcessContext{};
  if (context == nullptr) return nullptr;
  const VkDevice device = info.services->device;
  // The services and policy pointers are kept, not copied. Both must outlive the context: commits
  // use the policy again, and destruction reads the device context through the services.
  context->services = info.services;
  context->device = device;
  context->physicalDevice = info.services->physicalDevice;
  context->commandPool = info.services->applicationCommandPool;
  context->sceneColorFormat = info.sceneColorFormat;
  context->policy = info.policy;
  context->pyramidMode = pyramid;
  context->configuredLevels = pyramid ? std::min(info.policy->bloomLevels, kPostProcessMaxBloomLevels) : 0;

  context->configuration = new (std::nothrow) PipelineConfig{};
  if (context->configuration == nullptr) return fail(context);
  // The pass is made once, with the first generation's colour format. Later generations build
  // their framebuffers against this same pass, so their swapchain images must have that format
  // too.
  context->postRenderPass = make_post_pass(device, info.description->colorFormat);
  if (pyramid) context->bloomRenderPass = make_bloom_pass(device, info.sceneColorFormat);
  // A missing bloom pass is deliberately not tested here, because it only costs the pyramid and is
  // handled further down. Without the post pass, the layouts or the sampler nothing can be drawn,
  // so those failures end creation.
  if (context->postRenderPass == VK_NULL_HANDLE || !make_layouts(device, context->configuration) ||
      !createClampedLinearSampler(device, 4.0f, &context->sampler)) {
    return fail(context);
  }
  {
    const ShaderModulePair post(device, info.vertexShaderPath, info.fragmentShaderPath);
    if (post.vertex() == VK_NULL_HANDLE || post.fragment() == VK_NULL_HANDLE) return fail(context);
    const std::uint32_t postQuality = info.policy->postQuality;
    // Specialization constant 0 takes the four bytes of the post quality. It is fixed into the
    // pipeline here, so a later change of quality in the policy reaches the shader only through
    // the push block.
    const VkSpecializationMapEntry entry{0, 0, sizeof postQuality};
    const VkSpecializationInfo specialization{1, &entry, sizeof postQuality, &postQuality};
    context->configuration->pipelines[kPostPipelineSlot] =
        make_full_screen_pipeline(device, post.vertex(), post.fragment(), &specialization,
                                  context->configuration->pipelineLayout, context->postRenderPass);
    if (pyramid && context->bloomRenderPass != VK_NULL_HANDLE) {
      const VkShaderModule prefilter = createShaderModule(device, info.bloomPrefilterShaderPath);
      if (prefilter != VK_NULL_HANDLE) {
        context->prefilterPipeline =
            make_full_screen_pipeline(device, post.vertex(), prefilter, nullptr,
                                      context->configuration->pipelineLayout, context->bloomRenderPass);
        vkDestroyShaderModule(device, prefilter, nullptr);
      }
    }
  }
  // Failing to make the bloom pass or the prefilter pipeline only lowers the mode. Clearing
  // `pyramidMode` and the level count keeps this and later generations from building a pyramid
  // that nothing could draw.
  if (pyramid && (context->bloomRenderPass == VK_NULL_HANDLE || context->prefilterPipeline == VK_NULL_HANDLE)) {
    std::fprintf(stderr, "[post-process] bloom pyramid pipeline construction failed; using threshold-9tap fallback\n");
    context->pyramidMode = false;
    context->configuredLevels = 0;
    // The failed pyramid is reported here, with true for pyramid mode, because `pyramidMode` has
    // just been cleared and the commit below will pass false in that place.
    applyRenderBloomConstructionResult(info.policy, true, false, 0, 0);
  }
  if (context->configuration->pipelines[kPostPipelineSlot] == VK_NULL_HANDLE ||
      allocateDescriptorSet(device, context->configuration->descriptorPool, context->configuration->setLayouts[0],
                            &context->descriptorSet) != VK_SUCCESS) {
    return fail(context);
  }
  // The first generation takes the same candidate and commit path as later ones, so a returned
  // context always has committed targets. The descriptor set must exist by now, since the commit
  // writes to it.
  PostProcessGenerationCandidate* first = createPostProcessGenerationCandidate(context, info.description);
  if (first == nullptr) return fail(context);
  if (!commitPostProcessGenerationCandidate(context, first)) {
    destroyPostProcessGenerationCandidate(context, first);
    return fail(context);
  }
  return context;
}

void destroyPostProcessContext(PostProcessContext* context) {
  if (context == nullptr) return;
  const VkDevice device = context->device;
  // The candidate and committed targets go first, since freeing them needs the context's device
  // and command pool. The descriptor set follows while its pool still exists, and then the
  // pipelines, passes and sampler. As in destroy_targets, the GPU must be done with all of it.
  destroyPostProcessGenerationCandidate(context, context->candidate);
  destroy_targets(*context, &context->committed);
  if (context->configuration != nullptr) {
    releaseDescriptorSet(device, context->configuration->descriptorPool, &context->descriptorSet);
  }
  if (context->prefilterPipeline != VK_NULL_HANDLE) vkDestroyPipeline(device, context->prefilterPipeline, nullptr);
  destroyPipelineConfig(context->services != nullptr ? context->services->deviceContext : nullptr,
                        context->configuration);
  for (const VkRenderPass pass : {context->bloomRenderPass, context->postRenderPass}) {
    if (pass != VK_NULL_HANDLE) vkDestroyRenderPass(device, pass, nullptr);
  }
  if (context->sampler != VK_NULL_HANDLE) vkDestroySampler(device, context->sampler, nullptr);
  delete context;
}

PostProcessGenerationCandidate* createPostProcessGenerationCandidate(PostProcessContext* context,
                                                                     const SwapchainGeneration* description) {
  // Only one candidate may be open at a time, and its number must be above the committed one: with
  // generation 3 committed, 3 is refused and 4 can be staged.
  if (context == nullptr || !rendererSwapchainGenerationIsValid(description) ||
      description->generation <= context->generationState.committed || context->candidate != nullptr) {
    return nullptr;
  }
  auto* candidate = new (std::nothrow) PostProcessGenerationCandidate{};
  if (candidate == nullptr) return nullptr;
  // The targets are built before the generation is staged, so a failed build leaves the generation
  // state unchanged. The committed targets are not touched either way and stay usable.
  if (!make_targets(*context, *description, &candidate->targets) ||
      !postProcessGenerationStateStage(&context->generationState, description->generation)) {
    destroy_targets(*context, &candidate->targets);
    delete candidate;
    return nullptr;
  }
  candidate->context = context;
  candidate->generation = description->generation;
  context->candidate = candidate;
  return candidate;
}

VkImageView postProcessGenerationCandidateSceneColorView(const PostProcessGenerationCandidate* candidate) {
  return candidate != nullptr ? candidate->targets.sceneColorView : VK_NULL_HANDLE;
}

std::uint32_t postProcessGenerationCandidateId(const PostProcessGenerationCandidate* candidate) {
  return candidate != nullptr ? candidate->generation : 0;
}

bool postProcessGenerationCandidateCanCommit(const PostProcessContext* context,
                                             const PostProcessGenerationCandidate* candidate) {
  // Changes nothing, so it can be asked ahead of the commit. The pyramid is not among the
  // conditions because a candidate without one is complete and uses the threshold fallback.
  return context != nullptr && candidate != nullptr && context->candidate == candidate &&
         candidate->context == context &&
         postProcessGenerationStateCanCommit(&context->generationState, candidate->generation) &&
         candidate->targets.sceneColorView != VK_NULL_HANDLE && candidate->targets.framebuffers != nullptr &&
         candidate->targets.commandBuffers != nullptr && candidate->targets.imageCount != 0;
}

bool commitPostProcessGenerationCandidate(PostProcessContext* context, PostProcessGenerationCandidate* candidate) {
  // This is the only point of refusal, and nothing has changed before it. Everything below runs to
  // the end, which is why the result of the state commit is not tested.
  if (!postProcessGenerationCandidateCanCommit(context, candidate)) return false;
  postProcessGenerationStateCommit(&context->generationState, candidate->generation);
  // The old targets are held until the end, so the descriptor set can be pointed at the new views
  // before the old ones are destroyed. As both steps happen at once, no submitted frame may still
  // be using the old targets.
  PostProcessTargets previous = context->committed;
  context->committed = candidate->targets;
  // The new pyramid image has undefined contents, so the next recording must not treat its levels
  // as being in shader read.
  context->pyramidReady = false;
  context->candidate = nullptr;
  const PostProcessTargets& t = context->committed;
  const std::uint64_t bytes = t.drawsPyramid ? bloomPyramidBytes(t.extent.width, t.extent.height, t.levels) : 0;
  applyRenderBloomConstructionResult(context->policy, context->pyramidMode, t.drawsPyramid, t.levels, bytes);
  const char* bloom = t.drawsPyramid ? "pyramid" : enables_bloom(*context->policy) ? "threshold-9tap" : "off";
  std::printf(
      "[post-process] generation=%u extent=%ux%u bloom=%s levels=%u targetBytes=%llu prefilterDraws=%u "
      "reconstructionBlits=%u postQualitySpecialization=%u\n",
      candidate->generation, t.extent.width, t.extent.height, bloom, t.levels, static_cast<unsigned long long>(bytes),
      t.drawsPyramid ? 1u : 0u, t.drawsPyramid ? t.levels - 1 : 0u, context->policy->postQuality);
  std::fflush(stdout);
  write_set(context);
  // The handles now belong to the committed targets, so only the struct is deleted.
  // destroyPostProcessGenerationCandidate would destroy the targets that were just put in place.
  delete candidate;
  destroy_targets(*context, &previous);
  return true;
}

void destroyPostProcessGenerationCandidate(PostProcessContext* context, PostProcessGenerationCandidate* candidate) {
  if (candidate == nullptr) return;
  PostProcessContext* owner = context != nullptr ? context : candidate->context;
  if (owner != nullptr) {
    // Abandoning the generation and clearing the pointer opens the way for another candidate. The
    // context may be passed as null, in which case the one stored in the candidate is used.
    if (owner->candidate == candidate) {
      postProcessGenerationStateAbandon(&owner->generationState, candidate->generation);
      owner->candidate = nullptr;
    }
    destroy_targets(*owner, &candidate->targets);
  }
  delete candidate;
}

bool recordPostProcessCommandBuffer(PostProcessContext* context, std::uint32_t imageIndex, VkExtent2D extent,
                                    const RenderQualityPolicy* policy, GpuFrameTimer* timer) {
  // Before any commit `imageCount` is 0, so the index test also refuses a context that has no
  // targets.
  if (context == nullptr || policy == nullptr || timer == nullptr || extent.width == 0 || extent.height == 0 ||
      imageIndex >= context->committed.imageCount) {
    return false;
  }
  const PostProcessTargets& t = context->committed;
  const VkCommandBuffer commandBuffer = t.commandBuffers[imageIndex];
  const VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  // The same buffer is recorded again whenever its image comes round. Beginning it resets it
  // implicitly, which Vulkan allows only if the pool was created for individual resets and the
  // buffer is no longer pending.
  if (vkBeginCommandBuffer(commandBuffer, &begin) != VK_SUCCESS) return false;
  gpuFrameTimerRecordPassStart(timer, commandBuffer, gpu_pass::kPostProcess);
  // The policy passed in decides per frame, so bloom can be switched off while the pyramid stays
  // allocated. The timer starts before this, so the pyramid's work counts towards the post-process
  // time.
  const bool pyramid = t.drawsPyramid && enables_bloom(*policy);
  // record_pyramid returns false either before it begins its render pass or after it has ended it,
  // so the command buffer can be ended here without leaving a pass open.
  if (pyramid && !record_pyramid(context, commandBuffer, extent, *policy)) {
    vkEndCommandBuffer(commandBuffer);
    return false;
  }
  begin_pass(commandBuffer, context->postRenderPass, t.framebuffers[imageIndex], extent);
  const VkPipelineLayout layout = context->configuration->pipelineLayout;
  vkCmdBindPipeline(commandBuffer, VK_PIPELINE_BIND_POINT_GRAPHICS,
                    context->configuration->pipelines[kPostPipelineSlot]);
  vkCmdBindDescriptorSets(commandBuffer, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 0, 1, &context->descriptorSet, 0,
                          nullptr);
  // The pushed block is kept in the context, so what the last recording sent can be read back. The
  // bloom mode comes from `pyramid`, meaning what this recording drew, while the level count is 0
  // when the targets have no pyramid.
  context->lastPostPush = postProcessPushBlock(*policy, extent, postProcessDrawBloomMode(pyramid, *policy), t.levels);
  vkCmdPushConstants(commandBuffer, layout, VK_SHADER_STAGE_FRAGMENT_BIT, 0, kPostProcessPushBytes,
                     context->lastPostPush.data());
  vkCmdDraw(commandBuffer, 3, 1, 0, 0);
  vkCmdEndRenderPass(commandBuffer);
  gpuFrameTimerRecordPassEnd(timer, commandBuffer, gpu_pass::kPostProcess);
  return vkEndCommandBuffer(commandBuffer) == VK_SUCCESS;
}

// The view belongs to the committed targets and is destroyed by the next commit, so callers must
// fetch it again after each one. The same holds for the command buffers returned below.
VkImageView postProcessSceneColorView(const PostProcessContext* context) {
  return context != nullptr ? context->committed.sceneColorView : VK_NULL_HANDLE;
}

VkCommandBuffer postProcessCommandBuffer(const PostProcessContext* context, std::uint32_t imageIndex) {
  if (context == nullptr || context->committed.commandBuffers == nullptr ||
      imageIndex >= context->committed.imageCount) {
    return VK_NULL_HANDLE;
  }
  return context->committed.commandBuffers[imageIndex];
}

}  // namespace qorv_native
