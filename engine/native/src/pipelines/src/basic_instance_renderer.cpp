/*
 * Draws visible entities as instanced Vulkan geometry from a CPU-side submission plan. Creation
 * checks borrowed handles, then builds the plan, four host-visible buffers that stay mapped, and
 * two descriptor sets. For a frame, sync prepares the plan and copies its data into the mapped
 * buffers, pin holds the resources its groups refer to, and record turns those groups into draw
 * calls. The drawable flag links these steps: sync raises it after the last copy, and while it is
 * zero pin and record have nothing to do.
 */
#include "qorv_native/basic_instance_renderer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "qorv_native/basic_shader_pipeline_config.h"
#include "qorv_native/descriptor_sets.h"
#include "qorv_native/render_resources.h"
#include "qorv_native/render_visibility.h"
#include "qorv_native/renderer_device_services.h"
#include "qorv_native/vulkan_memory.h"

namespace qorv_native {
namespace {

// Level-of-detail selection is on by default: an unset variable gives true, and so does any value
// other than exactly off or 0. The comparison is case-sensitive, so OFF leaves it enabled.
bool lod_selection_from_environment() {
  const char* value = std::getenv("QORV_RENDER_LOD");
  return value == nullptr || (std::strcmp(value, "off") != 0 && std::strcmp(value, "0") != 0);
}

bool resource_telemetry_from_environment() {
  const char* value = std::getenv("QORV_RENDER_LOD_RESOURCE_TELEMETRY");
  return value != nullptr && std::strcmp(value, "1") == 0;
}

// Host-coherent memory is required because syncBasicInstanceRenderer writes through the mappings
// with plain memcpy and issues no flush. Without that property the GPU might not see the new data.
bool make_buffer(const RendererDeviceServices* services, BufferMemory* out, VkDeviceSize size,
                 VkBufferUsageFlags usage, const char* name) {
  return tryCreateNamedBufferMemory(services->deviceContext, out, size, usage,
                                    VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, name,
                                    memory_lifetime::kApplication);
}

bool map(VkDevice device, const BufferMemory& buffer, void** out) {
  return vkMapMemory(device, buffer.memory, 0, VK_WHOLE_SIZE, 0, out) == VK_SUCCESS;
}

// Common exit for a failed creation step: the half-built renderer goes through the normal destroy
// path, so the caller has nothing left to release. A null message keeps it silent.
BasicInstanceRenderer* fail(BasicInstanceRenderer* renderer, const char* message) {
  if (message != nullptr) std::fputs(message, stderr);
  destroyBasicInstanceRenderer(renderer);
  return nullptr;
}

}  // namespace

// Services, pool, pipeline layout and pipelines are borrowed. The renderer keeps the handles but
// destroys none of them, so they must outlive it. Any failure returns null.
BasicInstanceRenderer* createBasicInstanceRenderer(const BasicInstanceRendererCreateInfo& info) {
  if (info.services == nullptr || info.descriptorPool == VK_NULL_HANDLE || info.vertexSetLayout == VK_NULL_HANDLE ||
      info.fragmentSetLayout == VK_NULL_HANDLE || info.pipelineLayout == VK_NULL_HANDLE ||
      info.irradianceView == VK_NULL_HANDLE || info.prefilteredSpecularView == VK_NULL_HANDLE ||
      info.brdfLookupView == VK_NULL_HANDLE || info.environmentSampler == VK_NULL_HANDLE) {
    return nullptr;
  }
  for (const VkPipeline pipeline : info.pipelines) {
    if (pipeline == VK_NULL_HANDLE) return nullptr;
  }
  const RendererDeviceServices* services = info.services;
  if (rendererDeviceServicesAllocationContext(services) == nullptr) return nullptr;
  // Value-initialised so that fail can run after any later step: mapping pointers that were not
  // reached are still null and are skipped when unmapping.
  auto* renderer = new (std::nothrow) BasicInstanceRenderer{};
  if (renderer == nullptr) return nullptr;
  renderer->services = services;
  renderer->descriptorPool = info.descriptorPool;
  renderer->pipelineLayout = info.pipelineLayout;
  std::memcpy(renderer->pipelines, info.pipelines, sizeof renderer->pipelines);

  const bool lod = lod_selection_from_environment();
  const bool culling = renderMeshCullingEnabledForMode(std::getenv("QORV_RENDER_MESH_CULLING"));
  renderer->plan = basicSubmissionPlanCreate(lod, resource_telemetry_from_environment(), culling);
  if (renderer->plan == nullptr) return fail(renderer, nullptr);
  std::fprintf(stderr, "[mesh-culling] scope=primary enabled=%u\n", culling ? 1u : 0u);

  // These sizes stay fixed for the renderer's lifetime. The instance stream must hold
  // kBasicPlanMaxInstances records, the limit that sync checks before copying, so the two
  // constants have to change together.
  if (!make_buffer(services, &renderer->frameUniform, kBasicFrameUniformBytes, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT,
                   "basic-frame-uniform") ||
      !make_buffer(services, &renderer->lightingUniform, kBasicLightingUniformBytes,
                   VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, "basic-lighting-uniform") ||
      !make_buffer(services, &renderer->localLightingUniform, kBasicLocalLightingUniformBytes,
                   VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, "basic-local-lighting-uniform") ||
      !make_buffer(services, &renderer->instanceStream, kBasicInstanceStreamBytes, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT,
                   "basic-instance-stream")) {
    return fail(renderer, "Failed to allocate fixed basic instance buffers\n");
  }
  const VkDevice device = services->device;
  if (!map(device, renderer->frameUniform, &renderer->frameMapped) ||
      !map(device, renderer->lightingUniform, &renderer->lightingMapped) ||
      !map(device, renderer->localLightingUniform, &renderer->localLightingMapped) ||
      !map(device, renderer->instanceStream, &renderer->instanceMapped)) {
    return fail(renderer, "Failed to persistently map basic instance buffers\n");
  }
  if (allocateDescriptorSet(device, info.descriptorPool, info.vertexSetLayout, &renderer->vertexSet) != VK_SUCCESS ||
      allocateDescriptorSet(device, info.descriptorPool, info.fragmentSetLayout, &renderer->fragmentSet) !=
          VK_SUCCESS) {
    return fail(renderer, "Failed to allocate basic instance descriptor sets\n");
  }
  // The sets are written once and keep pointing at the same buffers; later syncs change buffer
  // contents, not descriptors.
  updateBasicPipelineDescriptorSets(device, renderer->vertexSet, renderer->fragmentSet, renderer->frameUniform.buffer,
                                    renderer->lightingUniform.buffer, renderer->localLightingUniform.buffer,
                                    info.irradianceView, info.prefilteredSpecularView, info.brdfLookupView,
                                    info.environmentSampler);
  std::printf(
      "[renderer] basic submission=planned-vertex-instanced capacity=%d stride=%zu bytes=%llu lod=%s "
      "cpuPlan=vulkan-call-free\n",
      static_cast<int>(kBasicPlanMaxInstances), static_cast<std::size_t>(kBasicInstanceStride),
      static_cast<unsigned long long>(kBasicInstanceStreamBytes), lod ? "semantic-distance" : "forced-full");
  std::fflush(stdout);
  return renderer;
}

// Accepts null and partly built renderers, since fail calls it from several stages. The GPU must
// be finished with the sets and buffers, and the device and descriptor pool must still exist.
void destroyBasicInstanceRenderer(BasicInstanceRenderer* renderer) {
  if (renderer == nullptr) return;
  const RendererDeviceServices* services = renderer->services;
  if (services != nullptr && services->device != VK_NULL_HANDLE) {
    const VkDevice device = services->device;
    releaseDescriptorSet(device, renderer->descriptorPool, &renderer->vertexSet);
    releaseDescriptorSet(device, renderer->descriptorPool, &renderer->fragmentSet);
    // The two arrays run in parallel, so entry i of mappings must belong to entry i of buffers. A
    // null mapping marks a buffer that was not mapped, which vkUnmapMemory must not be given.
    BufferMemory* buffers[] = {&renderer->instanceStream, &renderer->lightingUniform, &renderer->localLightingUniform,
                               &renderer->frameUniform};
    void* mappings[] = {renderer->instanceMapped, renderer->lightingMapped, renderer->localLightingMapped,
                        renderer->frameMapped};
    for (std::size_t i = 0; i < 4; ++i) {
      if (mappings[i] != nullptr) vkUnmapMemory(device, buffers[i]->memory);
    }
    for (BufferMemory* buffer : buffers) destroyBufferMemory(services->deviceContext, buffer);
  }
  basicSubmissionPlanDestroy(renderer->plan);
  delete renderer;
}

// Returns true only once the uniforms and instances are all in the mapped buffers. A failure after
// the argument guard leaves drawable at zero, so pin and record skip the frame; the guard itself
// returns earlier and leaves drawable as it was. The copies overwrite the buffers in place, so the
// GPU must not still be reading them.
bool syncBasicInstanceRenderer(BasicInstanceRenderer* renderer, const VisibleEntityList* list,
                               const NativeCamera* camera, const void* lighting, const void* localLighting) {
  if (renderer == nullptr || renderer->plan == nullptr || renderer->frameMapped == nullptr ||
      renderer->lightingMapped == nullptr || renderer->localLightingMapped == nullptr ||
      renderer->instanceMapped == nullptr || localLighting == nullptr) {
    return false;
  }
  // From here on the plan's groups may be rebuilt: nothing is drawn until
  // they reach the buffers whole.
  renderer->drawable = 0;
  BasicSubmissionPlan* plan = renderer->plan;
  if (!basicSubmissionPlanPrepare(plan, list, camera, lighting)) return false;
  const std::uint64_t instances = basicSubmissionPlanInstanceCount(plan);
  // Checked before the commit, so an oversized plan is refused without committing its presentation
  // state, and before the memcpy, because the mapped stream has a fixed size. A count equal to the
  // limit passes.
  if (instances > kBasicPlanMaxInstances) return false;
  if (!basicSubmissionPlanCommitPresentationState(plan)) return false;
  std::memcpy(renderer->frameMapped, basicSubmissionPlanFrame(plan), kBasicFrameUniformBytes);
  std::memcpy(renderer->lightingMapped, basicSubmissionPlanLighting(plan), kBasicLightingUniformBytes);
  std::memcpy(renderer->localLightingMapped, localLighting, kBasicLocalLightingUniformBytes);
  if (instances > 0) {
    std::memcpy(renderer->instanceMapped, basicSubmissionPlanInstances(plan), instances * sizeof(BasicInstance));
  }
  renderer->drawable = 1;
  return true;
}

// A renderer with nothing drawable counts as success. Empty or non-resident groups are passed
// over, while a failed pin returns false at once and leaves the earlier pins of this loop in
// place.
bool pinBasicInstanceRendererResources(BasicInstanceRenderer* renderer, FrameContext* pinSet) {
  if (renderer == nullptr || pinSet == nullptr || renderer->plan == nullptr) return false;
  if (renderer->drawable == 0) return true;
  const BasicInstanceGroup* groups = basicSubmissionPlanGroups(renderer->plan);
  const std::uint64_t count = basicSubmissionPlanGroupCount(renderer->plan);
  for (std::uint64_t i = 0; i < count; ++i) {
    if (groups[i].instanceCount == 0 || !renderResourcesResident(groups[i].resources)) continue;
    if (!pinResidentRenderResources(pinSet, groups[i].resources)) return false;
  }
  return true;
}

// All checks come before the first command, so false means nothing was recorded. The range test
// subtracts instead of adding to avoid unsigned wrap-around: with 300 indices in the model and
// firstIndex 200, a count of 120 fails because only 100 remain.
bool recordBasicModelDraw(const BasicModelBinding* binding, const BasicDrawRecord* draw) {
  if (binding == nullptr || draw == nullptr || binding->vertexBuffer == VK_NULL_HANDLE ||
      binding->indexBuffer == VK_NULL_HANDLE || binding->materialSet == VK_NULL_HANDLE ||
      binding->materialConstants == nullptr || draw->commandBuffer == VK_NULL_HANDLE ||
      draw->pipelineLayout == VK_NULL_HANDLE || draw->instanceBuffer == VK_NULL_HANDLE || draw->instanceCount == 0 ||
      draw->indexCount == 0 || draw->firstIndex > binding->indexCount ||
      draw->indexCount > binding->indexCount - draw->firstIndex) {
    return false;
  }
  // Binding 0 advances per vertex and binding 1 per instance, as createBasicPipeline declares. The
  // group's place in the shared stream is given by the byte offset of binding 1, so the draw
  // passes firstInstance as zero; using both would shift the data twice.
  const VkBuffer buffers[2] = {binding->vertexBuffer, draw->instanceBuffer};
  const VkDeviceSize offsets[2] = {0, draw->instanceOffset};
  vkCmdBindVertexBuffers(draw->commandBuffer, 0, 2, buffers, offsets);
  vkCmdBindIndexBuffer(draw->commandBuffer, binding->indexBuffer, 0, VK_INDEX_TYPE_UINT32);
  // Only set 2 changes per draw. Sets 0, 1 and 3, bound by recordBasicInstanceRenderer with the
  // same layout, stay in effect.
  vkCmdBindDescriptorSets(draw->commandBuffer, VK_PIPELINE_BIND_POINT_GRAPHICS, draw->pipelineLayout, 2, 1,
                          &binding->materialSet, 0, nullptr);
  vkCmdPushConstants(draw->commandBuffer, draw->pipelineLayout, VK_SHADER_STAGE_FRAGMENT_BIT, 0,
                     kBasicPushConstantBytes, binding->materialConstants);
  vkCmdDrawIndexed(draw->commandBuffer, draw->indexCount, draw->instanceCount, draw->firstIndex, 0, 0);
  return true;
}

// Expects a command buffer that is recording inside a render pass compatible with the pipelines.
// The stats are reset before the other checks, so an early return reports zeros instead of old
// numbers; a null stats pointer means nothing is drawn.
void recordBasicInstanceRenderer(BasicRecordStats* stats, BasicInstanceRenderer* renderer,
                                 VkCommandBuffer commandBuffer, VkDescriptorSet shadowSet) {
  if (stats == nullptr) return;
  *stats = BasicRecordStats{};
  if (renderer == nullptr || renderer->plan == nullptr || renderer->drawable == 0 ||
      basicSubmissionPlanGroupCount(renderer->plan) == 0) {
    return;
  }
  BasicSubmissionStats planStats;
  basicSubmissionPlanStats(renderer->plan, &planStats);
  stats->instanceCandidates = planStats.instanceCandidates;
  const VkDescriptorSet sets[2] = {renderer->vertexSet, renderer->fragmentSet};
  vkCmdBindDescriptorSets(commandBuffer, VK_PIPELINE_BIND_POINT_GRAPHICS, renderer->pipelineLayout, 0, 2, sets, 0,
                          nullptr);
  vkCmdBindDescriptorSets(commandBuffer, VK_PIPELINE_BIND_POINT_GRAPHICS, renderer->pipelineLayout, 3, 1, &shadowSet,
                          0, nullptr);
  const BasicInstanceGroup* groups = basicSubmissionPlanGroups(renderer->plan);
  const std::uint64_t count = basicSubmissionPlanGroupCount(renderer->plan);
  VkPipeline bound = VK_NULL_HANDLE;
  for (std::uint64_t i = 0; i < count; ++i) {
    const BasicInstanceGroup& group = groups[i];
    if (group.instanceCount == 0 || group.resources == nullptr) continue;
    const VkPipeline pipeline = renderer->pipelines[basicPipelineSlot(group.mirrored != 0, group.transparent != 0,
                                                                      group.effectVariant != 0)];
    if (pipeline == VK_NULL_HANDLE) continue;
    // Neighbouring groups that share a pipeline bind it once. Since bound starts null, the first
    // usable group always binds.
    if (pipeline != bound) {
      vkCmdBindPipeline(commandBuffer, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
      bound = pipeline;
    }
    const RenderResources& resources = *group.resources;
    RenderModelView view;
    renderResourcesModelView(&view, &resources);
    if (view.indexCount > 0xFFFF'FFFFull) continue;
    // A slot outside the range 0 to kRenderMaterialSlots - 1 falls back to 0, which keeps the
    // array access in bounds.
    const std::int32_t slot = group.materialSlot >= 0 && group.materialSlot < kRenderMaterialSlots ? group.materialSlot : 0;
    BasicModelBinding binding;
    binding.vertexBuffer = resources.vertexBuffer.buffer;
    binding.indexBuffer = resources.indexBuffer.buffer;
    binding.materialSet = resources.materials[slot].descriptorSet;
    binding.materialConstants = view.material;
    binding.indexCount = view.indexCount;
    BasicDrawRecord draw;
    draw.commandBuffer = commandBuffer;
    draw.pipelineLayout = renderer->pipelineLayout;
    draw.instanceBuffer = renderer->instanceStream.buffer;
    // Widened before multiplying so the product is computed in 64 bits. The unit is bytes:
    // firstInstance 10 starts ten whole records into the stream.
    draw.instanceOffset = VkDeviceSize{group.firstInstance} * sizeof(BasicInstance);
    draw.instanceCount = group.instanceCount;
    draw.firstIndex = group.firstIndex;
    draw.indexCount = group.indexCount;
    if (!recordBasicModelDraw(&binding, &draw)) continue;
    stats->instancesDrawn += group.instanceCount;
    stats->instances += group.instanceCount;
    stats->drawCalls += 1;
    // Counts triangle lists: 4 instances of a 36-index group add 4 * 12 = 48. Leftover indices
    // that form no full triangle are dropped by the division.
    stats->triangles += std::uint64_t{group.instanceCount} * (group.indexCount / 3);
  }
}

void getBasicSubmissionStats(BasicSubmissionStats* out, const BasicInstanceRenderer* renderer) {
  if (out == nullptr) return;
  *out = BasicSubmissionStats{};
  if (renderer != nullptr) basicSubmissionPlanStats(renderer->plan, out);
}

// A null renderer also gives 0, so the result alone does not tell it apart from a real index of 0.
std::uint64_t getBasicInstanceRendererFrameIndex(const BasicInstanceRenderer* renderer) {
  return renderer != nullptr ? basicSubmissionPlanFrameIndex(renderer->plan) : 0;
}

}  // namespace qorv_native
