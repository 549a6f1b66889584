#pragma once
// The shape every pipeline configuration shares (basic, particle,
// post-process, display and sprite): a descriptor pool, up to three set
// layouts, a pipeline layout and up to eight pipelines. Main thread only.
#include <vulkan/vulkan.h>

#include <cstddef>

namespace qorv_native {

struct VulkanDeviceContext;

inline constexpr std::size_t kPipelineConfigSetLayouts = 3;
inline constexpr std::size_t kPipelineConfigPipelines = 8;

struct PipelineConfig {
  VkDescriptorPool descriptorPool = VK_NULL_HANDLE;
  // Vertex-stage, fragment-stage (a sprite configuration's texture layout)
  // and sampler (material) set layouts.
  VkDescriptorSetLayout setLayouts[kPipelineConfigSetLayouts] = {};
  VkPipelineLayout pipelineLayout = VK_NULL_HANDLE;
  VkPipeline pipelines[kPipelineConfigPipelines] = {};
};

// A one-subpass graphics pipeline with the state the basic and sprite
// pipelines share: one viewport and scissor (both dynamic), one sample, one
// colour attachment with all four channels written, depth bounds 0..1.
struct GraphicsPipelineDescription {
  VkShaderModule vertexModule = VK_NULL_HANDLE;
  VkShaderModule fragmentModule = VK_NULL_HANDLE;
  const VkSpecializationInfo* fragmentSpecialization = nullptr;
  const VkPipelineVertexInputStateCreateInfo* vertexInput = nullptr;
  VkPolygonMode polygonMode = VK_POLYGON_MODE_FILL;
  VkCullModeFlags cullMode = VK_CULL_MODE_BACK_BIT;
  VkFrontFace frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
  bool depthTest = true;
  bool depthWrite = true;
  VkCompareOp depthCompare = VK_COMPARE_OP_LESS;
  // Colour: source alpha x source + (1 - source alpha) x destination; alpha:
  // source + (1 - source alpha) x destination.
  bool alphaBlend = true;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  VkRenderPass renderPass = VK_NULL_HANDLE;
};

// Creates the pipeline (triangle lists, subpass 0); null when the device
// refuses it.
VkPipeline createGraphicsPipeline(VkDevice device, const GraphicsPipelineDescription& description);

// Destroys the pipelines (slots 0, 1, 2, 4, 5, 6, 7, then 3), the pipeline
// layout, the pool and the set layouts that exist, and frees the record.
// Null is ignored.
void destroyPipelineConfig(const VulkanDeviceContext* context, PipelineConfig* config);

}  // namespace qorv_native
