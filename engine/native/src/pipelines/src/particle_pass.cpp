/*
 * Runs the particle work of a frame: one compute command buffer that simulates the whole emitter
 * batch, then draws recorded into the caller's graphics command buffer. A pass moves through idle,
 * prepared, graphics recorded, submitted and back to idle, and each public step checks the state
 * it starts from, so calls made out of order return false. The emitter list kept at prepare is
 * reused by graphics recording, reset commit and collection. Counts read back at collection feed
 * the statistics of later frames, while cancelling returns the pass to idle from any state.
 */
#include "qorv_native/particle_pass.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "qorv_native/camera.h"
#include "qorv_native/gpu_frame_timer.h"
#include "qorv_native/particle_record.h"
#include "qorv_native/pfx_compute_pipeline_config.h"
#include "qorv_native/pipeline_config.h"
#include "qorv_native/render_resources.h"
#include "qorv_native/render_visibility.h"
#include "qorv_native/resource_transitions.h"

namespace qorv_native {
namespace {

namespace use = buffer_use;

// Holds the statistics of the latest successful graphics recording that was given a stats object;
// a recording without one leaves the older values in place.
ParticleSubmissionStats lastStats;

// Per emitter at most 3 barriers in a batch.
constexpr std::uint32_t kBarriersPerEmitter = 3;

// The barrier batches of one recording; static storage so that a frame
// allocates nothing (main thread only).
VkBufferMemoryBarrier gBefore[kParticleEmitterBatch * kBarriersPerEmitter];
// One entry per emitter is enough here, because only the control buffer is written by a transfer
// and so needs a barrier between the clear and the dispatch.
VkBufferMemoryBarrier gReset[kParticleEmitterBatch];
VkBufferMemoryBarrier gAfter[kParticleEmitterBatch * kBarriersPerEmitter];

// Collects buffer barriers in a caller-supplied array and records them as one command. The array
// is not owned and its size is not checked here; the emitter limit tested before recording is what
// keeps count in range.
struct Batch {
  TransitionBatch stages;
  VkBufferMemoryBarrier* barriers;
  std::uint32_t count = 0;

