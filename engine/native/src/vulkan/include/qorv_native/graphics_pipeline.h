#pragma once
// The one builder of the renderer's graphics pipelines (basic, sprite,
// post-process, particle, shadow and the weapon and explosion effects). What
// they all share is fixed here: triangle lists, one viewport and scissor
// (both dynamic), one sample, lines one pixel wide, one colour attachment
// (unless the pass is depth-only) with all four channels written and blended
// by addition, depth bounds 0..1, subpass 0. What differs is in the
// description.
#include <vulkan/vulkan.h>

namespace qorv_native {

struct GraphicsPipelineDescription {
  VkShaderModule vertexModule = VK_NULL_HANDLE;
  VkShaderModule fragmentModule = VK_NULL_HANDLE;  // may be null only without a colour attachment
  const VkSpecializationInfo* fragmentSpecialization = nullptr;
  const VkPipelineVertexInputStateCreateInfo* vertexInput = nullptr;
  VkPolygonMode polygonMode = VK_POLYGON_MODE_FILL;
  VkCullModeFlags cullMode = VK_CULL_MODE_BACK_BIT;
  VkFrontFace frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
  bool depthTest = true;
  bool depthWrite = true;
  VkCompareOp depthCompare = VK_COMPARE_OP_LESS;
  // Slope-scaled depth bias (unclamped), when both factors are not 0.
  float depthBiasConstant = 0.0f;
  float depthBiasSlope = 0.0f;
  bool colourAttachment = true;  // false: a depth-only pass
  // Colour: source colour factor x source + destination colour factor x
  // destination; alpha: source + destination alpha factor x destination. The
  // defaults blend by source alpha; off, the source is written as it is.
  bool blend = true;
  VkBlendFactor sourceColourFactor = VK_BLEND_FACTOR_SRC_ALPHA;
  VkBlendFactor destinationColourFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
  VkBlendFactor destinationAlphaFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  VkRenderPass renderPass = VK_NULL_HANDLE;
};

// Creates the pipeline; null when the vertex module, the fragment module of a
// pipeline with a colour attachment, the vertex input, the layout or the
// render pass is missing, or when the device refuses it.
VkPipeline createGraphicsPipeline(VkDevice device, const GraphicsPipelineDescription& description);

}  // namespace qorv_native
