#pragma once
// The basic pipeline configuration the primary pass draws the world with.
// The basic pipeline is not built yet: a configuration is made empty (no
// pool, layouts or pipelines), so the primary pass only clears. Main thread
// only.
#include <vulkan/vulkan.h>

#include <cstdint>

#include "qorv_native/pipeline_config.h"

namespace qorv_native {

using BasicShaderPipelineConfig = PipelineConfig;

// The configuration for the scene extent and render pass; null without a
// device context or render pass. Destroyed with destroyPipelineConfig.
BasicShaderPipelineConfig* createBasicShaderPipelineConfig(
    const VulkanDeviceContext* context, VkExtent2D sceneExtent, VkRenderPass renderPass, bool hdr, bool shadows,
    std::uint32_t proceduralOctaves, std::uint32_t celestialQuality, std::uint32_t environmentQuality,
    std::uint32_t imageBasedLightingQuality, std::uint32_t materialQuality, VkDescriptorSetLayout shadowSetLayout,
    const char* vertexShaderPath, const char* fragmentShaderPath);

}  // namespace qorv_native