  // Takes the next array slot even when planning fails, so after a false result the batch must be
  // abandoned and not recorded.
  bool plan(VkBuffer buffer, VkDeviceSize size, std::uint32_t from, std::uint32_t to) {
    return rendererPlanBufferTransition(&stages, buffer, 0, size, from, to, &barriers[count++]);
  }
  // The statistics grow only after the barriers were recorded, so a failed batch is not counted.
  bool record(VkCommandBuffer commandBuffer, ParticleSubmissionStats* stats) const {
    if (!rendererRecordResourceTransitions(commandBuffer, &stages, barriers, count, nullptr, 0)) return false;
    if (stats != nullptr) {
      ++stats->barrierCommands;
      stats->barrierBufferEntries += count;
    }
    return true;
  }
};

// Checks each handle that graphics recording binds unconditionally. The index buffer and model
// data are left out because recording handles their absence itself.
bool drawable(const Emitter* e) {
  return e != nullptr && e->compute != nullptr && e->compute->storage.buffer != VK_NULL_HANDLE &&
         e->pipelineConfig != nullptr && e->pipelineConfig->pipelines[0] != VK_NULL_HANDLE &&
         e->resources != nullptr && e->resources->vertexBuffer.buffer != VK_NULL_HANDLE &&
         e->vertexDescriptorSet != VK_NULL_HANDLE && e->materialDescriptorSet != VK_NULL_HANDLE;
}

// Needs only a compute pipeline, so an emitter can be computable without being drawable, and the
// other way round.
bool computable(const Emitter* e) {
  return e != nullptr && e->compute != nullptr && e->compute->pipeline != VK_NULL_HANDLE;
}

}  // namespace

bool particlePassStateIs(const ParticlePass* pass, std::uint32_t state) {
  return pass != nullptr && pass->state == state;
}

namespace {
// The single guarded transition behind the mark functions: a null pass or a wrong current state
// changes nothing and returns false.
bool advance(ParticlePass* pass, std::uint32_t from, std::uint32_t to) {
  if (pass == nullptr || pass->state != from) return false;
  pass->state = to;
  return true;
}
}  // namespace

bool particlePassStateMarkPrepared(ParticlePass* pass) {
  return advance(pass, particle_frame::kIdle, particle_frame::kPrepared);
}
bool particlePassStateMarkGraphicsRecorded(ParticlePass* pass) {
  return advance(pass, particle_frame::kPrepared, particle_frame::kGraphicsRecorded);
}
bool particlePassStateMarkSubmitted(ParticlePass* pass) {
  return advance(pass, particle_frame::kGraphicsRecorded, particle_frame::kSubmitted);
}
bool particlePassStateCollectCompleted(ParticlePass* pass) {
  return advance(pass, particle_frame::kSubmitted, particle_frame::kIdle);
}
// Unlike the mark functions this accepts any current state, since a frame can be abandoned at any
// step.
void particlePassStateCancel(ParticlePass* pass) {
  if (pass != nullptr) pass->state = particle_frame::kIdle;
}

// Records the batch in a fixed order: barriers, control clears, barriers, dispatches, barriers.
// Success with a null output means there was no compute work, so callers must test the handle as
// well as the result.
bool recordComputeCommandBuffer(EmitterList emitters, GpuFrameTimer* timer, ParticleSubmissionStats* stats,
                                VkCommandBuffer* out, float deltaSeconds) {
  // Cleared before any early return, so a failure never leaves a command buffer handle from an
  // earlier frame with the caller.
  if (out != nullptr) *out = VK_NULL_HANDLE;
  if (stats != nullptr) {
    stats->compactionEmitters = 0;
    stats->dispatches = 0;
    stats->commandBuffers = 0;
    stats->barrierCommands = 0;
    stats->barrierBufferEntries = 0;
  }
  if (emitters.count == 0) return true;
  // The static barrier arrays are sized for kParticleEmitterBatch emitters, so a larger batch
  // would write past their ends.
  if (emitters.emitters == nullptr || emitters.count > kParticleEmitterBatch || out == nullptr) {
    std::fputs("Particle emitter batch exceeds its fixed command-recording capacity\n", stderr);
    return false;
  }
  // Emitters made without a device have no compute work.
  const Emitter* first = nullptr;
  for (std::uint32_t i = 0; i < emitters.count && first == nullptr; ++i) {
    if (computable(emitters.emitters[i])) first = emitters.emitters[i];
  }
  if (first == nullptr) return true;
  // The first computable emitter lends its command buffer to the whole batch; the command buffers
  // of the other emitters are not used here.
  const VkCommandBuffer cb = first->compute->commandBuffer;
  VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  // The recording is good for one submission, so every frame has to record again.
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  if (vkBeginCommandBuffer(cb, &begin) != VK_SUCCESS) {
    std::fputs("Failed to begin recording consolidated particle compute command buffer\n", stderr);
    return false;
  }
  gpuFrameTimerRecordPassStart(timer, cb, gpu_pass::kParticleCompute);

  // Three batches are planned up front so that all emitters share each barrier command. No barrier
  // is then needed between the dispatches of different emitters.
  Batch before{{}, gBefore};
  Batch reset{{}, gReset};
  Batch after{{}, gAfter};
  bool planned = true;
  for (std::uint32_t i = 0; i < emitters.count && planned; ++i) {
    if (!computable(emitters.emitters[i])) continue;
    const PfxComputePipelineConfig& c = *emitters.emitters[i]->compute;
    const bool indirect = c.lane == particle_lane::kIndirect;
    const VkDeviceSize bytes = VkDeviceSize{c.capacity} * kParticleRecordBytes;
    // The previous use of the storage buffer depends on the lane: direct draws read it as instance
    // data, while indirect draws read the live buffer and leave storage to compute alone.
    const std::uint32_t storageLast =
        indirect ? (use::kComputeRead | use::kComputeWrite) : (use::kVertexRead | use::kComputeWrite);
    planned = before.plan(c.storage.buffer, bytes, storageLast, use::kComputeRead | use::kComputeWrite);
    // Compaction adds two barriers before, one after the clear and two after the dispatch. The
    // control buffer goes from its last host, compute or indirect use to transfer write, then to
    // compute, then to host and indirect reads.
    if (c.compacting != 0) {
      planned = planned &&
                before.plan(c.live.buffer, bytes, use::kComputeWrite | (indirect ? use::kVertexRead : 0u),
                            use::kComputeWrite) &&
                before.plan(c.control.buffer, kParticleControlBytes,
                            use::kHostRead | use::kComputeWrite | (indirect ? use::kIndirectRead : 0u),
                            use::kTransferWrite) &&
                reset.plan(c.control.buffer, kParticleControlBytes, use::kTransferWrite,
                           use::kComputeRead | use::kComputeWrite) &&
                after.plan(c.live.buffer, bytes, use::kComputeWrite, use::kVertexRead | use::kComputeRead) &&
                after.plan(c.control.buffer, kParticleControlBytes, use::kComputeWrite,
                           use::kHostRead | use::kIndirectRead);
    }
    // Storage is made visible to the next compute pass, and to vertex input as well when the
    // direct lane will draw from it.
    planned = planned && after.plan(c.storage.buffer, bytes, use::kComputeWrite,
                                    use::kComputeRead | (indirect ? 0u : use::kVertexRead));
  }
  // These barriers must come before the fills, because the previous frame's compute writes,
  // indirect reads and host reads of the control buffer have to be ordered ahead of the transfer
  // write.
  bool recorded = planned && before.record(cb, stats);
  if (recorded) {
    for (std::uint32_t i = 0; i < emitters.count; ++i) {
      if (!computable(emitters.emitters[i])) continue;
      const PfxComputePipelineConfig& c = *emitters.emitters[i]->compute;
      if (c.compacting == 0) continue;
      // The fills zero words 1, 5 and 7 and keep the rest of the control buffer, such as the index
      // or vertex count in word 0. Word 1 is the instance count of a Vulkan indirect draw, so the
      // shader starts counting from zero.
      vkCmdFillBuffer(cb, c.control.buffer, 4, 4, 0);
      vkCmdFillBuffer(cb, c.control.buffer, 20, 4, 0);
      vkCmdFillBuffer(cb, c.control.buffer, 28, 4, 0);
      if (stats != nullptr) ++stats->compactionEmitters;
    }
    // Without a compacting emitter nothing was filled, and the command is skipped; the statistics
    // check expects two barrier commands in that case and three otherwise.
    if (reset.count > 0) recorded = reset.record(cb, stats);
  }
  if (recorded) {
    for (std::uint32_t i = 0; i < emitters.count; ++i) {
      if (!computable(emitters.emitters[i])) continue;
      const Emitter& e = *emitters.emitters[i];
      const PfxComputePipelineConfig& c = *e.compute;
      std::uint8_t push[kParticleComputePushBytes] = {};
      // Five floats fill bytes 0 to 19 and the reset flag follows at byte 20; the bytes after it
      // stay zero from the initialiser. The shader's push constant block has to match this layout.
      const float block[5] = {e.position[0], e.position[1], e.position[2], 0.0f, deltaSeconds};
      std::memcpy(push, block, sizeof block);
      // Only a full reset sets the flag. The emitter's reset state is left alone here and cleared
      // once the frame is marked submitted, so a cancelled frame asks for the reset again.
      const std::uint32_t resetFlag = e.resetState == emitter_reset::kFull ? 1u : 0u;
      std::memcpy(push + 20, &resetFlag, 4);
      vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_COMPUTE, c.pipeline);
      vkCmdPushConstants(cb, c.pipelineLayout, VK_SHADER_STAGE_COMPUTE_BIT, 0, kParticleComputePushBytes, push);
      vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_COMPUTE, c.pipelineLayout, 0, 1, &c.descriptorSet, 0,
                              nullptr);
      vkCmdDispatch(cb, pfxComputeDispatchCount(c.capacity, c.localSizeX), 1, 1);
      if (stats != nullptr) ++stats->dispatches;
    }
    recorded = after.record(cb, stats);
  }
  // The timer and the command buffer are closed even when recording failed, so the buffer does not
  // stay in the recording state; the failure is returned afterwards.
  gpuFrameTimerRecordPassEnd(timer, cb, gpu_pass::kParticleCompute);
  if (vkEndCommandBuffer(cb) != VK_SUCCESS) {
    std::fputs("Failed to record consolidated particle compute command buffer\n", stderr);
    return false;
  }
  if (!recorded) return false;
  if (stats != nullptr) stats->commandBuffers = 1;
  *out = cb;
  return true;
}

