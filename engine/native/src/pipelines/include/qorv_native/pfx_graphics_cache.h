#pragma once
// The particle graphics cache, owned by the application context and made on
// its first acquisition: up to 16 shared particle pipelines keyed by shader
// pair, style, blend mode and plume quality, each with up to 256 emitter
// references and 64 shared texture materials keyed by view and sampler.
// Every emitter holds one pipeline and one material. Main thread only.
#include <vulkan/vulkan.h>

#include <cstdint>

#include "qorv_native/pipeline_config.h"

namespace qorv_native {

struct ApplicationContext;

inline constexpr std::uint32_t kPfxGraphicsPipelineSlots = 16;
inline constexpr std::uint32_t kPfxGraphicsEmitterReferences = 256;
inline constexpr std::uint32_t kPfxGraphicsMaterialSlots = 64;

struct PfxGraphicsMaterialSlot {
  VkImageView view = VK_NULL_HANDLE;
  VkSampler sampler = VK_NULL_HANDLE;
  VkDescriptorSet descriptorSet = VK_NULL_HANDLE;
  std::uint64_t references = 0;
  std::uint8_t active = 0;
};

struct PfxGraphicsPipelineSlot {
  char* vertexPath = nullptr;
  char* fragmentPath = nullptr;
  std::uint32_t style = 0;
  std::uint32_t blendMode = 0;  // 1 additive, else alpha blending
  std::uint32_t plumeQuality = 0;
  PipelineConfig* config = nullptr;
  PfxGraphicsMaterialSlot materials[kPfxGraphicsMaterialSlots];
  std::uint64_t references = 0;
  std::uint8_t active = 0;
};

// The counters, also the 88-byte statistics record.
struct PfxGraphicsCacheStats {
  std::uint64_t livePipelines = 0;
  std::uint64_t peakPipelines = 0;
  std::uint64_t pipelineReferences = 0;
  std::uint64_t pipelineHits = 0;
  std::uint64_t pipelineMisses = 0;
  std::uint64_t liveMaterials = 0;
  std::uint64_t peakMaterials = 0;
  std::uint64_t materialReferences = 0;
  std::uint64_t materialHits = 0;
  std::uint64_t materialMisses = 0;
  std::uint64_t capacityRejects = 0;
};
static_assert(sizeof(PfxGraphicsCacheStats) == 88);

struct PfxGraphicsCache {
  PfxGraphicsPipelineSlot slots[kPfxGraphicsPipelineSlots];
  PfxGraphicsCacheStats stats;
};

// Set layout indices of a particle pipeline configuration.
namespace pfx_set_layout {
inline constexpr std::uint32_t kVertex = 0;    // the emitter's transform uniform
inline constexpr std::uint32_t kFragment = 1;  // the material's texture
}  // namespace pfx_set_layout

PfxGraphicsPipelineSlot* acquirePfxGraphicsPipeline(ApplicationContext* context, const char* vertexPath,
                                                    const char* fragmentPath, std::uint32_t style,
                                                    std::uint32_t blendMode);
void releasePfxGraphicsPipeline(ApplicationContext* context, PfxGraphicsPipelineSlot** slot);
// Null for a null or inactive slot.
PipelineConfig* getPfxGraphicsPipelineConfig(const PfxGraphicsPipelineSlot* slot);
PfxGraphicsMaterialSlot* acquirePfxGraphicsMaterial(ApplicationContext* context, PfxGraphicsPipelineSlot* slot,
                                                    VkImageView view, VkSampler sampler);
void releasePfxGraphicsMaterial(ApplicationContext* context, PfxGraphicsPipelineSlot* slot,
                                PfxGraphicsMaterialSlot** material);
VkDescriptorSet getPfxGraphicsMaterialDescriptorSet(const PfxGraphicsMaterialSlot* material);
// Zeros without a cache.
void getPfxGraphicsCacheStats(PfxGraphicsCacheStats* out, const ApplicationContext* context);
// The counters of the cache that changed last (kept after it is gone).
PfxGraphicsCacheStats getLastPfxGraphicsCacheStats();
// Destroys the context's cache and clears it; nothing without one.
void destroyPfxGraphicsCache(ApplicationContext* context);
std::uint64_t getLivePfxGraphicsCacheCount();
std::uint64_t getLivePfxGraphicsPipelineCount();
std::uint64_t getLivePfxGraphicsMaterialCount();

bool hasPathSuffix(const char* text, const char* suffix);
void updatePipelineReferenceStats(PfxGraphicsCache* cache);
void updateMaterialReferenceStats(PfxGraphicsCache* cache);

// The particle pipeline configuration and its parts. The plume quality is
// the fragment specialization constant of the plume programs.
PipelineConfig* createPfxPipelineConfig(const VulkanDeviceContext* context, VkRenderPass renderPass,
                                        const char* vertexPath, const char* fragmentPath, std::uint32_t style,
                                        std::uint32_t blendMode, std::uint32_t plumeQuality);
VkPipeline createPfxPipeline(VkDevice device, VkPipelineLayout layout, VkRenderPass renderPass,
                             VkShaderModule vertexModule, VkShaderModule fragmentModule, std::uint32_t style,
                             std::uint32_t blendMode, const std::uint32_t* plumeQuality);
VkDescriptorPool createPfxPipelineDescriptorPool(VkDevice device);
VkDescriptorSetLayout createPfxPipelineVertexShaderDescriptorSetLayout(VkDevice device);
VkDescriptorSetLayout createPfxPipelineFragmentShaderDescriptorSetLayout(VkDevice device);
VkPipelineLayout createPfxPipelineLayout(VkDevice device, VkDescriptorSetLayout vertexLayout,
                                         VkDescriptorSetLayout fragmentLayout);
void updatePfxVertexDescriptorSet(VkDevice device, VkDescriptorSet set, VkBuffer uniform);
void updatePfxFragmentDescriptorSet(VkDevice device, VkDescriptorSet set, VkImageView view, VkSampler sampler);

// The vertex attributes a pipeline of `style` reads (8, or 9 with style 1).
std::uint32_t pfxPipelineAttributeDescriptions(std::uint32_t style, VkVertexInputAttributeDescription* out);

}  // namespace qorv_native
