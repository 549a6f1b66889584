/*
 * Renders a depth map from a directional light and hands it to other passes through a descriptor
 * set. updateShadowPassView decides when the light matrix is rebuilt and marks a refresh as
 * pending; recordShadowPassCommandBuffer then builds a clip volume from that matrix, gathers the
 * casters inside it and records draws, a bare clear or nothing. The two share the matrix, the
 * receiver bias and the mapValid, mapClear and refreshPending flags, so the update belongs before
 * the record in a frame. Recording does not submit; the stats tell the caller when the buffer is
 * ready. The small functions at the end hold the pacing and work rules without touching any state.
 */
#include "qorv_native/shadow_pass.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "qorv_native/basic_shader_pipeline_config.h"
#include "qorv_native/descriptor_sets.h"
#include "qorv_native/gpu_frame_timer.h"
#include "qorv_native/graphics_pipeline.h"
#include "qorv_native/image_helpers.h"
#include "qorv_native/one_time_commands.h"
#include "qorv_native/render_visibility.h"
#include "qorv_native/renderer_device_services.h"
#include "qorv_native/shader_module.h"
#include "qorv_native/shadow_plan.h"
#include "qorv_native/vulkan_device_context.h"
#include "qorv_native/vulkan_memory.h"

namespace qorv_native {
namespace {

// Seconds between timed refreshes. At frame rates above 60 Hz some frames therefore reuse the map,
// unless a refresh is forced.
constexpr double kRefreshInterval = 1.0 / 60.0;
// Two refresh intervals. A new schedule lands at most one interval ahead of the clock, so a larger
// gap means the clock went back, and the old schedule is dropped instead of being waited out.
constexpr double kClockJump = 1.0 / 30.0;
// Rasteriser bias shared by the four pipelines. Positive values push the stored depth away from
// the light, which keeps lit surfaces from shadowing themselves; larger values start to detach
// shadows from their casters.
constexpr float kDepthBiasConstant = 1.35f;
constexpr float kDepthBiasSlope = 1.75f;
// Sixteen floats of four bytes, the size of the light matrix in the push constant range.
constexpr std::uint32_t kLightMatrixBytes = 64;

namespace work {
// shadowPassClassifyWork returns these as plain integers while the names are local to this file,
// so changing a value changes what its outside callers receive.
constexpr std::uint32_t kNothing = 0;
constexpr std::uint32_t kClear = 1;
constexpr std::uint32_t kCasters = 2;
}  // namespace work

// Clears the new map to the far plane once through the pass, leaving it in
// the read-only layout: the primary pass may sample it before any shadow was
// recorded (a frame driver that never records it sees everything lit).
bool clear_to_read_only(const ShadowPassContext& pass) {
  const RendererDeviceServices& services = *pass.services;
  // The render pass and framebuffer must exist by now. The attachment's load operation does the
  // clearing and its final layout does the transition, so no draw is needed. Success does not set
  // mapValid, so the first recorded frame still renders a real map.
  const VkCommandBuffer commands = beginSingleTimeCommands(services.device, services.applicationCommandPool);
  if (commands == VK_NULL_HANDLE) return false;
  VkClearValue clear{};
  clear.depthStencil = {1.0f, 0};
  VkRenderPassBeginInfo info{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
  info.renderPass = pass.renderPass;
  info.framebuffer = pass.framebuffer;
  info.renderArea = {{0, 0}, {pass.resolution, pass.resolution}};
  info.clearValueCount = 1;
  info.pClearValues = &clear;
  vkCmdBeginRenderPass(commands, &info, VK_SUBPASS_CONTENTS_INLINE);
  vkCmdEndRenderPass(commands);
  return endSingleTimeCommands(services.device, services.applicationCommandPool, commands, services.graphicsQueue);
}

bool make_sampler(VkDevice device, VkSampler* out) {
  VkSamplerCreateInfo info{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
  info.magFilter = VK_FILTER_LINEAR;
  info.minFilter = VK_FILTER_LINEAR;
  info.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
  info.addressModeU = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
  info.addressModeV = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
  info.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
  // White means depth 1, which passes the less-or-equal test for receiver depths up to 1, so
  // lookups outside the map count as lit. A receiver at 0.7 beyond the edge compares 0.7 <= 1.0
  // and gets no shadow.
  info.borderColor = VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE;
  info.maxAnisotropy = 1.0f;
  // With comparison on, a lookup returns the outcome of testing the receiver's depth against the
  // texel rather than the depth itself, so shaders must read the map through a shadow sampler
  // type.
  info.compareEnable = VK_TRUE;
  info.compareOp = VK_COMPARE_OP_LESS_OR_EQUAL;
  return vkCreateSampler(device, &info, nullptr, out) == VK_SUCCESS;
}

// One depth attachment, cleared and stored, ending in the read-only layout
// the primary pass samples; the dependencies order the previous frame's
// sampling before these writes and these writes before the next sampling.
bool make_render_pass(VkDevice device, VkFormat format, VkRenderPass* out) {
  VkAttachmentDescription depth{};
  depth.format = format;
  depth.samples = VK_SAMPLE_COUNT_1_BIT;
  depth.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
  depth.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  depth.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  depth.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
  // Lets the driver discard the old contents, which costs nothing here because the map is cleared
  // on load. It would have to change if the pass ever loaded the previous depth.
  depth.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  depth.finalLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL;
  const VkAttachmentReference reference{0, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
  VkSubpassDescription subpass{};
  subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
  subpass.pDepthStencilAttachment = &reference;
  VkSubpassDependency dependencies[2] = {};
  dependencies[0].srcSubpass = VK_SUBPASS_EXTERNAL;
  dependencies[0].dstSubpass = 0;
  dependencies[0].srcStageMask = VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT;
  dependencies[0].dstStageMask = VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT;
  dependencies[0].srcAccessMask = VK_ACCESS_SHADER_READ_BIT;
  dependencies[0].dstAccessMask = VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
  dependencies[1].srcSubpass = 0;
  dependencies[1].dstSubpass = VK_SUBPASS_EXTERNAL;
  dependencies[1].srcStageMask = VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT;
  dependencies[1].dstStageMask = VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT;
  dependencies[1].srcAccessMask = VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
  dependencies[1].dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
  VkRenderPassCreateInfo info{VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};
  info.attachmentCount = 1;
  info.pAttachments = &depth;
  info.subpassCount = 1;
  info.pSubpasses = &subpass;
  info.dependencyCount = 2;
  info.pDependencies = dependencies;
  return vkCreateRenderPass(device, &info, nullptr, out) == VK_SUCCESS;
}

// Set 0 the basic pipeline's material layout (a copy made for the purpose),
// and the 64-byte light matrix pushed to the vertex stage.
bool make_pipeline_layout(VkDevice device, VkPipelineLayout* out) {
  const VkDescriptorSetLayout material = createBasicPipelineSamplerDescriptorSetLayout(device);
  if (material == VK_NULL_HANDLE) return false;
  const VkPushConstantRange push{VK_SHADER_STAGE_VERTEX_BIT, 0, kLightMatrixBytes};
  VkPipelineLayoutCreateInfo info{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  info.setLayoutCount = 1;
  info.pSetLayouts = &material;
  info.pushConstantRangeCount = 1;
  info.pPushConstantRanges = &push;
  const bool made = vkCreatePipelineLayout(device, &info, nullptr, out) == VK_SUCCESS;
  // The set layout is needed only during the call above, so the temporary copy is destroyed
  // whether or not the pipeline layout was made.
  vkDestroyDescriptorSetLayout(device, material, nullptr);
  return made;
}

// A depth-only pipeline over the 64-byte model vertex and the 144-byte
// shadow instance, with the slope-scaled depth bias; `fragment` may be null.
VkPipeline make_pipeline(VkDevice device, VkPipelineLayout layout, VkRenderPass renderPass, VkShaderModule vertex,
                         VkShaderModule fragment, VkFrontFace frontFace) {
  const VkVertexInputBindingDescription bindings[] = {{0, 64, VK_VERTEX_INPUT_RATE_VERTEX},
                                                      {1, kShadowInstanceStride, VK_VERTEX_INPUT_RATE_INSTANCE}};
  // Bytes 24 to 47 of the model vertex are not fed to the shader; the third attribute starts at 48
  // and fills the stride to 64.
  VkVertexInputAttributeDescription attributes[12] = {{0, 0, VK_FORMAT_R32G32B32_SFLOAT, 0},
                                                      {1, 0, VK_FORMAT_R32G32B32_SFLOAT, 12},
                                                      {2, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 48}};
  // Nine four-float attributes cover the whole instance record: i = 0 is location 3 at byte 0 and
  // i = 8 is location 11 at byte 128, ending at 144. Change this together with the instance struct
  // and the vertex shader inputs.
  for (std::uint32_t i = 0; i < 9; ++i) {
    attributes[3 + i] = VkVertexInputAttributeDescription{3 + i, 1, VK_FORMAT_R32G32B32A32_SFLOAT, 16 * i};
  }
  VkPipelineVertexInputStateCreateInfo input{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
  input.vertexBindingDescriptionCount = 2;
  input.pVertexBindingDescriptions = bindings;
  input.vertexAttributeDescriptionCount = 12;
  input.pVertexAttributeDescriptions = attributes;
  GraphicsPipelineDescription description;
  description.vertexModule = vertex;
  description.fragmentModule = fragment;
  description.vertexInput = &input;
  description.frontFace = frontFace;
  description.depthCompare = VK_COMPARE_OP_LESS_OR_EQUAL;
  description.depthBiasConstant = kDepthBiasConstant;
  description.depthBiasSlope = kDepthBiasSlope;
  description.colourAttachment = false;
  description.layout = layout;
  description.renderPass = renderPass;
  return createGraphicsPipeline(device, description);
}

// The four pipelines; false when the vertex-only two are missing, or when a
// fragment path was given and either of the other two is.
bool make_pipelines(ShadowPassContext& pass, const ShadowPassCreateInfo& info) {
  const VkDevice device = pass.services->device;
  const VkShaderModule vertex = createShaderModule(device, info.vertexShaderPath);
  if (vertex == VK_NULL_HANDLE) return false;
  namespace sp = shadow_pipeline;
  // A mirroring transform reverses the winding of its triangles, so each mirrored pipeline swaps
  // the front face to keep the same side of the surface facing front.
  pass.pipelines[sp::kVertex] = make_pipeline(device, pass.pipelineLayout, pass.renderPass, vertex, VK_NULL_HANDLE,
                                              VK_FRONT_FACE_COUNTER_CLOCKWISE);
  pass.pipelines[sp::kVertexMirrored] = make_pipeline(device, pass.pipelineLayout, pass.renderPass, vertex,
                                                      VK_NULL_HANDLE, VK_FRONT_FACE_CLOCKWISE);
  bool made = pass.pipelines[sp::kVertex] != VK_NULL_HANDLE && pass.pipelines[sp::kVertexMirrored] != VK_NULL_HANDLE;
  // Without a fragment path the two fragment slots stay null and the function still succeeds on
  // the vertex-only pair.
  if (made && info.fragmentShaderPath != nullptr) {
    const VkShaderModule fragment = createShaderModule(device, info.fragmentShaderPath);
    if (fragment != VK_NULL_HANDLE) {
      pass.pipelines[sp::kFragment] = make_pipeline(device, pass.pipelineLayout, pass.renderPass, vertex, fragment,
                                                    VK_FRONT_FACE_COUNTER_CLOCKWISE);
      pass.pipelines[sp::kFragmentMirrored] = make_pipeline(device, pass.pipelineLayout, pass.renderPass, vertex,
                                                            fragment, VK_FRONT_FACE_CLOCKWISE);
      vkDestroyShaderModule(device, fragment, nullptr);
    }
    // A fragment module that failed to load leaves both slots null, so this check reports that
    // case as well as a failed pipeline.
    made = pass.pipelines[sp::kFragment] != VK_NULL_HANDLE && pass.pipelines[sp::kFragmentMirrored] != VK_NULL_HANDLE;
  }
  // Modules are needed only while pipelines are being created. After a partial failure the
  // finished pipelines stay in the pass, where the caller's cleanup destroys them.
  vkDestroyShaderModule(device, vertex, nullptr);
  return made;
}

// Needs the render pass and the map view first. The size must stay equal to the one the image was
// created with and to the render areas used in begin_map and clear_to_read_only, because a render
// area may not reach outside its framebuffer.
bool make_framebuffer(ShadowPassContext& pass) {
  VkFramebufferCreateInfo info{VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
  info.renderPass = pass.renderPass;
  info.attachmentCount = 1;
  info.pAttachments = &pass.mapView;
  info.width = pass.resolution;
  info.height = pass.resolution;
  info.layers = 1;
  return vkCreateFramebuffer(pass.services->device, &info, nullptr, &pass.framebuffer) == VK_SUCCESS;
}

// One primary buffer serves every recording of the pass, so an earlier submission of it must have
// finished on the GPU before it is recorded again.
bool make_command_buffer(ShadowPassContext& pass) {
  VkCommandBufferAllocateInfo info{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
  info.commandPool = pass.services->applicationCommandPool;
  info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  info.commandBufferCount = 1;
  return vkAllocateCommandBuffers(pass.services->device, &info, &pass.commandBuffer) == VK_SUCCESS;
}

// Releases a half-built pass and returns null so that creation can leave in one statement. It
// relies on handles that were not reached still being null, which the destroy function skips.
ShadowPassContext* fail(ShadowPassContext* pass) {
  destroyShadowPassContext(pass);
  return nullptr;
}

// A null or inactive focus is reported as the arena volume. The bias is read from the pass, so the
// new values must be stored before the call.
void print_volume(const ShadowPassContext& pass, const DirectionalShadowFocus* focus) {
  const bool asset = focus != nullptr && focus->active != 0;
  std::printf("[shadow-volume] mode=%s radiusMetres=%.6f resolution=%u minimumBias=%.9f slopeBias=%.9f\n",
              asset ? "asset" : "arena", static_cast<double>(asset ? focus->radius : kShadowArenaHalfExtent),
              pass.resolution, static_cast<double>(pass.receiverBias[0]), static_cast<double>(pass.receiverBias[1]));
  std::fflush(stdout);
}

// Opens the command buffer and the render pass over the whole map, depth
// cleared to 1.
bool begin_map(ShadowPassContext& pass, GpuFrameTimer* timer) {
  const VkCommandBuffer commands = pass.commandBuffer;
  // Beginning a buffer that was recorded earlier resets it implicitly, which Vulkan allows only if
  // its command pool was created with the per-buffer reset flag.
  const VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  if (vkBeginCommandBuffer(commands, &begin) != VK_SUCCESS) {
    std::fputs("Failed to begin directional shadow command buffer\n", stderr);
    return false;
  }
  // The timer calls come before the render pass opens, and end_map closes the shadow entry after
  // it ends, so the pair brackets the clear and the layout transition as well as the draws.
  gpuFrameTimerRecordStart(timer, commands);
  gpuFrameTimerRecordPassStart(timer, commands, gpu_pass::kShadow);
  const VkExtent2D extent{pass.resolution, pass.resolution};
  VkClearValue clear{};
  clear.depthStencil = {1.0f, 0};
  VkRenderPassBeginInfo info{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
  info.renderPass = pass.renderPass;
  info.framebuffer = pass.framebuffer;
  info.renderArea = {{0, 0}, extent};
  info.clearValueCount = 1;
  info.pClearValues = &clear;
  vkCmdBeginRenderPass(commands, &info, VK_SUBPASS_CONTENTS_INLINE);
  // A command buffer inherits no dynamic state from earlier recordings, so both are set each time.
  // The 0 to 1 depth range matches the range the light matrix maps into.
  const auto side = static_cast<float>(pass.resolution);
  const VkViewport viewport{0.0f, 0.0f, side, side, 0.0f, 1.0f};
  const VkRect2D scissor{{0, 0}, extent};
  vkCmdSetViewport(commands, 0, 1, &viewport);
  vkCmdSetScissor(commands, 0, 1, &scissor);
  return true;
}

// After a failure the buffer cannot be submitted. The caller then leaves mapValid and
// refreshPending as they were, so a later frame records again.
bool end_map(ShadowPassContext& pass, GpuFrameTimer* timer) {
  vkCmdEndRenderPass(pass.commandBuffer);
  gpuFrameTimerRecordPassEnd(timer, pass.commandBuffer, gpu_pass::kShadow);
  if (vkEndCommandBuffer(pass.commandBuffer) != VK_SUCCESS) {
    std::fputs("Failed to end directional shadow command buffer\n", stderr);
    return false;
  }
  return true;
}

}  // namespace

// Builds the pass in dependency order and returns null on any failure, after releasing what was
// already made. The pass keeps the services pointer rather than a copy, so the services must
// outlive it.
ShadowPassContext* createShadowPassContext(const ShadowPassCreateInfo& info) {
  if (info.services == nullptr || info.services->deviceContext == nullptr || info.services->device == VK_NULL_HANDLE ||
      info.resolution == 0 || info.vertexShaderPath == nullptr) {
    return nullptr;
  }
  auto* pass = new (std::nothrow) ShadowPassContext{};
  if (pass == nullptr) return nullptr;
  const RendererDeviceServices& services = *info.services;
  const VkDevice device = services.device;
  const VkFormat format = services.deviceContext->depthFormat;
  // Stored before the first step that can fail, because destroyShadowPassContext finds the device
  // through it; without it the cleanup would skip the Vulkan handles.
  pass->services = info.services;
  pass->resolution = info.resolution;
  if (!createNamedImage(device, services.physicalDevice, info.resolution, info.resolution, format,
                        VK_IMAGE_TILING_OPTIMAL,
                        VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
                        VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, &pass->map, &pass->mapMemory, "directional-shadow-map",
                        memory_lifetime::kSwapchain)) {
    return fail(pass);
  }
  const ImageRecord record{pass->map, pass->mapMemory, VK_NULL_HANDLE};
  pass->mapView = createImageView(device, &record, format, VK_IMAGE_ASPECT_DEPTH_BIT);
  if (pass->mapView == VK_NULL_HANDLE || !make_sampler(device, &pass->sampler)) return fail(pass);

  VkDescriptorSetLayoutBinding binding{};
  binding.binding = 0;
  binding.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  binding.descriptorCount = 1;
  binding.stageFlags = VK_SHADER_STAGE_FRAGMENT_BIT;
  VkDescriptorSetLayoutCreateInfo layout{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
  layout.bindingCount = 1;
  layout.pBindings = &binding;
  if (vkCreateDescriptorSetLayout(device, &layout, nullptr, &pass->descriptorSetLayout) != VK_SUCCESS) {
    return fail(pass);
  }
  const VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1};
  VkDescriptorPoolCreateInfo pool{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
  // Lets the single set be handed back on its own, which the destroy path does before it destroys
  // the pool.
  pool.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
  pool.maxSets = 1;
  pool.poolSizeCount = 1;
  pool.pPoolSizes = &size;
  // The chain stops at the first failure, and its order matters: the framebuffer needs the render
  // pass, and the initial clear needs both of them.
  if (vkCreateDescriptorPool(device, &pool, nullptr, &pass->descriptorPool) != VK_SUCCESS ||
      !make_render_pass(device, format, &pass->renderPass) || !make_pipeline_layout(device, &pass->pipelineLayout) ||
      !make_framebuffer(*pass) || !make_command_buffer(*pass) ||
      allocateDescriptorSet(device, pass->descriptorPool, pass->descriptorSetLayout, &pass->descriptorSet) !=
          VK_SUCCESS ||
      !clear_to_read_only(*pass)) {
    return fail(pass);
  }
  // The layout named here must be the one the image is in when it is sampled, which is the render
  // pass's final layout. One write is enough, since the view and sampler live as long as the pass.
  const VkDescriptorImageInfo image{pass->sampler, pass->mapView, VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL};
  VkWriteDescriptorSet write{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
  write.dstSet = pass->descriptorSet;
  write.descriptorCount = 1;
  write.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  write.pImageInfo = &image;
  vkUpdateDescriptorSets(device, 1, &write, 0, nullptr);
  if (!make_pipelines(*pass, info)) return fail(pass);

  ShadowInstanceRendererCreateInfo renderer;
  renderer.services = info.services;
  // Only the handles are copied. The pass still owns the pipelines and destroys them after the
  // renderer.
  std::memcpy(renderer.pipelines, pass->pipelines, sizeof renderer.pipelines);
  renderer.pipelineLayout = pass->pipelineLayout;
  pass->renderer = createShadowInstanceRenderer(renderer);
  if (pass->renderer == nullptr) return fail(pass);
  return pass;
}

// Accepts null and half-built passes. The renderer goes first because it was given the pass's
// pipelines, and the rest follows so that users go before what they use: framebuffer before view,
// view before image, image before memory. The GPU must have finished with these objects by then.
void destroyShadowPassContext(ShadowPassContext* pass) {
  if (pass == nullptr) return;
  destroyShadowInstanceRenderer(pass->renderer);
  const VkDevice device = pass->services != nullptr ? pass->services->device : VK_NULL_HANDLE;
  if (device != VK_NULL_HANDLE) {
    if (pass->commandBuffer != VK_NULL_HANDLE) {
      vkFreeCommandBuffers(device, pass->services->applicationCommandPool, 1, &pass->commandBuffer);
    }
    for (const VkPipeline pipeline : pass->pipelines) {
      if (pipeline != VK_NULL_HANDLE) vkDestroyPipeline(device, pipeline, nullptr);
    }
    if (pass->pipelineLayout != VK_NULL_HANDLE) vkDestroyPipelineLayout(device, pass->pipelineLayout, nullptr);
    if (pass->framebuffer != VK_NULL_HANDLE) vkDestroyFramebuffer(device, pass->framebuffer, nullptr);
    if (pass->renderPass != VK_NULL_HANDLE) vkDestroyRenderPass(device, pass->renderPass, nullptr);
    releaseDescriptorSet(device, pass->descriptorPool, &pass->descriptorSet);
    if (pass->descriptorPool != VK_NULL_HANDLE) vkDestroyDescriptorPool(device, pass->descriptorPool, nullptr);
    if (pass->descriptorSetLayout != VK_NULL_HANDLE) {
      vkDestroyDescriptorSetLayout(device, pass->descriptorSetLayout, nullptr);
    }
    if (pass->sampler != VK_NULL_HANDLE) vkDestroySampler(device, pass->sampler, nullptr);
    if (pass->mapView != VK_NULL_HANDLE) vkDestroyImageView(device, pass->mapView, nullptr);
    if (pass->map != VK_NULL_HANDLE) vkDestroyImage(device, pass->map, nullptr);
    if (pass->mapMemory != VK_NULL_HANDLE) releaseVulkanMemory(device, &pass->mapMemory);
  }
  delete pass;
}

VkDescriptorSetLayout shadowPassDescriptorSetLayout(const ShadowPassContext* pass) {
  return pass != nullptr ? pass->descriptorSetLayout : VK_NULL_HANDLE;
}

VkDescriptorSet shadowPassDescriptorSet(const ShadowPassContext* pass) {
  return pass != nullptr ? pass->descriptorSet : VK_NULL_HANDLE;
}

VkCommandBuffer shadowPassCommandBuffer(const ShadowPassContext* pass) {
  return pass != nullptr ? pass->commandBuffer : VK_NULL_HANDLE;
}

// Returns the latest matrix built. While a refresh is pending this can be newer than the matrix
// the current map was drawn with.
bool shadowPassCopyLightViewProjection(const ShadowPassContext* pass, float out[16]) {
  if (pass == nullptr || out == nullptr) return false;
  std::memcpy(out, pass->lightViewProjection, sizeof pass->lightViewProjection);
  return true;
}

void shadowPassReceiverBias(const ShadowPassContext* pass, float out[2]) {
  if (out == nullptr) return;
  out[0] = pass != nullptr ? pass->receiverBias[0] : kShadowMinimumBias;
  out[1] = pass != nullptr ? pass->receiverBias[1] : kShadowSlopeBias;
}

// Rebuilds the light matrix and receiver bias when a refresh is due, then marks the map for
// recording. A null or inactive focus selects the arena volume; an invalid active focus leaves
// everything as it was.
void updateShadowPassView(ShadowPassContext* pass, const NativeCamera* camera, const float lightDirection[3],
                          const DirectionalShadowFocus* focus, bool force, double now) {
  if (pass == nullptr || camera == nullptr || !directionalShadowFocusValid(focus)) return;
  const bool changed = !directionalShadowFocusEqual(focus, &pass->focus);
  // A changed focus counts as forced, so it does not wait for the timer. A refresh that is still
  // pending blocks both, which keeps the matrix fixed until it has been recorded.
  if (!shadowPassRefreshDue(pass->mapValid != 0, pass->refreshPending != 0, force || changed, now,
                            pass->nextRefreshTime)) {
    return;
  }
  DirectionalShadowView view;
  // On failure the matrix, bias and schedule stay untouched, so the next call tries again.
  if (!buildDirectionalShadowView(camera, focus, lightDirection, pass->resolution, &view)) return;
  std::memcpy(pass->lightViewProjection, view.lightViewProjection, sizeof pass->lightViewProjection);
  pass->receiverBias[0] = view.receiverBias[0];
  pass->receiverBias[1] = view.receiverBias[1];
  if (changed || pass->mapValid == 0) print_volume(*pass, focus);
  pass->refreshPending = 1;
  pass->nextRefreshTime = shadowPassNextRefreshTime(now, pass->nextRefreshTime);
  // Stored only after a successful build. A focus that changes while a refresh is pending
  // therefore still compares as changed once that refresh is recorded.
  pass->focus = focus != nullptr && focus->active != 0 ? *focus : DirectionalShadowFocus{};
}

// Records the map if one is needed and reports the outcome in stats, which are reset first so that
// early returns leave no old numbers. On failure refreshPending is kept, so the next call retries
// with the same light matrix.
void recordShadowPassCommandBuffer(ShadowRecordStats* stats, ShadowPassContext* pass, bool enabled,
                                   const VisibleEntityList* visible, std::uint64_t frameIndex, GpuFrameTimer* timer,
                                   FrameContext* pinSet) {
  if (stats == nullptr) return;
  *stats = ShadowRecordStats{};
  if (pass == nullptr) return;
  if (!enabled) {
    // Dropping the request lets updateShadowPassView build a fresh view later instead of holding
    // on to this one while shadows are off.
    pass->refreshPending = 0;
    return;
  }
  if (pass->commandBuffer == VK_NULL_HANDLE) return;
  // A map that was never recorded goes on even without a pending refresh.
  if (pass->mapValid != 0 && pass->refreshPending == 0) {
    stats->mapReused = 1;
    return;
  }
  ClipVolume volume;
  // The depth convention must match buildDirectionalShadowView, which maps the near plane to 0 and
  // the far plane to 1.
  renderClipVolumeBuild(&volume, pass->lightViewProjection, kClipDepthZeroToOne);
  ShadowVisibilityStats visibility;
  if (!syncShadowInstanceRenderer(pass->renderer, visible, &volume, frameIndex, &visibility)) {
    std::fputs("Failed to synchronize directional shadow instances\n", stderr);
    stats->failed = 1;
    return;
  }
  stats->rangeCandidates = visibility.rangeCandidates;
  stats->visible = visibility.visible;
  stats->volumeCulled = visibility.volumeCulled;
  stats->conservative = visibility.conservative;
  stats->instanceCandidates = visibility.rangeCandidates;
  stats->instances = visibility.visible;
  const std::uint32_t kind = shadowPassClassifyWork(true, pass->mapValid != 0, pass->mapClear != 0, visibility.visible);
  // There are no casters and the map is already clear, so a new recording would give the same
  // image. The request is finished and the old map stays in use.
  if (kind == work::kNothing) {
    pass->refreshPending = 0;
    stats->mapReused = pass->mapValid;
    return;
  }
  // Done before any command is recorded, so a failure leaves the command buffer untouched and the
  // refresh pending.
  if (!pinShadowInstanceRendererResources(pass->renderer, pinSet)) {
    stats->failed = 1;
    return;
  }
  if (!begin_map(*pass, timer)) {
    stats->failed = 1;
    return;
  }
  // For a clear the render pass stays empty and its load operation does the work. With casters,
  // the counts the renderer reports replace the estimates taken from visibility.
  if (kind == work::kCasters) {
    ShadowRecordStats drawn;
    recordShadowInstanceRenderer(&drawn, pass->renderer, pass->commandBuffer, pass->lightViewProjection);
    stats->instanceCandidates = drawn.instanceCandidates;
    stats->instances = drawn.instances;
    stats->reserved = 0;
    stats->drawCalls = drawn.drawCalls;
    stats->instancesDrawn = drawn.instancesDrawn;
    stats->triangles = drawn.triangles;
  }
  if (!end_map(*pass, timer)) {
    stats->failed = 1;
    return;
  }
  pass->mapValid = 1;
  // Judged by what was drawn, not by the kind of work: a caster recording that drew no instance
  // also leaves a clear map, which lets the next empty refresh be skipped.
  pass->mapClear = stats->instancesDrawn == 0 ? 1 : 0;
  pass->refreshPending = 0;
  stats->recorded = 1;
  stats->readyToSubmit = 1;
  stats->clearOnly = kind == work::kClear ? 1 : 0;
}

// At 60 Hz or below a frame lasts at least one refresh interval, so timed refreshes would save
// nothing. Zero, negative and non-finite rates give false.
bool shadowPassShouldRefreshEveryFrame(bool pacingEnabled, double targetHz) {
  return pacingEnabled && std::isfinite(targetHz) && targetHz > 0.0 && targetHz <= 60.0;
}

// Casters always need drawing when the pass is enabled. Without them, a clear is recorded only if
// the map is missing or still holds old shadows: (valid, not clear, 0) gives a clear, (valid,
// clear, 0) gives nothing.
std::uint32_t shadowPassClassifyWork(bool enabled, bool mapValid, bool mapClear, std::uint64_t visibleCasters) {
  if (!enabled) return work::kNothing;
  if (visibleCasters > 0) return work::kCasters;
  return mapValid && mapClear ? work::kNothing : work::kClear;
}

bool shadowPassRefreshDue(bool mapValid, bool refreshPending, bool forced, double now, double nextRefreshTime) {
  if (refreshPending) return false;
  if (!mapValid || forced) return true;
  // Errs on the side of refreshing: an unusable clock or schedule counts as due. With now = 5.0, a
  // schedule of 5.01 waits, while one of 9.0 is more than the jump limit ahead and is due at once.
  return !std::isfinite(now) || !std::isfinite(nextRefreshTime) || nextRefreshTime <= 0.0 || now >= nextRefreshTime ||
         nextRefreshTime - now > kClockJump;
}

double shadowPassNextRefreshTime(double now, double scheduled) {
  // shadowPassRefreshDue treats a NaN schedule as due, so refreshes go on with every call until
  // the clock is finite again.
  if (!std::isfinite(now)) return std::numeric_limits<double>::quiet_NaN();
  if (!(std::isfinite(scheduled) && scheduled > 0.0) || scheduled - now > kClockJump) return now + kRefreshInterval;
  // A forced refresh that comes early keeps the existing slot, so it does not shift the rhythm.
  if (scheduled > now) return scheduled;
  // Steps to the first slot after now on the old grid instead of restarting from now, so late
  // frames cause no drift. With scheduled = 1.0 and now = 1.04, the delay is 2.4 intervals, so
  // three are added and the result is 1.05.
  const double next = scheduled + (std::floor((now - scheduled) / kRefreshInterval) + 1.0) * kRefreshInterval;
  // Rounding can leave the computed slot at or before now; the fallback keeps the result in the
  // future.
  return std::isfinite(next) && next > now ? next : now + kRefreshInterval;
}

}  // namespace qorv_native
