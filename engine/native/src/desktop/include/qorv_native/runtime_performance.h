#pragma once
// The performance recorder of the desktop loop (`RuntimePerf`): for every
// frame it takes the closed frame timing record, the GPU pass times, the
// pacer's result and the latest statistics of the renderer, and turns them
// into machine-read lines on standard output. With QORV_PERF_LOG: an interval
// report at most once a second ("[local-lighting-perf]",
// "[particle-submission]" and "[perf]"), a frame window when frames missed
// the budget, the invalid-frame lines, and at exit the stored anomaly pairs,
// "[particle-submission-final]" and "[perf-final]"; with
// QORV_PERF_DEFER_INTERVAL_REPORTS as well, clean interval reports are held
// in memory (256 at most) and written in batches. Without QORV_PERF_LOG only
// anomaly pairs are printed, throttled, and "[perf-anomaly-final]" at exit.
// The first 120 frames are the warm-up: samples, pacing totals, acquire and
// present results and frame timing checks start at frame 121. The interval
// also feeds the performance panel. Main thread only; everything per frame
// is a fixed-size value inside the recorder, and the anomaly store and the
// report buffer are allocated once by the initialisation.
#include <cstddef>
#include <cstdint>

#include "qorv_native/basic_submission_plan.h"
#include "qorv_native/frame_pacing.h"
#include "qorv_native/gpu_frame_timer.h"
#include "qorv_native/particle_pass.h"
#include "qorv_native/runtime_frame_timing.h"

