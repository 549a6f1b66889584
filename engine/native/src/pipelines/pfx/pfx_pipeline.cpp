/*
 * Builds the Vulkan objects behind one particle pipeline and gathers them in a PipelineConfig.
 * createPfxPipelineConfig runs the other create functions in dependency order: pool, set layouts,
 * shader modules, pipeline layout, then pipeline. If a step fails, it tears down what exists and
 * returns null. The two update functions point descriptor sets that match these layouts at a
 * uniform buffer or a sampled image.
 */
#include <cstdio>
#include <new>

#include "qorv_native/graphics_pipeline.h"
#include "qorv_native/log_error.h"
#include "qorv_native/particle_record.h"
#include "qorv_native/pfx_graphics_cache.h"
#include "qorv_native/shader_module.h"
#include "qorv_native/vulkan_device_context.h"

namespace qorv_native {
namespace {

constexpr const char* kConfigSource = "engine/native/src/pipelines/pfx/pfx_pipeline_config";
constexpr const char* kPipelineSource = "engine/native/src/pipelines/pfx/pfx_pipeline";

}  // namespace

// Returns how many attributes the style uses and writes them to out if it is given; a null out
// just counts. Style 1 yields 9 entries and any other style 8, so out needs room for up to 9.
std::uint32_t pfxPipelineAttributeDescriptions(std::uint32_t style, VkVertexInputAttributeDescription* out) {
  // The fields are location, binding, format and byte offset. Binding 0 advances per vertex and
  // binding 1 per particle; the last attribute starts at 84 and takes 4 bytes, so a particle
  // record is read up to byte 88.
  const VkVertexInputAttributeDescription all[] = {
      {0, 0, VK_FORMAT_R32G32B32_SFLOAT, 0},      {2, 0, VK_FORMAT_R32G32_SFLOAT, 24},
      {4, 1, VK_FORMAT_R32G32B32A32_SFLOAT, 0},   {5, 1, VK_FORMAT_R32G32B32A32_SFLOAT, 16},
      {6, 1, VK_FORMAT_R32G32B32A32_SFLOAT, 32},  {7, 1, VK_FORMAT_R32G32B32A32_SFLOAT, 48},
      {8, 1, VK_FORMAT_R32G32B32A32_SFLOAT, 64},  {9, 1, VK_FORMAT_R32_SFLOAT, 80},
      {10, 1, VK_FORMAT_R32_SFLOAT, 84}};
  std::uint32_t count = 0;
  for (const VkVertexInputAttributeDescription& attribute : all) {
    // Location 6 is left out for other styles, and later entries move up in the array. Their
    // locations and offsets do not change, so the record layout stays the same for all styles.
    if (attribute.location == 6 && style != 1) continue;
    if (out != nullptr) out[count] = attribute;
    ++count;
  }
  return count;
}

VkDescriptorPool createPfxPipelineDescriptorPool(VkDevice device) {
  const VkDescriptorPoolSize sizes[] = {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 256},
                                        {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 64}};
  VkDescriptorPoolCreateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
  // Vulkan allows single sets to be returned to a pool only with this flag, and the cache releases
  // materials one by one.
  info.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
  // Each set made from the layouts below uses exactly one descriptor, so 256 uniform sets plus 64
  // sampler sets give 320.
  info.maxSets = 320;
  info.poolSizeCount = 2;
  info.pPoolSizes = sizes;
  VkDescriptorPool pool = VK_NULL_HANDLE;
  if (vkCreateDescriptorPool(device, &info, nullptr, &pool) != VK_SUCCESS) {
    logErrorImpl("Failed to create descriptor pool", "engine/native/src/pipelines/pfx/pfx_descriptor_pool", __LINE__);
    return VK_NULL_HANDLE;
  }
  return pool;
}