// Draws the visible emitters and rebuilds the statistics. Results go into local copies and reach
// the caller only on success, so an early failure leaves both outputs untouched.
bool recordParticleGraphics(ParticleRecordStats* out, VkCommandBuffer cb, EmitterList emitters,
                            const NativeCamera* camera, VkExtent2D sceneExtent, ParticleSubmissionStats* stats) {
  ParticleRecordStats record{};
  ParticleSubmissionStats s{};
  if (stats != nullptr) {
    // Only these four values come from the compute recording; everything else, including the
    // compacting emitter count, is counted again below for drawable emitters.
    s.dispatches = stats->dispatches;
    s.commandBuffers = stats->commandBuffers;
    s.barrierCommands = stats->barrierCommands;
    s.barrierBufferEntries = stats->barrierBufferEntries;
  }
  if (emitters.count > 0 && emitters.emitters == nullptr) return false;
  record.emitters = emitters.count;
  ClipVolume volume;
  renderCameraClipVolumeBuild(&volume, camera);
  bool direct = false;
  bool indirect = false;
  bool viewportSet = false;
  for (std::uint32_t i = 0; i < emitters.count; ++i) {
    const Emitter* e = emitters.emitters[i];
    if (!drawable(e)) continue;
    const PfxComputePipelineConfig& c = *e->compute;
    const bool onIndirect = c.lane == particle_lane::kIndirect;
    ++s.emitterCandidates;
    s.capacity += c.capacity;
    // This count was set by the last collection, so it describes a completed frame and not the one
    // being recorded.
    s.live += c.liveCount;
    s.dead += c.capacity - c.liveCount;
    s.compactionRejects += c.rejectCount;
    s.canonicalBytes += std::uint64_t{c.capacity} * kParticleRecordBytes;
    s.liveBytes += std::uint64_t{c.capacity} * kParticleRecordBytes;
    s.indirectBytes += kParticleControlBytes;
    if (c.compacting != 0) {
      ++s.compactionEmitters;
      s.compactionInputs += c.capacity;
    }
    s.compactionOutputs += c.liveCount;
    (onIndirect ? indirect : direct) = true;
    // Culling comes after the capacity, live and lane totals, so a culled emitter still counts as
    // a candidate and still affects the reported lane.
    if (!emitterIntersectsClipVolume(e, &volume, nullptr)) {
      ++s.emitterCulled;
      ++record.culledEmitters;
      continue;
    }
    ++s.emitterVisible;
    ++record.visibleEmitters;
    // Viewport and scissor are set once, before the first visible emitter. An empty extent skips
    // them, leaving whatever the command buffer already has.
    if (!viewportSet && sceneExtent.width > 0 && sceneExtent.height > 0) {
      const VkViewport viewport{0.0f, 0.0f, static_cast<float>(sceneExtent.width),
                                static_cast<float>(sceneExtent.height), 0.0f, 1.0f};
      const VkRect2D scissor{{0, 0}, sceneExtent};
      vkCmdSetViewport(cb, 0, 1, &viewport);
      vkCmdSetScissor(cb, 0, 1, &scissor);
      viewportSet = true;
    }
    vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, e->pipelineConfig->pipelines[0]);
    // Binding 0 is the mesh and binding 1 the per-particle data: the compacted live buffer on the
    // indirect lane, the full storage buffer on the direct lane.
    const VkBuffer buffers[2] = {e->resources->vertexBuffer.buffer, onIndirect ? c.live.buffer : c.storage.buffer};
    const VkDeviceSize offsets[2] = {0, 0};
    vkCmdBindVertexBuffers(cb, 0, 2, buffers, offsets);
    const VkDescriptorSet sets[2] = {e->vertexDescriptorSet, e->materialDescriptorSet};
    vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, e->pipelineConfig->pipelineLayout, 0, 2, sets, 0,
                            nullptr);
    const ModelData* model = e->resources->modelData;
    const std::uint64_t indexCount = model != nullptr ? model->indexCount : 0;
    const std::uint64_t vertexCount = model != nullptr ? model->vertexCount : 0;
    // Indexed drawing needs both an index buffer and a nonzero index count; otherwise the draw
    // falls back to the vertex count.
    const bool indexed = e->resources->indexBuffer.buffer != VK_NULL_HANDLE && indexCount > 0;
    const std::uint64_t perInstance = indexed ? indexCount : vertexCount;
    // An emitter without geometry stays counted as visible but adds no draw, instances or
    // triangles.
    if (perInstance == 0) continue;
    if (indexed) {
      vkCmdBindIndexBuffer(cb, e->resources->indexBuffer.buffer, 0, VK_INDEX_TYPE_UINT32);
      if (onIndirect) {
        // The GPU reads the instance count from the control buffer, so the CPU need not know how
        // many particles survived this frame. With a draw count of 1 the stride has no effect.
        vkCmdDrawIndexedIndirect(cb, c.control.buffer, 0, 1, kParticleControlBytes);
      } else {
        vkCmdDrawIndexed(cb, static_cast<std::uint32_t>(indexCount), c.capacity, 0, 0, 0);
      }
    } else if (onIndirect) {
      vkCmdDrawIndirect(cb, c.control.buffer, 0, 1, kParticleControlBytes);
    } else {
      vkCmdDraw(cb, static_cast<std::uint32_t>(vertexCount), c.capacity, 0, 0);
    }
    ++(onIndirect ? s.indirectDraws : s.directDraws);
    ++record.drawCalls;
    // A direct draw covers the full capacity, dead particles included. On the indirect lane the
    // figure is the last collected live count: 100 live particles with 6 indices each report 100 *
    // (6 / 3) = 200 triangles.
    const std::uint64_t instances = onIndirect ? c.liveCount : c.capacity;
    record.particleInstances += instances;
    s.submitted += instances;
    record.triangles += instances * (perInstance / 3);
  }
  // When no emitter was drawable, both flags are false and the lane reads as direct.
  s.lane = direct && indirect ? particle_lane::kMixed : indirect ? particle_lane::kIndirect : particle_lane::kDirect;
  if (stats != nullptr) *stats = s;
  if (out != nullptr) *out = record;
  return true;
}

