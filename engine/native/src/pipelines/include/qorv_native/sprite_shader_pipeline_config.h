#pragma once
// The sprite pipelines: textured, coloured quads (interface rectangles,
// glyphs, images and world-space panels) over one vertex format, one
// one-texture set layout and one 128-byte vertex push-constant block. The
// configuration holds the pool, the texture set layout (slot 1), the
// pipeline layout and the display pass's own sprite pipeline (slot 0); the
// interface renderer makes the screen-space and world-space variants on the
// same layout. Main thread only.
#include <vulkan/vulkan.h>

#include <cstdint>

#include "qorv_native/pipeline_config.h"

namespace qorv_native {

using SpriteShaderPipelineConfig = PipelineConfig;

// The sprite vertex (binding 0, per vertex): position (3 f32) at 0, texture
// coordinate (2 f32) at 12, colour (4 f32) at 32; bytes 20 to 31 are not
// read.
inline constexpr std::uint32_t kSpriteVertexStride = 48;
inline constexpr std::uint32_t kSpritePositionOffset = 0;
inline constexpr std::uint32_t kSpriteTexcoordOffset = 12;
inline constexpr std::uint32_t kSpriteColorOffset = 32;
// Two column-major 4 x 4 f32 matrices for the vertex stage at offset 0: the
// model matrix, then projection x view. 128 bytes is all the push-constant
// room Vulkan guarantees (the software device has no more), so the view and
// projection travel as their product.
inline constexpr std::uint32_t kSpritePushConstantBytes = 128;
// The pool: at most 8 sets of one combined image sampler each, freeable.
inline constexpr std::uint32_t kSpriteDescriptorSets = 8;

// Indices of the configuration's slots.
namespace sprite_config {
inline constexpr std::uint32_t kTextureSetLayout = 1;
inline constexpr std::uint32_t kDisplayPipeline = 0;
}  // namespace sprite_config

// The configuration for the output extent and the display pass's sprite
// render pass; null (after its line) without a device context, render pass
// or shader path, for an empty extent, or when a part cannot be made, with
// everything partly made destroyed. Destroyed with destroyPipelineConfig.
SpriteShaderPipelineConfig* createSpriteShaderPipelineConfig(const VulkanDeviceContext* context, VkExtent2D extent,
                                                             VkRenderPass renderPass, const char* vertexShaderPath,
                                                             const char* fragmentShaderPath);

// The sub-creators; each logs its own failure.
VkDescriptorPool createSpritePipelineDescriptorPool(VkDevice device);
// Binding 0: one combined image sampler for the fragment stage (the atlas).
VkDescriptorSetLayout createSpritePipelineFragmentShaderDescriptorSetLayout(VkDevice device);
VkPipelineLayout createSpritePipelineLayout(VkDevice device, VkDescriptorSetLayout textureLayout);

// One sprite pipeline over the vertex format: triangle lists, dynamic
// viewport and scissor, counter-clockwise front faces, alpha blending,
// depth writes off (the less test when `depthTest`), and `specialization`
// as fragment constant 0. Null after "Failed to create SPRITE graphics
// pipeline".
VkPipeline createSpritePipelineInternal(VkDevice device, VkPipelineLayout layout, VkRenderPass renderPass,
                                        VkShaderModule vertexModule, VkShaderModule fragmentModule, bool depthTest,
                                        VkCullModeFlags cullMode, std::uint32_t specialization);
// The display pass's variant: depth test on, back faces culled.
VkPipeline createSpritePipeline(VkDevice device, VkPipelineLayout layout, VkRenderPass renderPass,
                                VkShaderModule vertexModule, VkShaderModule fragmentModule);
// The screen-space interface: no depth test, no culling; it draws over
// everything.
VkPipeline createUiSpritePipeline(VkDevice device, VkPipelineLayout layout, VkRenderPass renderPass,
                                  VkShaderModule vertexModule, VkShaderModule fragmentModule);
// The world-space panels inside the primary pass: depth test on, no culling;
// `hdrScene` is 1 when the scene is high-dynamic-range, else 0.
VkPipeline createWorldUiSpritePipeline(VkDevice device, VkPipelineLayout layout, VkRenderPass renderPass,
                                       VkShaderModule vertexModule, VkShaderModule fragmentModule,
                                       std::uint32_t hdrScene);

// Writes binding 0 of `set`: the view with the sampler, shader-read-only.
void updateSpritePipelineDescriptorSets(VkDevice device, VkDescriptorSet set, VkImageView view, VkSampler sampler);

}  // namespace qorv_native