namespace {

// Binding 0 here has to agree with dstBinding in the update functions. Failure is passed back as a
// null handle without a log entry, so that each caller can name the layout that failed.
VkDescriptorSetLayout single_binding_layout(VkDevice device, VkDescriptorType type, VkShaderStageFlags stage) {
  VkDescriptorSetLayoutBinding binding{};
  binding.binding = 0;
  binding.descriptorType = type;
  binding.descriptorCount = 1;
  binding.stageFlags = stage;
  VkDescriptorSetLayoutCreateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
  info.bindingCount = 1;
  info.pBindings = &binding;
  VkDescriptorSetLayout layout = VK_NULL_HANDLE;
  if (vkCreateDescriptorSetLayout(device, &info, nullptr, &layout) != VK_SUCCESS) return VK_NULL_HANDLE;
  return layout;
}

}  // namespace

// Describes the set that updatePfxVertexDescriptorSet fills: one uniform buffer, visible to the
// vertex stage alone.
VkDescriptorSetLayout createPfxPipelineVertexShaderDescriptorSetLayout(VkDevice device) {
  VkDescriptorSetLayout layout =
      single_binding_layout(device, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, VK_SHADER_STAGE_VERTEX_BIT);
  if (layout == VK_NULL_HANDLE) {
    logErrorImpl("Failed to create vertex descriptor set layout",
                 "engine/native/src/pipelines/pfx/pfx_vertex_descriptor_set_layout", __LINE__);
  }
  return layout;
}

// Describes the set used for materials: one combined image sampler, visible to the fragment stage
// alone.
VkDescriptorSetLayout createPfxPipelineFragmentShaderDescriptorSetLayout(VkDevice device) {
  VkDescriptorSetLayout layout =
      single_binding_layout(device, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, VK_SHADER_STAGE_FRAGMENT_BIT);
  if (layout == VK_NULL_HANDLE) {
    logErrorImpl("Failed to create fragment descriptor set layout",
                 "engine/native/src/pipelines/pfx/pfx_fragment_descriptor_set_layout", __LINE__);
  }
  return layout;
}

