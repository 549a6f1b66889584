/*
 * Gathers per-frame timings and counters from the record calls, reports them once an interval and
 * keeps a record of unusual frames. Latest values overwrite one another in `latest`, sums and
 * sample arrays gather in `interval` until a report clears them, and run totals stay in the
 * recorder itself. runtimePerfBeginFrame comes first in a frame, since it advances the warm-up
 * count the other calls test. The scene and GPU calls belong before runtimePerfRecordFrameTiming,
 * which copies `latest` into an anomaly record. Reports are printed at once or held in slots, and
 * the final report empties those slots and frees the arrays.
 */
#include "qorv_native/runtime_performance.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "qorv_native/debug_text_overlay.h"
#include "qorv_native/descriptor_sets.h"
#include "qorv_native/explosion_fx_renderer.h"
#include "qorv_native/scene_lighting.h"
#include "qorv_native/sounds.h"
#include "qorv_native/vulkan_memory.h"
#include "qorv_native/weapon_fx_renderer.h"
#include "runtime_perf_lines.h"

namespace qorv_native {
namespace {

using perf_lines::IntervalSummary;
using perf_lines::summarize;
using perf_lines::TextBuffer;

// Work or GPU milliseconds from which a repeated anomaly class is stored
// again without log mode, when it also exceeds the stored peak by this
// factor.
constexpr double kRepeatAnomalyMs = 50.0;
constexpr double kRepeatAnomalyGrowth = 1.25;
// How far a pass may lie above the frame's GPU total and still count.
constexpr double kPassOverTotalMs = 0.5;

// The comparison is strict, so the frame whose number equals kRuntimePerfWarmupFrames still counts
// as warm-up.
bool warm(const RuntimePerf& perf) { return perf.framesSinceStart > kRuntimePerfWarmupFrames; }

bool time_sample_valid(double value) { return std::isfinite(value) && value >= 0.0; }

// A full array drops the sample from both count and sum, so the sum over the count remains the
// mean of what was stored.
void add_sample(RuntimePerfSamples* samples, double value) {
  if (samples->count >= kRuntimePerfSampleCapacity) return;
  samples->values[samples->count++] = value;
  samples->sum += value;
}

// The three flags add at most one per wait, while the dropped fields add amounts, as one late wait
// can skip several deadlines. Serves both the interval and the run totals.
void add_pacing(RuntimePerfPacingCounts* counts, const FramePacerWaitResult& p) {
  ++counts->calls;
  counts->deadlineMisses += p.deadline_missed != 0 ? 1 : 0;
  counts->workMisses += p.work_missed_deadline != 0 ? 1 : 0;
  counts->wakeMisses += p.wake_missed_deadline != 0 ? 1 : 0;
  counts->dropped += p.dropped_deadlines;
  counts->workDropped += p.work_dropped_deadlines;
  counts->wakeDropped += p.wake_dropped_deadlines;
}

// Does no checking: the caller must have a buffer and a slot below kRuntimePerfReportSlots. The
// cast widens the slot before the multiplication.
char* report_slot(RuntimePerf* perf, std::uint32_t slot) {
  return perf->reportBuffer + static_cast<std::size_t>(slot) * kRuntimePerfReportBytes;
}

void print_text(const char* text, std::size_t length) { std::fwrite(text, 1, length, stdout); }

// Prints the buffered reports, oldest first, and empties the buffer.
void flush_buffered(RuntimePerf* perf) {
  // There is no buffer unless reports are deferred, nor when its allocation failed.
  if (perf->reportBuffer == nullptr) return;
  for (std::uint32_t slot = 0; slot < perf->reportFill; ++slot) {
    const char* text = report_slot(perf, slot);
    // Each slot was stored with its terminator, which is what marks the end of the text here.
    print_text(text, std::strlen(text));
  }
  perf->reportFill = 0;
}

// Sorts the interval's sample arrays in place, so it must run after the last sample and before the
// interval is cleared. The caller guarantees at least one frame, which the average factor divides
// by.
IntervalSummary summarize_interval(RuntimePerf* perf, double elapsed) {
  RuntimePerfInterval& i = perf->interval;
  IntervalSummary s;
  s.elapsedSeconds = elapsed;
  // Cadence comes from wall time: 300 frames in 5 s give 60 Hz. frameHz below comes from mean work
  // time instead, so the two differ when frames wait.
  s.cadenceHz = elapsed > 0.0 ? static_cast<double>(i.frames) / elapsed : -1.0;
  s.averageFactor = 1.0 / static_cast<double>(i.frames);
  s.gpu = summarize(&i.gpuFrame);
  for (std::uint32_t pass = 0; pass < gpu_pass::kCount; ++pass) {
    s.pass[pass] = summarize(&i.gpuPass[pass]);
    // Marks passes that have samples: with samples in passes 0 and 2 only, the mask is 5.
    if (s.pass[pass].count > 0) s.gpuPassMask |= 1u << pass;
  }
  s.frame = summarize(&i.frameWork);
  // Without samples the times keep their −1 and the miss share stays 0. With 200 samples, 3 misses
  // and a mean of 8 ms, the share is 1.5 % and frameHz is 125.
  if (s.frame.count > 0) {
    s.frameMs = s.frame.mean;
    s.budgetMissPct = static_cast<double>(i.budgetMisses) * 100.0 / static_cast<double>(s.frame.count);
    s.frameHz = s.frameMs > 0.0 ? 1000.0 / s.frameMs : -1.0;
  }
  s.shadowRefreshGpu = summarize(&i.shadowRefreshGpu);
  s.shadowRefreshFrame = summarize(&i.shadowRefreshFrame);
  s.localLighting = summarize(&i.localLightingCpu);
  return s;
}

// Writes a formatted interval report out as its mode says.
void write_report(RuntimePerf* perf, const TextBuffer& text) {
  const RuntimePerfInterval& i = perf->interval;
  // Overflowed frames also ask for the window lines, because they are never entered in
  // budgetMisses and a miss among them would otherwise go unnoticed.
  const bool window = i.budgetMisses > 0 || i.windowOverflow > 0;
  if (!perf->deferred) {
    print_text(text.data, text.length);
    if (window) perf_lines::print_frame_window(i, "[frame-window]");
    std::fflush(stdout);
    return;
  }
  // Only a complete report without window lines may wait in a slot. The copy takes length + 1
  // bytes to bring the terminator along, and so needs a slot at least as large as the text.
  if (!window && !text.truncated) {
    if (perf->reportBuffer != nullptr && perf->reportFill < kRuntimePerfReportSlots) {
      std::memcpy(report_slot(perf, perf->reportFill), text.data, text.length + 1);
      ++perf->reportFill;
      ++perf->reportsBuffered;
      return;
    }
    // No slot is free, or there is no buffer. The older reports go out first to keep the output in
    // time order, which also frees every slot for later reports; this one is printed directly.
    ++perf->reportOverflows;
    flush_buffered(perf);
    print_text(text.data, text.length);
    std::fflush(stdout);
    return;
  }
  // A report with window lines is printed directly even when slots are free, so it counts as an
  // overflow only if it was cut or could not have been buffered anyway.
  if (text.truncated || perf->reportBuffer == nullptr || perf->reportFill >= kRuntimePerfReportSlots) {
    ++perf->reportOverflows;
  }
  flush_buffered(perf);
  print_text(text.data, text.length);
  if (window) perf_lines::print_frame_window(i, "[frame-window]");
  std::fflush(stdout);
}

// Scene, effect and GPU values are copied from `latest` as the record calls last left them, while
// descriptor, sound and memory counts are read live at this moment.
void fill_anomaly(RuntimeFrameAnomalyRecord* r, const RuntimePerf& perf, const RuntimeFrameTiming& timing,
                  std::uint32_t anomalyClass, const RuntimePerfDesktop* desktop) {
  const RuntimePerfScene& l = perf.latest;
  *r = RuntimeFrameAnomalyRecord{};
  r->timing = timing;
  r->gpu = l.gpu;
  r->anomalyClass = anomalyClass;
  // Tells whether a GPU reading arrived since the frame began; if it is 0, the GPU values copied
  // above belong to an earlier frame.
  r->gpuTimingRead = perf.interval.gpuTimingRead;
  if (desktop != nullptr) {
    r->desktop = *desktop;
    // With the window state unknown, its fields are zeroed so that leftover values are not taken
    // for real ones.
    if (desktop->windowKnown == 0) {
      r->desktop.windowVisible = r->desktop.windowFocused = r->desktop.windowIconified = 0;
      r->desktop.framebufferWidth = r->desktop.framebufferHeight = 0;
    }
  }
  r->renderableEntities = l.scene.candidates;
  r->sceneDraws = l.scene.drawCalls;
  r->shadowDraws = l.shadow.draws.drawCalls;
  r->emitters = l.emitters;
  r->emitterCandidates = l.emitter.candidates;
  r->emitterVisible = l.emitter.visible;
  r->emitterDraws = l.emitter.drawCalls;
  r->emitterInstances = l.emitter.instances;
  r->uiDraws = l.ui.drawCalls;
  r->weaponFx = l.weaponFx;
  r->explosionFx = l.explosionFx;
  r->descriptorSets = getLiveManagedDescriptorSetCount();
  r->descriptorSetsPeak = getPeakManagedDescriptorSetCount();
  r->soundSources = getLiveSoundSourceCount();
  r->soundSourcesPeak = getPeakSoundSourceCount();
  VulkanMemoryTelemetry memory;
  getVulkanMemoryTelemetry(&memory);
  r->vulkanAllocations = memory.liveAllocations;
  r->vulkanAllocationsPeak = memory.peakLiveAllocations;
  r->vulkanBytes = memory.liveBytes;
  r->vulkanBytesPeak = memory.peakLiveBytes;
}

}  // namespace

// The two array pointers must be null or come from an earlier initialization, because they are
// freed before anything is reset. Deferral takes effect only together with logging.
void runtimePerfInitialize(RuntimePerf* perf, bool perfLog, bool deferReports, double startSeconds) {
  if (perf == nullptr) return;
  delete[] perf->anomalyStore;
  delete[] perf->reportBuffer;
  // Zero is the starting value of every counter, peak and pointer. The frees must come first,
  // since this wipes the pointers.
  std::memset(static_cast<void*>(perf), 0, sizeof *perf);
  perf->logging = perfLog;
  perf->deferred = perfLog && deferReports;
  perf->startSeconds = startSeconds;
  perf->anomalyStore = new (std::nothrow) RuntimeFrameAnomalyRecord[kRuntimePerfAnomalyCapacity]();
  // A failed allocation is not fatal: it shows up as one overflow, and anomalies are then printed
  // as they happen.
  if (perf->anomalyStore == nullptr) perf->anomalyOverflow = 1;
  if (perf->deferred) {
    perf->reportBuffer = new (std::nothrow) char[std::size_t{kRuntimePerfReportSlots} * kRuntimePerfReportBytes]();
    if (perf->reportBuffer == nullptr) perf->reportOverflows = 1;
  }
}

void runtimePerfBeginFrame(RuntimePerf* perf) {
  if (perf == nullptr) return;
  ++perf->interval.frames;
  ++perf->framesSinceStart;
  // This flag lives in the interval but describes a single frame, so it is cleared here rather
  // than with the report.
  perf->interval.gpuTimingRead = 0;
}

void runtimePerfRecordAttachmentTransforms(RuntimePerf* perf, std::uint64_t owners, std::uint64_t transforms) {
  if (perf == nullptr) return;
  perf->latest.attachmentOwners = owners;
  perf->latest.attachmentTransforms = transforms;
  // Derived at 64 bytes a transform: 50 transforms give 3200 bytes.
  perf->latest.attachmentPaletteBytes = transforms * 64;
}

void runtimePerfRecordWeaponFx(RuntimePerf* perf, const WeaponFxTelemetry* t) {
  if (perf == nullptr || t == nullptr) return;
  perf->latest.weaponFx = t->used;
  perf->latest.weaponFxPeak = t->peak;
  perf->latest.weaponFxCapacity = t->capacity;
  perf->latest.weaponFxCapacityRejects = t->rejected;
}

void runtimePerfRecordExplosionFx(RuntimePerf* perf, const ExplosionFxTelemetry* t) {
  if (perf == nullptr || t == nullptr) return;
  perf->latest.explosionFx = t->live;
  perf->latest.explosionFxPeak = t->peak;
  perf->latest.explosionFxCapacity = t->capacity;
  perf->latest.explosionFxSubmitted = t->submitted;
  perf->latest.explosionFxExpired = t->expired;
  perf->latest.explosionFxCapacityRejects = t->rejected;
}

// Cluster figures read 0 for a frame that was not submitted, while the source count and limits are
// kept regardless. An invalid CPU time is counted and leaves the interval untouched, though
// `latest` has already been updated.
void runtimePerfRecordLocalLighting(RuntimePerf* perf, const LocalLightingTelemetry* t, bool valid, bool submitted,
                                    std::uint32_t uniformBytes, double cpuSeconds) {
  if (perf == nullptr || t == nullptr) return;
  RuntimePerfScene& l = perf->latest;
  l.localSource = t->sourceCount;
  l.localSelected = submitted ? t->selectedCount : 0;
  l.localPopulatedClusters = submitted ? t->populatedClusters : 0;
  l.localReferences = submitted ? t->references : 0;
  l.localOverflow = submitted ? t->overflow : 0;
  l.localSourceBudget = t->sourceBudget;
  l.localPerCluster = t->perCluster;
  l.localUniformBytes = uniformBytes;
  l.localValid = valid ? 1 : 0;
  l.localSubmitted = submitted ? 1 : 0;
  if (!time_sample_valid(cpuSeconds)) {
    ++perf->invalidLocalLightingSamples;
    return;
  }
  if (!warm(*perf)) return;
  add_sample(&perf->interval.localLightingCpu, cpuSeconds * 1000.0);
  ++perf->interval.localUploadFrames;
  perf->interval.localUploadBytes += uniformBytes;
}

// Has no warm-up test, so the interval's shadow counters include the first frames too.
void runtimePerfRecordShadowFrame(RuntimePerf* perf, const RuntimeShadowFrame* shadow) {
  if (perf == nullptr || shadow == nullptr) return;
  perf->latest.shadow = *shadow;
  RuntimePerfInterval& i = perf->interval;
  if (shadow->recorded != 0) {
    ++i.shadowCommandBuffers;
    if (shadow->draws.drawCalls > i.shadowRefreshDrawsPeak) i.shadowRefreshDrawsPeak = shadow->draws.drawCalls;
  }
  if (shadow->submitted == 0) ++i.shadowSubmissionsSkipped;
  if (shadow->clearOnly != 0) ++i.shadowClearOnlyPasses;
  if (shadow->mapReused != 0) ++i.shadowMapReuses;
}

void runtimePerfRecordGpuTiming(RuntimePerf* perf, const GpuFrameTiming* gpu, bool shadowRefreshed) {
  if (perf == nullptr || gpu == nullptr) return;
  perf->latest.gpu = *gpu;
  RuntimePerfInterval& i = perf->interval;
  // Set before the validity test: even an unusable reading counts as having arrived this frame.
  i.gpuTimingRead = 1;
  const double total = gpu->frameMilliseconds;
  if (!time_sample_valid(total)) {
    ++perf->invalidGpuSamples;
    return;
  }
  if (!warm(*perf)) return;
  add_sample(&i.gpuFrame, total);
  if (shadowRefreshed) add_sample(&i.shadowRefreshGpu, total);
  for (std::uint32_t pass = 0; pass < gpu_pass::kCount; ++pass) {
    if ((gpu->passMask & (1u << pass)) == 0) continue;
    const double ms = gpu->passMilliseconds[pass];
    // A pass may exceed the total slightly: with a total of 6.0 ms, 6.4 is kept and 6.6 is
    // rejected. A rejected pass costs only its own sample, not the frame total or the other
    // passes.
    if (!time_sample_valid(ms) || ms > total + kPassOverTotalMs) {
      ++i.invalidGpuPassSamples;
      continue;
    }
    add_sample(&i.gpuPass[pass], ms);
  }
}

void runtimePerfRecordFrameSample(RuntimePerf* perf, const RuntimeFrameTiming* timing, bool shadowRefreshed) {
  if (perf == nullptr || timing == nullptr) return;
  const double work = timing->workMs;
  if (!runtimeFrameTimingIsValid(timing) || !time_sample_valid(work)) {
    ++perf->invalidFrameSamples;
    return;
  }
  if (!warm(*perf)) return;
  RuntimePerfInterval& i = perf->interval;
  const bool miss = work > kRuntimeFrameBudgetMs;
  // Run totals are counted before the capacity test, so they include frames the full window turns
  // away. The interval's own miss count does not.
  ++perf->frameSamples;
  if (miss) ++perf->frameBudgetMisses;
  if (i.frameWork.count >= kRuntimePerfWindowCapacity) {
    ++i.windowOverflow;
    ++perf->windowOverflows;
    return;
  }
  // Uses the sample count as its index, so it must come before add_sample raises it. The window
  // keeps frame order even after the samples are sorted for a report.
  i.window[i.frameWork.count] = RuntimePerfWindowEntry{timing->frame, work, shadowRefreshed ? 1 : 0};
  add_sample(&i.frameWork, work);
  if (miss) ++i.budgetMisses;
  if (shadowRefreshed) add_sample(&i.shadowRefreshFrame, work);
}

void runtimePerfAccumulateFrameSubsystems(RuntimePerf* perf, RuntimeFrameTiming* timing,
                                          const FixedPhysicsTiming& fixedPhysics) {
  if (perf == nullptr || timing == nullptr) return;
  RuntimeSubsystemTimes times;
  runtimeFrameTimingDeriveSubsystems(&times, timing, fixedPhysics);
  // Counted before the early return, so bad physics timings are noted even when the frame's work
  // times are unusable.
  perf->invalidFixedPhysicsSamples += times.invalidFixedPhysicsCount;
  if (times.workValid == 0) return;
  RuntimePerfInterval& i = perf->interval;
  i.updateSeconds += times.updateSeconds;
  i.bridgeSeconds += times.bridgeSeconds;
  i.physicsSeconds += times.physicsSeconds;
  i.uboSeconds += times.uboSeconds;
  i.commandSeconds += times.commandSeconds;
  i.acquireSeconds += times.acquireSeconds;
  i.submitSeconds += times.submitSeconds;
  i.presentSeconds += times.presentSeconds;
  i.fenceSeconds += times.fenceSeconds;
  i.totalRenderSeconds += times.totalRenderSeconds;
}

// The target rate is kept even with pacing disabled. Interval counts begin with the first frame,
// run totals only after warm-up.
void runtimePerfRecordFramePacing(RuntimePerf* perf, const FramePacerWaitResult* p) {
  if (perf == nullptr || p == nullptr) return;
  perf->pacingTargetHz = p->target_hz;
  if (p->enabled == 0) return;
  RuntimePerfInterval& i = perf->interval;
  i.pacingWaitSeconds += p->actual_wait;
  if (p->max_lateness > i.pacingMaxLateness) i.pacingMaxLateness = p->max_lateness;
  if (p->work_lateness > i.pacingMaxWorkLateness) i.pacingMaxWorkLateness = p->work_lateness;
  if (p->wake_lateness > i.pacingMaxWakeLateness) i.pacingMaxWakeLateness = p->wake_lateness;
  if (p->wait_overshoot > i.pacingMaxOvershoot) i.pacingMaxOvershoot = p->wait_overshoot;
  if (p->waited != 0) ++i.pacingWaits;
  add_pacing(&i.pacing, *p);
  if (warm(*perf)) add_pacing(&perf->pacing, *p);
}

// Zero is success; every other result counts, including positive status codes that are not errors.
void runtimePerfRecordAcquireResult(RuntimePerf* perf, std::int32_t result) {
  if (perf != nullptr && warm(*perf) && result != 0) ++perf->acquireNonSuccesses;
}

void runtimePerfRecordPresentResult(RuntimePerf* perf, std::int32_t result) {
  if (perf != nullptr && warm(*perf) && result != 0) ++perf->presentNonSuccesses;
}

// An invalid timing is counted but not dropped, and still goes through the anomaly test. Without
// logging, the first anomaly of each class is stored and repeats must be clearly worse than what
// is already stored.
void runtimePerfRecordFrameTiming(RuntimePerf* perf, const RuntimeFrameTiming* timing,
                                  const RuntimePerfDesktop* desktop) {
  if (perf == nullptr || timing == nullptr || !warm(*perf)) return;
  ++perf->frameTimingSamples;
  if (!runtimeFrameTimingIsValid(timing)) {
    ++perf->invalidFrameTimingSamples;
    if (perf->logging) perf_lines::print_frame_timing_invalid(*timing);
  }
  if (!runtimeFrameTimingIsAnomaly(timing)) return;
  std::uint32_t anomalyClass = runtimeFrameTimingClassify(timing);
  // Keeps the class inside the counter array indexed below.
  if (anomalyClass >= frame_anomaly::kCount) anomalyClass = frame_anomaly::kUnclassified;
  ++perf->anomalies;
  // Must be read before the increment, or the first anomaly of a class would look like a repeat.
  const bool repeated = perf->anomalyClasses[anomalyClass] > 0;
  ++perf->anomalyClasses[anomalyClass];
  const bool gpuValid = timing->gpuValid != 0;
  // Both the floor and the growth must be met, by work or by GPU time. With a stored peak of 60 ms
  // a repeat needs 75 ms; with a peak of 30 ms the 50 ms floor decides. The peaks are shared by
  // all classes.
  if (!perf->logging && repeated) {
    const bool work = timing->workMs >= kRepeatAnomalyMs &&
                      timing->workMs >= kRepeatAnomalyGrowth * perf->peakStoredWorkMs;
    const bool gpu = gpuValid && timing->gpuMs >= kRepeatAnomalyMs &&
                     timing->gpuMs >= kRepeatAnomalyGrowth * perf->peakStoredGpuMs;
    if (!work && !gpu) return;
  }
  if (perf->anomalyStore == nullptr) {
    // Without a store (its allocation failed) the anomaly is still told,
    // at once.
    ++perf->anomalyOverflow;
    RuntimeFrameAnomalyRecord record;
    fill_anomaly(&record, *perf, *timing, anomalyClass, desktop);
    perf_lines::print_anomaly_pair(record);
    std::fflush(stdout);
    return;
  }
  if (perf->anomaliesStored >= kRuntimePerfAnomalyCapacity) {
    ++perf->anomalyOverflow;
    return;
  }
  // Peaks rise only for anomalies that are stored, so skipped repeats do not raise the bar for
  // later ones.
  if (timing->workMs > perf->peakStoredWorkMs) perf->peakStoredWorkMs = timing->workMs;
  if (gpuValid && timing->gpuMs > perf->peakStoredGpuMs) perf->peakStoredGpuMs = timing->gpuMs;
  RuntimeFrameAnomalyRecord* record = &perf->anomalyStore[perf->anomaliesStored++];
  fill_anomaly(record, *perf, *timing, anomalyClass, desktop);
  // Log mode leaves the pair to the final report, which prints the stored records; without logging
  // that report gives only a summary, so the pair is printed now.
  if (!perf->logging) {
    perf_lines::print_anomaly_pair(*record);
    std::fflush(stdout);
  }
}

void runtimePerfReportIfDue(RuntimePerf* perf, const RuntimePerfDesktop* desktop, DebugTextOverlay* overlay,
                            bool panelVisible, double nowSeconds) {
  if (perf == nullptr) return;
  const double elapsed = nowSeconds - perf->startSeconds;
  // Written as a negation so that a NaN time returns as well. An interval without frames stays
  // open, which protects the divisions below.
  if (!(elapsed >= kRuntimePerfReportSeconds) || perf->interval.frames == 0) return;
  const RuntimePerfInterval& i = perf->interval;
  const double factor = 1.0 / static_cast<double>(i.frames);
  if (overlay != nullptr && panelVisible) {
    updateDebugTextOverlay(overlay, static_cast<int>(i.frames), i.updateSeconds * factor, i.physicsSeconds * factor,
                           i.totalRenderSeconds * factor);
  }
  if (perf->logging) {
    // Sorting (in place) happens here, once an interval, and only for a
    // report.
    const IntervalSummary summary = summarize_interval(perf, elapsed);
    TextBuffer text{perf->report, sizeof perf->report, 0, false};
    perf->report[0] = '\0';
    perf_lines::format_interval_preamble(&text, *perf, summary);
    // Skipped when the preamble was already cut, as the buffer has no room left.
    if (!text.truncated) perf_lines::format_interval_perf(&text, *perf, summary, desktop);
    write_report(perf, text);
  }
  // Must follow the overlay update and the report, which both read this interval. Clearing also
  // empties the sample arrays and the window.
  std::memset(static_cast<void*>(&perf->interval), 0, sizeof perf->interval);
  // The next interval starts from now, not from the moment the report fell due, so a late report
  // does not shorten it.
  perf->startSeconds = nowSeconds;
}

// The unfinished interval gets no percentile report, only its window lines if it had misses or
// overflow. Held reports go out first to keep time order.
void runtimePerfReportFinal(RuntimePerf* perf) {
  if (perf == nullptr) return;
  if (perf->logging) {
    flush_buffered(perf);
    const RuntimePerfInterval& i = perf->interval;
    if (i.budgetMisses > 0 || i.windowOverflow > 0) perf_lines::print_frame_window(i, "[frame-window-final]");
    if (perf->anomalyStore != nullptr) {
      for (std::uint64_t r = 0; r < perf->anomaliesStored; ++r) perf_lines::print_anomaly_pair(perf->anomalyStore[r]);
    }
    perf_lines::print_particle_submission_final(perf->latest.particles);
    perf_lines::print_perf_final(*perf);
  } else {
    perf_lines::print_anomaly_summary(*perf);
  }
  std::fflush(stdout);
  delete[] perf->anomalyStore;
  // Cleared pointers keep a repeated call or a new initialization from freeing the arrays twice.
  // An anomaly recorded after this is printed at once, as when there is no store.
  perf->anomalyStore = nullptr;
  delete[] perf->reportBuffer;
  perf->reportBuffer = nullptr;
  perf->reportFill = 0;
}

// Takes no recorder, so it does not depend on whether the final report has already run.
void printFinalRuntimeResourceTelemetry() {
  perf_lines::print_resource_lines();
  std::fflush(stdout);
}

}  // namespace qorv_native
