/*
 * Builds the Vulkan objects that basic model drawing relies on, and fills the descriptor sets that
 * go with them. Creating a config runs in dependency order: device limits, descriptor pool, set
 * layouts, shader modules, pipeline layout, then one pipeline per variant slot. If a step fails,
 * the partly built config is destroyed and null is returned. The two update functions write sets
 * allocated from those layouts, so binding numbers and descriptor types must agree between the
 * layout functions, the update functions and the shaders.
 */
#include "qorv_native/basic_shader_pipeline_config.h"

#include <cstddef>
#include <cstdio>
#include <new>

#include "qorv_native/graphics_pipeline.h"
#include "qorv_native/log_error.h"
#include "qorv_native/shader_module.h"
#include "qorv_native/vulkan_device_context.h"

namespace qorv_native {
namespace {

// These strings are only labels passed to logErrorImpl as the source of a message. The line number
// logged beside them is a position in the present file.
constexpr const char* kConfigSource = "engine/native/src/pipelines/basic/basic_pipeline_config";
constexpr const char* kPoolSource = "engine/native/src/pipelines/basic/basic_pipeline_descriptor_pool";
constexpr const char* kVertexLayoutSource = "engine/native/src/pipelines/basic/basic_pipeline_vertex_descriptor_set_layout";
constexpr const char* kFragmentLayoutSource = "engine/native/src/pipelines/basic/basic_pipeline_frag_descriptor_set_layout";
constexpr const char* kLayoutSource = "engine/native/src/pipelines/basic/basic_pipeline_layout";

// Zero-initialisation leaves pImmutableSamplers null, so samplers are supplied later through
// descriptor writes.
VkDescriptorSetLayoutBinding binding(std::uint32_t index, VkDescriptorType type, VkShaderStageFlags stages) {
  VkDescriptorSetLayoutBinding b{};
  b.binding = index;
  b.descriptorType = type;
  b.descriptorCount = 1;
  b.stageFlags = stages;
  return b;
}

// Failure is reported as a null handle without logging, because each caller adds its own message
// and source label.
VkDescriptorSetLayout make_layout(VkDevice device, const VkDescriptorSetLayoutBinding* bindings, std::uint32_t count) {
  VkDescriptorSetLayoutCreateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
  info.bindingCount = count;
  info.pBindings = bindings;
  VkDescriptorSetLayout layout = VK_NULL_HANDLE;
  return vkCreateDescriptorSetLayout(device, &info, nullptr, &layout) == VK_SUCCESS ? layout : VK_NULL_HANDLE;
}

// The line is a parameter so that the log shows the step that failed; __LINE__ used in here would
// give the same number for every failure. The config must not be used after this call.
BasicShaderPipelineConfig* fail(const VulkanDeviceContext* context, BasicShaderPipelineConfig* config,
                                const char* message, int line) {
  if (message != nullptr) logErrorImpl(message, kConfigSource, line);
  destroyPipelineConfig(context, config);
  return nullptr;
}

}  // namespace

// The attribute limit is a real constraint: createBasicPipeline fills locations 0 to 17, which
// makes 18 attributes, while Vulkan guarantees only 16. The storage buffer check covers binding 4
// of the material set, which the vertex stage reads.
bool basicPipelineDeviceSupports(const VkPhysicalDeviceLimits& limits) {
  return limits.maxVertexInputAttributes >= kBasicVertexAttributes &&
         limits.maxVertexInputBindingStride >= kBasicInstanceStride &&
         limits.maxPerStageDescriptorStorageBuffers >= 1;
}

// The sizes are sums over the sets drawn from this pool. The three uniform buffers are one in the
// vertex set and two in the fragment set. The 2051 samplers are 3 for the fragment set plus 4 for
// each of 512 material sets, and each material set also takes one of the 512 storage buffers.
// Adding a binding to a layout means raising the matching count here.
VkDescriptorPool createBasicPipelineDescriptorPool(VkDevice device) {
  const VkDescriptorPoolSize sizes[] = {
      {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 3},
      {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 2051},
      {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 512},
  };
  VkDescriptorPoolCreateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
  // Needed for returning single sets to the pool; without this flag they could be reclaimed only
  // by resetting or destroying the whole pool.
  info.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
  // The extra 2 are the vertex set and the fragment set, so the budget covers one such pair beside
  // the material sets.
  info.maxSets = kBasicMaterialSets + 2;
  info.poolSizeCount = 3;
  info.pPoolSizes = sizes;
  VkDescriptorPool pool = VK_NULL_HANDLE;
  if (vkCreateDescriptorPool(device, &info, nullptr, &pool) != VK_SUCCESS) {
    logErrorImpl("Failed to create descriptor pool", kPoolSource, __LINE__);
    return VK_NULL_HANDLE;
  }
  return pool;
}

VkDescriptorSetLayout createBasicPipelineVertexShaderDescriptorSetLayout(VkDevice device) {
  const VkDescriptorSetLayoutBinding bindings[] = {
      binding(0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, VK_SHADER_STAGE_VERTEX_BIT)};
  const VkDescriptorSetLayout layout = make_layout(device, bindings, 1);
  if (layout == VK_NULL_HANDLE) logErrorImpl("Failed to create vertex descriptor set layout", kVertexLayoutSource, __LINE__);
  return layout;
}

// Bindings 0 and 4 are the lighting and local lighting uniforms, and 1 to 3 are the irradiance,
// prefiltered specular and BRDF lookup images. updateBasicPipelineDescriptorSets writes them in
// the same arrangement.
VkDescriptorSetLayout createBasicPipelineFragmentShaderDescriptorSetLayout(VkDevice device) {
  const VkDescriptorSetLayoutBinding bindings[] = {
      binding(0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, VK_SHADER_STAGE_FRAGMENT_BIT),
      binding(1, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, VK_SHADER_STAGE_FRAGMENT_BIT),
      binding(2, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, VK_SHADER_STAGE_FRAGMENT_BIT),
      binding(3, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, VK_SHADER_STAGE_FRAGMENT_BIT),
      binding(4, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, VK_SHADER_STAGE_FRAGMENT_BIT),
  };
  const VkDescriptorSetLayout layout = make_layout(device, bindings, 5);
  if (layout == VK_NULL_HANDLE) {
    logErrorImpl("Failed to create fragment descriptor set layout", kFragmentLayoutSource, __LINE__);
  }
  return layout;
}

// Layout of the per-material set. Bindings 0 to 3 are textures for the fragment stage, but binding
// 4 is a storage buffer visible to the vertex stage, so the set serves both stages and has to be
// bound even for draws whose textures do not matter.
VkDescriptorSetLayout createBasicPipelineSamplerDescriptorSetLayout(VkDevice device) {
  const VkDescriptorSetLayoutBinding bindings[] = {
      binding(0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, VK_SHADER_STAGE_FRAGMENT_BIT),
      binding(1, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, VK_SHADER_STAGE_FRAGMENT_BIT),
      binding(2, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, VK_SHADER_STAGE_FRAGMENT_BIT),
      binding(3, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, VK_SHADER_STAGE_FRAGMENT_BIT),
      binding(4, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, VK_SHADER_STAGE_VERTEX_BIT),
  };
  const VkDescriptorSetLayout layout = make_layout(device, bindings, 5);
  if (layout == VK_NULL_HANDLE) {
    logErrorImpl("Failed to create fragment descriptor set layout", kFragmentLayoutSource, __LINE__);
  }
  return layout;
}

// Position in the array becomes the set number: 0 vertex, 1 fragment, 2 material, 3 shadow. The
// recording code binds sets by these numbers, so reordering the array would break it without any
// compile error.
VkPipelineLayout createBasicPipelineLayout(VkDevice device, VkDescriptorSetLayout vertexLayout,
                                           VkDescriptorSetLayout fragmentLayout, VkDescriptorSetLayout samplerLayout,
                                           VkDescriptorSetLayout shadowLayout) {
  const VkDescriptorSetLayout layouts[] = {vertexLayout, fragmentLayout, samplerLayout, shadowLayout};
  // Stage, offset and size match the vkCmdPushConstants call in recordBasicModelDraw. Vulkan
  // requires pushed bytes to lie within a range declared for the same stages.
  const VkPushConstantRange push{VK_SHADER_STAGE_FRAGMENT_BIT, 0, kBasicPushConstantBytes};
  VkPipelineLayoutCreateInfo info{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  info.setLayoutCount = 4;
  info.pSetLayouts = layouts;
  info.pushConstantRangeCount = 1;
  info.pPushConstantRanges = &push;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  if (vkCreatePipelineLayout(device, &info, nullptr, &layout) != VK_SUCCESS) {
    logErrorImpl("Failed to create basic pipeline layout", kLayoutSource, __LINE__);
    return VK_NULL_HANDLE;
  }
  return layout;
}

// Creates one variant. Variants differ in specialization values, front face and depth writes,
// while vertex input and layout are the same for all. The create-info structs are locals
// referenced by pointer, so they must stay in scope until createGraphicsPipeline returns. Failure
// is printed and gives a null handle.
VkPipeline createBasicPipeline(VkDevice device, VkPipelineLayout layout, VkRenderPass renderPass,
                               VkShaderModule vertexModule, VkShaderModule fragmentModule,
                               const BasicSpecialization& specialization, VkFrontFace frontFace, bool depthWrite) {
  VkSpecializationMapEntry entries[10];
  // Constant id i reads four bytes at offset i * 4, so id 7 sits at byte 28. This relies on
  // specialization.values being at least ten tightly packed 32-bit values. The constants go to the
  // fragment stage only.
  for (std::uint32_t i = 0; i < 10; ++i) entries[i] = VkSpecializationMapEntry{i, i * 4, 4};
  VkSpecializationInfo special{};
  special.mapEntryCount = 10;
  special.pMapEntries = entries;
  special.dataSize = sizeof specialization.values;
  special.pData = specialization.values;

  const VkVertexInputBindingDescription bindings[] = {{0, kBasicVertexStride, VK_VERTEX_INPUT_RATE_VERTEX},
                                                      {1, kBasicInstanceStride, VK_VERTEX_INPUT_RATE_INSTANCE}};
  // Locations 0 to 4 read the per-vertex stream. The offsets are packed: two three-float vectors
  // at 0 and 12, two floats at 24, then four-float vectors at 32 and 48, ending at byte 64.
  VkVertexInputAttributeDescription attributes[kBasicVertexAttributes] = {
      {0, 0, VK_FORMAT_R32G32B32_SFLOAT, 0},     {1, 0, VK_FORMAT_R32G32B32_SFLOAT, 12},
      {2, 0, VK_FORMAT_R32G32_SFLOAT, 24},       {3, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 32},
      {4, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 48},
  };
  // The instance record is read as 13 four-float vectors at locations 5 to 17. For i = 12 that is
  // location 17 at offset 192, so the record must span at least 208 bytes in the same order as the
  // shader inputs.
  for (std::uint32_t i = 0; i < 13; ++i) {
    attributes[5 + i] = VkVertexInputAttributeDescription{5 + i, 1, VK_FORMAT_R32G32B32A32_SFLOAT, i * 16};
  }
  VkPipelineVertexInputStateCreateInfo input{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
  input.vertexBindingDescriptionCount = 2;
  input.pVertexBindingDescriptions = bindings;
  input.vertexAttributeDescriptionCount = kBasicVertexAttributes;
  input.pVertexAttributeDescriptions = attributes;

  GraphicsPipelineDescription description;
  description.vertexModule = vertexModule;
  description.fragmentModule = fragmentModule;
  description.fragmentSpecialization = &special;
  description.vertexInput = &input;
  // Value 8 is also a shader constant, so a diagnostic view of 4 changes both the shader and the
  // rasteriser. Line mode needs the fillModeNonSolid device feature.
  description.polygonMode = specialization.values[8] == 4 ? VK_POLYGON_MODE_LINE : VK_POLYGON_MODE_FILL;
  description.frontFace = frontFace;
  description.depthWrite = depthWrite;
  description.layout = layout;
  description.renderPass = renderPass;
  const VkPipeline pipeline = createGraphicsPipeline(device, description);
  if (pipeline == VK_NULL_HANDLE) {
    std::fputs("Failed to create BASIC graphics pipeline\n", stderr);
    return VK_NULL_HANDLE;
  }
  return pipeline;
}

// Returns a config that the caller owns and releases with destroyPipelineConfig, or null. The
// extent is accepted but unused. Bad arguments return null without a log entry, whereas a missing
// shadowSetLayout is caught later and logged as a pipeline layout failure.
BasicShaderPipelineConfig* createBasicShaderPipelineConfig(
    const VulkanDeviceContext* context, VkExtent2D, VkRenderPass renderPass, bool hdr, bool shadows,
    std::uint32_t proceduralOctaves, std::uint32_t celestialQuality, std::uint32_t environmentQuality,
    std::uint32_t imageBasedLightingQuality, std::uint32_t materialQuality, VkDescriptorSetLayout shadowSetLayout,
    const char* vertexShaderPath, const char* fragmentShaderPath) {
  if (context == nullptr || context->device == VK_NULL_HANDLE || renderPass == VK_NULL_HANDLE ||
      vertexShaderPath == nullptr || fragmentShaderPath == nullptr) {
    return nullptr;
  }
  if (!basicPipelineDeviceSupports(context->capabilities.properties.limits)) {
    logErrorImpl("Device cannot support the model instance and motion descriptor layout", kConfigSource, __LINE__);
    return nullptr;
  }
  const VkDevice device = context->device;
  auto* config = new (std::nothrow) BasicShaderPipelineConfig{};
  if (config == nullptr) return nullptr;
  config->descriptorPool = createBasicPipelineDescriptorPool(device);
  if (config->descriptorPool == VK_NULL_HANDLE) {
    return fail(context, config, "Failed to create descriptor pool for basic shader pipeline", __LINE__);
  }
  config->setLayouts[basic_set_layout::kVertex] = createBasicPipelineVertexShaderDescriptorSetLayout(device);
  if (config->setLayouts[basic_set_layout::kVertex] == VK_NULL_HANDLE) {
    return fail(context, config, "Failed to create vertex shader descriptor set layout for basic shader pipeline",
                __LINE__);
  }
  config->setLayouts[basic_set_layout::kFragment] = createBasicPipelineFragmentShaderDescriptorSetLayout(device);
  // The material layout is attempted only if the fragment layout exists, so the single null check
  // below covers a failure of either one.
  config->setLayouts[basic_set_layout::kMaterial] =
      config->setLayouts[basic_set_layout::kFragment] != VK_NULL_HANDLE
          ? createBasicPipelineSamplerDescriptorSetLayout(device)
          : VK_NULL_HANDLE;
  if (config->setLayouts[basic_set_layout::kMaterial] == VK_NULL_HANDLE) {
    return fail(context, config, "Failed to create fragment shader descriptor set layout for basic shader pipeline",
                __LINE__);
  }
  // The modules are held by a local object and must last through the pipeline loop. Vulkan does
  // not need them once the pipelines exist.
  const ShaderModulePair modules(device, vertexShaderPath, fragmentShaderPath);
  if (modules.vertex() == VK_NULL_HANDLE) {
    return fail(context, config, "Failed to create vertex shader module for basic shader pipeline", __LINE__);
  }
  if (modules.fragment() == VK_NULL_HANDLE) {
    return fail(context, config, "Failed to create fragment shader module for basic shader pipeline", __LINE__);
  }
  config->pipelineLayout =
      shadowSetLayout == VK_NULL_HANDLE
          ? VK_NULL_HANDLE
          : createBasicPipelineLayout(device, config->setLayouts[0], config->setLayouts[1], config->setLayouts[2],
                                      shadowSetLayout);
  if (config->pipelineLayout == VK_NULL_HANDLE) {
    return fail(context, config, "Failed to create pipeline layout for basic shader pipeline", __LINE__);
  }
  BasicSpecialization special;
  const std::uint32_t base[] = {hdr ? 1u : 0u,      shadows ? 1u : 0u, proceduralOctaves,      celestialQuality,
                                environmentQuality, imageBasedLightingQuality, materialQuality};
  // Fills values 0 to 6 in the order of base, which must match the constant ids in the fragment
  // shader. Value 7 is left for the loop below, because it differs between slots.
  for (std::size_t i = 0; i < 7; ++i) special.values[i] = base[i];
  special.values[8] = context->materialDiagnostics.view;
  special.values[9] = context->materialDiagnostics.panelPointSampling != 0 ? 1u : 0u;
  bool variantMissing = false;
  for (std::uint32_t slot = 0; slot < kPipelineConfigPipelines; ++slot) {
    // The slot number encodes the variant: bit 0 selects clockwise front faces, bit 1 turns depth
    // writes off, and slots from 4 up set value 7. Slot 5, for example, is clockwise with depth
    // writes on and value 7 set; slot 6 is counter-clockwise with depth writes off and value 7
    // set.
    special.values[7] = slot >= 4 ? 1u : 0u;
    const bool clockwise = (slot & 1u) != 0;
    const bool depthWrite = (slot & 2u) == 0;
    config->pipelines[slot] =
        createBasicPipeline(device, config->pipelineLayout, renderPass, modules.vertex(), modules.fragment(),
                            special, clockwise ? VK_FRONT_FACE_CLOCKWISE : VK_FRONT_FACE_COUNTER_CLOCKWISE,
                            depthWrite);
    // A failure in slot 0 stops at once. A failure in a later slot is only remembered, so the
    // other variants are still tried and each failure is printed before the config is rejected
    // after the loop.
    if (slot == 0 && config->pipelines[0] == VK_NULL_HANDLE) {
        return fail(context, config, "Failed to create pipeline for basic shader pipeline", __LINE__);
    }
    variantMissing = variantMissing || config->pipelines[slot] == VK_NULL_HANDLE;
  }
  if (variantMissing) return fail(context, config, "Failed to create a basic shader pipeline variant", __LINE__);
  return config;
}

// Points the vertex and fragment sets at their buffers and environment images. The sets must not
// be in use by pending GPU work, and the images must be in the shader-read-only layout when they
// are sampled. Each buffer has to be at least as large as the constant range given for it.
void updateBasicPipelineDescriptorSets(VkDevice device, VkDescriptorSet vertexSet, VkDescriptorSet fragmentSet,
                                       VkBuffer frameBuffer, VkBuffer lightingBuffer, VkBuffer localLightingBuffer,
                                       VkImageView irradiance, VkImageView prefilteredSpecular, VkImageView brdfLookup,
                                       VkSampler environmentSampler) {
  const VkDescriptorBufferInfo frame{frameBuffer, 0, kBasicFrameUniformBytes};
  const VkDescriptorBufferInfo lighting{lightingBuffer, 0, kBasicLightingUniformBytes};
  const VkDescriptorBufferInfo local{localLightingBuffer, 0, kBasicLocalLightingUniformBytes};
  const VkDescriptorImageInfo images[3] = {
      {environmentSampler, irradiance, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL},
      {environmentSampler, prefilteredSpecular, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL},
      {environmentSampler, brdfLookup, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL}};
  VkWriteDescriptorSet writes[6];
  // The braces zero dstBinding and dstArrayElement, so writes 0 and 1 need no explicit binding:
  // both target binding 0, each in its own set.
  for (VkWriteDescriptorSet& w : writes) {
    w = VkWriteDescriptorSet{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    w.descriptorCount = 1;
  }
  writes[0].dstSet = vertexSet;
  writes[0].descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
  writes[0].pBufferInfo = &frame;
  writes[1].dstSet = fragmentSet;
  writes[1].descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
  writes[1].pBufferInfo = &lighting;
  // Image i goes to binding 1 + i through write 2 + i, since binding 0 is already taken by the
  // lighting uniform.
  for (std::uint32_t i = 0; i < 3; ++i) {
    writes[2 + i].dstSet = fragmentSet;
    writes[2 + i].dstBinding = 1 + i;
    writes[2 + i].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    writes[2 + i].pImageInfo = &images[i];
  }
  writes[5].dstSet = fragmentSet;
  writes[5].dstBinding = 4;
  writes[5].descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
  writes[5].pBufferInfo = &local;
  vkUpdateDescriptorSets(device, 6, writes, 0, nullptr);
}

// Fills one material set, with a single sampler shared by the four textures. The storage range
// must be nonzero or VK_WHOLE_SIZE. As with the sets above, no pending GPU work may be using the
// set.
void updateBasicPipelineSamplerDescriptorSets(VkDevice device, VkDescriptorSet materialSet, VkImageView baseColor,
                                              VkImageView normal, VkImageView metallicRoughness, VkImageView emissive,
                                              VkSampler sampler, VkBuffer storage, VkDeviceSize storageRange) {
  const VkDescriptorImageInfo images[4] = {{sampler, baseColor, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL},
                                           {sampler, normal, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL},
                                           {sampler, metallicRoughness, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL},
                                           {sampler, emissive, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL}};
  const VkDescriptorBufferInfo buffer{storage, 0, storageRange};
  VkWriteDescriptorSet writes[5];
  // Here the write index equals the binding number, so the order of images must follow
  // createBasicPipelineSamplerDescriptorSetLayout; index 4 is the storage buffer.
  for (std::uint32_t i = 0; i < 5; ++i) {
    writes[i] = VkWriteDescriptorSet{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    writes[i].dstSet = materialSet;
    writes[i].dstBinding = i;
    writes[i].descriptorCount = 1;
    if (i < 4) {
      writes[i].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
      writes[i].pImageInfo = &images[i];
    } else {
      writes[i].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
      writes[i].pBufferInfo = &buffer;
    }
  }
  vkUpdateDescriptorSets(device, 5, writes, 0, nullptr);
}

}  // namespace qorv_native
