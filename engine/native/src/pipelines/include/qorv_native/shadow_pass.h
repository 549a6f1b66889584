#pragma once
// The directional shadow pass: one square depth map "directional-shadow-map"
// drawn from the scene's sun-like light, sampled by the primary pass through
// one comparison-sampler set. The pass owns the map (cleared to the far
// plane in depth read-only layout at creation, so the set is valid and reads
// as lit before anything was drawn), its
// depth-only render pass and framebuffer, four shadow pipelines (vertex-only
// and vertex-and-fragment, each counter-clockwise and clockwise), one
// command buffer, and the shadow instance renderer that draws the casters
// instanced from its shadow submission plan.
//
// The map is not redrawn every frame: the view update rebuilds the light's
// view on a 60 Hz grid of wall-clock time (every frame when the pacer runs
// at 60 Hz or less, and at once when the focus changes), and the recording
// draws the map only while such a refresh is pending; otherwise the previous
// map is reused. A map that holds no casters is not cleared again while
// nothing is visible. Main thread only.
#include <vulkan/vulkan.h>

#include <cstdint>

#include "qorv_native/buffer_memory.h"
#include "qorv_native/directional_shadow_focus.h"

namespace qorv_native {

struct ClipVolume;
struct FrameContext;
struct GpuFrameTimer;
struct NativeCamera;
struct RendererDeviceServices;
struct ShadowSubmissionPlan;
struct ShadowVisibilityStats;
struct VisibleEntityList;

inline constexpr float kShadowMinimumBias = 0.0008f;
inline constexpr float kShadowSlopeBias = 0.0022f;
inline constexpr std::uint32_t kShadowInstanceStride = 144;
inline constexpr std::uint64_t kShadowInstanceStreamBytes = 1'179'648;  // 8,192 x 144

// The four shadow pipelines.
namespace shadow_pipeline {
inline constexpr std::uint32_t kVertex = 0;
inline constexpr std::uint32_t kVertexMirrored = 1;
inline constexpr std::uint32_t kFragment = 2;  // the material set's fragment program (effects, dither)
inline constexpr std::uint32_t kFragmentMirrored = 3;
inline constexpr std::uint32_t kCount = 4;
}  // namespace shadow_pipeline

struct ShadowInstanceRendererCreateInfo {
  const RendererDeviceServices* services = nullptr;
  VkPipeline pipelines[shadow_pipeline::kCount] = {};  // the vertex-only two are required
  VkPipelineLayout pipelineLayout = VK_NULL_HANDLE;
};

struct ShadowInstanceRenderer {
  const RendererDeviceServices* services = nullptr;
  VkPipeline pipelines[shadow_pipeline::kCount] = {};  // borrowed
  VkPipelineLayout pipelineLayout = VK_NULL_HANDLE;    // borrowed
  BufferMemory instanceStream;                          // "shadow-instance-stream"
  void* instanceMapped = nullptr;
  ShadowSubmissionPlan* plan = nullptr;
};

// What one recording did: six draw counters (in the order of the basic
// renderer's), the plan's four visibility counters and five flags.
struct ShadowRecordStats {
  std::uint64_t instanceCandidates = 0;
  std::uint64_t instances = 0;
  std::uint64_t reserved = 0;  // stays 0
  std::uint64_t drawCalls = 0;
  std::uint64_t instancesDrawn = 0;
  std::uint64_t triangles = 0;
  std::uint64_t rangeCandidates = 0;
  std::uint64_t visible = 0;
  std::uint64_t volumeCulled = 0;
  std::uint64_t conservative = 0;
  std::uint8_t recorded = 0;
  std::uint8_t readyToSubmit = 0;  // the command buffer holds this frame's map
  std::uint8_t clearOnly = 0;      // the map was cleared with no caster
  std::uint8_t mapReused = 0;      // nothing recorded; the previous map stands
  std::uint8_t failed = 0;
};

struct ShadowPassContext {
  const RendererDeviceServices* services = nullptr;
  std::uint32_t resolution = 0;  // shadow map side in texels
  VkImage map = VK_NULL_HANDLE;
  VkDeviceMemory mapMemory = VK_NULL_HANDLE;
  VkImageView mapView = VK_NULL_HANDLE;
  VkSampler sampler = VK_NULL_HANDLE;
  VkDescriptorSetLayout descriptorSetLayout = VK_NULL_HANDLE;
  VkDescriptorPool descriptorPool = VK_NULL_HANDLE;
  VkDescriptorSet descriptorSet = VK_NULL_HANDLE;
  VkRenderPass renderPass = VK_NULL_HANDLE;
  VkFramebuffer framebuffer = VK_NULL_HANDLE;
  VkPipelineLayout pipelineLayout = VK_NULL_HANDLE;
  VkPipeline pipelines[shadow_pipeline::kCount] = {};
  ShadowInstanceRenderer* renderer = nullptr;
  VkCommandBuffer commandBuffer = VK_NULL_HANDLE;
  float lightViewProjection[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  DirectionalShadowFocus focus;  // the focus of the last view built
  float receiverBias[2] = {kShadowMinimumBias, kShadowSlopeBias};
  // The refresh schedule.
  std::uint8_t mapValid = 0;        // a map has been recorded
  std::uint8_t mapClear = 0;        // the last recorded map holds no caster
  std::uint8_t refreshPending = 0;  // a view was built and not yet recorded
  double nextRefreshTime = 0.0;     // seconds
};

struct ShadowPassCreateInfo {
  const RendererDeviceServices* services = nullptr;
  std::uint32_t resolution = 0;
  const char* vertexShaderPath = nullptr;
  const char* fragmentShaderPath = nullptr;  // null: no vertex-and-fragment pipelines
};

// Null without services with an allocation context, a resolution or a
// vertex path, or when a part cannot be made (everything made is destroyed).
// Prints "[mesh-culling] scope=shadow enabled=<0|1>" on standard error and
// "[renderer] shadow submission=planned-vertex-instanced capacity=8192
// stride=144 bytes=1179648 cpuPlan=vulkan-call-free" on standard output.
ShadowPassContext* createShadowPassContext(const ShadowPassCreateInfo& info);
// Null is ignored.
void destroyShadowPassContext(ShadowPassContext* pass);
// Accessors; null without a pass.
VkDescriptorSetLayout shadowPassDescriptorSetLayout(const ShadowPassContext* pass);
VkDescriptorSet shadowPassDescriptorSet(const ShadowPassContext* pass);
VkCommandBuffer shadowPassCommandBuffer(const ShadowPassContext* pass);
// The light's view-projection (column-major); false without a pass or
// output.
bool shadowPassCopyLightViewProjection(const ShadowPassContext* pass, float out[16]);
// The pass's bias pair, or the creation pair without a pass.
void shadowPassReceiverBias(const ShadowPassContext* pass, float out[2]);

// Once a frame: rebuilds the light's view when a refresh is due (`force`:
// every frame) or the focus changed, marks the map for recording and
// schedules the next refresh on the 60 Hz grid. Prints "[shadow-volume]
// mode=<asset|arena> radiusMetres=... resolution=... minimumBias=...
// slopeBias=..." for the first view and every focus change. An invalid focus,
// or a missing pass or camera, changes nothing.
void updateShadowPassView(ShadowPassContext* pass, const NativeCamera* camera, const float lightDirection[3],
                          const DirectionalShadowFocus* focus, bool force, double now);
// Records the map when a refresh is pending and there is something to draw
// (the visible casters, or one clear of a map that still holds some);
// `frameIndex` is the presentation frame whose committed levels of detail
// count. Submit the command buffer only when `stats->readyToSubmit`. A
// failure keeps the refresh pending (the next frame tries again) and sets
// `stats->failed`.
void recordShadowPassCommandBuffer(ShadowRecordStats* stats, ShadowPassContext* pass, bool enabled,
                                   const VisibleEntityList* visible, std::uint64_t frameIndex, GpuFrameTimer* timer,
                                   FrameContext* pinSet);

// Whether the map is redrawn every frame: with pacing on at a positive finite
// rate of 60 Hz or less.
bool shadowPassShouldRefreshEveryFrame(bool pacingEnabled, double targetHz);
// 0 nothing to record, 1 a clear-only pass, 2 the casters.
std::uint32_t shadowPassClassifyWork(bool enabled, bool mapValid, bool mapClear, std::uint64_t visibleCasters);
// Never while a refresh is pending; else always without a valid map or when
// forced; else when `now` reached the next refresh time, or either is not
// finite, or the next time is not positive or lies more than 1/30 s ahead (a
// clock jump).
bool shadowPassRefreshDue(bool mapValid, bool refreshPending, bool forced, double now, double nextRefreshTime);
// The next refresh on the 60 Hz grid of `scheduled`: NaN for a non-finite
// `now`; now + 1/60 for a scheduled time that is not positive and finite or
// more than 1/30 s ahead; the scheduled time while it is still ahead; else
// the first grid point after now.
double shadowPassNextRefreshTime(double now, double scheduled);

// The shadow instance renderer: the plan and a persistently mapped stream of
// 8,192 instances. Null without services, the two vertex-only pipelines or
// the layout, or when the stream cannot be made ("Failed to allocate or
// persistently map the shadow instance buffer").
ShadowInstanceRenderer* createShadowInstanceRenderer(const ShadowInstanceRendererCreateInfo& info);
void destroyShadowInstanceRenderer(ShadowInstanceRenderer* renderer);
// Plans the frame's casters and copies them into the stream; false when the
// plan refuses, a group needs the missing fragment pipelines, a group's
// resources have no material, or the visible list is malformed.
bool syncShadowInstanceRenderer(ShadowInstanceRenderer* renderer, const VisibleEntityList* visible,
                                const ClipVolume* lightVolume, std::uint64_t frameIndex, ShadowVisibilityStats* out);
// Pins the resident resources of the planned groups until the frame
// completes; false on the first refusal.
bool pinShadowInstanceRendererResources(ShadowInstanceRenderer* renderer, FrameContext* pinSet);
// Records the planned groups inside the shadow render pass.
void recordShadowInstanceRenderer(ShadowRecordStats* stats, ShadowInstanceRenderer* renderer,
                                  VkCommandBuffer commandBuffer, const float lightViewProjection[16]);

}  // namespace qorv_native
