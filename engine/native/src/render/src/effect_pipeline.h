// The graphics pipeline the weapon and explosion effects share: two shader
// stages, one vertex binding, triangle lists without culling, depth tested
// but not written, additive colour, viewport and scissor set when recording.
#pragma once

#include <span>

#include <vulkan/vulkan.h>

namespace qorv_native {

// Null when Vulkan refuses the pipeline.
VkPipeline createAdditiveEffectPipeline(VkDevice device, VkRenderPass renderPass, VkPipelineLayout layout,
                                        VkShaderModule vertexModule, VkShaderModule fragmentModule,
                                        const VkVertexInputBindingDescription& binding,
                                        std::span<const VkVertexInputAttributeDescription> attributes,
                                        VkBlendFactor sourceColourFactor);

}  // namespace qorv_native
