// The host's operational telemetry over a real host running the stub
// application, with a scripted monotonic clock: the boot id and start-up
// line, the ten-second cadence, the one final sample, and a refused sample.
#include "qorv_headless/telemetry.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "host_fixture.h"
#include "stub_telemetry.h"

namespace qorv_headless {
namespace telemetry_test {
namespace {

using qorv_headless_testing::telemetry_journal;

// The start reading is 5 s rather than zero, so an uptime of exactly 10'000 ms at a reading of 15
// s shows that the start is subtracted. `read` is static because the telemetry takes a plain
// function and a context pointer. It looks at the fields on every call, so a test can move or
// break the clock between two observations.
struct ScriptedMonotonic {
  std::uint64_t now = 5'000'000'000;
  bool failing = false;
  static RuntimeClockReading read(void* context, std::uint32_t) {
    const auto& c = *static_cast<ScriptedMonotonic*>(context);
    if (c.failing) return {0, qorv_native::clock_status::kReadFailed};
    return {c.now, qorv_native::clock_status::kOk};
  }
};

class HostTelemetry : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(stub.started());
    // The journal is a global shared by the tests, so it is emptied both before and after each
    // one; a sample left over would upset the size checks.
    telemetry_journal.reset();
    // Reader and context have to be in place before the initialization, which takes the start time
    // from them. Set later, the uptimes would count from some other clock's reading.
    telemetry.clock_reader = &ScriptedMonotonic::read;
    telemetry.clock_context = &clock;
    testing::internal::CaptureStdout();
    const int started = headlessTelemetryInitialize(&telemetry);
    // The capture ends before the result is asserted, so a failed start does not leave stdout
    // captured. The text is kept for the test of the start-up line.
    startup = testing::internal::GetCapturedStdout();
    ASSERT_EQ(started, 1);
  }
  void TearDown() override { telemetry_journal.reset(); }

  // One loop observation at `at` ns after the start.
  void observe_at(std::uint64_t at) {
    // `at` is added to the scripted start: 10'000'000'000 sets the clock to 15 s, which is an
    // uptime of 10 s.
    clock.now = 5'000'000'000 + at;
    testing::internal::CaptureStdout();
    headlessTelemetryObserveLoop(&telemetry, stub.host());
    testing::internal::GetCapturedStdout();
  }

  qorv_headless_testing::StubHost stub{launch_mode::kListen};
  ScriptedMonotonic clock;
  HeadlessTelemetry telemetry;
  std::string startup;
};

TEST_F(HostTelemetry, StartsWithARandomBootId) {
  // The whole captured text has to match, so output before or after the one line fails the test as
  // well. The group picks out the 32 hexadecimal digits for comparison with the id held in memory.
  const std::regex line("\\[server-runtime-v1\\] phase=startup boot_id=([0-9a-f]{32}) health_interval_ms=10000\n");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(startup, match, line)) << startup;
  EXPECT_EQ(match[1].str(), telemetry.boot_id);
  EXPECT_TRUE(telemetry.active);

  // This second instance keeps its default clock reader, as only its id matters. Its start-up line
  // is captured just to keep it out of the test's output.
  HeadlessTelemetry other;
  testing::internal::CaptureStdout();
  ASSERT_EQ(headlessTelemetryInitialize(&other), 1);
  testing::internal::GetCapturedStdout();
  EXPECT_NE(std::string(other.boot_id), std::string(telemetry.boot_id));
}