// Reads the compaction results back to the host. It does not wait, so the GPU must have finished
// the submission before this is called.
void collectCompletedParticleSubmission(EmitterList emitters) {
  for (std::uint32_t i = 0; i < emitters.count && emitters.emitters != nullptr; ++i) {
    Emitter* e = emitters.emitters[i];
    if (e == nullptr || e->compute == nullptr) continue;
    PfxComputePipelineConfig& c = *e->compute;
    if (c.compacting != 0 && c.controlMapping != nullptr) {
      std::uint32_t words[8];
      std::memcpy(words, c.controlMapping, sizeof words);
      // Word 1 is clamped to the capacity: with a capacity of 1000, a value of 1200 gives 1000.
      // This keeps capacity minus live from wrapping below zero in the statistics.
      c.liveCount = words[1] < c.capacity ? words[1] : c.capacity;
      c.rejectCount = words[5];
    } else {
      // Without compaction there is no count to read, so every slot is treated as live.
      c.liveCount = c.capacity;
      c.rejectCount = 0;
    }
  }
}

// Clears the pending resets whose flags were recorded. Running it before submission would lose a
// reset if the frame were then cancelled.
void commitRecordedEmitterResets(EmitterList emitters) {
  for (std::uint32_t i = 0; i < emitters.count && emitters.emitters != nullptr; ++i) {
    Emitter* e = emitters.emitters[i];
    if (e == nullptr || e->resetState == emitter_reset::kNone) continue;
    e->committedControlMask = e->controlMask;
    e->resetState = emitter_reset::kNone;
    emitterVisibilityCommitReset(e);
  }
}

