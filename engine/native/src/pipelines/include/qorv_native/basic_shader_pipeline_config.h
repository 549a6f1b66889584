#pragma once
// The basic pipeline: the graphics pipeline that draws every world mesh of
// the primary pass. Its configuration holds the descriptor pool (the two
// per-renderer sets and 512 material sets), the vertex-stage (set 0),
// fragment-stage (set 1) and material (set 2) set layouts, the pipeline
// layout (set 3 is the shadow pass's layout, passed in; a 48-byte fragment
// push-constant block of material constants) and eight pipeline variants:
// slot = 4 x effect variant + 2 x (depth write off) + (clockwise). Vertices
// are the 64-byte model vertex (binding 0), instances the 208-byte
// BasicInstance (binding 1, locations 5 to 17). Main thread only.
#include <vulkan/vulkan.h>

#include <cstdint>

#include "qorv_native/pipeline_config.h"

namespace qorv_native {

using BasicShaderPipelineConfig = PipelineConfig;

inline constexpr std::uint32_t kBasicVertexStride = 64;
inline constexpr std::uint32_t kBasicInstanceStride = 208;
inline constexpr std::uint32_t kBasicVertexAttributes = 18;
inline constexpr std::uint32_t kBasicPushConstantBytes = 48;
inline constexpr std::uint32_t kBasicMaterialSets = 512;
inline constexpr std::uint32_t kBasicFrameUniformBytes = 128;
inline constexpr std::uint32_t kBasicLightingUniformBytes = 448;
inline constexpr std::uint32_t kBasicLocalLightingUniformBytes = 15392;

// Indices of the configuration's set layouts.
namespace basic_set_layout {
inline constexpr std::uint32_t kVertex = 0;
inline constexpr std::uint32_t kFragment = 1;
inline constexpr std::uint32_t kMaterial = 2;
}  // namespace basic_set_layout

// The slot of a variant.
constexpr std::uint32_t basicPipelineSlot(bool clockwise, bool depthWriteOff, bool effectVariant) {
  return (effectVariant ? 4u : 0u) + (depthWriteOff ? 2u : 0u) + (clockwise ? 1u : 0u);
}

// Whether a device can hold the vertex and descriptor layout: at least 18
// vertex attributes, a vertex binding stride of 208 and a storage buffer per
// stage.
bool basicPipelineDeviceSupports(const VkPhysicalDeviceLimits& limits);

// The configuration for the scene extent and render pass; null (after its
// line) on any failure, with everything partly made destroyed. Destroyed
// with destroyPipelineConfig.
BasicShaderPipelineConfig* createBasicShaderPipelineConfig(
    const VulkanDeviceContext* context, VkExtent2D sceneExtent, VkRenderPass renderPass, bool hdr, bool shadows,
    std::uint32_t proceduralOctaves, std::uint32_t celestialQuality, std::uint32_t environmentQuality,
    std::uint32_t imageBasedLightingQuality, std::uint32_t materialQuality, VkDescriptorSetLayout shadowSetLayout,
    const char* vertexShaderPath, const char* fragmentShaderPath);

// The sub-creators; each logs its own failure.
VkDescriptorPool createBasicPipelineDescriptorPool(VkDevice device);
VkDescriptorSetLayout createBasicPipelineVertexShaderDescriptorSetLayout(VkDevice device);
VkDescriptorSetLayout createBasicPipelineFragmentShaderDescriptorSetLayout(VkDevice device);
VkDescriptorSetLayout createBasicPipelineSamplerDescriptorSetLayout(VkDevice device);
VkPipelineLayout createBasicPipelineLayout(VkDevice device, VkDescriptorSetLayout vertexLayout,
                                           VkDescriptorSetLayout fragmentLayout, VkDescriptorSetLayout samplerLayout,
                                           VkDescriptorSetLayout shadowLayout);

// The ten fragment specialization values: HDR, shadows, procedural octaves,
// celestial, environment, image-based-lighting and material quality, the
// effect variant, the material diagnostic view and panel point sampling.
struct BasicSpecialization {
  std::uint32_t values[10] = {};
};

// One pipeline variant; null after "Failed to create BASIC graphics
// pipeline". Line rasterisation with the wireframe diagnostic view (4).
VkPipeline createBasicPipeline(VkDevice device, VkPipelineLayout layout, VkRenderPass renderPass,
                               VkShaderModule vertexModule, VkShaderModule fragmentModule,
                               const BasicSpecialization& specialization, VkFrontFace frontFace, bool depthWrite);

// Sets 0 and 1 in one update: the frame uniform (128 bytes), the lighting
// uniform (448), the three environment views with their sampler and the
// local-lighting uniform (15,392).
void updateBasicPipelineDescriptorSets(VkDevice device, VkDescriptorSet vertexSet, VkDescriptorSet fragmentSet,
                                       VkBuffer frameBuffer, VkBuffer lightingBuffer, VkBuffer localLightingBuffer,
                                       VkImageView irradiance, VkImageView prefilteredSpecular, VkImageView brdfLookup,
                                       VkSampler environmentSampler);
// A material set: four images with one sampler and the storage buffer's
// range from offset 0.
void updateBasicPipelineSamplerDescriptorSets(VkDevice device, VkDescriptorSet materialSet, VkImageView baseColor,
                                              VkImageView normal, VkImageView metallicRoughness, VkImageView emissive,
                                              VkSampler sampler, VkBuffer storage, VkDeviceSize storageRange);

}  // namespace qorv_native