TEST_F(HostTelemetry, APeriodicSampleFollowsEveryTenSeconds) {
  // One nanosecond short of the interval gives no sample, and the next observation, exactly on it,
  // gives one: the limit is inclusive.
  observe_at(9'999'999'999);
  EXPECT_TRUE(telemetry_journal.samples.empty());
  observe_at(10'000'000'000);
  ASSERT_EQ(telemetry_journal.samples.size(), 1u);
  const HeadlessOperationalSampleV1& s = telemetry_journal.samples[0];
  EXPECT_EQ(s.version, 1u);
  EXPECT_EQ(s.size, 192u);
  EXPECT_EQ(s.kind, 1u);
  // The length is passed explicitly, so the comparison does not depend on a terminator inside the
  // sample.
  EXPECT_EQ(std::string(s.boot_id, 32), telemetry.boot_id);
  EXPECT_EQ(s.uptime_ms, 10'000u);
  // The first observation gave no sample but was counted, so the sample reports two loops.
  EXPECT_EQ(s.outer_loop_count, 2u);
  EXPECT_GT(s.process_cpu_ns, 0u);
  EXPECT_GT(s.resident_bytes, 0u);
  EXPECT_GE(s.peak_resident_bytes, s.resident_bytes);
  EXPECT_EQ(s.transport_initialized, 0u);

  // The second interval runs from the first sample at 10 s, so the same nanosecond edge is tried
  // again just below 20 s.
  observe_at(19'999'999'999);
  EXPECT_EQ(telemetry_journal.samples.size(), 1u);
  observe_at(20'000'000'000);
  ASSERT_EQ(telemetry_journal.samples.size(), 2u);
  EXPECT_EQ(telemetry_journal.samples[1].outer_loop_count, 4u);

  // A clock behind the last sample, or one that fails, only counts.
  observe_at(1'000);
  clock.failing = true;
  headlessTelemetryObserveLoop(&telemetry, stub.host());
  // Four observations before, plus the one with the clock behind and the one with the clock
  // failing, make six.
  EXPECT_EQ(telemetry.outer_loop_count, 6u);
  EXPECT_EQ(telemetry_journal.samples.size(), 2u);
}

TEST_F(HostTelemetry, TheFinalSampleIsPublishedOnce) {
  // Three seconds is too early for a periodic sample, so the single journal entry checked below
  // can come only from the final publication.
  observe_at(3'000'000'000);
  testing::internal::CaptureStdout();
  headlessTelemetryPublishFinal(&telemetry, stub.host());
  headlessTelemetryPublishFinal(&telemetry, stub.host());
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(telemetry_journal.samples.size(), 1u);
  EXPECT_EQ(telemetry_journal.samples[0].kind, 2u);
  EXPECT_EQ(telemetry_journal.samples[0].uptime_ms, 3'000u);
  EXPECT_FALSE(telemetry.active);
  // The trailing space in the searched text makes 3000 the whole number, so that 30001 would not
  // pass.
  EXPECT_NE(out.find("[stub-telemetry] kind=2 boot_id=" + std::string(telemetry.boot_id) + " uptime_ms=3000 "),
            std::string::npos)
      << out;
  // Inactive telemetry neither counts nor samples.
  observe_at(30'000'000'000);
  // Thirty seconds is far past the interval, so an active telemetry would have sampled here.
  EXPECT_EQ(telemetry_journal.samples.size(), 1u);
}

TEST_F(HostTelemetry, ARefusedSampleIsReportedAndTheServerGoesOn) {
  // The stub publisher now answers each sample with status 4, which is expected to turn up as the
  // host's last status.
  telemetry_journal.sample_status = 4;
  testing::internal::CaptureStderr();
  observe_at(10'000'000'000);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[server-telemetry-error] reason=publisher-rejected\n");
  EXPECT_EQ(stub.host()->last_status, 4u);
  // The refused sample still moves the next one ten seconds on.
  observe_at(19'000'000'000);
  // The journal also records the refused sample, hence one entry. At 19 s only nine seconds have
  // passed since the attempt at 10 s, so there is no immediate second try.
  EXPECT_EQ(telemetry_journal.samples.size(), 1u);

  // A final sample without a clock is taken at the last sample time.
  clock.failing = true;
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  headlessTelemetryPublishFinal(&telemetry, stub.host());
  testing::internal::GetCapturedStdout();
  // Two separate errors are expected in this order: the clock cannot be read, then the sample
  // taken regardless is refused, since the stub's status is still 4.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[server-telemetry-error] reason=monotonic-clock-unavailable\n"
            "[server-telemetry-error] reason=publisher-rejected\n");
  ASSERT_EQ(telemetry_journal.samples.size(), 2u);
  // The last observation was at 19 s, but the last sample was at 10 s, and it is the sample's time
  // that is used.
  EXPECT_EQ(telemetry_journal.samples[1].uptime_ms, 10'000u);
}

TEST(HostTelemetryUtilisation, PermilleOfTheTimeSinceTheLastSample) {
  struct Row {
    std::uint64_t cpu, last_cpu, now, last_sample, permille;
  };
  constexpr std::uint64_t kMax = UINT64_MAX;
  // The result is CPU time gained times 1000 over time elapsed, rounded down: 500 in 1'000 gives
  // 500, and 999 in 1'000'000 gives 0. More than one busy core goes past 1000, as 2'000 in 1'000
  // shows. CPU time that went back, or a zero or negative interval, gives 0. A result too large
  // stays at the maximum, while the last row needs a product beyond 64 bits and must still come
  // out as exactly 1000.
  for (const Row& r : {Row{500, 0, 1'000, 0, 500}, Row{2'000, 0, 1'000, 0, 2'000}, Row{999, 0, 1'000'000, 0, 0},
                       Row{10, 20, 1'000, 0, 0}, Row{20, 10, 1'000, 1'000, 0}, Row{20, 10, 1'000, 2'000, 0},
                       Row{kMax, 0, 1, 0, kMax}, Row{kMax, 0, kMax, 0, 1'000}}) {
    EXPECT_EQ(headlessCpuUtilisationPermille(r.cpu, r.last_cpu, r.now, r.last_sample), r.permille)
        << r.cpu << " " << r.last_cpu << " " << r.now << " " << r.last_sample;
  }
}

}  // namespace
}  // namespace telemetry_test
}  // namespace qorv_headless
