/*
 * Builds the Vulkan objects for drawing textured, coloured sprites: a descriptor pool, a
 * one-texture set layout, a pipeline layout and the pipelines. createSpriteShaderPipelineConfig
 * makes them in order of dependence and stores each in the config at once, so a failure at any
 * step can destroy the partial config and return null. The pipeline variants share one internal
 * builder and differ only in depth test, culling and a fragment specialization value. Descriptor
 * sets are pointed at their texture separately, before they are used for drawing.
 */
#include "qorv_native/sprite_shader_pipeline_config.h"

#include <cstdio>
#include <new>

#include "qorv_native/graphics_pipeline.h"
#include "qorv_native/log_error.h"
#include "qorv_native/shader_module.h"
#include "qorv_native/vulkan_device_context.h"

namespace qorv_native {
namespace {

// These tags are passed to logErrorImpl as the source name, one for each kind of object, while the
// line number beside them is taken from this file.
constexpr const char* kConfigSource = "engine/native/src/pipelines/sprite/sprite_pipeline_config";
constexpr const char* kPoolSource = "engine/native/src/pipelines/sprite/sprite_pipeline_descriptor_pool";
constexpr const char* kTextureLayoutSource = "engine/native/src/pipelines/sprite/sprite_pipeline_frag_descriptor_set_layout";
constexpr const char* kLayoutSource = "engine/native/src/pipelines/sprite/sprite_pipeline_layout";

// Takes ownership of the partly filled config and returns null, so callers can return its result
// directly. `line` is passed in so that the log shows the failing step and not this helper.
SpriteShaderPipelineConfig* fail(const VulkanDeviceContext* context, SpriteShaderPipelineConfig* config,
                                 const char* message, int line) {
  logErrorImpl(message, kConfigSource, line);
  destroyPipelineConfig(context, config);
  return nullptr;
}

}  // namespace

VkDescriptorPool createSpritePipelineDescriptorPool(VkDevice device) {
  // Each set holds one sampler, so the same constant limits both the descriptors and the sets. The
  // free flag below allows sets to be given back one at a time.
  const VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, kSpriteDescriptorSets};
  VkDescriptorPoolCreateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
  info.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
  info.maxSets = kSpriteDescriptorSets;
  info.poolSizeCount = 1;
  info.pPoolSizes = &size;
  VkDescriptorPool pool = VK_NULL_HANDLE;
  if (vkCreateDescriptorPool(device, &info, nullptr, &pool) != VK_SUCCESS) {
    logErrorImpl("Failed to create sprite descriptor pool", kPoolSource, __LINE__);
    return VK_NULL_HANDLE;
  }
  return pool;
}

VkDescriptorSetLayout createSpritePipelineFragmentShaderDescriptorSetLayout(VkDevice device) {
  VkDescriptorSetLayoutBinding binding{};
  binding.binding = 0;
  binding.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  binding.descriptorCount = 1;
  binding.stageFlags = VK_SHADER_STAGE_FRAGMENT_BIT;
  VkDescriptorSetLayoutCreateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
  info.bindingCount = 1;
  info.pBindings = &binding;
  VkDescriptorSetLayout layout = VK_NULL_HANDLE;
  if (vkCreateDescriptorSetLayout(device, &info, nullptr, &layout) != VK_SUCCESS) {
    logErrorImpl("Failed to create sprite fragment descriptor set layout", kTextureLayoutSource, __LINE__);
    return VK_NULL_HANDLE;
  }
  return layout;
}

