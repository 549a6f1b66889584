#pragma once
// The basic instance renderer draws the visible entities inside the primary
// pass. It owns four persistently mapped, host-coherent buffers made once
// (the 128-byte frame uniform, the 448-byte lighting uniform, the
// 15,392-byte local-lighting uniform and a stream of 8,192 instances of 208
// bytes), the two descriptor sets that bind them, and its basic submission
// plan. Each frame the plan turns the visible list into instance groups (no
// Vulkan call), the results are copied into the mapped buffers, and the
// recording draws one instanced indexed draw per group. Only the plan last
// synchronised in full is drawn: a frame whose sync failed draws no world.
// Main thread only.
#include <vulkan/vulkan.h>

#include <cstdint>

#include "qorv_native/basic_submission_plan.h"
#include "qorv_native/buffer_memory.h"
#include "qorv_native/pipeline_config.h"

namespace qorv_native {

struct RendererDeviceServices;
struct FrameContext;
struct NativeCamera;
struct VisibleEntityList;

inline constexpr std::uint64_t kBasicInstanceStreamBytes = 1'703'936;  // 8,192 x 208

struct BasicInstanceRendererCreateInfo {
  const RendererDeviceServices* services = nullptr;
  VkDescriptorPool descriptorPool = VK_NULL_HANDLE;
  VkDescriptorSetLayout vertexSetLayout = VK_NULL_HANDLE;
  VkDescriptorSetLayout fragmentSetLayout = VK_NULL_HANDLE;
  VkPipelineLayout pipelineLayout = VK_NULL_HANDLE;
  VkPipeline pipelines[kPipelineConfigPipelines] = {};
  VkImageView irradianceView = VK_NULL_HANDLE;
  VkImageView prefilteredSpecularView = VK_NULL_HANDLE;
  VkImageView brdfLookupView = VK_NULL_HANDLE;
  VkSampler environmentSampler = VK_NULL_HANDLE;
};

struct BasicInstanceRenderer {
  const RendererDeviceServices* services = nullptr;
  VkDescriptorPool descriptorPool = VK_NULL_HANDLE;  // borrowed
  VkPipelineLayout pipelineLayout = VK_NULL_HANDLE;  // borrowed
  VkPipeline pipelines[kPipelineConfigPipelines] = {};  // borrowed
  BufferMemory frameUniform;
  BufferMemory lightingUniform;
  BufferMemory localLightingUniform;
  BufferMemory instanceStream;
  void* frameMapped = nullptr;
  void* lightingMapped = nullptr;
  void* localLightingMapped = nullptr;
  void* instanceMapped = nullptr;
  VkDescriptorSet vertexSet = VK_NULL_HANDLE;
  VkDescriptorSet fragmentSet = VK_NULL_HANDLE;
  BasicSubmissionPlan* plan = nullptr;
  // The plan's groups and the mapped buffers agree: set by a sync that
  // planned, committed and uploaded, cleared by one that failed.
  std::uint8_t drawable = 0;
};

// What one recording drew (six counters in this order).
struct BasicRecordStats {
  std::uint64_t instanceCandidates = 0;
  std::uint64_t instancesDrawn = 0;
  std::uint64_t reserved = 0;  // stays 0
  std::uint64_t drawCalls = 0;
  std::uint64_t instances = 0;
  std::uint64_t triangles = 0;
};

// What one group draw binds.
struct BasicModelBinding {
  VkBuffer vertexBuffer = VK_NULL_HANDLE;
  VkBuffer indexBuffer = VK_NULL_HANDLE;
  VkDescriptorSet materialSet = VK_NULL_HANDLE;
  const void* materialConstants = nullptr;  // 48 bytes
  std::uint64_t indexCount = 0;             // of the model
};

struct BasicDrawRecord {
  VkCommandBuffer commandBuffer = VK_NULL_HANDLE;
  VkPipelineLayout pipelineLayout = VK_NULL_HANDLE;
  VkBuffer instanceBuffer = VK_NULL_HANDLE;
  VkDeviceSize instanceOffset = 0;
  std::uint32_t instanceCount = 0;
  std::uint32_t firstIndex = 0;
  std::uint32_t indexCount = 0;
};

// Null (after its line) when a member of `info` is missing or a part cannot
// be made. Prints "[mesh-culling] scope=primary enabled=<0|1>" and "[renderer]
// basic submission=planned-vertex-instanced capacity=8192 stride=208
// bytes=1703936 lod=<semantic-distance|forced-full> cpuPlan=vulkan-call-free".
BasicInstanceRenderer* createBasicInstanceRenderer(const BasicInstanceRendererCreateInfo& info);
// Null is ignored.
void destroyBasicInstanceRenderer(BasicInstanceRenderer* renderer);
// Plans the frame (visible list, camera, 448-byte lighting block), commits it
// and copies it and the 15,392-byte local-lighting block into the mapped
// buffers; false (and nothing drawn until a later sync succeeds) when the
// plan refuses or holds more than 8,192 instances.
bool syncBasicInstanceRenderer(BasicInstanceRenderer* renderer, const VisibleEntityList* list,
                               const NativeCamera* camera, const void* lighting, const void* localLighting);
// Pins the resident resources of the drawn groups into `pinSet` until the
// frame completes; false on the first refusal.
bool pinBasicInstanceRendererResources(BasicInstanceRenderer* renderer, FrameContext* pinSet);
// Records the draws inside the primary render pass (viewport and scissor
// already set); a group that cannot be drawn is skipped.
void recordBasicInstanceRenderer(BasicRecordStats* stats, BasicInstanceRenderer* renderer,
                                 VkCommandBuffer commandBuffer, VkDescriptorSet shadowSet);
// The plan's counters; zero without a renderer.
void getBasicSubmissionStats(BasicSubmissionStats* out, const BasicInstanceRenderer* renderer);
std::uint64_t getBasicInstanceRendererFrameIndex(const BasicInstanceRenderer* renderer);
// Records one group: vertex and instance buffers, index buffer, material set
// (set 2), the material constants, one indexed draw. False, recording
// nothing, for a missing member, a zero count or a range outside the model.
bool recordBasicModelDraw(const BasicModelBinding* binding, const BasicDrawRecord* draw);

}  // namespace qorv_native
