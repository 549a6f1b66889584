/*
 * Turns the recorder's figures into tagged lines of key=value text. The format functions append to
 * a caller's fixed-size buffer, while the print functions write straight to standard output.
 * Sample arrays are first reduced by summarize to the means and percentiles that the interval
 * formatters read. Several figures, such as descriptor sets, sounds, physics bodies and Vulkan
 * memory, are read live while a line is built, so they show the moment of the call and not of the
 * recorded frame. In each line the format string and its argument list must stay matched in
 * number, order and type, which is what the short cast helpers are for.
 */
#include "runtime_perf_lines.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "halvex/halvex.h"
#include "qorv_native/application_frame.h"
#include "qorv_native/batch_upload_buffer.h"
#include "qorv_native/descriptor_sets.h"
#include "qorv_native/explosion_fx_renderer.h"
#include "qorv_native/pfx_compute_pipeline_config.h"
#include "qorv_native/pfx_graphics_cache.h"
#include "qorv_native/render_resources.h"
#include "qorv_native/sounds.h"
#include "qorv_native/udp_transport.h"
#include "qorv_native/vulkan_memory.h"

namespace qorv_native::perf_lines {
namespace {

// Matches %zu, which needs exactly a size_t; std::uint64_t may be a different type. Where size_t
// has 32 bits the upper half of the value is lost.
std::size_t zu(std::uint64_t value) { return static_cast<std::size_t>(value); }
// Matches %llu on platforms where std::uint64_t is unsigned long and not unsigned long long.
unsigned long long llu(std::uint64_t value) { return static_cast<unsigned long long>(value); }
// Whole draws and instances an explosion effect adds, and its triangles.
constexpr std::uint64_t kExplosionDraws = 3;
// This count and the triangle count below are multiplied by the number of live explosions. The
// draw count above is added once, however many there are.
constexpr std::uint64_t kExplosionInstancesEach = 3;
constexpr std::uint64_t kExplosionTrianglesEach = 848;

// For counts that come as int: a negative one becomes 0, where a plain cast would turn -1 into the
// largest size_t.
std::size_t positive(int value) { return value > 0 ? static_cast<std::size_t>(value) : 0; }
// Subtraction that stops at zero, so counters that disagree cannot wrap around: 40 and 12 give 28,
// 12 and 40 give 0.
std::uint64_t difference(std::uint64_t larger, std::uint64_t smaller) { return larger > smaller ? larger - smaller : 0; }

// Each u64 field of the particle statistics in the lines' order.
struct ParticleFields {
  // A borrowed string: nothing here copies or frees it, and it is printed with %s, so it has to be
  // null-terminated.
  const char* lane;
  int valid;
};
ParticleFields particle_fields(const ParticleSubmissionStats& s) {
  // The lane is clamped before it is narrowed to 32 bits. Without that, 0x100000000 would narrow
  // to 0 and be printed under the name of lane 0; clamped, it becomes 0xffffffff.
  return {particleSubmissionLaneName(static_cast<std::uint32_t>(std::min<std::uint64_t>(s.lane, 0xffffffffu))),
          particleSubmissionStatsAreValid(&s) ? 1 : 0};
}

// Expects an array of at least kRuntimeFramePhases values and joins them with commas, as in
// "0.100000,2.500000". It writes no line end, because the caller continues the same line.
void print_phases(const double* phases) {
  for (std::uint32_t i = 0; i < kRuntimeFramePhases; ++i) std::printf("%s%.6f", i == 0 ? "" : ",", phases[i]);
}

double pass_or_absent(const RuntimeFrameAnomalyRecord& r, std::uint32_t pass) {
  // A pass without a measurement gives -1, so that it differs from a pass that took no measurable
  // time. With passMask 5 (binary 101), passes 0 and 2 have values and pass 1 gives -1. When the
  // timings were not read at all, the mask is not consulted.
  if (r.gpuTimingRead == 0 || (r.gpu.passMask & (1u << pass)) == 0) return -1.0;
  return r.gpu.passMilliseconds[pass];
}

}  // namespace

// Formats onto the end of the text and keeps it null-terminated. The length excludes the
// terminator, so it stays at or below capacity - 1. The truncated flag is only ever set here,
// never cleared; the owner of the buffer has to reset it.
void append(TextBuffer* text, const char* format, ...) {
  if (text == nullptr || text->data == nullptr || text->capacity == 0) return;
  // True when only the terminator's byte is left, for example length 7 of capacity 8. The text is
  // then left as it is, and later calls end here too.
  if (text->length + 1 >= text->capacity) {
    text->truncated = true;
    return;
  }
  // Includes the byte for the terminator, as vsnprintf expects of its size argument.
  const std::size_t room = text->capacity - text->length;
  va_list arguments;
  va_start(arguments, format);
  const int written = std::vsnprintf(text->data + text->length, room, format, arguments);
  va_end(arguments);
  if (written < 0) {
    // After a formatting error the bytes past the old end are unspecified, so the terminator is
    // put back there. The earlier text and its length survive, and later appends may still
    // succeed.
    text->data[text->length] = '\0';
    text->truncated = true;
    return;
  }
  // vsnprintf returns the length it wanted, without the terminator, so a result equal to room was
  // also cut. With capacity 10 and length 4, room is 6: "abcdef" returns 6, only "abcde" fits, and
  // the length becomes 9. The part that fitted is kept.
  if (static_cast<std::size_t>(written) >= room) {
    text->length = text->capacity - 1;
    text->truncated = true;
    return;
  }
  text->length += static_cast<std::size_t>(written);
}

// Reduces one sample set to its count, mean, percentiles and maximum. It sorts the samples in
// place, so their recorded order is gone afterwards. A null or empty set returns a default Summary
// before anything is indexed.
Summary summarize(RuntimePerfSamples* samples) {
  Summary s;
  if (samples == nullptr || samples->count == 0) return s;
  const std::uint32_t n = samples->count;
  double* values = samples->values;
  // The samples must hold no NaN, because std::sort needs a consistent ordering and comparisons
  // with NaN break it.
  std::sort(values, values + n);
  // Picks the sample at index (n - 1) * p / 100, rounded down, without interpolation. For 100
  // samples p95 is 9405 / 100 = 94, the 95th smallest; for 10 samples p99 is 891 / 100 = 8, so it
  // can lie below the maximum. One sample gives index 0 for each percentile. The product is
  // widened to 64 bits so that it cannot overflow.
  const auto at = [&](std::uint32_t p) { return values[(static_cast<std::uint64_t>(n) * p - p) / 100]; };
  s.count = n;
  // Uses the sum kept while recording and does not add the values again, so that sum has to cover
  // exactly the samples counted in n.
  s.mean = samples->sum / static_cast<double>(n);
  s.p50 = at(50);
  s.p95 = at(95);
  s.p99 = at(99);
  s.max = values[n - 1];
  return s;
}

// Writes the two lines that go ahead of the long performance line. They mix three time spans:
// source, cluster and particle figures come from the latest frame, upload frames and bytes from
// the interval, and percentiles from the interval's summaries. The invalid sample count is held on
// the recorder itself.
void format_interval_preamble(TextBuffer* text, const RuntimePerf& perf, const IntervalSummary& summary) {
  const RuntimePerfScene& l = perf.latest;
  const RuntimePerfInterval& i = perf.interval;
  const ParticleSubmissionStats& p = l.particles;
  const ParticleFields pf = particle_fields(p);
  // Light sources that were not selected, with a guard because the values are unsigned: 40 sources
  // with 12 selected drop 28, and a selection larger than the source count gives 0.
  const std::uint32_t dropped = l.localSelected > l.localSource ? 0 : l.localSource - l.localSelected;
  const Summary& primary = summary.pass[gpu_pass::kPrimary];
  const Summary& draw = summary.pass[gpu_pass::kParticleDraw];
  const Summary& compute = summary.pass[gpu_pass::kParticleCompute];
  // Both lines go out in a single call, so inserting a field means placing its argument at the
  // same position in one long list. The keys active and live print the same value, p.live.
  append(text,
         "[local-lighting-perf] schema=local-lighting-perf-v1 cpuSamples=%u invalidCpuSamples=%llu cpuP50Ms=%.6f "
         "cpuP95Ms=%.6f cpuP99Ms=%.6f cpuMaxMs=%.6f uploadFrames=%llu uploadBytes=%llu uniformBytesPerFrame=%u "
         "source=%u selected=%u dropped=%u sourceBudget=%u perCluster=%u populatedClusters=%u references=%u "
         "overflow=%u valid=%d submitted=%d gpuPass=primary gpuPrimarySamples=%u gpuPrimaryP50Ms=%.6f "
         "gpuPrimaryP95Ms=%.6f gpuPrimaryP99Ms=%.6f\n"
         "[particle-submission] schema=particle-submission-v2 lane=%s valid=%d emitterCandidates=%zu "
         "emitterVisible=%zu emitterCulled=%zu capacity=%zu active=%zu live=%zu dead=%zu submitted=%zu "
         "compactionEmitters=%zu compactionInputs=%zu compactionOutputs=%zu compactionRejects=%zu directDraws=%zu "
         "indirectDraws=%zu dispatches=%zu commandBuffers=%zu barrierCommands=%zu barrierBufferEntries=%zu "
         "canonicalBytes=%zu liveBytes=%zu indirectBytes=%zu particleDrawGpuSamples=%u particleDrawGpuP95Ms=%.3f "
         "particleDrawGpuP99Ms=%.3f particleComputeGpuSamples=%u particleComputeGpuP95Ms=%.3f "
         "particleComputeGpuP99Ms=%.3f\n",
         summary.localLighting.count, llu(perf.invalidLocalLightingSamples), summary.localLighting.p50,
         summary.localLighting.p95, summary.localLighting.p99, summary.localLighting.max, llu(i.localUploadFrames),
         llu(i.localUploadBytes), l.localUniformBytes, l.localSource, l.localSelected, dropped, l.localSourceBudget,
         l.localPerCluster, l.localPopulatedClusters, l.localReferences, l.localOverflow, l.localValid,
         l.localSubmitted, primary.count, primary.p50, primary.p95, primary.p99, pf.lane, pf.valid,
         zu(p.emitterCandidates), zu(p.emitterVisible), zu(p.emitterCulled), zu(p.capacity), zu(p.live), zu(p.live),
         zu(p.dead), zu(p.submitted), zu(p.compactionEmitters), zu(p.compactionInputs), zu(p.compactionOutputs),
         zu(p.compactionRejects), zu(p.directDraws), zu(p.indirectDraws), zu(p.dispatches), zu(p.commandBuffers),
         zu(p.barrierCommands), zu(p.barrierBufferEntries), zu(p.canonicalBytes), zu(p.liveBytes),
         zu(p.indirectBytes), draw.count, draw.p95, draw.p99, compute.count, compute.p95, compute.p99);
}

// Builds one very long line from many appends. Only the last of them adds the line end, so there
// must be no early return in between. Running out of room needs no check at each step, because
// append then does nothing more than set its flag.
void format_interval_perf(TextBuffer* text, const RuntimePerf& perf, const IntervalSummary& s,
                          const RuntimePerfDesktop* desktop) {
  const RuntimePerfScene& l = perf.latest;
  const RuntimePerfInterval& i = perf.interval;
  const BasicSubmissionStats& b = l.primary;
  const RuntimeDrawRecord& shadow = l.shadow.draws;

  append(text, "[perf] frames=%d entities=%zu", static_cast<int>(i.frames), zu(l.entities));
  // visibilityBufferGrowths is a literal 0 inside the format and has no argument, which matters
  // when matching keys to values. The batch upload section and the fixed fields after the GPU
  // passes do the same.
  append(text,
         " visibilityCandidates=%zu visible=%zu frustumCulled=%zu alwaysVisible=%zu visibilityCapacity=%zu "
         "visibilityCapacityRejects=%zu visibilityBufferGrowths=0",
         zu(l.visibilityCandidates), zu(l.visibilityVisible), zu(l.frustumCulled), zu(l.alwaysVisible),
         zu(l.visibilityCapacity), zu(l.visibilityCapacityRejects));
  // This group and the instance, attachment, draw and level-of-detail groups that follow read the
  // primary pass's submission counts, which describe the latest recorded frame and are not
  // averaged over the interval.
  append(text, " clusterCandidates=%zu clustersVisible=%zu clustersCulled=%zu clusteredComponents=%zu",
         zu(b.clusterCandidates), zu(b.clustersVisible), zu(b.clustersCulled), zu(b.clusteredComponents));
  append(text, " instanceCandidates=%zu instanceSubmitted=%zu instancedObjects=%zu instanceGroups=%zu",
         zu(b.instanceCandidates), zu(b.instanceSubmitted), zu(b.instancedObjects), zu(b.instanceGroups));
  append(text, " attachmentOwners=%zu attachmentTransforms=%zu attachmentPaletteBytes=%zu", zu(l.attachmentOwners),
         zu(l.attachmentTransforms), zu(l.attachmentPaletteBytes));
  append(text,
         " attachmentCandidates=%zu attachmentSubmitted=%zu attachmentInstanced=%zu attachmentGroups=%zu "
         "attachmentInstanceBytes=%zu",
         zu(b.attachmentCandidates), zu(b.attachmentSubmitted), zu(b.attachmentInstanced), zu(b.attachmentGroups),
         zu(b.attachmentInstanceBytes));
  append(text,
         " singletonDraws=%zu opaqueGroups=%zu transparentDraws=%zu transparentSortViolations=%zu materialBinds=%zu "
         "instanceBytes=%zu instanceBufferGrowths=%zu",
         zu(b.singletonDraws), zu(b.opaqueGroups), zu(b.transparentDraws), zu(b.transparentSortViolations),
         zu(b.materialBinds), zu(b.instanceBytes), zu(b.instanceBufferGrowths));
  append(text,
         " lod0=%zu lod1=%zu lod2=%zu lodTransitions=%zu lodHysteresisRetains=%zu lodForced0=%zu lodFallbacks=%zu "
         "lodAutoFallbacks=%zu lodComponentCulled=%zu",
         zu(b.lod0), zu(b.lod1), zu(b.lod2), zu(b.lodTransitions), zu(b.lodHysteresisRetains), zu(b.lodForced0),
         zu(b.lodFallbacks), zu(b.lodAutoFallbacks), zu(b.lodComponentCulled));
  // renderableEntities is the scene pass's candidate count, so it can differ from the entities
  // field at the start of the line, which counts the non-null entities in the view.
  append(text, " renderableEntities=%zu emitters=%zu lights=%d sceneDraws=%zu shadowDraws=%zu",
         zu(l.scene.candidates), zu(l.emitters), l.lights, zu(l.scene.drawCalls), zu(shadow.drawCalls));
  append(text, " shadowCandidates=%zu shadowVisible=%zu shadowVolumeCulled=%zu shadowConservative=%zu",
         zu(l.shadow.rangeCandidates), zu(l.shadow.visible), zu(l.shadow.volumeCulled), zu(l.shadow.conservative));
  // These come from the interval, while the shadow candidates and visible counts just before come
  // from the latest frame; the two groups should not be divided by one another.
  append(text,
         " shadowCommandBuffers=%zu shadowSubmissionsSkipped=%zu shadowClearOnlyPasses=%zu shadowMapReuses=%zu "
         "shadowRefreshDrawsPeak=%zu",
         zu(i.shadowCommandBuffers), zu(i.shadowSubmissionsSkipped), zu(i.shadowClearOnlyPasses),
         zu(i.shadowMapReuses), zu(i.shadowRefreshDrawsPeak));
  // The percentiles cover their own sample sets, one for GPU time and one for frame time, so the
  // two sample counts are printed separately and may differ.
  append(text,
         " shadowRefreshGpuSamples=%u shadowRefreshGpuP95Ms=%.3f shadowRefreshGpuP99Ms=%.3f "
         "shadowRefreshFrameSamples=%u shadowRefreshFrameP95Ms=%.3f shadowRefreshFrameP99Ms=%.3f",
         s.shadowRefreshGpu.count, s.shadowRefreshGpu.p95, s.shadowRefreshGpu.p99, s.shadowRefreshFrame.count,
         s.shadowRefreshFrame.p95, s.shadowRefreshFrame.p99);
  append(text, " emitterCandidates=%zu emitterVisible=%zu emitterCulled=%zu emitterDraws=%zu emitterInstances=%zu",
         zu(l.emitter.candidates), zu(l.emitter.visible), zu(l.emitter.culled), zu(l.emitter.drawCalls),
         zu(l.emitter.instances));
  append(text, " uiDraws=%zu", zu(l.ui.drawCalls));
  append(text, " weaponFx=%zu weaponFxPeak=%zu weaponFxCapacity=%zu weaponFxCapacityRejects=%llu", zu(l.weaponFx),
         zu(l.weaponFxPeak), zu(l.weaponFxCapacity), llu(l.weaponFxCapacityRejects));
  append(text,
         " explosionFx=%zu explosionFxPeak=%zu explosionFxCapacity=%zu explosionFxSubmitted=%llu "
         "explosionFxExpired=%llu explosionFxCapacityRejects=%llu",
         zu(l.explosionFx), zu(l.explosionFxPeak), zu(l.explosionFxCapacity), llu(l.explosionFxSubmitted),
         llu(l.explosionFxExpired), llu(l.explosionFxCapacityRejects));
  // Adds up the draws of the frame: with 200 scene, 80 shadow, 10 emitter and 5 interface draws
  // the sum is 295. Live explosions add 3, live weapon effects 1 and the post-process pass 1,
  // which makes 300.
  std::uint64_t drawCalls = l.scene.drawCalls + shadow.drawCalls + l.emitter.drawCalls + l.ui.drawCalls;
  // Tests only whether there is an explosion: one or twenty of them add the same number of draws,
  // while instances and triangles below grow with the count.
  if (l.explosionFx > 0) drawCalls += kExplosionDraws;
  if (l.weaponFx > 0) drawCalls += 1;
  if (l.postProcessPass != 0) drawCalls += 1;
  // Two live explosions add 6 instances here and 1696 triangles below. Weapon effects and the
  // post-process pass add to the draw calls only, so these totals leave them out.
  const std::uint64_t instances = l.scene.instances + shadow.instances + l.emitter.instances + l.ui.instances +
                                  kExplosionInstancesEach * l.explosionFx;
  const std::uint64_t triangles = l.scene.triangles + shadow.triangles + l.emitter.triangles + l.ui.triangles +
                                  kExplosionTrianglesEach * l.explosionFx;
  append(text, " drawCalls=%zu instances=%zu triangles=%zu", zu(drawCalls), zu(instances), zu(triangles));
  // Read at this moment from the batch upload code, not from the recorder, so the values are as
  // new as the call.
  BatchUploadTelemetry upload;
  batchUploadGetTelemetry(&upload);
  append(text,
         " batchUploadBufferAllocations=%llu batchUploadBufferGrowths=%llu batchUploadPersistentWrites=%llu "
         "batchUploadPersistentBytes=%llu batchUploadCapacityFailures=%llu batchUploadLiveCapacityBytes=%zu "
         "batchUploadPeakCapacityBytes=%zu batchUploadHeapScratchAllocations=0 batchUploadOneShotSubmissions=0",
         llu(upload.creations), llu(upload.growths), llu(upload.writeGrants), llu(upload.bytesGranted),
         llu(upload.failures), zu(upload.liveBytes), zu(upload.peakLiveBytes));
  // The interval holds sums in seconds; averageFactor scales a sum to its average and 1000 turns
  // that into milliseconds. With a factor of 1/120, 0.24 s of updates prints as 2.000.
  const double toMs = s.averageFactor * 1000.0;
  append(text,
         " updateMs=%.3f bridgeMs=%.3f physicsMs=%.3f uboMs=%.3f commandMs=%.3f acquireMs=%.3f submitMs=%.3f "
         "presentMs=%.3f fenceMs=%.3f totalRenderMs=%.3f",
         i.updateSeconds * toMs, i.bridgeSeconds * toMs, i.physicsSeconds * toMs, i.uboSeconds * toMs,
         i.commandSeconds * toMs, i.acquireSeconds * toMs, i.submitSeconds * toMs, i.presentSeconds * toMs,
         i.fenceSeconds * toMs, i.totalRenderSeconds * toMs);
  append(text, " frameMs=%.3f frameHz=%.3f", s.frameMs, s.frameHz);
  append(text, " frameP50Ms=%.3f frameP95Ms=%.3f frameP99Ms=%.3f frameMaxMs=%.3f", s.frame.p50, s.frame.p95,
         s.frame.p99, s.frame.max);
  append(text, " frameBudgetMisses=%u frameBudgetMissPct=%.3f frameSamples=%u", i.budgetMisses, s.budgetMissPct,
         i.frameWork.count);
  // Both totals are read from the recorder itself and not from its interval, unlike the budget
  // misses before them.
  append(text, " invalidFrameSamples=%llu invalidFixedPhysicsTimingSamples=%llu", llu(perf.invalidFrameSamples),
         llu(perf.invalidFixedPhysicsSamples));
  append(text, " framePacingTargetHz=%.3f", perf.pacingTargetHz);
  append(text, " reportElapsedMs=%.3f cadenceHz=%.3f", s.elapsedSeconds * 1000.0, s.cadenceHz);
  const RuntimePerfPacingCounts& pc = i.pacing;
  // Average wait per pacing call, not per actual wait: 0.12 s over 60 calls gives 2.000 ms even if
  // only some of them waited. Without calls it is 0, which avoids dividing by zero.
  const double waitMs = pc.calls > 0 ? i.pacingWaitSeconds * 1000.0 / static_cast<double>(pc.calls) : 0.0;
  append(text,
         " framePacingCalls=%zu framePacingWaits=%zu framePacingDeadlineMisses=%zu framePacingWorkDeadlineMisses=%zu "
         "framePacingWakeDeadlineMisses=%zu framePacingDroppedDeadlines=%zu framePacingWorkDroppedDeadlines=%zu "
         "framePacingWakeDroppedDeadlines=%zu framePacingWaitMs=%.3f framePacingMaxLatenessMs=%.3f "
         "framePacingWorkMaxLatenessMs=%.3f framePacingWakeMaxLatenessMs=%.3f framePacingWaitOvershootMaxMs=%.3f",
         zu(pc.calls), zu(i.pacingWaits), zu(pc.deadlineMisses), zu(pc.workMisses), zu(pc.wakeMisses),
         zu(pc.dropped), zu(pc.workDropped), zu(pc.wakeDropped), waitMs,
         i.pacingMaxLateness * 1000.0, i.pacingMaxWorkLateness * 1000.0, i.pacingMaxWakeLateness * 1000.0,
         i.pacingMaxOvershoot * 1000.0);
  // The comparison is strict: when the frame count equals the warm-up length, perfWarmupComplete
  // still prints 0, and the next frame turns it to 1.
  append(text, " perfWarmupFrames=%d perfFramesSinceStart=%llu perfWarmupComplete=%d",
         static_cast<int>(kRuntimePerfWarmupFrames), llu(perf.framesSinceStart),
         perf.framesSinceStart > kRuntimePerfWarmupFrames ? 1 : 0);
  append(text, " gpuMs=%.3f gpuP50Ms=%.3f gpuP95Ms=%.3f gpuP99Ms=%.3f gpuMaxMs=%.3f", s.gpu.mean, s.gpu.p50,
         s.gpu.p95, s.gpu.p99, s.gpu.max);
  // Mixed sources again: invalidGpuSamples belongs to the recorder, the pass mask to the summary
  // and invalidGpuPassSamples to the interval.
  append(text, " invalidGpuSamples=%llu gpuPassMask=%u invalidGpuPassSamples=%llu", llu(perf.invalidGpuSamples),
         s.gpuPassMask, llu(i.invalidGpuPassSamples));
  // Indexed by the gpu_pass values, so the order must follow them. Raising kCount without adding a
  // name still compiles but leaves a null pointer, which must not reach %s.
  static constexpr const char* kPassNames[gpu_pass::kCount] = {"Shadow",          "Primary", "ParticleDraw",
                                                               "ParticleCompute", "Post",    "Sprite"};
  for (std::uint32_t pass = 0; pass < gpu_pass::kCount; ++pass) {
    const Summary& p = s.pass[pass];
    const char* n = kPassNames[pass];
    // The name is inserted into four keys, hence passed four times: "Shadow" gives
    // gpuShadowSamples, gpuShadowP50Ms, gpuShadowP95Ms and gpuShadowP99Ms. A pass without samples
    // still prints its keys, so the set of fields stays the same on each line.
    append(text, " gpu%sSamples=%u gpu%sP50Ms=%.3f gpu%sP95Ms=%.3f gpu%sP99Ms=%.3f", n, p.count, n, p.p50, n, p.p95,
           n, p.p99);
  }
  // Constant text: these three values are not measured.
  append(text, " bridgeArrayAllocationsPerFrame=0 swapchainCommandRecordingsPerFrame=1 actualDrawAccounting=1");
  const PfxGraphicsCacheStats pfx = getLastPfxGraphicsCacheStats();
  // Reuses and descriptor savings are derived here as references beyond the first for each live
  // object: 40 references to 12 pipelines make 28 reuses. The difference stops at zero if the
  // references are ever the lower number.
  append(text,
         " pfxPipelines=%zu pfxPipelinePeak=%zu pfxPipelineRefs=%zu pfxPipelineReuses=%zu pfxPipelineHits=%zu "
         "pfxPipelineMisses=%zu pfxMaterials=%zu pfxMaterialPeak=%zu pfxMaterialRefs=%zu "
         "pfxMaterialDescriptorSavings=%zu pfxMaterialHits=%zu pfxMaterialMisses=%zu pfxCapacityRejects=%zu",
         zu(pfx.livePipelines), zu(pfx.peakPipelines), zu(pfx.pipelineReferences),
         zu(difference(pfx.pipelineReferences, pfx.livePipelines)), zu(pfx.pipelineHits), zu(pfx.pipelineMisses),
         zu(pfx.liveMaterials), zu(pfx.peakMaterials), zu(pfx.materialReferences),
         zu(difference(pfx.materialReferences, pfx.liveMaterials)), zu(pfx.materialHits), zu(pfx.materialMisses),
         zu(pfx.capacityRejects));
  // Without a desktop description the generation prints as 0, so the key is present either way.
  append(text, " swapchainGeneration=%u gpuSamples=%u", desktop != nullptr ? desktop->swapchainGeneration : 0u,
         s.gpu.count);
  // The two render resource counts are passed without a cast, so their functions have to return
  // size_t; a change of return type would need zu() here. The same holds for the sound counts
  // below.
  append(text,
         " descriptorSets=%zu descriptorSetsPeak=%zu descriptorSetAllocations=%zu descriptorSetReleases=%zu "
         "renderResources=%zu renderResourceRefs=%zu",
         zu(getLiveManagedDescriptorSetCount()), zu(getPeakManagedDescriptorSetCount()),
         zu(getManagedDescriptorSetAllocationCount()), zu(getManagedDescriptorSetReleaseCount()),
         getRenderResourceEntryCount(), getRenderResourceReferenceCount());
  append(text,
         " sounds=%zu soundsPeak=%zu soundSources=%zu soundSourcesPeak=%zu silentSounds=%zu silentSoundFallbacks=%zu "
         "soundResources=%zu",
         getLiveSoundCount(), getPeakSoundCount(), getLiveSoundSourceCount(), getPeakSoundSourceCount(),
         getLiveSilentSoundCount(), getSilentSoundFallbackCount(), getSoundResourceEntryCount());
  append(text, " physicsWorlds=%zu physicsWorldsPeak=%zu physicsBodies=%zu physicsBodiesPeak=%zu",
         zu(getLivePhysicsWorldCount()), zu(getPeakPhysicsWorldCount()), zu(getLivePhysicsRigidBodyCount()),
         zu(getPeakPhysicsRigidBodyCount()));
  append(text, " renderBridgeStorages=%zu renderBridgeCaptureFailures=%llu", zu(applicationFrameLiveStorageCount()),
         llu(applicationFrameCaptureFailureCount()));
  VulkanMemoryTelemetry memory;
  getVulkanMemoryTelemetry(&memory);
  // The scene figures are the entries for one lifetime class picked out of the per-lifetime
  // arrays, and so are a part of the live totals printed before them.
  append(text,
         " vulkanMemoryLiveAllocations=%zu vulkanMemoryPeakAllocations=%zu vulkanMemoryLiveBytes=%llu "
         "vulkanMemoryPeakBytes=%llu vulkanMemorySceneAllocations=%zu vulkanMemorySceneBytes=%llu "
         "vulkanMemoryAllocationFailures=%llu vulkanMemoryTrackingRejects=%llu vulkanMemoryUnmatchedReleases=%llu",
         zu(memory.liveAllocations), zu(memory.peakLiveAllocations), llu(memory.liveBytes), llu(memory.peakLiveBytes),
         zu(memory.liveAllocationsByLifetime[memory_lifetime::kScene]),
         llu(memory.liveBytesByLifetime[memory_lifetime::kScene]), llu(memory.failedAllocations),
         llu(memory.ledgerFullRefusals), llu(memory.unknownReleases));
  // Ends the line. If the buffer filled up earlier, this line end is lost along with the other
  // fields, so the truncated flag is the sign that the line is incomplete.
  append(text, " networkSessions=%d networkHeldDatagrams=%zu\n", networkIsInitialized() != 0 ? 1 : 0,
         positive(getNetworkHeldDatagramCount()));
}

void print_frame_window(const RuntimePerfInterval& interval, const char* tag) {
  // The sample count is capped at the window's size, so the loop below cannot read past the array
  // even if more frames were counted than stored. Entries that did not fit are reported as
  // overflow.
  const std::uint32_t count = std::min(interval.frameWork.count, kRuntimePerfWindowCapacity);
  std::printf("%s schema=runtime-frame-window-v1 sampleCount=%u capacity=%d overflow=%llu samples=", tag, count,
              static_cast<int>(kRuntimePerfWindowCapacity), llu(interval.windowOverflow));
  // Keeps the samples field from being empty, so the line still has a value after each key.
  if (count == 0) std::fputs("none", stdout);
  for (std::uint32_t i = 0; i < count; ++i) {
    const RuntimePerfWindowEntry& e = interval.window[i];
    // Each entry is frame:work time:refresh flag, for example "120:8.250000:0,121:9.000000:1". The
    // flag lets frames that redrew the shadow map be told apart from the rest.
    std::printf("%s%llu:%.6f:%d", i == 0 ? "" : ",", llu(e.frame), e.workMs, e.shadowRefreshed);
  }
  std::fputc('\n', stdout);
}

void print_frame_timing_invalid(const RuntimeFrameTiming& t) {
  // Prints no durations, since they cannot be relied on for such a frame. The status of each of
  // the three clocks shows which of them failed.
  std::printf(
      "[frame-timing-invalid] schema=runtime-frame-timing-invalid-v1 frame=%llu workFinished=%d wallClock=%s "
      "threadCpuClock=%s processCpuClock=%s fixedPhysicsValid=%d\n",
      llu(t.frame), t.workFinished, runtimeClockStatusName(t.wallStatus), runtimeClockStatusName(t.threadStatus),
      runtimeClockStatusName(t.processStatus), t.fixedPhysicsValid);
}

// Prints two lines for one stored anomaly, first timing and then rendering. Both carry the same
// frame number so that they can be joined. The values come from the record as it was captured, not
// from live counters, so this may run well after the frame.
void print_anomaly_pair(const RuntimeFrameAnomalyRecord& r) {
  const RuntimeFrameTiming& t = r.timing;
  const FramePacerWaitResult& p = t.pacing;
  // One flag for three clocks. The CPU times are printed even when it is 0, so a reader has to
  // check it before using them.
  const int clocksValid = t.wallValid != 0 && t.threadValid != 0 && t.processValid != 0 ? 1 : 0;
  // gpuMs is -1 when its value is not valid, and a frame exactly on the budget is not a miss.
  // Pacing values are kept in seconds and multiplied by 1000 here. The phaseOrder text is the only
  // place that names the phases, so it must change together with the phase indices and
  // kRuntimeFramePhases.
  std::printf(
      "[frame-anomaly] schema=runtime-frame-anomaly-v1 frame=%llu class=%s workMs=%.6f frameBudgetMiss=%d "
      "mainCpuMs=%.6f processCpuMs=%.6f otherThreadCpuMs=%.6f clocksValid=%d gpuValid=%d gpuMs=%.6f "
      "captureAttempted=%d acquireResult=%d presentResult=%d windowVisible=%d windowFocused=%d windowIconified=%d "
      "presentMode=%u swapchainGeneration=%u waitRequestedMs=%.6f waitActualMs=%.6f waitOvershootMs=%.6f "
      "workLatenessMs=%.6f wakeLatenessMs=%.6f workMissedDeadline=%d wakeMissedDeadline=%d "
      "workDroppedDeadlines=%u wakeDroppedDeadlines=%u phaseCount=%d "
      "phaseOrder=report,platform,update,bridge,physics,ubo,acquire,command,capture-record,submit,present,fence,"
      "gpu-read,capture-publish,finalize phaseWallMs=",
      llu(t.frame), runtimeFrameAnomalyClassName(r.anomalyClass), t.workMs,
      t.workMs > kRuntimeFrameBudgetMs ? 1 : 0, t.mainCpuMs, t.processCpuMs, t.otherThreadCpuMs, clocksValid,
      t.gpuValid, t.gpuValid != 0 ? t.gpuMs : -1.0, t.captureAttempted, t.acquireResult, t.presentResult,
      r.desktop.windowVisible, r.desktop.windowFocused, r.desktop.windowIconified, r.desktop.presentMode,
      r.desktop.swapchainGeneration,
      p.requested_wait * 1000.0, p.actual_wait * 1000.0, p.wait_overshoot * 1000.0, p.work_lateness * 1000.0,
      p.wake_lateness * 1000.0, p.work_missed_deadline, p.wake_missed_deadline, p.work_dropped_deadlines,
      p.wake_dropped_deadlines, static_cast<int>(kRuntimeFramePhases));
  // Continues the line left open at phaseWallMs=. The CPU list that follows uses the same phase
  // order, so equal positions can be compared: a phase with much wall time and little CPU time was
  // mostly waiting.
  print_phases(t.wallPhaseMs);
  std::fputs(" phaseCpuMs=", stdout);
  print_phases(t.threadCpuPhaseMs);
  std::fputc('\n', stdout);
  // The mask prints as 0 when the GPU timings were not read, and each pass time is then -1, so
  // stale values left in the record are not shown.
  std::printf(
      "[render-anomaly] schema=runtime-render-anomaly-v1 frame=%llu framebuffer=%dx%d swapchain=%ux%u "
      "gpuPassMask=%u gpuShadowMs=%.6f gpuPrimaryMs=%.6f gpuParticleDrawMs=%.6f gpuParticleComputeMs=%.6f "
      "gpuPostMs=%.6f gpuSpriteMs=%.6f renderableEntities=%zu sceneDraws=%zu shadowDraws=%zu emitters=%zu "
      "emitterCandidates=%zu emitterVisible=%zu emitterDraws=%zu emitterInstances=%zu uiDraws=%zu weaponFx=%zu "
      "explosionFx=%zu descriptorSets=%zu descriptorSetsPeak=%zu soundSources=%zu soundSourcesPeak=%zu "
      "vulkanAllocations=%zu vulkanAllocationsPeak=%zu vulkanBytes=%llu vulkanBytesPeak=%llu\n",
      llu(t.frame), r.desktop.framebufferWidth, r.desktop.framebufferHeight, r.desktop.swapchainWidth,
      r.desktop.swapchainHeight,
      r.gpuTimingRead != 0 ? r.gpu.passMask : 0u, pass_or_absent(r, gpu_pass::kShadow),
      pass_or_absent(r, gpu_pass::kPrimary), pass_or_absent(r, gpu_pass::kParticleDraw),
      pass_or_absent(r, gpu_pass::kParticleCompute), pass_or_absent(r, gpu_pass::kPostProcess),
      pass_or_absent(r, gpu_pass::kSprite), zu(r.renderableEntities), zu(r.sceneDraws), zu(r.shadowDraws),
      zu(r.emitters), zu(r.emitterCandidates), zu(r.emitterVisible), zu(r.emitterDraws), zu(r.emitterInstances),
      zu(r.uiDraws), zu(r.weaponFx), zu(r.explosionFx), zu(r.descriptorSets), zu(r.descriptorSetsPeak),
      zu(r.soundSources), zu(r.soundSourcesPeak), zu(r.vulkanAllocations), zu(r.vulkanAllocationsPeak),
      llu(r.vulkanBytes), llu(r.vulkanBytesPeak));
}

// A shorter form of the interval's particle line: visible and culled emitters and compaction
// inputs and outputs are left out. As there, active and live both print p.live.
void print_particle_submission_final(const ParticleSubmissionStats& p) {
  const ParticleFields pf = particle_fields(p);
  std::printf(
      "[particle-submission-final] schema=particle-submission-final-v2 lane=%s valid=%d emitterCandidates=%zu "
      "capacity=%zu active=%zu live=%zu dead=%zu submitted=%zu compactionEmitters=%zu compactionRejects=%zu "
      "directDraws=%zu indirectDraws=%zu dispatches=%zu commandBuffers=%zu barrierCommands=%zu "
      "barrierBufferEntries=%zu canonicalBytes=%zu liveBytes=%zu indirectBytes=%zu\n",
      pf.lane, pf.valid, zu(p.emitterCandidates), zu(p.capacity), zu(p.live), zu(p.live), zu(p.dead),
      zu(p.submitted), zu(p.compactionEmitters), zu(p.compactionRejects), zu(p.directDraws), zu(p.indirectDraws),
      zu(p.dispatches), zu(p.commandBuffers), zu(p.barrierCommands), zu(p.barrierBufferEntries),
      zu(p.canonicalBytes), zu(p.liveBytes), zu(p.indirectBytes));
}

void print_perf_final(const RuntimePerf& perf) {
  const RuntimePerfScene& l = perf.latest;
  const RuntimePerfPacingCounts& p = perf.pacing;
  // Share of misses over all the recorder's frame samples: 9 misses in 1200 samples print as
  // 0.750000. With no samples it is 0 and not a division by zero.
  const double missPct = perf.frameSamples > 0 ? static_cast<double>(perf.frameBudgetMisses) * 100.0 /
                                                     static_cast<double>(perf.frameSamples)
                                               : 0.0;
  // Read below by plain index from 0 to 6 in the order of the keys: engine CPU, engine GPU,
  // capture, present driver, pacer oversleep, host deschedule, unclassified. Reordering the
  // classes would put counts under the wrong names without any compile error.
  const std::uint64_t* c = perf.anomalyClasses;
  // Effect peaks, capacities and totals are taken from the latest scene record, while pacing and
  // anomaly counts are those of the whole recorder. Stored anomalies and overflow are separate
  // keys, so a reader can see whether the detailed lines cover all of them.
  std::printf(
      "[perf-final] frameSamples=%llu frameBudgetMisses=%llu frameBudgetMissPct=%.6f invalidFrameSamples=%llu "
      "invalidGpuSamples=%llu invalidFixedPhysicsTimingSamples=%llu frameWindowOverflows=%llu "
      "perfIntervalReportsDeferred=%d perfIntervalReportsBuffered=%llu perfIntervalReportOverflows=%llu "
      "weaponFxPeak=%zu weaponFxCapacity=%zu weaponFxCapacityRejects=%llu explosionFxPeak=%zu "
      "explosionFxCapacity=%zu explosionFxSubmitted=%llu explosionFxExpired=%llu explosionFxCapacityRejects=%llu "
      "framePacingTargetHz=%.3f framePacingCalls=%llu framePacingDeadlineMisses=%llu "
      "framePacingWorkDeadlineMisses=%llu framePacingWakeDeadlineMisses=%llu framePacingDroppedDeadlines=%llu "
      "framePacingWorkDroppedDeadlines=%llu framePacingWakeDroppedDeadlines=%llu frameTimingSamples=%llu "
      "invalidFrameTimingSamples=%llu wsiAcquireNonSuccesses=%llu wsiPresentNonSuccesses=%llu frameAnomalies=%llu "
      "frameAnomalyStored=%llu frameAnomalyOverflow=%llu frameAnomalyCapacity=%d frameAnomalyEngineCpu=%llu "
      "frameAnomalyEngineGpu=%llu frameAnomalyCaptureIo=%llu frameAnomalyPresentDriver=%llu "
      "frameAnomalyPacerOversleep=%llu frameAnomalyHostDeschedule=%llu frameAnomalyUnclassified=%llu "
      "perfWarmupFrames=%d perfFramesSinceStart=%llu perfWarmupComplete=%d\n",
      llu(perf.frameSamples), llu(perf.frameBudgetMisses), missPct, llu(perf.invalidFrameSamples),
      llu(perf.invalidGpuSamples), llu(perf.invalidFixedPhysicsSamples), llu(perf.windowOverflows),
      perf.deferred ? 1 : 0, llu(perf.reportsBuffered), llu(perf.reportOverflows), zu(l.weaponFxPeak),
      zu(l.weaponFxCapacity), llu(l.weaponFxCapacityRejects), zu(l.explosionFxPeak), zu(l.explosionFxCapacity),
      llu(l.explosionFxSubmitted), llu(l.explosionFxExpired), llu(l.explosionFxCapacityRejects),
      perf.pacingTargetHz, llu(p.calls), llu(p.deadlineMisses), llu(p.workMisses), llu(p.wakeMisses),
      llu(p.dropped), llu(p.workDropped), llu(p.wakeDropped), llu(perf.frameTimingSamples),
      llu(perf.invalidFrameTimingSamples), llu(perf.acquireNonSuccesses), llu(perf.presentNonSuccesses),
      llu(perf.anomalies), llu(perf.anomaliesStored), llu(perf.anomalyOverflow),
      static_cast<int>(kRuntimePerfAnomalyCapacity), llu(c[0]), llu(c[1]), llu(c[2]), llu(c[3]), llu(c[4]),
      llu(c[5]), llu(c[6]), static_cast<int>(kRuntimePerfWarmupFrames), llu(perf.framesSinceStart),
      perf.framesSinceStart > kRuntimePerfWarmupFrames ? 1 : 0);
}

// Repeats the anomaly figures of the final performance line under its own tag and with shorter
// keys. Both read the same fields, so they agree as long as nothing is recorded between the two
// calls.
void print_anomaly_summary(const RuntimePerf& perf) {
  const std::uint64_t* c = perf.anomalyClasses;
  std::printf(
      "[perf-anomaly-final] schema=runtime-perf-anomaly-summary-v1 frameTimingSamples=%llu "
      "invalidFrameTimingSamples=%llu frameAnomalies=%llu frameAnomalyStored=%llu frameAnomalyOverflow=%llu "
      "frameAnomalyCapacity=%d engineCpu=%llu engineGpu=%llu captureIo=%llu presentDriver=%llu pacerOversleep=%llu "
      "hostDeschedule=%llu unclassified=%llu\n",
      llu(perf.frameTimingSamples), llu(perf.invalidFrameTimingSamples), llu(perf.anomalies),
      llu(perf.anomaliesStored), llu(perf.anomalyOverflow), static_cast<int>(kRuntimePerfAnomalyCapacity),
      llu(c[0]), llu(c[1]), llu(c[2]), llu(c[3]), llu(c[4]), llu(c[5]), llu(c[6]));
}

// Prints what is held at the moment of the call, so the place of the call gives the numbers their
// meaning: after teardown a count above zero points to something not released, before it the same
// count is normal use.
void print_resource_lines() {
  const int network = networkIsInitialized() != 0 ? 1 : 0;
  const std::size_t held = positive(getNetworkHeldDatagramCount());
  BatchUploadTelemetry upload;
  batchUploadGetTelemetry(&upload);
  std::printf(
      "[resources-final] descriptorSets=%zu renderResources=%zu renderResourceRefs=%zu pfxCaches=%zu "
      "pfxPipelines=%zu pfxMaterials=%zu batchUploadCapacityBytes=%zu renderBridgeStorages=%zu "
      "renderBridgeCaptureFailures=%llu sounds=%zu soundSources=%zu silentSounds=%zu soundResources=%zu "
      "physicsWorlds=%zu physicsBodies=%zu networkSessions=%d networkHeldDatagrams=%zu\n",
      zu(getLiveManagedDescriptorSetCount()), getRenderResourceEntryCount(), getRenderResourceReferenceCount(),
      zu(getLivePfxGraphicsCacheCount()), zu(getLivePfxGraphicsPipelineCount()),
      zu(getLivePfxGraphicsMaterialCount()), zu(upload.liveBytes), zu(applicationFrameLiveStorageCount()),
      llu(applicationFrameCaptureFailureCount()), getLiveSoundCount(), getLiveSoundSourceCount(),
      getLiveSilentSoundCount(), getSoundResourceEntryCount(), zu(getLivePhysicsWorldCount()),
      zu(getLivePhysicsRigidBodyCount()), network, held);
  // The peak is printed beside the live count, so a run that never made an explosion renderer can
  // be told apart from one that released them all.
  std::printf("[explosion-fx-final] renderers=%zu peakRenderers=%zu\n", zu(getLiveExplosionFxRendererCount()),
              zu(getPeakExplosionFxRendererCount()));
  VulkanMemoryTelemetry memory;
  getVulkanMemoryTelemetry(&memory);
  std::printf(
      "[vulkan-memory-final] liveAllocations=%zu liveBytes=%llu peakAllocations=%zu peakBytes=%llu "
      "totalAllocations=%llu totalReleases=%llu allocationFailures=%llu trackingRejects=%llu "
      "unmatchedReleases=%llu\n",
      zu(memory.liveAllocations), llu(memory.liveBytes), zu(memory.peakLiveAllocations), llu(memory.peakLiveBytes),
      llu(memory.totalAllocations), llu(memory.totalReleases), llu(memory.failedAllocations),
      llu(memory.ledgerFullRefusals), llu(memory.unknownReleases));
  VulkanMemoryAllocationRecord live[kRuntimeLeakLines];
  // Fills at most kRuntimeLeakLines records in the stack array, while the returned count may be
  // larger; the code below handles both cases.
  const std::uint64_t count = copyLiveVulkanMemoryAllocations(live, kRuntimeLeakLines);
  // Limits the loop to the records that were really copied. If the limit were 8 and 11 allocations
  // were live, 8 lines would be printed, followed by omitted=3.
  const std::uint64_t named = std::min<std::uint64_t>(count, kRuntimeLeakLines);
  for (std::uint64_t i = 0; i < named; ++i) {
    std::printf("[vulkan-memory-leak] owner=%s lifetime=%s bytes=%llu memoryType=%u\n", live[i].name,
                vulkanMemoryLifetimeName(live[i].lifetime), llu(live[i].size), live[i].memoryTypeIndex);
  }
  // Printed only when something was left out, so its absence means that the list above is
  // complete.
  if (count > named) std::printf("[vulkan-memory-leak] omitted=%zu\n", zu(count - named));
}

}  // namespace qorv_native::perf_lines
