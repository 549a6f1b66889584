// The logic's check, classification and line of one drive-loop gap.
#include "qorv_server/headless_loop_gap.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <optional>
#include <string>

namespace headless_loop_gap_test {
namespace {

using qorv_server::HeadlessLoopGap;
using qorv_server::HeadlessLoopGapError;
namespace gap = qorv_server::headless_loop_gap;
namespace v = gap::validity;

// Builds loop-gap records and passes them to HeadlessLoopGap::try_new, whose checked result is
// what classify and telemetry_line then work on. Two builders keep the records consistent:
// owned_by picks which of eight durations dominates and hands the numbers to record, which derives
// the gap and the owner. Table rows then either move the CPU times to one side or the other of a
// threshold, or break a good record to get a given error. Times are in nanoseconds, and kMs
// converts the milliseconds used in the tables.
constexpr std::uint64_t kMs = 1'000'000;

// A consistent record: the gap is the sum of the phases and the rest, the
// owner the largest of them.
HeadlessLoopGapV1 record(const std::array<std::uint64_t, 7>& phases, std::uint64_t unattributed,
                         std::uint64_t thread_cpu, std::uint64_t process_cpu,
                         std::uint32_t validity = v::kThreadCpu | v::kProcessCpu | v::kPhaseLedger) {
  HeadlessLoopGapV1 r{};
  r.version = 1;
  // Version 1 and size 136 are what try_new accepts; version 2 and size 128 are refused with
  // Error::Record further down.
  r.size = 136;
  r.sequence = 1;
  // The end may not be smaller than the gap, or try_new answers Error::Gap. Five seconds leaves
  // ample room for gaps under 30 ms.
  r.gap_end = 5'000'000'000;
  // Entry 7 is the unattributed rest, so the indexes line up with the owner numbers 0 to 7.
  std::array<std::uint64_t, 8> durations{};
  for (std::size_t i = 0; i < 7; ++i) {
    r.phases[i] = phases[i];
    durations[i] = phases[i];
    r.gap += phases[i];
  }
  r.unattributed = unattributed;
  durations[7] = unattributed;
  r.gap += unattributed;
  r.thread_cpu = thread_cpu;
  r.process_cpu = process_cpu;
  r.validity = validity;
  // Taken from the same durations that were summed, because try_new refuses an owner that is not
  // the largest. A caller that changes a phase afterwards must keep the owner right itself.
  r.owner = gap::owner_of(durations);
  return r;
}

// Phases with `ns` in phase `owner` (7: unattributed) and 1 ms in the others.
HeadlessLoopGapV1 owned_by(std::uint32_t owner, std::uint64_t ns, std::uint64_t thread_cpu, std::uint64_t process_cpu,
                           std::uint32_t validity = v::kThreadCpu | v::kProcessCpu | v::kPhaseLedger) {
  // The chosen owner wins only if ns is above 1 ms. At exactly 1 ms the eight durations tie and
  // owner_of gives 0.
  std::array<std::uint64_t, 7> phases;
  phases.fill(1 * kMs);
  // Seven fillers of 1 ms plus ns make up the gap. The conditional below yields a reference, so ns
  // overwrites either this variable or one array entry.
  std::uint64_t unattributed = 1 * kMs;
  (owner == 7 ? unattributed : phases[owner]) = ns;
  return record(phases, unattributed, thread_cpu, process_cpu, validity);
}

TEST(HeadlessLoopGap, Classification) {
  // An outer-loop owner needs at least this long: at kFrame the update is outer-loop-work, and at
  // kFrame - 1 the same record becomes mixed-unclassified.
  constexpr std::uint64_t kFrame = 16'666'667;
  // Rows with these masks pass 0 for the CPU time they drop, since a time without its reading is
  // refused.
  const std::uint32_t no_process = v::kThreadCpu | v::kPhaseLedger;
  const std::uint32_t no_thread = v::kProcessCpu | v::kPhaseLedger;
  struct Row {
    const char* name;
    HeadlessLoopGapV1 gap;
    const char* classification;
  };
  // With 7 ms of other phases a 20 ms owner makes a gap of 27 ms: a
  // quarter is 6.75 ms, a half 13.5 ms.
  const Row rows[] = {
      {"no ledger", [] {
         // Owner 7 is computed before the phases are cleared and stays right, as the whole 27 ms
         // then moves to the unattributed rest. The clearing is needed because phases without a
         // ledger are refused, and the sum must still equal the gap.
         auto r = owned_by(7, 20 * kMs, 0, 0, v::kThreadCpu | v::kProcessCpu);
         for (auto& p : r.phases) p = 0;
         r.unattributed = r.gap;
         return r;
       }(), "mixed-unclassified"},
      {"no process CPU, update owns a frame", owned_by(1, kFrame, 0, 0, no_process), "outer-loop-work"},
      {"no process CPU, console owns a frame", owned_by(6, 20 * kMs, 0, 0, no_process), "outer-loop-work"},
      {"no process CPU, update owns less than a frame", owned_by(1, kFrame - 1, 0, 0, no_process),
       "mixed-unclassified"},
      {"no process CPU, pacing owns", owned_by(5, 20 * kMs, 0, 0, no_process), "mixed-unclassified"},
      {"no process CPU, unattributed owns", owned_by(7, 20 * kMs, 0, 0, no_process), "mixed-unclassified"},
      {"network pump owns a frame", owned_by(3, 20 * kMs, 20 * kMs, 20 * kMs), "outer-loop-work"},
      {"diagnostic owns less than a frame", owned_by(0, 12 * kMs, 0, 0), "mixed-unclassified"},
      {"pacing owns, quiet thread and process", owned_by(5, 20 * kMs, 6'750'000, 6'750'000),
       "host-deschedule-or-wait"},
      {"unattributed owns, quiet", owned_by(7, 20 * kMs, 0, 0), "host-deschedule-or-wait"},
      {"pacing owns, busy process", owned_by(5, 20 * kMs, 0, 6'750'001), "mixed-unclassified"},
      {"pacing owns, busy thread", owned_by(5, 20 * kMs, 6'750'001, 0), "mixed-unclassified"},
      {"pacing owns, no thread CPU", owned_by(5, 20 * kMs, 0, 0, no_thread), "mixed-unclassified"},
      {"update owns, quiet thread, busy process", owned_by(1, 20 * kMs, 0, 13'500'000),
       "background-worker-contention"},
      {"update owns, quiet thread, process under half", owned_by(1, 20 * kMs, 0, 13'499'999), "outer-loop-work"},
      {"update owns, busy thread", owned_by(1, 20 * kMs, 20 * kMs, 26 * kMs), "outer-loop-work"},
      {"update owns less than a frame, busy thread", owned_by(1, 12 * kMs, 12 * kMs, 12 * kMs),
       "mixed-unclassified"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto checked = HeadlessLoopGap::try_new(row.gap);
    // A refused row ends the whole test, since there would be no checked value to classify.
    ASSERT_TRUE(checked) << static_cast<int>(checked.error());
    // Both limits are inclusive. In the 27 ms gap, 6,750,000 ns of CPU still counts as quiet and
    // 6,750,001 does not; a process at 13,500,000 ns reaches the half that means contention, while
    // 13,499,999 leaves the update as the cause.
    EXPECT_EQ(gap::classify(*checked), row.classification);
  }
}

TEST(HeadlessLoopGap, InconsistentRecordsAreRefused) {
  using Error = HeadlessLoopGapError;
  // Both CPU times are nonzero, so clearing one validity bit is enough to make a contradiction.
  // kAll also sets the fixed-work bit, which lets fixed_step_work be tried against the 20 ms
  // update phase.
  const auto good = owned_by(1, 20 * kMs, 5 * kMs, 6 * kMs, v::kAll);
  struct Row {
    const char* name;
    void (*change)(HeadlessLoopGapV1&);
    std::optional<Error> error;
  };
  // The phases must add up to the gap exactly. One more unattributed nanosecond gives a sum of
  // 27,000,001 against a gap of 27,000,000, one more on the gap gives the reverse, and both are
  // Error::Ledger.
  const Row rows[] = {
      {"consistent", [](HeadlessLoopGapV1&) {}, std::nullopt},
      {"version 2", [](HeadlessLoopGapV1& r) { r.version = 2; }, Error::Record},
      {"size 128", [](HeadlessLoopGapV1& r) { r.size = 128; }, Error::Record},
      {"validity 0x10", [](HeadlessLoopGapV1& r) { r.validity = 0x1f; }, Error::Record},
      {"sequence 0", [](HeadlessLoopGapV1& r) { r.sequence = 0; }, Error::Sequence},
      {"gap end before the gap", [](HeadlessLoopGapV1& r) { r.gap_end = r.gap - 1; }, Error::Gap},
      {"gap end unknown", [](HeadlessLoopGapV1& r) { r.gap_end = 0; }, Error::Gap},
      {"gap end equal to the gap", [](HeadlessLoopGapV1& r) { r.gap_end = r.gap; }, std::nullopt},
      {"owner 8", [](HeadlessLoopGapV1& r) { r.owner = 8; }, Error::Owner},
      {"owner not the largest", [](HeadlessLoopGapV1& r) { r.owner = 2; }, Error::Owner},
      {"sum above the gap", [](HeadlessLoopGapV1& r) { r.unattributed += 1; }, Error::Ledger},
      {"sum below the gap", [](HeadlessLoopGapV1& r) { r.gap += 1; }, Error::Ledger},
      {"saturated sum", [](HeadlessLoopGapV1& r) {
         // The maximum plus the other 7 ms does not fit in 64 bits. The record passes because the
         // sum stops at the maximum and so equals the gap; a wrapped sum would be 6,999,999. Phase
         // 1 is still the largest, so the owner stays valid.
         r.phases[1] = std::numeric_limits<std::uint64_t>::max();
         r.gap = r.gap_end = std::numeric_limits<std::uint64_t>::max();
       }, std::nullopt},
      {"thread CPU without its reading", [](HeadlessLoopGapV1& r) { r.validity &= ~v::kThreadCpu; },
       Error::CpuWithoutReading},
      {"process CPU without its reading", [](HeadlessLoopGapV1& r) { r.validity &= ~v::kProcessCpu; },
       Error::CpuWithoutReading},
      {"fixed work above the update", [](HeadlessLoopGapV1& r) { r.fixed_step_work = r.phases[1] + 1; },
       Error::FixedWork},
      {"fixed work equal to the update", [](HeadlessLoopGapV1& r) { r.fixed_step_work = r.phases[1]; },
       std::nullopt},
      {"fixed count without validity", [](HeadlessLoopGapV1& r) {
         // The fixed work itself stays 0, so the count alone conflicts with the cleared bit.
         r.validity &= ~v::kFixedWork;
         r.fixed_step_count = 1;
       }, Error::FixedWork},
      {"phases without a ledger", [](HeadlessLoopGapV1& r) { r.validity &= ~v::kPhaseLedger; }, Error::Ledger},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh copy per row keeps one row's change out of the next.
    auto r = good;
    row.change(r);
    const auto checked = HeadlessLoopGap::try_new(r);
    if (row.error) {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error(), *row.error);
    } else {
      EXPECT_TRUE(checked) << static_cast<int>(checked.error());
    }
  }
}

TEST(HeadlessLoopGap, TheLineNamesEveryPhase) {
  // Distinct values make a swapped field visible. They add up to the expected gap_ns of
  // 18,003,400. The process used 4 ms, under half of that, so an update longer than a frame is
  // classed as outer-loop-work.
  auto r = record({100, 18 * kMs, 300, 400, 500, 600, 700}, 800, 2 * kMs, 4 * kMs, v::kAll);
  r.sequence = 7;
  // A known zero differs from an unknown one: kAll sets the fixed-work bit, so the line prints
  // fixed_work_valid=1 beside the two zeros.
  r.fixed_step_count = 0;
  r.fixed_step_work = 0;
  const auto checked = HeadlessLoopGap::try_new(r);
  ASSERT_TRUE(checked);
  EXPECT_EQ(checked->telemetry_line(),
            "[headless-outer-loop-gap-v2] sequence=7 gap_end_ns=5000000000 gap_ns=18003400 thread_cpu_valid=1 "
            "thread_cpu_ns=2000000 process_cpu_valid=1 process_cpu_ns=4000000 phase_ledger_valid=1 "
            "owner=application-update owner_ns=18000000 diagnostic_ns=100 application_update_ns=18000000 "
            "fixed_work_valid=1 fixed_step_count=0 fixed_step_work_ns=0 application_outer_ns=18000000 "
            "bridge_apply_ns=300 network_pump_ns=400 health_ns=500 pacing_ns=600 console_ns=700 "
            "unattributed_ns=800 classification=outer-loop-work");

  // Without a ledger the whole gap is unattributed and owns the gap.
  auto unknown = record({0, 0, 0, 0, 0, 0, 0}, 20 * kMs, 0, 0, 0);
  const auto line = HeadlessLoopGap::try_new(unknown)->telemetry_line();
  // The leading space makes the match begin at a whole key.
  EXPECT_NE(line.find(" thread_cpu_valid=0 thread_cpu_ns=0 process_cpu_valid=0 process_cpu_ns=0 phase_ledger_valid=0 "
                      "owner=unattributed owner_ns=20000000 "),
            std::string::npos)
      << line;
  EXPECT_TRUE(line.ends_with(" unattributed_ns=20000000 classification=mixed-unclassified")) << line;
}

TEST(HeadlessLoopGap, TheOwnerIsTheFirstOfEqualDurations) {
  EXPECT_EQ(gap::owner_of({5, 5, 5, 5, 5, 5, 5, 5}), 0u);
  EXPECT_EQ(gap::owner_of({1, 5, 5, 1, 1, 1, 1, 5}), 1u);
  // One unit more in the last entry beats the earlier fives, so position decides ties only.
  EXPECT_EQ(gap::owner_of({1, 5, 5, 1, 1, 1, 1, 6}), 7u);
}

}  // namespace

}  // namespace headless_loop_gap_test
