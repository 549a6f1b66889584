#include "qorv_native/runtime_performance.h"

namespace qorv_native {

void runtimeFrameTimingBegin(RuntimeFrameTiming* timing, std::uint64_t frame) {
  if (timing == nullptr) return;
  *timing = RuntimeFrameTiming{};
  timing->frame = frame;
}

void runtimeFrameTimingMark(RuntimeFrameTiming*, std::uint32_t) {}
void runtimeFrameTimingFinishWork(RuntimeFrameTiming*) {}

void runtimeFrameTimingFinishPacing(RuntimeFrameTiming* timing, const FramePacerWaitResult* wait) {
  if (timing != nullptr && wait != nullptr) timing->pacing = *wait;
}

void runtimePerfInitialize(RuntimePerf* perf, bool, bool, double startSeconds) {
  if (perf == nullptr) return;
  *perf = RuntimePerf{};
  perf->startSeconds = startSeconds;
}

void runtimePerfBeginFrame(RuntimePerf* perf) {
  if (perf != nullptr) ++perf->frames;
}

void runtimePerfReportIfDue(RuntimePerf*, double) {}
void runtimePerfRecordGpuTiming(RuntimePerf*, const GpuFrameTiming*, bool) {}
void runtimePerfRecordFrameSample(RuntimePerf*, const RuntimeFrameTiming*, bool) {}
void runtimePerfRecordFramePacing(RuntimePerf*, const FramePacerWaitResult*) {}
void runtimePerfRecordFrameTiming(RuntimePerf*, const RuntimeFrameTiming*) {}
void runtimePerfReportFinal(RuntimePerf*) {}
void printFinalRuntimeResourceTelemetry() {}

}  // namespace qorv_native
