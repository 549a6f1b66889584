// The drive loop's timing diagnostic over a scripted clock: what is a gap,
// how its phases are measured and attributed, what is only counted, and
// what the logic makes of the records it produces.
#include "qorv_headless/loop_timing.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "qorv_testing/environment.h"

namespace qorv_headless {
namespace loop_timing_test {
namespace {

namespace cs = qorv_native::clock_status;
namespace gap = qorv_server::headless_loop_gap;

// The raw monotonic clock and both CPU clocks of the test; `failing` makes
// one source's reading fail.
struct ScriptedClock {
  // Nanoseconds. begin() hands this value over as the iteration's start and read() returns it at
  // the phase marks, so phases and gaps share one time line. It moves only when a test moves it.
  std::uint64_t monotonic = 1'000'000'000;
  std::uint64_t thread_cpu = 0;
  std::uint64_t process_cpu = 0;
  std::optional<std::uint32_t> failing;

  // The context is the fixture's clock, passed back as an untyped pointer. With `failing` empty
  // the comparison is false for every source, so nothing fails. A failing source gives time 0 with
  // kReadFailed, and any kind that is not a CPU clock gets the monotonic time.
  static RuntimeClockReading read(void* context, std::uint32_t source) {
    const auto& c = *static_cast<ScriptedClock*>(context);
    if (c.failing == source) return {0, cs::kReadFailed};
    switch (source) {
      case qorv_native::clock_kind::kThreadCpu: return {c.thread_cpu, cs::kOk};
      case qorv_native::clock_kind::kProcessCpu: return {c.process_cpu, cs::kOk};
      default: return {c.monotonic, cs::kOk};
    }
  }
};

// The members are public because the rows of the invalid-ledger test are captureless lambdas that
// take a LoopTiming& and reach into its clock and timing. Protected members would not be
// accessible to them through the base class.
class LoopTiming : public ::testing::Test {
 public:
  void SetUp() override {
    // Set ahead of the initialization, which is where the switch takes effect: the test of other
    // values has to initialize again after each change.
    environment.set("QORV_HEADLESS_TIMING_DIAGNOSTICS", "1");
    timing.clock_reader = &ScriptedClock::read;
    timing.clock_context = &clock;
    headlessLoopTimingInitialize(&timing);
    ASSERT_TRUE(headlessLoopTimingIsEnabled(&timing));
  }

  // Starts an iteration at the clock's time; the gap when one was produced.
  std::optional<HeadlessLoopGapV1> begin() {
    HeadlessLoopGapV1 out{};
    // The start time is given directly and as kOk, so `failing` cannot spoil it. It reaches only
    // the readings taken through clock_reader.
    if (!headlessLoopTimingBeginFrameAt(&timing, clock.monotonic, cs::kOk, &out)) return std::nullopt;
    return out;
  }
  // Runs phases 0..6 of one iteration, phase i taking `durations[i]` ns,
  // skipping the phase `skipped` when given.
  void iterate(const std::array<std::uint64_t, 7>& durations, std::optional<std::uint32_t> skipped = std::nullopt) {
    for (std::uint32_t phase = 0; phase < 7; ++phase) {
      // Time passes before the mark, so phase i spans from the previous mark, or the iteration's
      // start, to its own. A skipped phase still takes its time and only its mark is missing.
      clock.monotonic += durations[phase];
      if (phase != skipped) headlessLoopTimingMarkPhase(&timing, phase);
    }
  }

