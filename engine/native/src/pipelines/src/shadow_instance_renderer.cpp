/*
 * Draws shadow casters as instanced groups, with a CPU-side plan deciding what is drawn. Sync
 * builds the plan from the visible entities and the light volume and copies its instances into a
 * persistently mapped vertex buffer. Pinning and recording then walk the groups of that same plan,
 * so sync must have succeeded first. The renderer owns the plan and the instance buffer, while the
 * device services, pipelines and pipeline layout stay with the caller.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "qorv_native/render_resources.h"
#include "qorv_native/render_visibility.h"
#include "qorv_native/renderer_device_services.h"
#include "qorv_native/shadow_pass.h"
#include "qorv_native/shadow_plan.h"
#include "qorv_native/vulkan_memory.h"

namespace qorv_native {
namespace {

// Lets creation bail out at any stage: the destroy function copes with a partly built renderer,
// and null is returned for the caller to pass on.
ShadowInstanceRenderer* fail(ShadowInstanceRenderer* renderer, const char* message) {
  if (message != nullptr) std::fputs(message, stderr);
  destroyShadowInstanceRenderer(renderer);
  return nullptr;
}

// Only the first material is used for a whole group; a null result means there is none, which
// makes sync refuse the plan.
VkDescriptorSet material_set(const RenderResources* resources) {
  return resources != nullptr && resources->materialCount > 0 ? resources->materials[0].descriptorSet
                                                              : VK_NULL_HANDLE;
}

}  // namespace

// The two vertex pipelines are required, whereas the fragment pair may be null as long as no group
// needs an effect variant.
ShadowInstanceRenderer* createShadowInstanceRenderer(const ShadowInstanceRendererCreateInfo& info) {
  if (info.services == nullptr || info.services->device == VK_NULL_HANDLE ||
      info.pipelines[shadow_pipeline::kVertex] == VK_NULL_HANDLE ||
      info.pipelines[shadow_pipeline::kVertexMirrored] == VK_NULL_HANDLE || info.pipelineLayout == VK_NULL_HANDLE ||
      rendererDeviceServicesAllocationContext(info.services) == nullptr) {
    return nullptr;
  }
  auto* renderer = new (std::nothrow) ShadowInstanceRenderer{};
  if (renderer == nullptr) return nullptr;
  renderer->services = info.services;
  std::memcpy(renderer->pipelines, info.pipelines, sizeof renderer->pipelines);
  renderer->pipelineLayout = info.pipelineLayout;
  // The culling mode is read from the environment once, at creation, so changing the variable
  // later has no effect on this renderer.
  const bool culling = renderMeshCullingEnabledForMode(std::getenv("QORV_RENDER_MESH_CULLING"));
  renderer->plan = shadowSubmissionPlanCreate(culling);
  if (renderer->plan == nullptr) return fail(renderer, nullptr);
  std::fprintf(stderr, "[mesh-culling] scope=shadow enabled=%u\n", culling ? 1u : 0u);
  // The buffer stays mapped for the renderer's whole life. Host-coherent memory is requested so
  // that sync can write with a plain copy and no explicit flush.
  if (!tryCreateNamedBufferMemory(info.services->deviceContext, &renderer->instanceStream, kShadowInstanceStreamBytes,
                                  VK_BUFFER_USAGE_VERTEX_BUFFER_BIT,
                                  VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT,
                                  "shadow-instance-stream", memory_lifetime::kApplication) ||
      vkMapMemory(info.services->device, renderer->instanceStream.memory, 0, VK_WHOLE_SIZE, 0,
                  &renderer->instanceMapped) != VK_SUCCESS) {
    // A null mapping tells the destroy function that there is nothing to unmap.
    renderer->instanceMapped = nullptr;
    return fail(renderer, "Failed to allocate or persistently map the shadow instance buffer\n");
  }
  std::printf(
      "[renderer] shadow submission=planned-vertex-instanced capacity=%d stride=%zu bytes=%llu "
      "cpuPlan=vulkan-call-free\n",
      static_cast<int>(kShadowPlanMaxInstances), static_cast<std::size_t>(kShadowInstanceStride),
      static_cast<unsigned long long>(kShadowInstanceStreamBytes));
  std::fflush(stdout);
  return renderer;
}

// Accepts null and partly built renderers. The memory is unmapped before the buffer is destroyed,
// and the pipelines are not touched because they are not owned.
void destroyShadowInstanceRenderer(ShadowInstanceRenderer* renderer) {
  if (renderer == nullptr) return;
  const RendererDeviceServices* services = renderer->services;
  if (services != nullptr && services->device != VK_NULL_HANDLE) {
    if (renderer->instanceMapped != nullptr) vkUnmapMemory(services->device, renderer->instanceStream.memory);
    destroyBufferMemory(services->deviceContext, &renderer->instanceStream);
  }
  shadowSubmissionPlanDestroy(renderer->plan);
  delete renderer;
}

// Rebuilds the plan for one frame and uploads its instances. On failure the statistics stay zeroed
// and the frame's shadows should not be recorded, since the plan may already have changed while
// the buffer still holds older data.
bool syncShadowInstanceRenderer(ShadowInstanceRenderer* renderer, const VisibleEntityList* visible,
                                const ClipVolume* lightVolume, std::uint64_t frameIndex, ShadowVisibilityStats* out) {
  if (out != nullptr) *out = ShadowVisibilityStats{};
  if (renderer == nullptr || renderer->plan == nullptr || renderer->instanceMapped == nullptr ||
      lightVolume == nullptr || visible == nullptr || visible->count > visible->capacity) {
    return false;
  }
  ShadowSubmissionPlan* plan = renderer->plan;
  if (!shadowSubmissionPlanPrepare(plan, visible->entries, visible->count, lightVolume, frameIndex)) return false;
  const ShadowInstanceGroup* groups = shadowSubmissionPlanGroups(plan);
  // Both fragment pipelines must exist, because a group with an effect variant may be mirrored or
  // not.
  const bool fragment = renderer->pipelines[shadow_pipeline::kFragment] != VK_NULL_HANDLE &&
                        renderer->pipelines[shadow_pipeline::kFragmentMirrored] != VK_NULL_HANDLE;
  for (std::uint64_t g = 0; g < shadowSubmissionPlanGroupCount(plan); ++g) {
    // One group that cannot be drawn rejects the entire plan, and this happens before the instance
    // buffer is written.
    if ((groups[g].effectVariant != 0 && !fragment) || material_set(groups[g].resources) == VK_NULL_HANDLE) {
      return false;
    }
  }
  const std::uint64_t instances = shadowSubmissionPlanInstanceCount(plan);
  // The stream has a fixed size, so this limit keeps the copy below inside the mapped range.
  if (instances > kShadowPlanMaxInstances) return false;
  if (instances > 0) {
    std::memcpy(renderer->instanceMapped, shadowSubmissionPlanInstances(plan), instances * sizeof(ShadowInstance));
  }
  shadowSubmissionPlanVisibilityStats(plan, out);
  return true;
}

// Pins the resources of the planned groups to the given frame context. Empty groups and
// non-resident resources are skipped, but a failed pin ends the walk with false and leaves the
// earlier pins in place.
bool pinShadowInstanceRendererResources(ShadowInstanceRenderer* renderer, FrameContext* pinSet) {
  if (renderer == nullptr || pinSet == nullptr || renderer->plan == nullptr) return false;
  const ShadowInstanceGroup* groups = shadowSubmissionPlanGroups(renderer->plan);
  for (std::uint64_t g = 0; g < shadowSubmissionPlanGroupCount(renderer->plan); ++g) {
    if (groups[g].instanceCount == 0 || !renderResourcesResident(groups[g].resources)) continue;
    if (!pinResidentRenderResources(pinSet, groups[g].resources)) return false;
  }
  return true;
}

// Records one indexed draw per usable group. Candidate and instance totals are filled in even when
// nothing can be recorded, so they can exceed the drawn count.
void recordShadowInstanceRenderer(ShadowRecordStats* stats, ShadowInstanceRenderer* renderer,
                                  VkCommandBuffer commandBuffer, const float lightViewProjection[16]) {
  if (stats == nullptr) return;
  *stats = ShadowRecordStats{};
  if (renderer == nullptr || renderer->plan == nullptr) return;
  const ShadowSubmissionPlan* plan = renderer->plan;
  stats->instanceCandidates = shadowSubmissionPlanCandidateCount(plan);
  stats->instances = shadowSubmissionPlanInstanceCount(plan);
  const std::uint64_t count = shadowSubmissionPlanGroupCount(plan);
  if (count == 0 || commandBuffer == VK_NULL_HANDLE || lightViewProjection == nullptr) return;
  // The matrix is 16 floats of 4 bytes, 64 in all. It is pushed once because all groups share the
  // light and the pipeline layout.
  vkCmdPushConstants(commandBuffer, renderer->pipelineLayout, VK_SHADER_STAGE_VERTEX_BIT, 0, 64, lightViewProjection);
  const ShadowInstanceGroup* groups = shadowSubmissionPlanGroups(plan);
  VkPipeline bound = VK_NULL_HANDLE;
  for (std::uint64_t g = 0; g < count; ++g) {
    const ShadowInstanceGroup& group = groups[g];
    if (group.instanceCount == 0 || group.resources == nullptr) continue;
    // Each mirrored pipeline must sit directly after its plain counterpart in the array, since
    // mirroring just adds 1 to the slot.
    const std::uint32_t slot = (group.effectVariant != 0 ? shadow_pipeline::kFragment : shadow_pipeline::kVertex) +
                               (group.mirrored != 0 ? 1u : 0u);
    const VkPipeline pipeline = renderer->pipelines[slot];
    if (pipeline == VK_NULL_HANDLE) continue;
    // Consecutive groups with the same pipeline skip the rebind, so the order of groups in the
    // plan affects how many binds are recorded.
    if (pipeline != bound) {
      vkCmdBindPipeline(commandBuffer, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
      bound = pipeline;
    }
    const RenderResources& resources = *group.resources;
    const VkBuffer buffers[2] = {resources.vertexBuffer.buffer, renderer->instanceStream.buffer};
    // The group's start is applied as a byte offset, which is why the draw itself uses first
    // instance 0. A group starting at instance 10 begins 10 strides into the stream; using both
    // would skip its instances twice.
    const VkDeviceSize offsets[2] = {0, VkDeviceSize{group.firstInstance} * kShadowInstanceStride};
    vkCmdBindVertexBuffers(commandBuffer, 0, 2, buffers, offsets);
    vkCmdBindIndexBuffer(commandBuffer, resources.indexBuffer.buffer, 0, VK_INDEX_TYPE_UINT32);
    const VkDescriptorSet material = material_set(&resources);
    vkCmdBindDescriptorSets(commandBuffer, VK_PIPELINE_BIND_POINT_GRAPHICS, renderer->pipelineLayout, 0, 1, &material,
                            0, nullptr);
    vkCmdDrawIndexed(commandBuffer, group.indexCount, group.instanceCount, group.firstIndex, 0, 0);
    stats->drawCalls += 1;
    stats->instancesDrawn += group.instanceCount;
    // Widened to 64 bits before multiplying so that large groups cannot overflow: 50 instances of
    // 36 indices add 50 * 12 = 600 triangles.
    stats->triangles += std::uint64_t{group.instanceCount} * (group.indexCount / 3);
  }
}

}  // namespace qorv_native
