#pragma once
// The performance recorder's lines: the bounded text the interval report is
// formatted into, the percentile summaries, and each machine-read line in its
// fixed form. Inside the desktop host only.
#include <cstddef>
#include <cstdint>

#include "qorv_native/runtime_performance.h"

namespace qorv_native::perf_lines {

// Text appended into a caller's buffer of `capacity` bytes; what does not fit
// is cut (the text stays NUL-terminated at capacity - 1) and marked.
struct TextBuffer {
  char* data = nullptr;
  std::size_t capacity = 0;
  std::size_t length = 0;
  bool truncated = false;
};

void append(TextBuffer* text, const char* format, ...) __attribute__((format(printf, 2, 3)));

// A sample array's summary: −1 for every value of an empty array.
struct Summary {
  std::uint32_t count = 0;
  double mean = -1.0;
  double p50 = -1.0;
  double p95 = -1.0;
  double p99 = -1.0;
  double max = -1.0;
};

// Sorts the array ascending and takes the element at ⌊(n − 1) × p / 100⌋ for
// p = 50, 95, 99, the last as the maximum and the sum over n as the mean.
Summary summarize(RuntimePerfSamples* samples);

// What one interval report prints beside the recorder's own values.
struct IntervalSummary {
  double elapsedSeconds = 0.0;
  double cadenceHz = -1.0;
  double averageFactor = 0.0;
  Summary gpu;
  Summary pass[gpu_pass::kCount];
  std::uint32_t gpuPassMask = 0;
  Summary frame;
  double frameMs = -1.0;
  double frameHz = -1.0;
  double budgetMissPct = 0.0;
  Summary shadowRefreshGpu;
  Summary shadowRefreshFrame;
  Summary localLighting;
};

// The "[local-lighting-perf]" and "[particle-submission]" lines.
void format_interval_preamble(TextBuffer* text, const RuntimePerf& perf, const IntervalSummary& summary);
// The "[perf]" line with its newline.
void format_interval_perf(TextBuffer* text, const RuntimePerf& perf, const IntervalSummary& summary,
                          const RuntimePerfDesktop* desktop);

// The lines printed straight to standard output (not flushed).
void print_frame_window(const RuntimePerfInterval& interval, const char* tag);
void print_frame_timing_invalid(const RuntimeFrameTiming& timing);
void print_anomaly_pair(const RuntimeFrameAnomalyRecord& record);
void print_particle_submission_final(const ParticleSubmissionStats& stats);
void print_perf_final(const RuntimePerf& perf);
void print_anomaly_summary(const RuntimePerf& perf);
// The resource lines at exit, from the live counters.
void print_resource_lines();

}  // namespace qorv_native::perf_lines