  qorv_testing::ScopedEnvironment environment;
  ScriptedClock clock;
  HeadlessLoopTiming timing;
};

TEST_F(LoopTiming, OneFrameIsNoGapAndOneNanosecondMoreIs) {
  EXPECT_FALSE(begin()) << "the first iteration only arms";
  // 16,666,667 ns is a sixtieth of a second rounded up. An interval of exactly that length is
  // still within the limit, so the next begin() gives nothing and the observed count stays 0.
  iterate({0, 16'666'667, 0, 0, 0, 0, 0});
  EXPECT_FALSE(begin());
  EXPECT_EQ(headlessLoopTimingSnapshot(&timing).observed_gaps, 0u);

  // The extra nanosecond goes to phase 0, giving 1 + 16,666,667 = 16,666,668. Phase 1 remains the
  // longest and therefore owns the gap.
  iterate({1, 16'666'667, 0, 0, 0, 0, 0});
  // Both CPU clocks move between the two begin() calls, so the record must hold the differences, 4
  // ms and 5 ms.
  clock.thread_cpu += 4'000'000;
  clock.process_cpu += 5'000'000;
  // Needed for the kAll check below: an interval without recorded fixed work lacks the kFixedWork
  // bit.
  headlessLoopTimingRecordFixedWork(&timing, true, 0, 0);
  const auto found = begin();
  ASSERT_TRUE(found);
  const HeadlessLoopGapV1& g = *found;
  EXPECT_EQ(g.version, 1u);
  EXPECT_EQ(g.size, 136u);
  EXPECT_EQ(g.sequence, 1u);
  EXPECT_EQ(g.gap, 16'666'668u);
  EXPECT_EQ(g.gap_end, clock.monotonic);
  EXPECT_EQ(g.phases[0], 1u);
  EXPECT_EQ(g.phases[1], 16'666'667u);
  EXPECT_EQ(g.unattributed, 0u);
  EXPECT_EQ(g.owner, gap::kApplicationUpdate);
  EXPECT_EQ(g.thread_cpu, 4'000'000u);
  EXPECT_EQ(g.process_cpu, 5'000'000u);
  EXPECT_EQ(g.validity, gap::validity::kAll);
  // try_new is the logic's own check of a raw record, and classify takes only what has passed it.
  // The tests send records through it to show that both sides agree on the format.
  const auto checked = qorv_server::HeadlessLoopGap::try_new(g);
  ASSERT_TRUE(checked);
  EXPECT_EQ(gap::classify(*checked), "outer-loop-work");

  const auto counters = headlessLoopTimingSnapshot(&timing);
  // The earlier interval of exactly one frame left no trace: this gap is the first counted and has
  // sequence 1.
  EXPECT_EQ(counters.observed_gaps, 1u);
  EXPECT_EQ(counters.emitted_gaps, 1u);
  EXPECT_EQ(counters.maximum_gap_ns, 16'666'668u);
  EXPECT_EQ(counters.invalid_phase_ledgers, 0u);
}

TEST_F(LoopTiming, TimeAfterTheLastMarkIsUnattributed) {
  begin();
  // The phases add up to 28,000 ns. With the 30,000,000 ns below, the gap is 30,028,000, and what
  // the phases do not cover is the unattributed part. It exceeds the longest phase, 7,000, so it
  // becomes the owner.
  iterate({1'000, 2'000, 3'000, 4'000, 5'000, 6'000, 7'000});
  clock.monotonic += 30'000'000;  // after the console poll, before the next iteration
  const auto g = begin();
  ASSERT_TRUE(g);
  EXPECT_EQ(g->gap, 30'028'000u);
  EXPECT_EQ(g->unattributed, 30'000'000u);
  EXPECT_EQ(g->owner, gap::kUnattributed);
  EXPECT_EQ(g->validity & gap::validity::kFixedWork, 0u) << "no fixed work was recorded";
  // Nothing used the CPU: the host was away.
  EXPECT_EQ(gap::classify(*qorv_server::HeadlessLoopGap::try_new(*g)), "host-deschedule-or-wait");
}

TEST_F(LoopTiming, ASkippedPhaseLeavesTheWholeGapUnattributed) {
  begin();
  // The mark for phase 4 arrives where 3 was due. The gap is still measured, 20,026,000 ns, but
  // all phases are zeroed and the full length is unattributed, even though phase 1 alone took 20
  // ms.
  iterate({1'000, 20'000'000, 3'000, 4'000, 5'000, 6'000, 7'000}, 3);
  const auto g = begin();
  ASSERT_TRUE(g);
  EXPECT_EQ(g->validity & gap::validity::kPhaseLedger, 0u);
  for (const auto phase : g->phases) EXPECT_EQ(phase, 0u);
  EXPECT_EQ(g->unattributed, g->gap);
  EXPECT_EQ(g->owner, gap::kUnattributed);
  const auto checked = qorv_server::HeadlessLoopGap::try_new(*g);
  ASSERT_TRUE(checked);
  EXPECT_EQ(gap::classify(*checked), "mixed-unclassified");
  EXPECT_EQ(headlessLoopTimingSnapshot(&timing).invalid_phase_ledgers, 1u);

  // The next iteration starts a fresh ledger.
  iterate({1'000, 20'000'000, 3'000, 4'000, 5'000, 6'000, 7'000});
  const auto next = begin();
  ASSERT_TRUE(next);
  EXPECT_NE(next->validity & gap::validity::kPhaseLedger, 0u);
  // A gap with an invalid ledger is still emitted and uses up sequence 1.
  EXPECT_EQ(next->sequence, 2u);
}

TEST_F(LoopTiming, PhasesOutOfOrderOrAClockFailureInvalidateTheLedger) {
  struct Row {
    const char* name;
    void (*run)(LoopTiming&);
  };
  const Row rows[] = {
      {"a phase marked twice",
       [](LoopTiming& t) {
         t.iterate({1'000, 20'000'000, 3'000, 4'000, 5'000, 6'000, 7'000});
         // The ledger was already complete here, and no time has passed. The surplus mark alone is
         // enough to invalidate it.
         headlessLoopTimingMarkPhase(&t.timing, 6);
       }},
      {"phase 7 marked", [](LoopTiming& t) {
         t.iterate({1'000, 20'000'000, 3'000, 4'000, 5'000, 6'000, 7'000});
         // Phases run from 0 to 6, so 7 is out of range even after a complete set.
         headlessLoopTimingMarkPhase(&t.timing, 7);
       }},
      {"the console not reached",
       [](LoopTiming& t) { t.iterate({1'000, 20'000'000, 3'000, 4'000, 5'000, 6'000, 7'000}, 6); }},
      // The marks' clock ran ahead of the iteration's start: the phases
      // cannot be trusted, and a record that kept them would not add up.
      {"phases longer than the gap",
       [](LoopTiming& t) {
         t.iterate({1'000, 20'000'000, 3'000, 4'000, 5'000, 6'000, 7'000});
         // The phases sum to 20,026,000 ns while the gap shrinks to 19,026,000. That is still
         // longer than a frame, so a record is produced and its ledger can be checked.
         t.clock.monotonic -= 1'000'000;
       }},
      {"the clock failing at a mark",
       [](LoopTiming& t) {
         t.clock.failing = qorv_native::clock_kind::kMonotonicRaw;
         t.iterate({1'000, 20'000'000, 3'000, 4'000, 5'000, 6'000, 7'000});
         t.clock.failing.reset();
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Makes the following begin() an arming one again. Each row then spends more than a frame, so
    // the second begin() has a gap to report.
    headlessLoopTimingInitialize(&timing);
    begin();
    row.run(*this);
    const auto g = begin();
    ASSERT_TRUE(g);
    EXPECT_EQ(g->validity & gap::validity::kPhaseLedger, 0u);
    EXPECT_EQ(g->unattributed, g->gap);
    // An invalid ledger does not make the record itself invalid: with zero phases and everything
    // unattributed it still adds up.
    EXPECT_TRUE(qorv_server::HeadlessLoopGap::try_new(*g));
  }
}

TEST_F(LoopTiming, AFailedCpuReadingIsNotValidAndCarriesNoTime) {
  begin();
  // Set after the arming begin(), so the thread clock was readable at the interval's start and
  // fails at its end. One missing end is enough to drop that measurement, while the process clock
  // still yields its 3 ms.
  clock.failing = qorv_native::clock_kind::kThreadCpu;
  clock.process_cpu += 3'000'000;
  iterate({1'000, 20'000'000, 3'000, 4'000, 5'000, 6'000, 7'000});
  const auto g = begin();
  ASSERT_TRUE(g);
  EXPECT_EQ(g->validity & gap::validity::kThreadCpu, 0u);
  EXPECT_EQ(g->thread_cpu, 0u);
  EXPECT_EQ(g->process_cpu, 3'000'000u);
  EXPECT_TRUE(qorv_server::HeadlessLoopGap::try_new(*g));
}

TEST_F(LoopTiming, TheSixtyFifthGapIsOnlyCounted) {
  begin();
  for (int i = 1; i <= 64; ++i) {
    // The lengths run from 20,000,001 to 20,000,064 ns, each over a frame, so every round yields a
    // record and the sequence follows the loop.
    iterate({0, 20'000'000 + static_cast<std::uint64_t>(i), 0, 0, 0, 0, 0});
    const auto g = begin();
    ASSERT_TRUE(g) << i;
    EXPECT_EQ(g->sequence, static_cast<std::uint64_t>(i));
  }
  // The record is withheld, yet the gap still counts towards the maximum, which is why 90,000,000
  // is expected below.
  iterate({0, 90'000'000, 0, 0, 0, 0, 0});
  EXPECT_FALSE(begin());
  // Without a record to fill a gap is dropped too.
  iterate({0, 20'000'000, 0, 0, 0, 0, 0});
  EXPECT_FALSE(headlessLoopTimingBeginFrameAt(&timing, clock.monotonic, cs::kOk, nullptr));
  const auto c = headlessLoopTimingSnapshot(&timing);
  // 64 emitted, the 65th over the limit and the one with a null record: 66 observed, of which 2
  // were dropped.
  EXPECT_EQ(c.observed_gaps, 66u);
  EXPECT_EQ(c.emitted_gaps, 64u);
  EXPECT_EQ(c.dropped_emissions, 2u);
  EXPECT_EQ(c.maximum_gap_ns, 90'000'000u);
}

TEST_F(LoopTiming, OnlyTheValueOneEnablesTheDiagnostic) {
  // "1 " with its trailing blank and the empty string show that the whole value must match, not
  // just its beginning.
  for (const char* value : {"0", "true", "1 ", ""}) {
    environment.set("QORV_HEADLESS_TIMING_DIAGNOSTICS", value);
    headlessLoopTimingInitialize(&timing);
    EXPECT_FALSE(headlessLoopTimingIsEnabled(&timing)) << value;
  }
  environment.unset("QORV_HEADLESS_TIMING_DIAGNOSTICS");
  headlessLoopTimingInitialize(&timing);
  EXPECT_FALSE(headlessLoopTimingIsEnabled(&timing));
  // Disabled, nothing is measured or counted.
  EXPECT_FALSE(begin());
  clock.monotonic += 100'000'000;
  EXPECT_FALSE(begin());
  EXPECT_EQ(headlessLoopTimingSnapshot(&timing).observed_gaps, 0u);
  testing::internal::CaptureStdout();
  headlessLoopTimingPrintSummary(&timing);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(LoopTiming, TheSummaryLine) {
  begin();
  // The missing mark of phase 2 makes the invalid ledger count 1, while the gap is emitted all the
  // same.
  iterate({0, 20'000'000, 0, 0, 0, 0, 0}, 2);
  begin();
  testing::internal::CaptureStdout();
  headlessLoopTimingPrintSummary(&timing);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[headless-outer-loop-gap-summary-v1] observed_gap_count=1 emitted_gap_count=1 dropped_emission_count=0 "
            "maximum_gap_ns=20000000 invalid_phase_ledger_count=1\n");
}

}  // namespace
}  // namespace loop_timing_test
}  // namespace qorv_headless
