/*
 * Measures each outer-loop iteration from one frame start to the next and fills a record when that
 * gap reaches kLoopGapThresholdNs. A frame start closes the running ledger and opens a new one; in
 * between, each phase mark charges the time since the previous mark to one phase. The marks have
 * to come in index order from 0, or the gap is reported without phases. Marks are ignored until
 * the first frame start arms the timing. All state lives in the caller's HeadlessLoopTiming and is
 * used without a lock.
 */
#include "qorv_headless/loop_timing.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "veva_varu/int_math.h"

namespace qorv_headless {
namespace {

namespace ck = qorv_native::clock_kind;
namespace cs = qorv_native::clock_status;
namespace gap = qorv_server::headless_loop_gap;

RuntimeClockReading read(const HeadlessLoopTiming& t, std::uint32_t source) {
  return runtimeClockReadFromSource(t.clock_reader, t.clock_context, source);
}

// Saturates, so a full counter stays at its maximum instead of wrapping to 0.
void bump(std::uint64_t& counter) { counter = veva_varu::saturating_add(counter, std::uint64_t{1}); }

RuntimeClockReading since(const RuntimeClockReading& start, const RuntimeClockReading& end) {
  return runtimeClockDurationBetween(start.nanoseconds, start.status, end.nanoseconds, end.status);
}

// The iteration that starts at `now` begins with a fresh ledger.
void start_ledger(HeadlessLoopTiming& t, const RuntimeClockReading& now) {
  t.phases = {};
  t.fixed_step_count = 0;
  t.fixed_step_work = 0;
  t.fixed_work_valid = false;
  t.next_expected_phase = 0;
  // Without a good start reading the first phase has no beginning, so the whole iteration's ledger
  // is invalid from the outset.
  t.phase_ledger_valid = now.status == cs::kOk;
  t.last_mark = now;
}

void fill(HeadlessLoopTiming& t, std::uint64_t gap_ns, const RuntimeClockReading& now, const RuntimeClockReading& thread,
          const RuntimeClockReading& process, bool ledger_valid, HeadlessLoopGapV1& out) {
  out = HeadlessLoopGapV1{};
  out.version = gap::kVersion;
  out.size = gap::kSize;
  // Numbered by observed gaps, not emitted ones, so a dropped gap leaves a hole: if gap 2 is
  // dropped, the records read 1, 3.
  out.sequence = t.counters.observed_gaps;
  out.gap_end = now.status == cs::kOk ? now.nanoseconds : 0;
  out.gap = gap_ns;
  std::uint32_t validity = 0;
  if (thread.status == cs::kOk) {
    out.thread_cpu = thread.nanoseconds;
    validity |= gap::validity::kThreadCpu;
  }
  if (process.status == cs::kOk) {
    out.process_cpu = process.nanoseconds;
    validity |= gap::validity::kProcessCpu;
  }
  if (t.fixed_work_valid) {
    out.fixed_step_count = t.fixed_step_count;
    out.fixed_step_work = t.fixed_step_work;
    validity |= gap::validity::kFixedWork;
  }
  std::uint64_t measured = 0;
  // A wrapped sum could come out small and pass the check below, hence the saturating add.
  for (std::size_t i = 0; i < gap::kMeasuredPhases; ++i) measured = veva_varu::saturating_add(measured, t.phases[i]);
  // Phases that add up to more than the gap cannot be trusted either.
  if (ledger_valid && measured <= gap_ns) {
    for (std::size_t i = 0; i < gap::kMeasuredPhases; ++i) out.phases[i] = t.phases[i];
    // With a gap of 1000 and phases adding up to 940, 60 is left unattributed.
    out.unattributed = gap_ns - measured;
    validity |= gap::validity::kPhaseLedger;
  } else {
    out.unattributed = gap_ns;
  }
  out.validity = validity;
  // The owner is chosen from the phases as reported, so after a rejected ledger the unattributed
  // slot is the only one that can be nonzero.
  std::array<std::uint64_t, 8> durations{};
  for (std::size_t i = 0; i < gap::kMeasuredPhases; ++i) durations[i] = out.phases[i];
  durations[gap::kUnattributed] = out.unattributed;
  out.owner = gap::owner_of(durations);
}

}  // namespace

void headlessLoopTimingInitialize(HeadlessLoopTiming* timing) {
  if (timing == nullptr) return;
  // The clock reader and context outlive the reset, so the caller sets them before this call.
  const RuntimeClockReader reader = timing->clock_reader;
  void* const context = timing->clock_context;
  *timing = HeadlessLoopTiming{};
  timing->clock_reader = reader;
  timing->clock_context = context;
  const char* value = std::getenv("QORV_HEADLESS_TIMING_DIAGNOSTICS");
  timing->enabled = value != nullptr && std::string_view(value) == "1";
}

bool headlessLoopTimingIsEnabled(const HeadlessLoopTiming* timing) { return timing != nullptr && timing->enabled; }

void headlessLoopTimingMarkPhase(HeadlessLoopTiming* timing, std::uint32_t index) {
  if (timing == nullptr || !timing->enabled || !timing->armed) return;
  HeadlessLoopTiming& t = *timing;
  // A skipped, repeated or out-of-range mark spoils the ledger until the next frame start; later
  // marks cannot repair it.
  if (index >= gap::kMeasuredPhases || index != t.next_expected_phase) {
    t.phase_ledger_valid = false;
    return;
  }
  const RuntimeClockReading now = read(t, ck::kMonotonicRaw);
  const RuntimeClockReading duration = since(t.last_mark, now);
  if (t.phase_ledger_valid && duration.status == cs::kOk) {
    t.phases[index] = duration.nanoseconds;
  } else {
    t.phase_ledger_valid = false;
  }
  t.last_mark = now;
  t.next_expected_phase = index + 1;
}

// Replaces the totals of the current iteration instead of adding to them, so call it once per
// iteration with the full sums. The next frame start clears them.
void headlessLoopTimingRecordFixedWork(HeadlessLoopTiming* timing, bool valid, std::uint64_t count,
                                       std::uint64_t work_ns) {
  if (timing == nullptr || !timing->enabled) return;
  timing->fixed_work_valid = valid;
  timing->fixed_step_count = valid ? count : 0;
  timing->fixed_step_work = valid ? work_ns : 0;
}

// Returns true only when gap_out was filled. now_ns has to come from the kMonotonicRaw clock,
// because the first phase is measured from it to a reading of that clock.
bool headlessLoopTimingBeginFrameAt(HeadlessLoopTiming* timing, std::uint64_t now_ns, std::uint32_t now_status,
                                    HeadlessLoopGapV1* gap_out) {
  if (timing == nullptr || !timing->enabled) return false;
  HeadlessLoopTiming& t = *timing;
  const RuntimeClockReading now{now_status == cs::kOk ? now_ns : 0, now_status};
  const RuntimeClockReading thread_now = read(t, ck::kThreadCpu);
  const RuntimeClockReading process_now = read(t, ck::kProcessCpu);
  // The first call has no earlier start to measure from, so it takes the baselines and reports
  // nothing.
  if (!t.armed) {
    t.counters = {};
    t.previous_start = now;
    t.previous_thread_cpu = thread_now;
    t.previous_process_cpu = process_now;
    t.armed = true;
    start_ledger(t, now);
    return false;
  }
  const RuntimeClockReading elapsed = since(t.previous_start, now);
  const RuntimeClockReading thread = since(t.previous_thread_cpu, thread_now);
  const RuntimeClockReading process = since(t.previous_process_cpu, process_now);
  // The baselines move on even when no gap is reported, so the next gap covers one iteration.
  t.previous_start = now;
  t.previous_thread_cpu = thread_now;
  t.previous_process_cpu = process_now;

  bool produced = false;
  if (elapsed.status == cs::kOk && elapsed.nanoseconds >= kLoopGapThresholdNs) {
    bump(t.counters.observed_gaps);
    if (elapsed.nanoseconds > t.counters.maximum_gap_ns) t.counters.maximum_gap_ns = elapsed.nanoseconds;
    // Valid also means complete: a loop that stopped marking early has not reached kUnattributed.
    const bool ledger_valid = t.phase_ledger_valid && t.next_expected_phase == gap::kUnattributed;
    if (!ledger_valid) bump(t.counters.invalid_phase_ledgers);
    // A dropped gap has already been counted and has already raised the maximum; only its record
    // is lost.
    if (gap_out == nullptr || t.counters.emitted_gaps >= kMaxEmittedLoopGaps) {
      bump(t.counters.dropped_emissions);
    } else {
      bump(t.counters.emitted_gaps);
      fill(t, elapsed.nanoseconds, now, thread, process, ledger_valid, *gap_out);
      produced = true;
    }
  }
  // Has to follow fill, which still reads the phases of the iteration that just ended.
  start_ledger(t, now);
  return produced;
}

HeadlessLoopTimingCounters headlessLoopTimingSnapshot(const HeadlessLoopTiming* timing) {
  return timing != nullptr ? timing->counters : HeadlessLoopTimingCounters{};
}

void headlessLoopTimingPrintSummary(const HeadlessLoopTiming* timing) {
  if (!headlessLoopTimingIsEnabled(timing)) return;
  const HeadlessLoopTimingCounters& c = timing->counters;
  std::printf(
      "[headless-outer-loop-gap-summary-v1] observed_gap_count=%llu emitted_gap_count=%llu "
      "dropped_emission_count=%llu maximum_gap_ns=%llu invalid_phase_ledger_count=%llu\n",
      static_cast<unsigned long long>(c.observed_gaps), static_cast<unsigned long long>(c.emitted_gaps),
      static_cast<unsigned long long>(c.dropped_emissions), static_cast<unsigned long long>(c.maximum_gap_ns),
      static_cast<unsigned long long>(c.invalid_phase_ledgers));
  std::fflush(stdout);
}

}  // namespace qorv_headless