// Cross-checks totals from the compute and graphics recordings, so it is meant for statistics that
// have passed through both.
bool particleSubmissionStatsAreValid(const ParticleSubmissionStats* s) {
  if (s == nullptr) return false;
  // One barrier command before and one after the dispatches, plus one after the clears if any
  // emitter compacts.
  const std::uint64_t expectedBarriers =
      s->emitterCandidates == 0 ? 0 : 2 + (s->compactionEmitters > 0 ? 1 : 0);
  // A compacting emitter plans 3 + 1 + 3 = 7 barriers and any other 2, which is 5 per compacting
  // emitter plus 2 per candidate. Two emitters with one compacting give 5 + 4 = 9.
  return s->lane <= 2 && s->emitterCandidates >= s->emitterVisible + s->emitterCulled &&
         s->emitterCandidates >= s->compactionEmitters && s->capacity >= s->live &&
         s->dead == s->capacity - s->live && s->compactionOutputs == s->live && s->compactionInputs <= s->capacity &&
         s->submitted <= s->capacity && s->commandBuffers <= 1 && (s->commandBuffers == 0) == (s->dispatches == 0) &&
         !(s->lane == particle_lane::kIndirect && s->directDraws > 0) &&
         !(s->lane == particle_lane::kDirect && s->indirectDraws > 0) &&
         !(s->lane == particle_lane::kIndirect && s->live < s->submitted) &&
         s->compactionEmitters >= s->indirectDraws && s->barrierCommands == expectedBarriers &&
         s->barrierBufferEntries == 5 * s->compactionEmitters + 2 * s->emitterCandidates &&
         s->compactionRejects == 0;
}

