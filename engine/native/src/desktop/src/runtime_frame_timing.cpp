/*
 * Splits a frame's wall time and main-thread CPU time into phases, derives per-subsystem seconds
 * from them, and names a likely cause for a slow frame. State lives in one caller-owned record
 * that a begin call resets; each mark then charges the time since the previous mark to the phase
 * it names. Finishing the work closes the last phase, computes the totals and the process CPU
 * time, and stops further marking. Pacing results and fixed-physics timing are merged in
 * afterwards, before the validity and anomaly checks read the record. A clock that fails turns
 * invalid for the rest of the frame while the other clocks carry on.
 */
#include "qorv_native/runtime_frame_timing.h"

#include <cmath>
#include <cstring>

namespace qorv_native {
namespace {

namespace cs = clock_status;

// The clock sources the record reads.
constexpr std::uint32_t kWallSource = clock_kind::kMonotonicRaw;
constexpr std::uint32_t kThreadSource = clock_kind::kThreadCpu;
constexpr std::uint32_t kProcessSource = clock_kind::kProcessCpu;

RuntimeClockSample read(const RuntimeFrameTiming& timing, std::uint32_t source) {
  return runtimeClockReadFromSource(timing.clockReader, timing.clockReaderContext, source);
}

// A reading, read once more when the first fails.
RuntimeClockSample read_twice(const RuntimeFrameTiming& timing, std::uint32_t source) {
  const RuntimeClockSample first = read(timing, source);
  return first.status == cs::kOk ? first : read(timing, source);
}

// The duration from `since` to a fresh reading, read once more when the
// duration fails; the reading itself in `now`.
RuntimeClockReading duration_since(const RuntimeFrameTiming& timing, std::uint32_t source,
                                   const RuntimeClockSample& since, RuntimeClockSample* now) {
  // `since` stays fixed and only the end reading is renewed, so a retry also covers a failed
  // duration, not just a failed read. The second attempt returns whatever it got, failure
  // included.
  for (int attempt = 0; attempt < 2; ++attempt) {
    *now = read(timing, source);
    const RuntimeClockReading d = runtimeClockDurationBetween(since.nanoseconds, since.status, now->nanoseconds,
                                                              now->status);
    if (d.status == cs::kOk || attempt == 1) return d;
  }
  return {0, cs::kReadFailed};
}

// One clock's side of the record.
struct ClockLane {
  std::uint32_t source;
  // Points into the record, as do the fields below, so wall and thread time share the same code; a
  // lane must not outlive its record.
  RuntimeClockSample* lastMark;
  std::uint32_t* status;
  std::uint8_t* valid;
  std::uint64_t* phaseNs;
  double* phaseMs;
};

ClockLane wall_lane(RuntimeFrameTiming* t) {
  return {kWallSource, &t->wallLastMark, &t->wallStatus, &t->wallValid, t->wallPhaseNs, t->wallPhaseMs};
}
ClockLane thread_lane(RuntimeFrameTiming* t) {
  return {kThreadSource, &t->threadLastMark, &t->threadStatus, &t->threadValid, t->threadCpuPhaseNs,
          t->threadCpuPhaseMs};
}

// Keeps the first failure: a status that is already an error is not overwritten. Nothing but a new
// begin sets `valid` again.
void invalidate(const ClockLane& lane, std::uint32_t status) {
  if (*lane.status == cs::kOk) *lane.status = status;
  *lane.valid = 0;
}

// Time belongs to the phase named by the mark that ends it. With the last mark at 1,000,000 ns and
// a reading of 3,500,000 ns, the phase gains 2,500,000 ns, or 2.5 ms. Marking the same phase again
// adds to it.
void record_phase(const RuntimeFrameTiming& timing, const ClockLane& lane, std::uint32_t phase) {
  if (*lane.valid == 0) return;
  RuntimeClockSample now{};
  const RuntimeClockReading d = duration_since(timing, lane.source, *lane.lastMark, &now);
  if (d.status != cs::kOk) {
    invalidate(lane, d.status);
    return;
  }
  // The checked add catches a phase total too large for its counter; the lane is then dropped and
  // the old total left as it was.
  const RuntimeClockReading sum = runtimeClockDurationAdd(lane.phaseNs[phase], cs::kOk, d.nanoseconds, cs::kOk);
  if (sum.status != cs::kOk) {
    invalidate(lane, cs::kOverflow);
    return;
  }
  lane.phaseNs[phase] = sum.nanoseconds;
  // Milliseconds are recomputed from the nanosecond total rather than summed, so rounding does not
  // build up over repeated marks.
  lane.phaseMs[phase] = runtimeClockDurationMilliseconds(sum.nanoseconds, cs::kOk);
  *lane.lastMark = now;
}

// The lane's time from its begin to its last mark in milliseconds, or the
// lane invalidated.
double lane_total_ms(const ClockLane& lane, const RuntimeClockSample& begin) {
  // Must run after the closing mark, because time later than the last mark is not counted.
  if (*lane.valid == 0) return 0.0;
  const RuntimeClockReading d = runtimeClockDurationBetween(begin.nanoseconds, begin.status,
                                                            lane.lastMark->nanoseconds, lane.lastMark->status);
  if (d.status != cs::kOk) {
    invalidate(lane, d.status);
    return 0.0;
  }
  return runtimeClockDurationMilliseconds(d.nanoseconds, d.status);
}

double phase_seconds(const RuntimeFrameTiming& t, std::uint32_t phase) {
  return runtimeClockDurationSeconds(t.wallPhaseNs[phase], cs::kOk);
}

}  // namespace

void runtimeFrameTimingBegin(RuntimeFrameTiming* timing, std::uint64_t frame) {
  runtimeFrameTimingBeginWithClock(timing, frame, nullptr, nullptr);
}

void runtimeFrameTimingBeginWithClock(RuntimeFrameTiming* timing, std::uint64_t frame, RuntimeClockReader reader,
                                      void* context) {
  if (timing == nullptr) return;
  // Clears totals, pacing and flags left from the previous frame, so one record can be reused. The
  // reader must be stored after this and before the first reading, which goes through it.
  std::memset(static_cast<void*>(timing), 0, sizeof *timing);
  timing->frame = frame;
  timing->clockReader = reader;
  timing->clockReaderContext = context;
  timing->acquireResult = kRuntimeFrameResultUnset;
  timing->presentResult = kRuntimeFrameResultUnset;
  // Starts as valid so that a frame whose subsystem times are never derived can still pass the
  // validity check.
  timing->fixedPhysicsValid = 1;
  timing->wallBegin = read_twice(*timing, kWallSource);
  timing->threadBegin = read_twice(*timing, kThreadSource);
  timing->processBegin = read_twice(*timing, kProcessSource);
  // The first phase is measured from the beginning of the frame, so the phases of a valid lane
  // leave no gap.
  timing->wallLastMark = timing->wallBegin;
  timing->threadLastMark = timing->threadBegin;
  timing->wallStatus = timing->wallBegin.status;
  timing->threadStatus = timing->threadBegin.status;
  timing->processStatus = timing->processBegin.status;
  timing->wallValid = timing->wallStatus == cs::kOk ? 1 : 0;
  timing->threadValid = timing->threadStatus == cs::kOk ? 1 : 0;
  timing->processValid = timing->processStatus == cs::kOk ? 1 : 0;
}

void runtimeFrameTimingMark(RuntimeFrameTiming* timing, std::uint32_t phase) {
  // Once the work is finished the phase totals are frozen; late marks and out-of-range phases are
  // ignored.
  if (timing == nullptr || phase >= kRuntimeFramePhases || timing->workFinished != 0) return;
  record_phase(*timing, wall_lane(timing), phase);
  record_phase(*timing, thread_lane(timing), phase);
}

void runtimeFrameTimingFinishWork(RuntimeFrameTiming* timing) {
  if (timing == nullptr || timing->workFinished != 0) return;
  const ClockLane wall = wall_lane(timing);
  const ClockLane thread = thread_lane(timing);
  // Charges the time left since the last mark to the finalize phase and moves the last mark
  // forward, which the totals below depend on.
  record_phase(*timing, wall, frame_phase::kFinalize);
  record_phase(*timing, thread, frame_phase::kFinalize);
  timing->workMs = lane_total_ms(wall, timing->wallBegin);
  timing->mainCpuMs = lane_total_ms(thread, timing->threadBegin);
  if (timing->processValid != 0) {
    RuntimeClockSample now{};
    const RuntimeClockReading d = duration_since(*timing, kProcessSource, timing->processBegin, &now);
    if (d.status != cs::kOk) {
      if (timing->processStatus == cs::kOk) timing->processStatus = d.status;
      timing->processValid = 0;
      // Set on this path too, so a failed process clock still closes the frame to marks and to a
      // second finish.
      timing->workFinished = 1;
      return;
    }
    timing->processCpuMs = runtimeClockDurationMilliseconds(d.nanoseconds, d.status);
    // The thread and process clocks are read at slightly different moments, so the process figure
    // can come out smaller; the difference then stays 0 instead of going negative. For example, 9
    // ms process and 6 ms main give 3 ms.
    if (timing->processCpuMs >= timing->mainCpuMs) timing->otherThreadCpuMs = timing->processCpuMs - timing->mainCpuMs;
  }
  timing->workFinished = 1;
}

void runtimeFrameTimingFinishPacing(RuntimeFrameTiming* timing, const FramePacerWaitResult* wait) {
  if (timing == nullptr || wait == nullptr) return;
  // Until this runs, the pacing fields are the zeros from the begin call, which count as no missed
  // or dropped deadlines.
  timing->pacing = *wait;
}

void runtimeFrameTimingDeriveSubsystems(RuntimeSubsystemTimes* out, RuntimeFrameTiming* timing,
                                        const FixedPhysicsTiming& fixedPhysics) {
  if (out == nullptr) return;
  *out = RuntimeSubsystemTimes{};
  if (timing == nullptr) return;
  // The exact comparison works because both sides should come from the same conversion; it rejects
  // a record whose seconds and nanoseconds disagree.
  const bool usable = fixedPhysics.valid != 0 && fixedPhysics.errorCount == 0 && std::isfinite(fixedPhysics.seconds) &&
                      fixedPhysics.seconds >= 0.0 &&
                      fixedPhysics.seconds == runtimeClockDurationSeconds(fixedPhysics.nanoseconds, cs::kOk);
  bool workValid = false;
  bool fixedValid = false;
  if (timing->workFinished != 0) {
    workValid = timing->wallValid != 0;
    // Fixed physics is taken out of the update phase below, so it must fit inside it, or the
    // unsigned subtraction would wrap. Without valid wall time there is nothing to subtract from,
    // and only its own consistency counts.
    fixedValid = usable && (!workValid || timing->wallPhaseNs[frame_phase::kUpdate] >= fixedPhysics.nanoseconds);
  }
  // A rejected timing that reports no errors of its own still counts as one.
  out->invalidFixedPhysicsCount = fixedPhysics.errorCount != 0 ? fixedPhysics.errorCount : (fixedValid ? 0 : 1);
  out->workValid = workValid ? 1 : 0;
  out->fixedPhysicsValid = fixedValid ? 1 : 0;
  // Written back to the record, so the validity and anomaly checks reflect this verdict only when
  // they run after this call.
  timing->fixedPhysicsValid = out->fixedPhysicsValid;
  if (!workValid) return;
  const double physics = fixedValid ? fixedPhysics.seconds : 0.0;
  const std::uint64_t physicsNs = fixedValid ? fixedPhysics.nanoseconds : 0;
  // Moves the fixed-physics time from update to physics without counting it twice: 5,000,000 ns of
  // update holding 2,000,000 ns of physics leaves 0.003 s here and adds 0.002 s to physics.
  out->updateSeconds =
      runtimeClockDurationSeconds(timing->wallPhaseNs[frame_phase::kUpdate] - physicsNs, cs::kOk);
  out->bridgeSeconds = phase_seconds(*timing, frame_phase::kBridge);
  out->physicsSeconds = phase_seconds(*timing, frame_phase::kPhysics) + physics;
  out->uboSeconds = phase_seconds(*timing, frame_phase::kUbo);
  out->acquireSeconds = phase_seconds(*timing, frame_phase::kAcquire);
  out->commandSeconds = phase_seconds(*timing, frame_phase::kCommand);
  out->submitSeconds = phase_seconds(*timing, frame_phase::kSubmit);
  out->presentSeconds = phase_seconds(*timing, frame_phase::kPresent);
  out->fenceSeconds = phase_seconds(*timing, frame_phase::kFence);
  // Sums by numeric range, so the order of the phase values decides what counts as rendering; a
  // phase inserted between these two joins the total.
  for (std::uint32_t phase = frame_phase::kAcquire; phase <= frame_phase::kFinalize; ++phase) {
    out->totalRenderSeconds += phase_seconds(*timing, phase);
  }
}

bool runtimeFrameTimingIsValid(const RuntimeFrameTiming* timing) {
  return timing != nullptr && timing->workFinished != 0 && timing->wallValid != 0 && timing->threadValid != 0 &&
         timing->processValid != 0 && timing->fixedPhysicsValid != 0;
}

bool runtimeFrameTimingIsAnomaly(const RuntimeFrameTiming* timing) {
  // A frame with incomplete or failed timing is never reported as an anomaly.
  if (!runtimeFrameTimingIsValid(timing)) return false;
  const FramePacerWaitResult& p = timing->pacing;
  return timing->workMs > kRuntimeFrameBudgetMs || p.work_missed_deadline != 0 || p.wake_missed_deadline != 0 ||
         p.work_dropped_deadlines != 0 || p.wake_dropped_deadlines != 0;
}

// The first matching test wins, so the order of the tests is part of the result.
std::uint32_t runtimeFrameTimingClassify(const RuntimeFrameTiming* timing) {
  if (timing == nullptr) return frame_anomaly::kUnclassified;
  const double budget = kRuntimeFrameBudgetMs;
  const double work = timing->workMs;
  const double* wall = timing->wallPhaseMs;
  const double driver = wall[frame_phase::kAcquire] + wall[frame_phase::kSubmit] + wall[frame_phase::kPresent] +
                        wall[frame_phase::kFence];
  const bool wakeDropped = timing->pacing.wake_dropped_deadlines != 0;
  // The work fitted its budget, so the late wake-up alone explains the frame. Over-budget frames
  // with a dropped wake deadline go on to the other causes first.
  if (work <= budget && wakeDropped) return frame_anomaly::kPacerOversleep;
  if (timing->captureAttempted != 0) {
    const double capture = wall[frame_phase::kCaptureRecord] + wall[frame_phase::kCapturePublish];
    // Missing GPU timing counts as below budget, so it does not stop a long driver wait from being
    // put down to capture.
    const bool gpuBelowBudget = timing->gpuValid == 0 || timing->gpuMs < budget;
    if (capture >= 4.0 || timing->otherThreadCpuMs >= budget || (driver >= budget && gpuBelowBudget)) {
      return frame_anomaly::kCaptureIo;
    }
  }
  // Tested before the driver share, since a busy GPU can also lengthen the acquire and fence
  // waits.
  if (timing->gpuValid != 0 && timing->gpuMs >= budget) return frame_anomaly::kEngineGpu;
  // Half of the work time is enough even below the budget: 10 ms of driver phases in 20 ms of work
  // qualifies.
  if (driver >= budget || driver >= 0.5 * work) return frame_anomaly::kPresentDriver;
  if (timing->mainCpuMs >= budget || timing->mainCpuMs >= 0.5 * work) return frame_anomaly::kEngineCpu;
  if (wakeDropped) return frame_anomaly::kPacerOversleep;
  // The whole process used little CPU for the time that passed: with 20 ms of work the limit is 7
  // ms, so 6 ms matches.
  if (timing->processValid != 0 && 0.35 * work > timing->processCpuMs) return frame_anomaly::kHostDeschedule;
  return frame_anomaly::kUnclassified;
}

const char* runtimeFrameAnomalyClassName(std::uint32_t anomalyClass) {
  switch (anomalyClass) {
    case frame_anomaly::kEngineCpu: return "engine-cpu";
    case frame_anomaly::kEngineGpu: return "engine-gpu";
    case frame_anomaly::kCaptureIo: return "capture-io";
    case frame_anomaly::kPresentDriver: return "present-driver";
    case frame_anomaly::kPacerOversleep: return "pacer-oversleep";
    case frame_anomaly::kHostDeschedule: return "host-deschedule";
    // Also covers values outside the known classes, so the result is never null.
    default: return "unclassified";
  }
}

}  // namespace qorv_native
