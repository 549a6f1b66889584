/*
 * Turns a compact description into a Vulkan graphics pipeline for triangle lists, single-sampled,
 * in subpass 0. The description selects shaders, culling, depth, blending and bias, and the rest
 * is fixed here. Viewport and scissor are dynamic, so one pipeline serves any target size. The
 * creation structures live on the stack and point at each other, which suffices because Vulkan
 * reads them only during the create call.
 */
#include "qorv_native/graphics_pipeline.h"

namespace qorv_native {

VkPipeline createGraphicsPipeline(VkDevice device, const GraphicsPipelineDescription& d) {
  VkPipelineShaderStageCreateInfo stages[2] = {{VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO},
                                               {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO}};
  stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
  stages[0].module = d.vertexModule;
  stages[0].pName = "main";
  stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
  stages[1].module = d.fragmentModule;
  stages[1].pName = "main";
  // Specialization constants reach the fragment stage alone; a null pointer leaves the shader's
  // own defaults in place.
  stages[1].pSpecializationInfo = d.fragmentSpecialization;
  VkPipelineInputAssemblyStateCreateInfo assembly{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
  assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  VkPipelineViewportStateCreateInfo viewport{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
  // Only the counts are given, because the rectangles are dynamic state. Command buffers must set
  // both viewport and scissor before drawing with this pipeline.
  viewport.viewportCount = 1;
  viewport.scissorCount = 1;
  VkPipelineRasterizationStateCreateInfo raster{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
  raster.polygonMode = d.polygonMode;
  raster.cullMode = d.cullMode;
  raster.frontFace = d.frontFace;
  // Either factor being non-zero switches bias on, so constant 0 with slope 1.5 enables it, while
  // 0 and 0 leave it off.
  raster.depthBiasEnable = d.depthBiasConstant != 0.0f || d.depthBiasSlope != 0.0f ? VK_TRUE : VK_FALSE;
  raster.depthBiasConstantFactor = d.depthBiasConstant;
  raster.depthBiasSlopeFactor = d.depthBiasSlope;
  raster.lineWidth = 1.0f;
  VkPipelineMultisampleStateCreateInfo multisample{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
  multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
  VkPipelineDepthStencilStateCreateInfo depth{VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
  depth.depthTestEnable = d.depthTest ? VK_TRUE : VK_FALSE;
  depth.depthWriteEnable = d.depthWrite ? VK_TRUE : VK_FALSE;
  depth.depthCompareOp = d.depthCompare;
  depth.minDepthBounds = 0.0f;
  depth.maxDepthBounds = 1.0f;
  VkPipelineColorBlendAttachmentState blend{};
  blend.blendEnable = d.blend ? VK_TRUE : VK_FALSE;
  blend.srcColorBlendFactor = d.sourceColourFactor;
  blend.dstColorBlendFactor = d.destinationColourFactor;
  blend.colorBlendOp = VK_BLEND_OP_ADD;
  // Source alpha is taken at full weight, so only the destination side is configurable: a factor
  // of zero replaces the stored alpha, and a factor of one adds to it.
  blend.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
  blend.dstAlphaBlendFactor = d.destinationAlphaFactor;
  blend.alphaBlendOp = VK_BLEND_OP_ADD;
  blend.colorWriteMask =
      VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
  VkPipelineColorBlendStateCreateInfo colour{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
  // A count of zero makes a depth-only pipeline, and Vulkan then ignores the blend pointer. The
  // count has to match the colour attachments of the subpass.
  colour.attachmentCount = d.colourAttachment ? 1 : 0;
  colour.pAttachments = &blend;
  const VkDynamicState dynamic[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
  VkPipelineDynamicStateCreateInfo dynamicState{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
  dynamicState.dynamicStateCount = 2;
  dynamicState.pDynamicStates = dynamic;

  VkGraphicsPipelineCreateInfo info{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
  // Without a fragment module only the first array entry is read, so the half-filled second stage
  // is never seen by Vulkan.
  info.stageCount = d.fragmentModule != VK_NULL_HANDLE ? 2 : 1;
  info.pStages = stages;
  info.pVertexInputState = d.vertexInput;
  info.pInputAssemblyState = &assembly;
  info.pViewportState = &viewport;
  info.pRasterizationState = &raster;
  info.pMultisampleState = &multisample;
  info.pDepthStencilState = &depth;
  info.pColorBlendState = &colour;
  info.pDynamicState = &dynamicState;
  info.layout = d.layout;
  info.renderPass = d.renderPass;
  info.subpass = 0;
  VkPipeline pipeline = VK_NULL_HANDLE;
  // The checks run left to right and the create call comes last, so it is reached only with usable
  // handles. A missing fragment shader is accepted only when there is no colour attachment.
  // Refused input and a failed creation both give a null handle.
  if (device == VK_NULL_HANDLE || d.vertexModule == VK_NULL_HANDLE ||
      (d.colourAttachment && d.fragmentModule == VK_NULL_HANDLE) ||
      d.vertexInput == nullptr || d.layout == VK_NULL_HANDLE || d.renderPass == VK_NULL_HANDLE ||
      vkCreateGraphicsPipelines(device, VK_NULL_HANDLE, 1, &info, nullptr, &pipeline) != VK_SUCCESS) {
    return VK_NULL_HANDLE;
  }
  return pipeline;
}

}  // namespace qorv_native