VkPipelineLayout createSpritePipelineLayout(VkDevice device, VkDescriptorSetLayout textureLayout) {
  // The push range is visible to the vertex stage only, so pushes made with this layout must name
  // that stage. The set layout is only referenced here and remains the caller's to destroy.
  const VkPushConstantRange push{VK_SHADER_STAGE_VERTEX_BIT, 0, kSpritePushConstantBytes};
  VkPipelineLayoutCreateInfo info{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  info.setLayoutCount = 1;
  info.pSetLayouts = &textureLayout;
  info.pushConstantRangeCount = 1;
  info.pPushConstantRanges = &push;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  if (vkCreatePipelineLayout(device, &info, nullptr, &layout) != VK_SUCCESS) {
    logErrorImpl("Failed to create basic pipeline layout", kLayoutSource, __LINE__);
    return VK_NULL_HANDLE;
  }
  return layout;
}

VkPipeline createSpritePipelineInternal(VkDevice device, VkPipelineLayout layout, VkRenderPass renderPass,
                                        VkShaderModule vertexModule, VkShaderModule fragmentModule, bool depthTest,
                                        VkCullModeFlags cullMode, std::uint32_t specialization) {
  // Fragment constant 0 receives the 4-byte `specialization` value. The map entry, the value and
  // the vertex input arrays are locals referenced by pointer, so they must stay alive until
  // createGraphicsPipeline returns.
  const VkSpecializationMapEntry entry{0, 0, sizeof specialization};
  VkSpecializationInfo special{};
  special.mapEntryCount = 1;
  special.pMapEntries = &entry;
  special.dataSize = sizeof specialization;
  special.pData = &specialization;

  // All attributes come from one interleaved buffer that advances per vertex: three floats at
  // location 0, two at location 1 and four at location 2. Locations and formats must agree with
  // the vertex shader's inputs, and the offsets with the vertex data.
  const VkVertexInputBindingDescription binding{0, kSpriteVertexStride, VK_VERTEX_INPUT_RATE_VERTEX};
  const VkVertexInputAttributeDescription attributes[] = {
      {0, 0, VK_FORMAT_R32G32B32_SFLOAT, kSpritePositionOffset},
      {1, 0, VK_FORMAT_R32G32_SFLOAT, kSpriteTexcoordOffset},
      {2, 0, VK_FORMAT_R32G32B32A32_SFLOAT, kSpriteColorOffset},
  };
  VkPipelineVertexInputStateCreateInfo input{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
  input.vertexBindingDescriptionCount = 1;
  input.pVertexBindingDescriptions = &binding;
  input.vertexAttributeDescriptionCount = 3;
  input.pVertexAttributeDescriptions = attributes;

  GraphicsPipelineDescription description;
  description.vertexModule = vertexModule;
  description.fragmentModule = fragmentModule;
  description.fragmentSpecialization = &special;
  description.vertexInput = &input;
  description.cullMode = cullMode;
  description.depthTest = depthTest;
  // Sprites never write depth, even in the variants that test it. Scene geometry can hide them,
  // but they do not hide each other by depth, so draw order decides which one ends up on top.
  description.depthWrite = false;
  description.layout = layout;
  description.renderPass = renderPass;
  const VkPipeline pipeline = createGraphicsPipeline(device, description);
  if (pipeline == VK_NULL_HANDLE) std::fputs("Failed to create SPRITE graphics pipeline\n", stderr);
  return pipeline;
}

VkPipeline createSpritePipeline(VkDevice device, VkPipelineLayout layout, VkRenderPass renderPass,
                                VkShaderModule vertexModule, VkShaderModule fragmentModule) {
  // Depth-tested with back faces culled, so a sprite seen from behind is not drawn.
  return createSpritePipelineInternal(device, layout, renderPass, vertexModule, fragmentModule, true,
                                      VK_CULL_MODE_BACK_BIT, 0);
}

VkPipeline createUiSpritePipeline(VkDevice device, VkPipelineLayout layout, VkRenderPass renderPass,
                                  VkShaderModule vertexModule, VkShaderModule fragmentModule) {
  // Without depth test or culling, the sprite is drawn whatever lies in the depth buffer and
  // whichever way its vertices wind, for instance after a mirroring transform.
  return createSpritePipelineInternal(device, layout, renderPass, vertexModule, fragmentModule, false,
                                      VK_CULL_MODE_NONE, 0);
}

VkPipeline createWorldUiSpritePipeline(VkDevice device, VkPipelineLayout layout, VkRenderPass renderPass,
                                       VkShaderModule vertexModule, VkShaderModule fragmentModule,
                                       std::uint32_t hdrScene) {
  // Tests depth like the plain sprite but shows both sides. `hdrScene` becomes fragment constant
  // 0, which the other two variants fix at 0, so it is set per pipeline and cannot change between
  // draws.
  return createSpritePipelineInternal(device, layout, renderPass, vertexModule, fragmentModule, true,
                                      VK_CULL_MODE_NONE, hdrScene);
}

SpriteShaderPipelineConfig* createSpriteShaderPipelineConfig(const VulkanDeviceContext* context, VkExtent2D extent,
                                                             VkRenderPass renderPass, const char* vertexShaderPath,
                                                             const char* fragmentShaderPath) {
  // The extent is only checked for being non-empty; it is not stored or passed on to the pipeline.
  // Bad arguments return null without a log entry, unlike the failures further down.
  if (context == nullptr || context->device == VK_NULL_HANDLE || renderPass == VK_NULL_HANDLE ||
      vertexShaderPath == nullptr || fragmentShaderPath == nullptr || extent.width == 0 || extent.height == 0) {
    return nullptr;
  }
  const VkDevice device = context->device;
  auto* config = new (std::nothrow) SpriteShaderPipelineConfig{};
  if (config == nullptr) return nullptr;
  config->descriptorPool = createSpritePipelineDescriptorPool(device);
  if (config->descriptorPool == VK_NULL_HANDLE) {
    return fail(context, config, "Failed to create descriptor pool for SPRITE shader pipeline", __LINE__);
  }
  config->setLayouts[sprite_config::kTextureSetLayout] = createSpritePipelineFragmentShaderDescriptorSetLayout(device);
  if (config->setLayouts[sprite_config::kTextureSetLayout] == VK_NULL_HANDLE) {
    return fail(context, config, "Failed to create fragment shader descriptor set layout for SPRITE shader pipeline",
                __LINE__);
  }
  // The pair has to live until the pipeline below has been created; after that Vulkan no longer
  // needs the modules.
  const ShaderModulePair modules(device, vertexShaderPath, fragmentShaderPath);
  if (modules.vertex() == VK_NULL_HANDLE) {
    return fail(context, config, "Failed to create vertex shader module for SPRITE shader pipeline", __LINE__);
  }
  if (modules.fragment() == VK_NULL_HANDLE) {
    return fail(context, config, "Failed to create fragment shader module for SPRITE shader pipeline", __LINE__);
  }
  config->pipelineLayout = createSpritePipelineLayout(device, config->setLayouts[sprite_config::kTextureSetLayout]);
  if (config->pipelineLayout == VK_NULL_HANDLE) {
    return fail(context, config, "Failed to create pipeline layout for SPRITE shader pipeline", __LINE__);
  }
  // Only the display pipeline is made here. The UI variants are separate functions that callers
  // can use with this config's layout.
  config->pipelines[sprite_config::kDisplayPipeline] =
      createSpritePipeline(device, config->pipelineLayout, renderPass, modules.vertex(), modules.fragment());
  if (config->pipelines[sprite_config::kDisplayPipeline] == VK_NULL_HANDLE) {
    return fail(context, config, "Failed to create pipeline for SPRITE shader pipeline", __LINE__);
  }
  return config;
}

void updateSpritePipelineDescriptorSets(VkDevice device, VkDescriptorSet set, VkImageView view, VkSampler sampler) {
  // The image must be in shader-read layout by the time a draw samples it. The set must not be in
  // use by submitted work during the update, and the view and sampler must outlive the draws that
  // use it.
  const VkDescriptorImageInfo image{sampler, view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
  VkWriteDescriptorSet write{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
  write.dstSet = set;
  write.dstBinding = 0;
  write.descriptorCount = 1;
  write.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  write.pImageInfo = &image;
  vkUpdateDescriptorSets(device, 1, &write, 0, nullptr);
}

}  // namespace qorv_native
