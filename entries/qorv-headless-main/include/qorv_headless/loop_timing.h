#pragma once
// The drive loop's timing diagnostic: when QORV_HEADLESS_TIMING_DIAGNOSTICS
// is "1", every gap between two loop iterations longer than one 60 Hz frame
// (16,666,667 ns) is measured with the thread and process CPU time it
// consumed and the time each phase of the loop took, and handed to the
// logic as one gap record; at most 64 records per run, the rest only
// counted. Main thread only; nothing is allocated.
//
// Phases of one iteration, each marked when it ends: 0 diagnostic (the gap
// measurement and its publication), 1 application update, 2 bridge apply
// and 3 network pump (both right after the update), 4 health (telemetry,
// population and drain work), 5 pacing (after the sleep), 6 console (after
// the poll); the rest of a gap is unattributed.
#include <array>
#include <cstdint>

#include "qorv_native/runtime_clock.h"
#include "qorv_server/headless_loop_gap.h"

namespace qorv_headless {

// The most gap records one run hands to the logic.
inline constexpr std::uint64_t kMaxEmittedLoopGaps = 64;
// The shortest iteration that is a gap (ns): one 60 Hz frame and 1 ns.
inline constexpr std::uint64_t kLoopGapThresholdNs = 16'666'668;

// Saturating counters of one run.
struct HeadlessLoopTimingCounters {
  std::uint64_t observed_gaps = 0;
  std::uint64_t emitted_gaps = 0;
  std::uint64_t dropped_emissions = 0;  // gaps beyond the 64 records, or without a record to fill
  std::uint64_t maximum_gap_ns = 0;
  std::uint64_t invalid_phase_ledgers = 0;  // gaps whose phases were not all marked in order
};

struct HeadlessLoopTiming {
  bool enabled = false;
  bool armed = false;  // after the first measured iteration
  RuntimeClockReading previous_start{};
  RuntimeClockReading previous_thread_cpu{};
  RuntimeClockReading previous_process_cpu{};
  RuntimeClockReading last_mark{};
  std::array<std::uint64_t, 8> phases{};  // ns of phases 0..6 (7 unused)
  std::uint64_t fixed_step_count = 0;
  std::uint64_t fixed_step_work = 0;  // ns
  bool fixed_work_valid = false;
  bool phase_ledger_valid = false;
  std::uint32_t next_expected_phase = 0;  // 0..7
  // The clocks are read through this reader when it is set (tests), else
  // from the system.
  RuntimeClockReader clock_reader = nullptr;
  void* clock_context = nullptr;
  HeadlessLoopTimingCounters counters;
};

// Resets `timing` (keeping an injected clock) and enables it exactly when
// QORV_HEADLESS_TIMING_DIAGNOSTICS is "1".
void headlessLoopTimingInitialize(HeadlessLoopTiming* timing);
bool headlessLoopTimingIsEnabled(const HeadlessLoopTiming* timing);
// Ends phase `index` (0..6) at the raw monotonic clock, while enabled and
// armed. A phase out of order, or a clock that cannot be read, leaves the
// iteration without a valid phase ledger.
void headlessLoopTimingMarkPhase(HeadlessLoopTiming* timing, std::uint32_t index);
// What the update of this iteration did of fixed-step work (ns), when known.
void headlessLoopTimingRecordFixedWork(HeadlessLoopTiming* timing, bool valid, std::uint64_t count,
                                       std::uint64_t work_ns);
// Starts an iteration at `now` (raw monotonic ns with its status): true when
// the time since the previous start was a gap and `gap_out` (may be null:
// the gap is then counted as dropped) was filled. The first call only arms.
bool headlessLoopTimingBeginFrameAt(HeadlessLoopTiming* timing, std::uint64_t now, std::uint32_t now_status,
                                    HeadlessLoopGapV1* gap_out);
HeadlessLoopTimingCounters headlessLoopTimingSnapshot(const HeadlessLoopTiming* timing);
// "[headless-outer-loop-gap-summary-v1] ..." with the counters on standard
// output, flushed; nothing unless enabled.
void headlessLoopTimingPrintSummary(const HeadlessLoopTiming* timing);

}  // namespace qorv_headless
