/*
 * Copies figures from the renderers, the window and the timers into the recorder's plain
 * structures, so that the report lines can be formatted later from one place. The scene and pass
 * functions write straight into perf->latest, while effects, shadow and GPU results go through the
 * recorder's own record calls. Most pointer arguments may be null, and what a null does differs:
 * some figures fall to zero and others keep their last value. Bridge timing is a sequence: begin
 * clears the record and reads the start, each mark stores the end of one step, and the report
 * turns neighbouring readings into durations.
 */
#include "runtime_perf_feed.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "qorv_native/application_context.h"
#include "qorv_native/basic_instance_renderer.h"
#include "qorv_native/desktop_input.h"
#include "qorv_native/entity.h"
#include "qorv_native/explosion_fx_renderer.h"
#include "qorv_native/primary_pass.h"
#include "qorv_native/render_visibility.h"
#include "qorv_native/shadow_pass.h"
#include "qorv_native/swapchain.h"
#include "qorv_native/swapchain_generation.h"
#include "qorv_native/ui_renderer.h"
#include "qorv_native/vulkan_device_context.h"
#include "qorv_native/weapon_fx_renderer.h"
#include "qorv_native/window_events.h"

namespace qorv_native {
void runtimePerfRecordScene(RuntimePerf* perf, const EntityView* entities, std::uint64_t emitters,
                            std::int32_t lights, const VisibleEntityList* visible, const PrimaryPass* primary) {
  if (perf == nullptr) return;
  RuntimePerfScene& l = perf->latest;
  std::uint64_t count = 0;
  std::uint64_t owners = 0;
  std::uint64_t transforms = 0;
  if (entities != nullptr && entities->entities != nullptr) {
    for (std::int32_t i = 0; i < entities->count; ++i) {
      const Entity* entity = entities->entities[i];
      // Empty slots are allowed in the list and are not counted, so the recorded entity count can
      // be lower than entities->count.
      if (entity == nullptr) continue;
      ++count;
      std::uint64_t active = 0;
      // An entity counts once as an owner however many attachments it has active: one with three
      // active out of four adds 1 to owners and 3 to transforms.
      for (const EntityRenderAttachment& attachment : entity->attachments) active += attachment.active != 0 ? 1 : 0;
      owners += active > 0 ? 1 : 0;
      transforms += active;
    }
  }
  l.entities = count;
  l.emitters = emitters;
  l.lights = lights;
  runtimePerfRecordAttachmentTransforms(perf, owners, transforms);
  // A null list leaves the visibility figures of an earlier call in place, whereas a null entity
  // view above records zeros.
  if (visible != nullptr) {
    l.visibilityCandidates = visible->candidates;
    l.visibilityVisible = visible->visible;
    l.frustumCulled = visible->frustumCulled;
    l.alwaysVisible = visible->alwaysVisible;
    l.visibilityCapacity = visible->capacity;
    l.visibilityCapacityRejects = visible->capacityRejects;
  }
  primaryPassSubmissionStats(&l.primary, primary);
}

void runtimePerfRecordPassDraws(RuntimePerf* perf, const BasicRecordStats* primary,
                                const ParticleRecordStats* particles, const ParticleSubmissionStats* submission,
                                const UiRecordStats* display, bool postProcess) {
  if (perf == nullptr) return;
  RuntimePerfScene& l = perf->latest;
  // RuntimeDrawRecord is filled by position: candidates, visible, culled, draw calls, instances,
  // triangles. The scene record has its culled field set to 0. A null source writes an empty
  // record, so a pass that did not run does not show the previous frame's draws.
  l.scene = primary != nullptr ? RuntimeDrawRecord{primary->instanceCandidates, primary->instancesDrawn, 0,
                                                   primary->drawCalls, primary->instances, primary->triangles}
                               : RuntimeDrawRecord{};
  l.emitter = particles != nullptr
                  ? RuntimeDrawRecord{particles->emitters, particles->visibleEmitters, particles->culledEmitters,
                                      particles->drawCalls, particles->particleInstances, particles->triangles}
                  : RuntimeDrawRecord{};
  l.ui = display != nullptr ? RuntimeDrawRecord{display->candidates, display->drawn, display->culled,
                                                display->drawCalls, display->instances, display->triangles}
                            : RuntimeDrawRecord{};
  // Unlike the three draw records above, these statistics survive a null argument and keep the
  // last submission that was given.
  if (submission != nullptr) l.particles = *submission;
  l.postProcessPass = postProcess ? 1 : 0;
}

void runtimePerfRecordEffects(RuntimePerf* perf, const WeaponFxRenderer* weapons,
                              const ExplosionFxRenderer* explosions) {
  // The telemetry is filled into a local and passed straight on. A null renderer is handed to the
  // getter as it is, with no check here.
  WeaponFxTelemetry weapon;
  getWeaponFxTelemetry(&weapon, weapons);
  runtimePerfRecordWeaponFx(perf, &weapon);
  ExplosionFxTelemetry explosion;
  getExplosionFxTelemetry(&explosion, explosions);
  runtimePerfRecordExplosionFx(perf, &explosion);
}

bool runtimePerfRecordShadowPass(RuntimePerf* perf, const ShadowRecordStats& shadow) {
  RuntimeShadowFrame frame;
  frame.draws.candidates = shadow.instanceCandidates;
  frame.draws.visible = shadow.instances;
  // Candidates that did not become instances count as culled: 120 candidates and 45 instances give
  // 75. The subtraction relies on instances never exceeding instanceCandidates. Note that
  // draws.visible takes shadow.instances while draws.instances takes shadow.instancesDrawn.
  frame.draws.culled = shadow.instanceCandidates - shadow.instances;
  frame.draws.drawCalls = shadow.drawCalls;
  frame.draws.instances = shadow.instancesDrawn;
  frame.draws.triangles = shadow.triangles;
  frame.rangeCandidates = shadow.rangeCandidates;
  frame.visible = shadow.visible;
  frame.volumeCulled = shadow.volumeCulled;
  frame.conservative = shadow.conservative;
  frame.recorded = shadow.recorded;
  // Taken from the pass's readiness flag at recording time; no result of a queue submission is
  // seen here.
  frame.submitted = shadow.readyToSubmit;
  frame.clearOnly = shadow.clearOnly;
  frame.mapReused = shadow.mapReused;
  frame.failed = shadow.failed;
  runtimePerfRecordShadowFrame(perf, &frame);
  return frame.recorded != 0;
}

void runtimePerfDescribeDesktop(RuntimePerfDesktop* out, GLFWwindow* window, const ApplicationContext* application,
                                const SwapchainGeneration* generation) {
  if (out == nullptr) return;
  *out = RuntimePerfDesktop{};
  // The output was reset just before, so each group of fields below keeps its defaults when its
  // source is null, and nothing remains from an earlier call.
  if (window != nullptr) {
    out->windowKnown = 1;
    out->windowVisible = windowVisible(window) ? 1 : 0;
    // The focus query takes no window argument, unlike the visibility and iconified queries beside
    // it.
    out->windowFocused = windowHasFocus() != 0 ? 1 : 0;
    out->windowIconified = windowIconified(window) ? 1 : 0;
    windowFramebufferSize(window, &out->framebufferWidth, &out->framebufferHeight);
  }
  if (generation != nullptr) {
    out->swapchainWidth = generation->width;
    out->swapchainHeight = generation->height;
  }
  if (application != nullptr) {
    out->swapchainGeneration = application->swapchainGeneration;
    if (application->deviceContext != nullptr) {
      out->presentMode = static_cast<std::uint32_t>(application->deviceContext->presentMode);
    }
  }
}

// The start reading must come from the thread that makes this call, because CPU clocks of
// different threads have unrelated origins.
double runtimePerfThreadCpuSecondsSince(const RuntimeClockReading& start) {
  const RuntimeClockReading now = runtimeClockRead(clock_kind::kThreadCpu);
  const RuntimeClockReading d = runtimeClockDurationBetween(start.nanoseconds, start.status, now.nanoseconds,
                                                            now.status);
  // Both statuses went into the duration, so a failure at either end lands here. NaN keeps a
  // failed reading from passing for a span with no CPU use.
  return d.status == clock_status::kOk ? runtimeClockDurationSeconds(d.nanoseconds, d.status)
                                       : std::numeric_limits<double>::quiet_NaN();
}

void runtimeBridgeTimingBegin(RuntimeBridgeTiming* timing) {
  // The whole record is cleared before the start is read, so a step left unmarked this time cannot
  // keep its end from the previous use.
  if (timing == nullptr) return;
  *timing = RuntimeBridgeTiming{};
  timing->start = runtimeClockRead(clock_kind::kMonotonicRaw);
}

void runtimeBridgeTimingMark(RuntimeBridgeTiming* timing, std::uint32_t step) {
  if (timing == nullptr || step >= bridge_step::kCount) return;
  // Must use the same clock as the start. Steps are to be marked in ascending order, since the
  // report subtracts each end from the next one; marking a step twice keeps the later reading.
  timing->ends[step] = runtimeClockRead(clock_kind::kMonotonicRaw);
}

void runtimePerfReportBridgeAnomaly(const RuntimePerf* perf, std::uint64_t frame, const RuntimeBridgeTiming& timing,
                                    std::int32_t entities, std::int32_t emitters, std::int32_t uiCommands,
                                    const UiRendererTelemetry& before, const UiRendererTelemetry& after) {
  constexpr double kAnomalyMs = 4.0;
  if (perf == nullptr || !perf->logging) return;
  // Each step from the end of the one before (the first from the start).
  double ms[bridge_step::kCount] = {};
  RuntimeClockReading previous = timing.start;
  for (std::uint32_t step = 0; step < bridge_step::kCount; ++step) {
    const RuntimeClockReading end = timing.ends[step];
    const RuntimeClockReading d =
        runtimeClockDurationBetween(previous.nanoseconds, previous.status, end.nanoseconds, end.status);
    // With ends at 1.0 ms and 1.5 ms after the start, the first step gets 1.0 and the second 0.5.
    ms[step] = runtimeClockDurationMilliseconds(d.nanoseconds, d.status);
    // The chain moves on even when this reading failed, so one bad reading affects two durations:
    // the step it ends and the step it would have started.
    previous = end;
  }
  // After the loop, previous holds the end of the last step, so the total is measured directly
  // from start to finish and not added up from the steps.
  const RuntimeClockReading whole = runtimeClockDurationBetween(
      timing.start.nanoseconds, timing.start.status, previous.nanoseconds, previous.status);
  const double total = runtimeClockDurationMilliseconds(whole.nanoseconds, whole.status);
  // A total of exactly 4.0 ms is reported. The status is checked as well, because a total from a
  // failed reading says nothing about the bridge.
  if (whole.status != clock_status::kOk || total < kAnomalyMs) return;
  // Clamps at zero when a counter went down between the two snapshots: 10 before and 3 after gives
  // 0, where an unsigned subtraction would wrap to a huge number.
  const auto grown = [](std::uint64_t a, std::uint64_t b) { return static_cast<unsigned long long>(b > a ? b - a : 0); };
  std::fprintf(stderr,
               "[application-bridge-anomaly] schema=application-bridge-anomaly-v1 frame=%llu totalWallMs=%.6f "
               "frameCaptureMs=%.6f presentationCaptureMs=%.6f defaultLightsMs=%.6f synchronizeViewsMs=%.6f "
               "windowSizeMs=%.6f nativeUiOverlayMs=%.6f entityApplyMs=%.6f visibilityMs=%.6f emitterApplyMs=%.6f "
               "uiSynchronizeMs=%.6f entities=%d emitters=%d uiCommands=%d glyphsBefore=%zu glyphsAfter=%zu "
               "glyphMisses=%llu atlasUploads=%llu atlasUploadedBytes=%llu\n",
               static_cast<unsigned long long>(frame), total, ms[bridge_step::kFrameCapture],
               ms[bridge_step::kPresentationCapture], ms[bridge_step::kDefaultLights],
               ms[bridge_step::kSynchronizeViews], ms[bridge_step::kWindowSize], ms[bridge_step::kNativeUiOverlay],
               ms[bridge_step::kEntityApply], ms[bridge_step::kVisibility], ms[bridge_step::kEmitterApply],
               ms[bridge_step::kUiSynchronize], entities, emitters, uiCommands, before.glyphs, after.glyphs,
               grown(before.glyphMisses, after.glyphMisses), grown(before.atlasUploads, after.atlasUploads),
               grown(before.atlasUploadedBytes, after.atlasUploadedBytes));
}

bool runtimePerfReadGpuTimings(RuntimePerf* perf, RuntimeFrameTiming* timing, const GpuFrameTimer* timer,
                               GpuFrameTiming* gpu, bool shadowRefreshed) {
  // On false neither the timing record nor the recorder is touched, so the caller's record must
  // already have its GPU time marked invalid.
  if (gpu == nullptr || !gpuFrameTimerReadTiming(timer, gpu)) return false;
  if (timing != nullptr) {
    timing->gpuMs = gpu->frameMilliseconds;
    // The raw value is stored even when it is NaN, infinite or negative, so readers have to check
    // gpuValid before using gpuMs.
    timing->gpuValid = std::isfinite(gpu->frameMilliseconds) && gpu->frameMilliseconds >= 0.0 ? 1 : 0;
  }
  // Passed on whatever gpuValid says, and also when there is no timing record.
  runtimePerfRecordGpuTiming(perf, gpu, shadowRefreshed);
  return true;
}

}  // namespace qorv_native