ParticleSubmissionStats getLastParticleSubmissionStats() { return lastStats; }

// Returns null for missing services or a failed allocation. The pass stores the services pointer
// as given, and the value-initialised object must start in the idle state for prepare to accept
// it.
ParticlePass* createParticlePass(const RendererDeviceServices* services) {
  if (services == nullptr) return nullptr;
  auto* pass = new (std::nothrow) ParticlePass{};
  if (pass != nullptr) pass->services = services;
  return pass;
}

void destroyParticlePass(ParticlePass* pass) { delete pass; }

// A failure leaves the pass idle, so prepare can be tried again. The list is stored as a pointer
// and a count, so the emitter array must stay alive until collection or cancel.
bool particlePassPrepare(ParticlePass* pass, EmitterList emitters, GpuFrameTimer* timer,
                         ParticleSubmissionStats* stats, float deltaSeconds) {
  if (!particlePassStateIs(pass, particle_frame::kIdle)) return false;
  VkCommandBuffer compute = VK_NULL_HANDLE;
  if (!recordComputeCommandBuffer(emitters, timer, stats, &compute, deltaSeconds)) return false;
  pass->emitters = emitters;
  pass->compute = compute;
  return particlePassStateMarkPrepared(pass);
}

// The handle is offered only between prepare and graphics recording, so it must be fetched in that
// window. It is also null when the batch had no compute work.
VkCommandBuffer particlePassComputeCommandBuffer(const ParticlePass* pass) {
  return particlePassStateIs(pass, particle_frame::kPrepared) ? pass->compute : VK_NULL_HANDLE;
}

bool particlePassRecordGraphics(ParticlePass* pass, VkCommandBuffer commandBuffer, const NativeCamera* camera,
                                VkExtent2D sceneExtent, ParticleSubmissionStats* stats, ParticleRecordStats* out) {
  if (!particlePassStateIs(pass, particle_frame::kPrepared)) return false;
  // An empty batch records no commands, so only a batch with emitters needs a command buffer.
  if (pass->emitters.count > 0 && commandBuffer == VK_NULL_HANDLE) return false;
  if (!recordParticleGraphics(out, commandBuffer, pass->emitters, camera, sceneExtent, stats)) return false;
  if (stats != nullptr) lastStats = *stats;
  return particlePassStateMarkGraphicsRecorded(pass);
}

// The state changes first, so a second call fails before it can commit the resets twice.
bool particlePassMarkSubmitted(ParticlePass* pass) {
  if (!particlePassStateMarkSubmitted(pass)) return false;
  commitRecordedEmitterResets(pass->emitters);
  return true;
}

void particlePassCancelFrame(ParticlePass* pass) {
  if (pass == nullptr) return;
  // Drops the borrowed list without committing resets, so emitters keep their pending reset for
  // the next prepare.
  pass->emitters = EmitterList{};
  pass->compute = VK_NULL_HANDLE;
  particlePassStateCancel(pass);
}

bool particlePassCollectCompleted(ParticlePass* pass) {
  if (!particlePassStateIs(pass, particle_frame::kSubmitted)) return false;
  // Collection needs the stored list, so it runs before the list is cleared and the pass becomes
  // idle.
  collectCompletedParticleSubmission(pass->emitters);
  pass->emitters = EmitterList{};
  pass->compute = VK_NULL_HANDLE;
  return particlePassStateCollectCompleted(pass);
}

}  // namespace qorv_native
