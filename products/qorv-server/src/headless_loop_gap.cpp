/*
 * Validates a raw record of one outer-loop gap, works out a likely cause and prints both as one
 * key=value telemetry line. try_new turns a record into a HeadlessLoopGap after checking that its
 * durations, owner and CPU readings agree with each other. classify and telemetry_line rely on
 * those checks, for instance when they read durations and names by owner. Nothing here keeps state
 * between calls.
 */
#include "qorv_server/headless_loop_gap.h"

#include <charconv>

#include "veva_varu/int_math.h"

namespace qorv_server {

namespace headless_loop_gap {
namespace {

using Wide = unsigned __int128;

bool has(const HeadlessLoopGapV1& r, std::uint32_t bit) { return (r.validity & bit) != 0; }

// The eight durations in owner order: phases 0..6, then the unattributed rest.
std::array<std::uint64_t, 8> durations_of(const HeadlessLoopGapV1& r) {
  std::array<std::uint64_t, 8> d{};
  for (std::size_t i = 0; i < kMeasuredPhases; ++i) d[i] = r.phases[i];
  d[kUnattributed] = r.unattributed;
  return d;
}

// value is at most gap * numerator / denominator, in exact arithmetic.
bool at_most_share(std::uint64_t value, std::uint64_t gap, std::uint64_t numerator, std::uint64_t denominator) {
  // The 128-bit products cannot overflow and avoid the rounding of a division: with gap 10 and a
  // share of 1/4, value 2 passes (8 <= 10) and 3 fails (12 > 10).
  return Wide{value} * denominator <= Wide{gap} * numerator;
}

}  // namespace

std::uint32_t owner_of(const std::array<std::uint64_t, 8>& durations) {
  std::uint32_t owner = 0;
  for (std::uint32_t i = 1; i < durations.size(); ++i) {
    // Strictly greater, so a tie goes to the lowest index: 5, 9, 9 and smaller values give owner
    // 1, and eight zeros give 0. try_new compares the record's owner with this result, so a tie
    // broken otherwise is refused.
    if (durations[i] > durations[owner]) owner = i;
  }
  return owner;
}

std::string_view classify(const HeadlessLoopGap& checked) {
  const HeadlessLoopGapV1& r = checked.record();
  constexpr std::string_view kWork = "outer-loop-work";
  constexpr std::string_view kMixed = "mixed-unclassified";
  if (!has(r, validity::kPhaseLedger)) return kMixed;
  const bool owner_is_phase = r.owner < kMeasuredPhases;
  const std::uint64_t owner_ns = owner_is_phase ? r.phases[r.owner] : r.unattributed;
  const bool a_frame = owner_ns >= kFrameNs;
  if (!has(r, validity::kProcessCpu)) {
    // Without a process CPU reading only the length of the owner's share can decide, and pacing or
    // unattributed time is no evidence of work.
    return owner_is_phase && r.owner != kPacing && a_frame ? kWork : kMixed;
  }
  // A missing thread reading counts as not quiet, which rules out both the wait and the contention
  // results below.
  const bool quiet_thread = has(r, validity::kThreadCpu) && at_most_share(r.thread_cpu, r.gap, 1, 4);
  if (r.owner == kPacing || r.owner == kUnattributed) {
    return quiet_thread && at_most_share(r.process_cpu, r.gap, 1, 4) ? "host-deschedule-or-wait" : kMixed;
  }
  // Widened so that doubling cannot overflow. A 100 ms gap owned by the application update, with
  // 20 ms of thread CPU and 60 ms of process CPU, lands here: other threads did at least 40 ms of
  // work.
  if (r.owner == kApplicationUpdate && quiet_thread && Wide{r.process_cpu} * 2 >= Wide{r.gap}) {
    return "background-worker-contention";
  }
  return a_frame ? kWork : kMixed;
}

}  // namespace headless_loop_gap

std::string_view error_text(HeadlessLoopGapError error) {
  switch (error) {
    case HeadlessLoopGapError::Record: return "loop gap record has a wrong version, size or validity";
    case HeadlessLoopGapError::Sequence: return "loop gap sequence is 0";
    case HeadlessLoopGapError::Gap: return "loop gap is empty or ends before it starts";
    case HeadlessLoopGapError::Owner: return "loop gap owner is not its largest phase";
    case HeadlessLoopGapError::Ledger: return "loop gap phases do not add up to the gap";
    case HeadlessLoopGapError::CpuWithoutReading: return "loop gap carries a CPU time without a valid reading";
    case HeadlessLoopGapError::FixedWork: return "loop gap fixed-step work is inconsistent";
  }
  return "loop gap refused";
}

std::expected<HeadlessLoopGap, HeadlessLoopGapError> HeadlessLoopGap::try_new(const HeadlessLoopGapV1& r) {
  namespace g = headless_loop_gap;
  namespace v = g::validity;
  using Error = HeadlessLoopGapError;
  if (r.version != g::kVersion || r.size != g::kSize || r.validity > v::kAll) return std::unexpected(Error::Record);
  if (r.sequence == 0) return std::unexpected(Error::Sequence);
  if (r.gap == 0 || r.gap > r.gap_end) return std::unexpected(Error::Gap);
  if (r.owner > g::kUnattributed) return std::unexpected(Error::Owner);
  const auto durations = g::durations_of(r);
  std::uint64_t sum = 0;
  // Saturating, because a wrapped sum could match a small gap by accident.
  for (const std::uint64_t d : durations) sum = veva_varu::saturating_add(sum, d);
  if (sum != r.gap) return std::unexpected(Error::Ledger);
  if (r.owner != g::owner_of(durations)) return std::unexpected(Error::Owner);
  if ((!g::has(r, v::kThreadCpu) && r.thread_cpu != 0) || (!g::has(r, v::kProcessCpu) && r.process_cpu != 0)) {
    return std::unexpected(Error::CpuWithoutReading);
  }
  // With a reading, fixed-step work is part of the application update and cannot exceed it;
  // without one both fields must be zero.
  if (g::has(r, v::kFixedWork) ? r.fixed_step_work > r.phases[g::kApplicationUpdate]
                               : (r.fixed_step_count != 0 || r.fixed_step_work != 0)) {
    return std::unexpected(Error::FixedWork);
  }
  // Without a phase ledger the whole gap must be unattributed, and since the gap is not zero the
  // owner must then be kUnattributed.
  if (!g::has(r, v::kPhaseLedger)) {
    for (const std::uint64_t phase : r.phases) {
      if (phase != 0) return std::unexpected(Error::Ledger);
    }
  }
  return HeadlessLoopGap(r);
}

std::string HeadlessLoopGap::telemetry_line() const {
  namespace g = headless_loop_gap;
  namespace v = g::validity;
  const HeadlessLoopGapV1& r = record_;
  std::string line = "[headless-outer-loop-gap-v2]";
  line.reserve(768);
  const auto field = [&line](std::string_view key, std::uint64_t value) {
    // The largest 64-bit value has 20 digits, so the conversion fits.
    char digits[20];
    const auto written = std::to_chars(digits, digits + sizeof digits, value);
    line.append(" ").append(key).append("=").append(digits, written.ptr);
  };
  const auto flag = [&](std::string_view key, std::uint32_t bit) { field(key, g::has(r, bit) ? 1 : 0); };
  const std::uint64_t application = r.phases[g::kApplicationUpdate];
  field("sequence", r.sequence);
  field("gap_end_ns", r.gap_end);
  field("gap_ns", r.gap);
  flag("thread_cpu_valid", v::kThreadCpu);
  field("thread_cpu_ns", r.thread_cpu);
  flag("process_cpu_valid", v::kProcessCpu);
  field("process_cpu_ns", r.process_cpu);
  flag("phase_ledger_valid", v::kPhaseLedger);
  // try_new has bounded owner, so it can index the names and the durations.
  line.append(" owner=").append(g::kPhaseNames[r.owner]);
  field("owner_ns", g::durations_of(r)[r.owner]);
  field("diagnostic_ns", r.phases[0]);
  field("application_update_ns", application);
  flag("fixed_work_valid", v::kFixedWork);
  field("fixed_step_count", r.fixed_step_count);
  field("fixed_step_work_ns", r.fixed_step_work);
  field("application_outer_ns", application >= r.fixed_step_work ? application - r.fixed_step_work : 0);
  field("bridge_apply_ns", r.phases[2]);
  field("network_pump_ns", r.phases[3]);
  field("health_ns", r.phases[4]);
  field("pacing_ns", r.phases[5]);
  field("console_ns", r.phases[6]);
  field("unattributed_ns", r.unattributed);
  line.append(" classification=").append(g::classify(*this));
  return line;
}

}  // namespace qorv_server
