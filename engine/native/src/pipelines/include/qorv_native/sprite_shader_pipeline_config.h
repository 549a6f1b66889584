#pragma once
// The sprite pipeline configuration the display pass draws the interface
// with. Not built yet: a configuration is made empty, so the display pass
// draws nothing over the picture. Main thread only.
#include <vulkan/vulkan.h>

#include "qorv_native/pipeline_config.h"

namespace qorv_native {

using SpriteShaderPipelineConfig = PipelineConfig;

// The configuration for the output extent and render pass; null without a
// device context, render pass or shader path. Destroyed with
// destroyPipelineConfig.
SpriteShaderPipelineConfig* createSpriteShaderPipelineConfig(const VulkanDeviceContext* context, VkExtent2D extent,
                                                             VkRenderPass renderPass, const char* vertexShaderPath,
                                                             const char* fragmentShaderPath);

}  // namespace qorv_native