VkPipelineLayout createPfxPipelineLayout(VkDevice device, VkDescriptorSetLayout vertexLayout,
                                         VkDescriptorSetLayout fragmentLayout) {
  // The position in this array is the set number seen by shaders and bind calls: the vertex set is
  // 0 and the fragment set is 1. Swapping them would break shaders built for that order.
  const VkDescriptorSetLayout layouts[2] = {vertexLayout, fragmentLayout};
  VkPipelineLayoutCreateInfo info{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  info.setLayoutCount = 2;
  info.pSetLayouts = layouts;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  if (vkCreatePipelineLayout(device, &info, nullptr, &layout) != VK_SUCCESS) {
    logErrorImpl("Failed to create basic pipeline layout", "engine/native/src/pipelines/pfx/pfx_pipeline_layout",
                 __LINE__);
    return VK_NULL_HANDLE;
  }
  return layout;
}

// A null plumeQuality builds the pipeline without specialization, so the fragment shader keeps its
// own constant defaults. Failure is logged and returned as a null handle.
VkPipeline createPfxPipeline(VkDevice device, VkPipelineLayout layout, VkRenderPass renderPass,
                             VkShaderModule vertexModule, VkShaderModule fragmentModule, std::uint32_t style,
                             std::uint32_t blendMode, const std::uint32_t* plumeQuality) {
  // Maps specialization constant 0 to the 4 bytes at offset 0 of the data. This entry and the info
  // below live at function scope because the description keeps pointers to them until the pipeline
  // has been created.
  const VkSpecializationMapEntry entry{0, 0, sizeof(std::uint32_t)};
  VkSpecializationInfo specialization{};
  if (plumeQuality != nullptr) {
    specialization.mapEntryCount = 1;
    specialization.pMapEntries = &entry;
    specialization.dataSize = sizeof(std::uint32_t);
    specialization.pData = plumeQuality;
  }

  // Mesh vertices are 64 bytes apart, of which the attributes read bytes 0 to 11 and 24 to 31. The
  // second buffer moves on by one record per instance, so all vertices of a particle see the same
  // record.
  const VkVertexInputBindingDescription bindings[2] = {{0, 64, VK_VERTEX_INPUT_RATE_VERTEX},
                                                       {1, kParticleRecordBytes, VK_VERTEX_INPUT_RATE_INSTANCE}};
  // Nine is the most that pfxPipelineAttributeDescriptions writes; with fewer in use, the count
  // set below hides the unused tail.
  VkVertexInputAttributeDescription attributes[9];
  VkPipelineVertexInputStateCreateInfo input{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
  input.vertexBindingDescriptionCount = 2;
  input.pVertexBindingDescriptions = bindings;
  input.vertexAttributeDescriptionCount = pfxPipelineAttributeDescriptions(style, attributes);
  input.pVertexAttributeDescriptions = attributes;

  // Blend mode 1 adds the particle's light; any other lays it over what is
  // there by its alpha.
  const bool additive = blendMode == 1;
  GraphicsPipelineDescription description;
  description.vertexModule = vertexModule;
  description.fragmentModule = fragmentModule;
  description.fragmentSpecialization = plumeQuality != nullptr ? &specialization : nullptr;
  description.vertexInput = &input;
  description.cullMode = VK_CULL_MODE_NONE;
  // With depth writes off, overlapping particles do not reject each other through the depth buffer
  // and can all blend.
  description.depthWrite = false;
  // This factor decides how much of the existing colour stays. With a source alpha of 0.25, an
  // existing 0.5 stays 0.5 when additive and drops to 0.375 otherwise.
  description.destinationColourFactor = additive ? VK_BLEND_FACTOR_ONE : VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
  description.destinationAlphaFactor = additive ? VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA : VK_BLEND_FACTOR_ZERO;
  description.layout = layout;
  description.renderPass = renderPass;
  const VkPipeline pipeline = createGraphicsPipeline(device, description);
  if (pipeline == VK_NULL_HANDLE) logErrorImpl("Failed to create pfx graphics pipeline", kPipelineSource, __LINE__);
  return pipeline;
}

// The caller owns the returned config and frees it with destroyPipelineConfig. The pipeline is
// built against renderPass and can be used only with render passes compatible with it.
PipelineConfig* createPfxPipelineConfig(const VulkanDeviceContext* context, VkRenderPass renderPass,
                                        const char* vertexPath, const char* fragmentPath, std::uint32_t style,
                                        std::uint32_t blendMode, std::uint32_t plumeQuality) {
  if (context == nullptr || context->device == VK_NULL_HANDLE || vertexPath == nullptr || fragmentPath == nullptr) {
    return nullptr;
  }
  const VkDevice device = context->device;
  // Value initialisation matters here: handles that have not been created yet must hold a defined
  // value if fail passes the config on half built.
  auto* config = new (std::nothrow) PipelineConfig{};
  if (config == nullptr) {
    logErrorImpl("Failed to allocate pfx shader pipeline configuration", kConfigSource, __LINE__);
    return nullptr;
  }
  VkShaderModule vertex = VK_NULL_HANDLE;
  VkShaderModule fragment = VK_NULL_HANDLE;
  // Captures by reference, so it sees whichever shader modules exist at the moment of the call.
  // The modules are not stored in the config and must be destroyed separately from it.
  auto fail = [&](const char* message, int line) -> PipelineConfig* {
    logErrorImpl(message, kConfigSource, line);
    if (vertex != VK_NULL_HANDLE) vkDestroyShaderModule(device, vertex, nullptr);
    if (fragment != VK_NULL_HANDLE) vkDestroyShaderModule(device, fragment, nullptr);
    destroyPipelineConfig(context, config);
    return nullptr;
  };
  config->descriptorPool = createPfxPipelineDescriptorPool(device);
  if (config->descriptorPool == VK_NULL_HANDLE) {
    return fail("Failed to create descriptor pool for pfx shader pipeline", __LINE__);
  }
  config->setLayouts[pfx_set_layout::kVertex] = createPfxPipelineVertexShaderDescriptorSetLayout(device);
  if (config->setLayouts[pfx_set_layout::kVertex] == VK_NULL_HANDLE) {
    return fail("Failed to create vertex shader descriptor set layout for pfx shader pipeline", __LINE__);
  }
  config->setLayouts[pfx_set_layout::kFragment] = createPfxPipelineFragmentShaderDescriptorSetLayout(device);
  if (config->setLayouts[pfx_set_layout::kFragment] == VK_NULL_HANDLE) {
    return fail("Failed to create fragment shader descriptor set layout for pfx shader pipeline", __LINE__);
  }
  vertex = createShaderModule(device, vertexPath);
  if (vertex == VK_NULL_HANDLE) return fail("Failed to create vertex shader module for pfx shader pipeline", __LINE__);
  fragment = createShaderModule(device, fragmentPath);
  if (fragment == VK_NULL_HANDLE) {
    return fail("Failed to create fragment shader module for pfx shader pipeline", __LINE__);
  }
  config->pipelineLayout = createPfxPipelineLayout(device, config->setLayouts[pfx_set_layout::kVertex],
                                                   config->setLayouts[pfx_set_layout::kFragment]);
  if (config->pipelineLayout == VK_NULL_HANDLE) {
    return fail("Failed to create pipeline layout for pfx shader pipeline", __LINE__);
  }
  // The leading slash forces a match on the whole file name: "fx/ship_thruster.frag.spv" counts,
  // while "fx/old_ship_thruster.frag.spv" and a bare "ship_thruster.frag.spv" do not.
  const bool preview = hasPathSuffix(fragmentPath, "/asset_preview_plume.frag.spv");
  const bool gameplay = hasPathSuffix(fragmentPath, "/ship_thruster.frag.spv");
  const bool plume = preview || gameplay;
  // Only the two plume shaders receive the quality constant. For other shaders the value has no
  // effect on the pipeline, although the cache still keys on it.
  config->pipelines[0] = createPfxPipeline(device, config->pipelineLayout, renderPass, vertex, fragment, style,
                                           blendMode, plume ? &plumeQuality : nullptr);
  if (config->pipelines[0] == VK_NULL_HANDLE) return fail("Failed to create pipeline for pfx shader pipeline", __LINE__);
  // Vulkan needs the modules only while the pipeline is being created, so they can go now.
  vkDestroyShaderModule(device, vertex, nullptr);
  vkDestroyShaderModule(device, fragment, nullptr);
  if (plume) {
    // Quality 0 gives 1, 1 gives 4, and 2 or more gives 6. The number is used for the log line
    // alone; the shader is handed plumeQuality itself.
    const unsigned samples = plumeQuality >= 2 ? 6u : plumeQuality == 1 ? 4u : 1u;
    std::printf(
        "[thruster-plume] evaluator=analytic-volume-v1 role=%s quality=%u densitySamples=%u extraTargets=0 "
        "extraDraws=0\n",
        preview ? "preview" : "gameplay", plumeQuality, samples);
    std::fflush(stdout);
  }
  return config;
}

// Rewrites the set at once, and Vulkan forbids that while a pending command buffer uses it, as
// this layout has no update-after-bind flag. The same holds for the fragment version below.
void updatePfxVertexDescriptorSet(VkDevice device, VkDescriptorSet set, VkBuffer uniform) {
  // The range starts at offset 0, so the buffer must hold at least kParticleTransformUniformBytes.
  const VkDescriptorBufferInfo buffer{uniform, 0, kParticleTransformUniformBytes};
  VkWriteDescriptorSet write{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
  write.dstSet = set;
  write.dstBinding = 0;
  write.descriptorCount = 1;
  write.descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
  write.pBufferInfo = &buffer;
  vkUpdateDescriptorSets(device, 1, &write, 0, nullptr);
}

// The set refers to the view and sampler without owning them, so both must outlive its use in
// draws.
void updatePfxFragmentDescriptorSet(VkDevice device, VkDescriptorSet set, VkImageView view, VkSampler sampler) {
  // This is a promise about the layout, not a transition: the image has to be in
  // SHADER_READ_ONLY_OPTIMAL by the time a draw samples it.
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
