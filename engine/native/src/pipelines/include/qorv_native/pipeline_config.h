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

// Destroys the pipelines (slots 0, 1, 2, 4, 5, 6, 7, then 3), the pipeline
// layout, the pool and the set layouts that exist, and frees the record.
// Null is ignored.
void destroyPipelineConfig(const VulkanDeviceContext* context, PipelineConfig* config);

}  // namespace qorv_native
