#include "qorv_server/headless_operational_telemetry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using qorv_server::HeadlessOperationalTelemetry;
using qorv_server::RuntimeUpdateReport;
using qorv_server::headless_operational_telemetry::seconds_to_nanoseconds;

TEST(OperationalTelemetry, ThreeTicksInThirtyMillisecondsAreOneCatchUp) {
  HeadlessOperationalTelemetry t;
  t.record_update(30'000'000, false, {3, 0.004, false}, 0.025);
  EXPECT_EQ(t.update_count, 1u);
  EXPECT_EQ(t.simulation_tick_count, 3u);
  EXPECT_EQ(t.work_sample_count, 3u);
  EXPECT_EQ(t.work_histogram[40], 3u);
  EXPECT_EQ(t.catch_up_update_count, 1u);
  EXPECT_EQ(t.catch_up_tick_count, 2u);
  EXPECT_EQ(t.max_ticks_per_update, 3);
  EXPECT_EQ(t.deadline_miss_count, 0u);
  EXPECT_EQ(t.simulation_debt_current_ns, 4'000'000u);
  EXPECT_EQ(t.pre_service_backlog_max_ns, 25'000'000u);
}

TEST(OperationalTelemetry, SeventyMillisecondTickOverflowsAndOverruns) {
  HeadlessOperationalTelemetry t;
  t.record_update(70'000'000, false, {1, 0.0, false}, 0.0);
  EXPECT_EQ(t.histogram_overflow_count, 1u);
  EXPECT_EQ(t.deadline_miss_count, 1u);
  EXPECT_EQ(t.overrun_total_ns, 53'333'333u);
  EXPECT_EQ(t.overrun_max_ns, 53'333'333u);
  EXPECT_EQ(t.work_max_ns, 70'000'000u);
  for (const auto bucket : t.work_histogram) EXPECT_EQ(bucket, 0u);
}

TEST(OperationalTelemetry, DeadlineEdgeAndBucketEdges) {
  HeadlessOperationalTelemetry t;
  t.record_update(16'666'667, false, {1, 0.0, false}, 0.0);  // exactly the budget: on time
  EXPECT_EQ(t.deadline_miss_count, 0u);
  t.record_update(16'666'668, false, {1, 0.0, false}, 0.0);  // one ns over
  EXPECT_EQ(t.deadline_miss_count, 1u);
  EXPECT_EQ(t.overrun_total_ns, 1u);
  t.record_update(63'999'999, false, {1, 0.0, false}, 0.0);  // the last bucket
  EXPECT_EQ(t.work_histogram[255], 1u);
  EXPECT_EQ(t.histogram_overflow_count, 0u);
  t.record_update(64'000'000, false, {1, 0.0, false}, 0.0);
  EXPECT_EQ(t.histogram_overflow_count, 1u);
}

TEST(OperationalTelemetry, SuspensionAndResume) {
  HeadlessOperationalTelemetry t;
  t.record_update(1'000, false, {2, 0.5, true}, 0.1);  // suspends: no ticks recorded
  t.record_update(1'000, true, {0, 0.6, true}, 0.5);
  EXPECT_EQ(t.suspension_count, 1u);
  EXPECT_EQ(t.suspended_update_count, 2u);
  EXPECT_EQ(t.simulation_tick_count, 0u);
  EXPECT_TRUE(t.suspended_now);
  t.record_update(1'000, true, {0, 0.25, false}, 0.6);
  EXPECT_EQ(t.resume_count, 1u);
  EXPECT_EQ(t.resume_debt_max_ns, 250'000'000u);
  EXPECT_FALSE(t.suspended_now);
  EXPECT_EQ(t.update_count, 3u);
  EXPECT_EQ(t.simulation_debt_max_ns, 600'000'000u);
}

TEST(OperationalTelemetry, SecondsToNanoseconds) {
  struct Row {
    double seconds;
    std::uint64_t ns;
  };
  const double inf = std::numeric_limits<double>::infinity();
  for (const Row& r : {Row{0.0, 0}, Row{-0.0, 0}, Row{-1.0, 0}, Row{std::nan(""), 0}, Row{inf, 0}, Row{-inf, 0},
                       Row{1.5e-9, 2}, Row{2.5e-9, 2}, Row{0.004, 4'000'000}, Row{1e10, 10'000'000'000'000'000'000u},
                       Row{1e20, std::numeric_limits<std::uint64_t>::max()}}) {
    SCOPED_TRACE(r.seconds);
    EXPECT_EQ(seconds_to_nanoseconds(r.seconds), r.ns);
  }
}

}  // namespace
