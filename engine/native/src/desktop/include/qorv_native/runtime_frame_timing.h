#pragma once
// The frame timing record of the desktop loop: one record, reused every
// frame, opened at the top of the frame, marked at the end of each of fifteen
// phases on the wall clock (the raw monotonic clock) and on the main thread's
// CPU clock, closed before the pacing wait (which also reads the process's
// CPU clock) and completed with the pacer's wait result. The performance
// recorder reads the closed record to count valid frames, tell anomalies and
// class them. A clock that fails twice in a row stays invalid for the rest of
// the frame, and the frame is invalid. Every operation accepts a null record
// and ignores it. Main thread only; nothing allocates.
#include <cstdint>

#include "qorv_native/frame_pacing.h"
#include "qorv_native/runtime_clock.h"

namespace qorv_native {

// One reading of a clock source: nanoseconds and a clock status.
using RuntimeClockSample = RuntimeClockReading;

inline constexpr std::uint32_t kRuntimeFramePhases = 15;
// The frame budget in milliseconds: one frame at 60 Hz.
inline constexpr double kRuntimeFrameBudgetMs = 16.666666666666668;
// What the acquire and present results hold until the frame reaches them.
inline constexpr std::int32_t kRuntimeFrameResultUnset = -2147483647 - 1;

// Phases, each closed by the mark of its index (14 by finishing the work).
namespace frame_phase {
inline constexpr std::uint32_t kReport = 0;
inline constexpr std::uint32_t kPlatform = 1;
inline constexpr std::uint32_t kUpdate = 2;
inline constexpr std::uint32_t kBridge = 3;
inline constexpr std::uint32_t kPhysics = 4;
inline constexpr std::uint32_t kUbo = 5;
inline constexpr std::uint32_t kAcquire = 6;
inline constexpr std::uint32_t kCommand = 7;
inline constexpr std::uint32_t kCaptureRecord = 8;
inline constexpr std::uint32_t kSubmit = 9;
inline constexpr std::uint32_t kPresent = 10;
inline constexpr std::uint32_t kFence = 11;
inline constexpr std::uint32_t kGpuRead = 12;
inline constexpr std::uint32_t kCapturePublish = 13;
inline constexpr std::uint32_t kFinalize = 14;
}  // namespace frame_phase

// Why a frame missed its budget.
namespace frame_anomaly {
inline constexpr std::uint32_t kEngineCpu = 0;
inline constexpr std::uint32_t kEngineGpu = 1;
inline constexpr std::uint32_t kCaptureIo = 2;
inline constexpr std::uint32_t kPresentDriver = 3;
inline constexpr std::uint32_t kPacerOversleep = 4;
inline constexpr std::uint32_t kHostDeschedule = 5;
inline constexpr std::uint32_t kUnclassified = 6;
inline constexpr std::uint32_t kCount = 7;
}  // namespace frame_anomaly

struct RuntimeFrameTiming {
  std::uint64_t frame = 0;  // the loop's frame counter (the first frame is 1)
  std::uint64_t wallPhaseNs[kRuntimeFramePhases] = {};
  std::uint64_t threadCpuPhaseNs[kRuntimeFramePhases] = {};
  double wallPhaseMs[kRuntimeFramePhases] = {};
  double threadCpuPhaseMs[kRuntimeFramePhases] = {};
  double workMs = 0.0;            // wall, begin to the last wall mark
  double mainCpuMs = 0.0;         // main-thread CPU, begin to the last thread mark
  double processCpuMs = 0.0;      // process CPU, begin to the close of the work
  double otherThreadCpuMs = 0.0;  // process minus main-thread CPU, never negative
  double gpuMs = 0.0;             // written by the loop with gpuValid after the GPU timestamps are read
  RuntimeClockSample wallBegin{};
  RuntimeClockSample wallLastMark{};
  RuntimeClockSample threadBegin{};
  RuntimeClockSample threadLastMark{};
  RuntimeClockSample processBegin{};
  RuntimeClockReader clockReader = nullptr;  // null: the system clocks
  void* clockReaderContext = nullptr;
  std::uint32_t wallStatus = 0;  // the first failure of each clock
  std::uint32_t threadStatus = 0;
  std::uint32_t processStatus = 0;
  FramePacerWaitResult pacing;
  std::int32_t acquireResult = kRuntimeFrameResultUnset;
  std::int32_t presentResult = kRuntimeFrameResultUnset;
  std::uint8_t wallValid = 0;
  std::uint8_t threadValid = 0;
  std::uint8_t processValid = 0;
  std::uint8_t gpuValid = 0;
  std::uint8_t captureAttempted = 0;  // the frame export captured this frame
  std::uint8_t workFinished = 0;
  std::uint8_t fixedPhysicsValid = 0;
};

// How much of the update phase the fixed physics steps took; the loop passes
// {0.0, 0, 0, 0, 1} every frame.
struct FixedPhysicsTiming {
  double seconds = 0.0;
  std::uint64_t nanoseconds = 0;
  std::uint64_t reserved = 0;
  std::uint64_t errorCount = 0;
  std::uint8_t valid = 0;
};

// Seconds of the frame's subsystems, from its wall phases.
struct RuntimeSubsystemTimes {
  double updateSeconds = 0.0;
  double bridgeSeconds = 0.0;
  double physicsSeconds = 0.0;
  double uboSeconds = 0.0;
  double acquireSeconds = 0.0;
  double commandSeconds = 0.0;
  double submitSeconds = 0.0;
  double presentSeconds = 0.0;
  double fenceSeconds = 0.0;
  double totalRenderSeconds = 0.0;  // phases 6 to 14
  std::uint64_t invalidFixedPhysicsCount = 0;
  std::uint8_t workValid = 0;
  std::uint8_t fixedPhysicsValid = 0;
};

// Opens the record on the system clocks.
void runtimeFrameTimingBegin(RuntimeFrameTiming* timing, std::uint64_t frame);
// Clears the record and opens it for `frame`, reading every clock through
// `reader` (null: the system clocks): wall, thread and process, each read
// again once when it fails.
void runtimeFrameTimingBeginWithClock(RuntimeFrameTiming* timing, std::uint64_t frame, RuntimeClockReader reader,
                                      void* context);
// Closes phase 0 to 14 on the wall and then the thread clock; ignored above
// 14 and once the work is finished.
void runtimeFrameTimingMark(RuntimeFrameTiming* timing, std::uint32_t phase);
// Closes phase 14 and the work: work, main-thread, process and other-thread
// times. Ignored once finished.
void runtimeFrameTimingFinishWork(RuntimeFrameTiming* timing);
// Copies the pacer's wait result (null: nothing).
void runtimeFrameTimingFinishPacing(RuntimeFrameTiming* timing, const FramePacerWaitResult* wait);
// The subsystem times of a finished record; also stores in the record
// whether its fixed physics sample was usable. All zero for a null record.
void runtimeFrameTimingDeriveSubsystems(RuntimeSubsystemTimes* out, RuntimeFrameTiming* timing,
                                        const FixedPhysicsTiming& fixedPhysics);
// Finished, with all three clocks and the fixed physics sample valid.
bool runtimeFrameTimingIsValid(const RuntimeFrameTiming* timing);
// A valid frame over budget (strictly), or one the pacer says missed or
// dropped a deadline on either side of its wait.
bool runtimeFrameTimingIsAnomaly(const RuntimeFrameTiming* timing);
// The anomaly class of the frame (frame_anomaly); unclassified for null.
std::uint32_t runtimeFrameTimingClassify(const RuntimeFrameTiming* timing);
// "engine-cpu", "engine-gpu", "capture-io", "present-driver",
// "pacer-oversleep", "host-deschedule", "unclassified" (also above 6).
const char* runtimeFrameAnomalyClassName(std::uint32_t anomalyClass);

}  // namespace qorv_native
