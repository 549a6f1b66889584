#pragma once
// One emitter's particle compute configuration: its compute pipeline, the
// fixed particle storage sized by the emitter's capacity, the live
// (compacted) storage, the 32-byte indirect control block and the 864-byte
// parameter uniform, with the submission lane the emitter draws on. Owned by
// the emitter. Main thread only.
#include <vulkan/vulkan.h>

#include <cstddef>
#include <cstdint>

#include "qorv_native/buffer_memory.h"

namespace qorv_native {

struct VulkanDeviceContext;

namespace particle_lane {
inline constexpr std::uint32_t kDirect = 0;
inline constexpr std::uint32_t kIndirect = 1;
inline constexpr std::uint32_t kMixed = 2;  // statistics only
}  // namespace particle_lane

struct PfxComputePipelineConfig {
  VkDescriptorPool descriptorPool = VK_NULL_HANDLE;
  VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
  VkDescriptorSet descriptorSet = VK_NULL_HANDLE;
  VkPipelineLayout pipelineLayout = VK_NULL_HANDLE;
  VkPipeline pipeline = VK_NULL_HANDLE;
  VkCommandBuffer commandBuffer = VK_NULL_HANDLE;
  BufferMemory storage;   // "particle-storage"
  BufferMemory live;      // "particle-live-storage"
  BufferMemory control;   // "particle-indirect-control", persistently mapped
  BufferMemory uniform;   // "particle-emitter-uniform"
  void* controlMapping = nullptr;
  std::uint32_t lane = particle_lane::kDirect;
  std::uint32_t capacity = 0;
  std::uint32_t liveCount = 0;    // of the last completed frame
  std::uint32_t rejectCount = 0;  // of the last completed frame
  std::uint8_t compacting = 0;    // the program writes live particles and counts
  std::uint32_t localSizeX = 0;
};

// The local size X of a GLCompute "main" entry point declared with one
// direct LocalSize of X x 1 x 1, else 0.
std::uint32_t pfxComputeLocalSizeXFromSpirv(const std::uint32_t* words, std::size_t wordCount);
// Workgroups covering `capacity` particles; 0 when either is 0.
std::uint32_t pfxComputeDispatchCount(std::uint32_t capacity, std::uint32_t localSizeX);
// "direct", "indirect", "mixed", else "invalid".
const char* particleSubmissionLaneName(std::uint32_t lane);
// The lane for QORV_PARTICLE_SUBMISSION's `requested` text (null, "" and
// "auto" choose). An unknown text gives the direct lane and sets `invalid`.
std::uint32_t selectParticleSubmissionLane(const char* requested, bool indirectSupported, bool compacting,
                                           bool* invalid);
// Whether a compute program path names one of the compacting programs.
bool pfxComputePathCompacts(const char* path);

// The configuration, or null after its line.
PfxComputePipelineConfig* createPfxComputePipelineConfig(const VulkanDeviceContext* context, VkCommandPool pool,
                                                         const char* computeShaderPath, std::uint32_t capacity);
// Writes the control block's draw for `countPerParticle` indices or vertices.
bool configurePfxIndirectDraw(const VulkanDeviceContext* context, PfxComputePipelineConfig* config,
                              std::uint32_t countPerParticle);
void destroyComputePipelineConfig(const VulkanDeviceContext* context, VkCommandPool pool,
                                  PfxComputePipelineConfig* config);

// The sub-creators; each logs its failure.
VkPipeline createPfxComputePipeline(VkDevice device, VkPipelineLayout layout, const char* path);
VkDescriptorPool createPfxComputePipelineDescriptorPool(VkDevice device);
VkDescriptorSetLayout createPfxComputePipelineDescriptorSetLayout(VkDevice device);
VkPipelineLayout createPfxComputePipelineLayout(VkDevice device, VkDescriptorSetLayout setLayout);

}  // namespace qorv_native
