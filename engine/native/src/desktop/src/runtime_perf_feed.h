#pragma once
// What the desktop loop hands its performance recorder from the renderer's
// own records: the scene counts, the passes' draw records, the window and
// swapchain, and the GPU timer's readout. Main thread only; nothing
// allocates.
#include <cstdint>

#include "qorv_native/runtime_performance.h"

struct GLFWwindow;

namespace qorv_native {

struct ApplicationContext;
struct BasicRecordStats;
struct EntityView;
struct ExplosionFxRenderer;
struct GpuFrameTimer;
struct PrimaryPass;
struct ShadowRecordStats;
struct SwapchainGeneration;
struct UiRecordStats;
struct UiRendererTelemetry;
struct VisibleEntityList;
struct WeaponFxRenderer;

// The bridge's steps, timed one after another for its anomaly line.
namespace bridge_step {
inline constexpr std::uint32_t kFrameCapture = 0;
inline constexpr std::uint32_t kPresentationCapture = 1;
inline constexpr std::uint32_t kDefaultLights = 2;
inline constexpr std::uint32_t kSynchronizeViews = 3;
inline constexpr std::uint32_t kWindowSize = 4;
inline constexpr std::uint32_t kNativeUiOverlay = 5;  // the panel and the screenshot card
inline constexpr std::uint32_t kEntityApply = 6;
inline constexpr std::uint32_t kVisibility = 7;
inline constexpr std::uint32_t kEmitterApply = 8;
inline constexpr std::uint32_t kUiSynchronize = 9;
inline constexpr std::uint32_t kCount = 10;
}  // namespace bridge_step

// Raw monotonic readings: the bridge's start and the end of each step.
struct RuntimeBridgeTiming {
  RuntimeClockReading start{};
  RuntimeClockReading ends[bridge_step::kCount] = {};
};

// Reads the start.
void runtimeBridgeTimingBegin(RuntimeBridgeTiming* timing);
// Reads the end of `step`.
void runtimeBridgeTimingMark(RuntimeBridgeTiming* timing, std::uint32_t step);
// With the recorder logging and the whole bridge at 4 ms or more, prints
// "[application-bridge-anomaly]" on standard error: each step's time, the
// frame's entity, emitter and interface command counts, and the interface
// renderer's glyphs before and after with the growth of its misses and atlas
// uploads across its synchronisation.
void runtimePerfReportBridgeAnomaly(const RuntimePerf* perf, std::uint64_t frame, const RuntimeBridgeTiming& timing,
                                    std::int32_t entities, std::int32_t emitters, std::int32_t uiCommands,
                                    const UiRendererTelemetry& before, const UiRendererTelemetry& after);

// The frame's entities (and their active attachments), emitters and lights,
// the visibility list's statistics and the primary pass's submission counts.
void runtimePerfRecordScene(RuntimePerf* perf, const EntityView* entities, std::uint64_t emitters,
                            std::int32_t lights, const VisibleEntityList* visible, const PrimaryPass* primary);
// The draw records of the frame's recorded passes (each may be null) and
// whether the post-process pass recorded.
void runtimePerfRecordPassDraws(RuntimePerf* perf, const BasicRecordStats* primary,
                                const ParticleRecordStats* particles, const ParticleSubmissionStats* submission,
                                const UiRecordStats* display, bool postProcess);
// The weapon and explosion effects' telemetry (zeros for a renderer that
// does not exist).
void runtimePerfRecordEffects(RuntimePerf* perf, const WeaponFxRenderer* weapons,
                              const ExplosionFxRenderer* explosions);
// What the shadow pass recorded this frame; true when it redrew the map.
bool runtimePerfRecordShadowPass(RuntimePerf* perf, const ShadowRecordStats& shadow);
// The window's attributes (none without a window) and the swapchain's.
void runtimePerfDescribeDesktop(RuntimePerfDesktop* out, GLFWwindow* window, const ApplicationContext* application,
                                const SwapchainGeneration* generation);
// Main-thread CPU seconds since `start` (a reading of the thread CPU
// clock); NaN when either reading failed.
double runtimePerfThreadCpuSecondsSince(const RuntimeClockReading& start);
// Reads the frame's GPU times into `gpu`, the timing record's GPU total and
// the recorder. False (the record's GPU time invalid) when the timer gives
// nothing.
bool runtimePerfReadGpuTimings(RuntimePerf* perf, RuntimeFrameTiming* timing, const GpuFrameTimer* timer,
                               GpuFrameTiming* gpu, bool shadowRefreshed);

}  // namespace qorv_native
