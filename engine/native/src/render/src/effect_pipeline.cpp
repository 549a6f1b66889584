/*
 * Fills a GraphicsPipelineDescription for glowing, see-through effects and hands it to
 * createGraphicsPipeline; settings not named here keep the description's defaults.
 */
#include "effect_pipeline.h"

#include <cstdint>

#include "qorv_native/graphics_pipeline.h"

namespace qorv_native {

VkPipeline createAdditiveEffectPipeline(VkDevice device, VkRenderPass renderPass, VkPipelineLayout layout,
                                        VkShaderModule vertexModule, VkShaderModule fragmentModule,
                                        const VkVertexInputBindingDescription& binding,
                                        std::span<const VkVertexInputAttributeDescription> attributes,
                                        VkBlendFactor sourceColourFactor) {
  VkPipelineVertexInputStateCreateInfo input{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
  input.vertexBindingDescriptionCount = 1;
  input.pVertexBindingDescriptions = &binding;
  input.vertexAttributeDescriptionCount = static_cast<std::uint32_t>(attributes.size());
  // Points into the caller's memory, so binding and attributes must stay alive until the call
  // returns.
  input.pVertexAttributeDescriptions = attributes.data();
  GraphicsPipelineDescription description;
  description.vertexModule = vertexModule;
  description.fragmentModule = fragmentModule;
  description.vertexInput = &input;
  description.cullMode = VK_CULL_MODE_NONE;
  // Nearer geometry still hides an effect, but effects do not hide one another.
  description.depthWrite = false;
  description.depthCompare = VK_COMPARE_OP_LESS_OR_EQUAL;
  description.sourceColourFactor = sourceColourFactor;
  // The picture behind is kept whole and the effect is added on top, so overlapping effects sum to
  // the same colour in whatever order they are drawn, short of clamping.
  description.destinationColourFactor = VK_BLEND_FACTOR_ONE;
  description.destinationAlphaFactor = VK_BLEND_FACTOR_ONE;
  description.layout = layout;
  description.renderPass = renderPass;
  return createGraphicsPipeline(device, description);
}

}  // namespace qorv_native
