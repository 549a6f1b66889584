#pragma once
// The run loop's frame timing record and its performance recorder: per-frame
// phase marks on the wall and CPU clocks, pacing results, GPU timings,
// periodic and final performance reports and the final resource lines. Not
// built yet: the record keeps only its frame number and the recorder never
// logs, so no report or anomaly line is printed. Main thread only.
#include <cstdint>

#include "qorv_native/frame_pacing.h"

namespace qorv_native {

struct GpuFrameTiming;

struct RuntimeFrameTiming {
  std::uint64_t frame = 0;
  FramePacerWaitResult pacing;
};

void runtimeFrameTimingBegin(RuntimeFrameTiming* timing, std::uint64_t frame);
// Marks phase 0 to 14 of the frame.
void runtimeFrameTimingMark(RuntimeFrameTiming* timing, std::uint32_t phase);
void runtimeFrameTimingFinishWork(RuntimeFrameTiming* timing);
void runtimeFrameTimingFinishPacing(RuntimeFrameTiming* timing, const FramePacerWaitResult* wait);

struct RuntimePerf {
  bool logging = false;  // QORV_PERF_LOG asked for reports
  double startSeconds = 0.0;
  std::uint64_t frames = 0;
};

void runtimePerfInitialize(RuntimePerf* perf, bool perfLog, bool deferReports, double startSeconds);
void runtimePerfBeginFrame(RuntimePerf* perf);
// Prints the periodic report when one is due.
void runtimePerfReportIfDue(RuntimePerf* perf, double nowSeconds);
void runtimePerfRecordGpuTiming(RuntimePerf* perf, const GpuFrameTiming* gpu, bool shadowRefreshed);
void runtimePerfRecordFrameSample(RuntimePerf* perf, const RuntimeFrameTiming* timing, bool shadowRefreshed);
void runtimePerfRecordFramePacing(RuntimePerf* perf, const FramePacerWaitResult* pacing);
void runtimePerfRecordFrameTiming(RuntimePerf* perf, const RuntimeFrameTiming* timing);
// Prints the final report.
void runtimePerfReportFinal(RuntimePerf* perf);
// Prints the final resource lines.
void printFinalRuntimeResourceTelemetry();

}  // namespace qorv_native