namespace qorv_native {

struct DebugTextOverlay;
struct ExplosionFxTelemetry;
struct WeaponFxTelemetry;
struct LocalLightingTelemetry;

inline constexpr std::uint32_t kRuntimePerfSampleCapacity = 4096;
inline constexpr std::uint32_t kRuntimePerfWindowCapacity = 4096;
inline constexpr std::uint32_t kRuntimePerfAnomalyCapacity = 256;
inline constexpr std::uint32_t kRuntimePerfReportSlots = 256;
inline constexpr std::uint32_t kRuntimePerfReportBytes = 16384;
inline constexpr std::uint64_t kRuntimePerfWarmupFrames = 120;
// Seconds between interval reports, at least.
inline constexpr double kRuntimePerfReportSeconds = 1.0;
// The most live device allocations the resource lines name one by one.
inline constexpr std::size_t kRuntimeLeakLines = 16;

// A bounded sample array in milliseconds; a sample beyond the capacity is
// dropped.
struct RuntimePerfSamples {
  double values[kRuntimePerfSampleCapacity] = {};
  std::uint32_t count = 0;
  double sum = 0.0;
};

// One frame of the interval's frame window.
struct RuntimePerfWindowEntry {
  std::uint64_t frame = 0;
  double workMs = 0.0;
  std::int32_t shadowRefreshed = 0;
};

// A pass's draw record: what it considered, drew and how.
struct RuntimeDrawRecord {
  std::uint64_t candidates = 0;
  std::uint64_t visible = 0;
  std::uint64_t culled = 0;
  std::uint64_t drawCalls = 0;
  std::uint64_t instances = 0;
  std::uint64_t triangles = 0;
};

// What the shadow pass did in a frame: its draw record, its plan's
// visibility counters and its flags.
struct RuntimeShadowFrame {
  RuntimeDrawRecord draws;
  std::uint64_t rangeCandidates = 0;
  std::uint64_t visible = 0;
  std::uint64_t volumeCulled = 0;
  std::uint64_t conservative = 0;
  std::uint8_t recorded = 0;  // the map was redrawn this frame
  std::uint8_t submitted = 0;  // a command buffer went into the submission
  std::uint8_t clearOnly = 0;
  std::uint8_t mapReused = 0;
  std::uint8_t failed = 0;
};

// The window and swapchain as the loop last saw them.
struct RuntimePerfDesktop {
  std::uint8_t windowKnown = 0;
  std::int32_t windowVisible = 0;
  std::int32_t windowFocused = 0;
  std::int32_t windowIconified = 0;
  std::int32_t framebufferWidth = 0;
  std::int32_t framebufferHeight = 0;
  std::uint32_t swapchainWidth = 0;
  std::uint32_t swapchainHeight = 0;
  std::uint32_t presentMode = 0;
  std::uint32_t swapchainGeneration = 0;
};

// The latest statistics of the frame, as the loop last copied them.
struct RuntimePerfScene {
  std::uint64_t entities = 0;
  std::uint64_t emitters = 0;
  std::int32_t lights = 0;
  std::uint64_t attachmentOwners = 0;
  std::uint64_t attachmentTransforms = 0;
  std::uint64_t attachmentPaletteBytes = 0;
  std::uint64_t visibilityCandidates = 0;
  std::uint64_t visibilityVisible = 0;
  std::uint64_t frustumCulled = 0;
  std::uint64_t alwaysVisible = 0;
  std::uint64_t visibilityCapacity = 0;
  std::uint64_t visibilityCapacityRejects = 0;
  BasicSubmissionStats primary;
  RuntimeDrawRecord scene;  // the primary pass
  RuntimeDrawRecord emitter;
  RuntimeDrawRecord ui;  // the display pass
  std::uint8_t postProcessPass = 0;  // the post-process pass recorded
  RuntimeShadowFrame shadow;
  ParticleSubmissionStats particles;
  std::uint64_t weaponFx = 0;
  std::uint64_t weaponFxPeak = 0;
  std::uint64_t weaponFxCapacity = 0;
  std::uint64_t weaponFxCapacityRejects = 0;
  std::uint64_t explosionFx = 0;
  std::uint64_t explosionFxPeak = 0;
  std::uint64_t explosionFxCapacity = 0;
  std::uint64_t explosionFxSubmitted = 0;
  std::uint64_t explosionFxExpired = 0;
  std::uint64_t explosionFxCapacityRejects = 0;
  std::uint32_t localSource = 0;
  std::uint32_t localSelected = 0;
  std::uint32_t localSourceBudget = 0;
  std::uint32_t localPerCluster = 0;
  std::uint32_t localPopulatedClusters = 0;
  std::uint32_t localReferences = 0;
  std::uint32_t localOverflow = 0;
  std::uint32_t localUniformBytes = 0;
  std::int32_t localValid = 0;
  std::int32_t localSubmitted = 0;
  GpuFrameTiming gpu;  // the last GPU timing record
};

// One stored anomaly: the frame's timing and GPU records, its class and the
// renderer's state at store time.
struct RuntimeFrameAnomalyRecord {
  RuntimeFrameTiming timing;
  GpuFrameTiming gpu;
  std::uint32_t anomalyClass = 0;
  std::uint32_t gpuTimingRead = 0;
  RuntimePerfDesktop desktop;  // the window's fields 0 when no window was known
  std::uint64_t renderableEntities = 0;
  std::uint64_t sceneDraws = 0;
  std::uint64_t shadowDraws = 0;
  std::uint64_t emitters = 0;
  std::uint64_t emitterCandidates = 0;
  std::uint64_t emitterVisible = 0;
  std::uint64_t emitterDraws = 0;
  std::uint64_t emitterInstances = 0;
  std::uint64_t uiDraws = 0;
  std::uint64_t weaponFx = 0;
  std::uint64_t explosionFx = 0;
  std::uint64_t descriptorSets = 0;
  std::uint64_t descriptorSetsPeak = 0;
  std::uint64_t soundSources = 0;
  std::uint64_t soundSourcesPeak = 0;
  std::uint64_t vulkanAllocations = 0;
  std::uint64_t vulkanAllocationsPeak = 0;
  std::uint64_t vulkanBytes = 0;
  std::uint64_t vulkanBytesPeak = 0;
};

// Counts of paced frames: waits that missed their deadline (on either side
// of the wait) and deadlines dropped.
struct RuntimePerfPacingCounts {
  std::uint64_t calls = 0;
  std::uint64_t deadlineMisses = 0;
  std::uint64_t workMisses = 0;
  std::uint64_t wakeMisses = 0;
  std::uint64_t dropped = 0;
  std::uint64_t workDropped = 0;
  std::uint64_t wakeDropped = 0;
};

// What one interval collects; cleared by each interval report.
struct RuntimePerfInterval {
  std::uint32_t frames = 0;
  double updateSeconds = 0.0;  // sums of the subsystem times
  double bridgeSeconds = 0.0;
  double physicsSeconds = 0.0;
  double uboSeconds = 0.0;
  double commandSeconds = 0.0;
  double acquireSeconds = 0.0;
  double submitSeconds = 0.0;
  double presentSeconds = 0.0;
  double fenceSeconds = 0.0;
  double totalRenderSeconds = 0.0;
  RuntimePerfSamples gpuFrame;
  RuntimePerfSamples gpuPass[gpu_pass::kCount];
  RuntimePerfSamples shadowRefreshGpu;
  RuntimePerfSamples localLightingCpu;
  RuntimePerfSamples frameWork;  // its count is also the window's
  RuntimePerfSamples shadowRefreshFrame;
  RuntimePerfWindowEntry window[kRuntimePerfWindowCapacity];
  std::uint64_t windowOverflow = 0;
  std::uint32_t budgetMisses = 0;
  std::uint64_t invalidGpuPassSamples = 0;
  std::uint8_t gpuTimingRead = 0;  // this frame
  RuntimePerfPacingCounts pacing;
  std::uint64_t pacingWaits = 0;
  double pacingWaitSeconds = 0.0;
  double pacingMaxLateness = 0.0;
  double pacingMaxWorkLateness = 0.0;
  double pacingMaxWakeLateness = 0.0;
  double pacingMaxOvershoot = 0.0;
  std::uint64_t shadowCommandBuffers = 0;
  std::uint64_t shadowSubmissionsSkipped = 0;
  std::uint64_t shadowClearOnlyPasses = 0;
  std::uint64_t shadowMapReuses = 0;
  std::uint64_t shadowRefreshDrawsPeak = 0;
  std::uint64_t localUploadFrames = 0;
  std::uint64_t localUploadBytes = 0;
};


struct RuntimePerf {
  bool logging = false;   // QORV_PERF_LOG
  bool deferred = false;  // QORV_PERF_DEFER_INTERVAL_REPORTS with QORV_PERF_LOG
  double startSeconds = 0.0;  // of the current interval
  std::uint64_t framesSinceStart = 0;
  double pacingTargetHz = 0.0;
  // Totals.
  std::uint64_t frameSamples = 0;
  std::uint64_t frameBudgetMisses = 0;
  std::uint64_t windowOverflows = 0;
  std::uint64_t invalidFrameSamples = 0;
  std::uint64_t invalidGpuSamples = 0;
  std::uint64_t invalidLocalLightingSamples = 0;
  std::uint64_t invalidFixedPhysicsSamples = 0;
  RuntimePerfPacingCounts pacing;  // after the warm-up
  std::uint64_t frameTimingSamples = 0;
  std::uint64_t invalidFrameTimingSamples = 0;
  std::uint64_t acquireNonSuccesses = 0;
  std::uint64_t presentNonSuccesses = 0;
  std::uint64_t anomalies = 0;
  std::uint64_t anomaliesStored = 0;
  std::uint64_t anomalyOverflow = 0;
  std::uint64_t anomalyClasses[frame_anomaly::kCount] = {};
  double peakStoredWorkMs = 0.0;
  double peakStoredGpuMs = 0.0;
  RuntimeFrameAnomalyRecord* anomalyStore = nullptr;  // kRuntimePerfAnomalyCapacity records, or null
  // Deferred reports: kRuntimePerfReportSlots texts of kRuntimePerfReportBytes.
  char* reportBuffer = nullptr;
  std::uint32_t reportFill = 0;
  std::uint64_t reportsBuffered = 0;
  std::uint64_t reportOverflows = 0;
  RuntimePerfScene latest;
  RuntimePerfInterval interval;
  char report[kRuntimePerfReportBytes] = {};  // the text being formatted
};

// Every function takes the recorder first and ignores a null one (and a
// null record argument).

// Clears the recorder, keeps the flags and the start time, and allocates the
// anomaly store and, deferred, the report buffer (a failed allocation sets
// the overflow count to 1 and the recorder goes on without it).
void runtimePerfInitialize(RuntimePerf* perf, bool perfLog, bool deferReports, double startSeconds);
// One more frame in the interval and since start.
void runtimePerfBeginFrame(RuntimePerf* perf);
void runtimePerfRecordAttachmentTransforms(RuntimePerf* perf, std::uint64_t owners, std::uint64_t transforms);
void runtimePerfRecordWeaponFx(RuntimePerf* perf, const WeaponFxTelemetry* telemetry);
void runtimePerfRecordExplosionFx(RuntimePerf* perf, const ExplosionFxTelemetry* telemetry);
// The local lights of the frame and the CPU seconds their selection took
// (not finite or negative: an invalid sample).
void runtimePerfRecordLocalLighting(RuntimePerf* perf, const LocalLightingTelemetry* telemetry, bool valid,
                                    bool submitted, std::uint32_t uniformBytes, double cpuSeconds);
void runtimePerfRecordShadowFrame(RuntimePerf* perf, const RuntimeShadowFrame* shadow);
// The frame's GPU times: the total when valid, and each pass with its bit
// that is not more than 0.5 ms above the total.
void runtimePerfRecordGpuTiming(RuntimePerf* perf, const GpuFrameTiming* gpu, bool shadowRefreshed);
// The frame's work time into the frame array and window.
void runtimePerfRecordFrameSample(RuntimePerf* perf, const RuntimeFrameTiming* timing, bool shadowRefreshed);
// Derives the frame's subsystem times into the interval sums.
void runtimePerfAccumulateFrameSubsystems(RuntimePerf* perf, RuntimeFrameTiming* timing,
                                          const FixedPhysicsTiming& fixedPhysics);
void runtimePerfRecordFramePacing(RuntimePerf* perf, const FramePacerWaitResult* pacing);
// A non-zero result after the warm-up counts a non-success.
void runtimePerfRecordAcquireResult(RuntimePerf* perf, std::int32_t result);
void runtimePerfRecordPresentResult(RuntimePerf* perf, std::int32_t result);
// Validity, anomaly and class of the frame; stores and (without log mode)
// prints an anomaly. `desktop` may be null.
void runtimePerfRecordFrameTiming(RuntimePerf* perf, const RuntimeFrameTiming* timing,
                                  const RuntimePerfDesktop* desktop);
// At the top of a frame: the interval report once a second has passed and
// the interval holds a frame, the panel fed when it is visible, then a new
// interval. `desktop` and `overlay` may be null.
void runtimePerfReportIfDue(RuntimePerf* perf, const RuntimePerfDesktop* desktop, DebugTextOverlay* overlay,
                            bool panelVisible, double nowSeconds);
// At exit: the buffered reports, the last frame window, the stored anomalies
// and the final lines (log mode), or the anomaly summary; frees the store and
// the buffer.
void runtimePerfReportFinal(RuntimePerf* perf);
// After teardown: "[resources-final]", "[explosion-fx-final]",
// "[vulkan-memory-final]" and a "[vulkan-memory-leak]" line per live device
// allocation (16 at most, then "omitted=").
void printFinalRuntimeResourceTelemetry();

}  // namespace qorv_native
