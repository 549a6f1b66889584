// The performance recorder driven as the loop drives it, its lines read back
// from standard output: the interval report and its warm-up, percentiles,
// the deferred reports, the anomaly throttle and store, the GPU pass rule,
// the final lines, the resource lines with leaked device memory, and a warm
// recorder that allocates nothing.
#include "qorv_native/runtime_performance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "qorv_native/debug_text_overlay.h"
#include "qorv_native/scene_lighting.h"
#include "qorv_native/vulkan_memory.h"
#include "qorv_testing/counting_allocator.h"

namespace runtime_performance_test {
namespace {

using qorv_native::GpuFrameTiming;
using qorv_native::RuntimeFrameTiming;
using qorv_native::RuntimePerf;

// A heap recorder (it is too large for the stack), freed with its
// allocations.
struct Recorder {
  // Declared before the constructor runs, so both members are already set when its body hands the
  // pointer and the start time to the initializer.
  std::unique_ptr<RuntimePerf> perf = std::make_unique<RuntimePerf>();
  // The test's clock in seconds. No real time passes: report() moves it on, and a test can also
  // move it by hand, so elapsed times come out exact.
  double now = 100.0;

  Recorder(bool log, bool defer) { qorv_native::runtimePerfInitialize(perf.get(), log, defer, now); }
  // What the final report would free, freed without its lines.
  ~Recorder() {
    // Either pointer can be null here, as when an allocation was made to fail, and delete[] on
    // null does nothing. A test that ran the final report also ends here, so that report must
    // leave no dangling pointer behind.
    delete[] perf->anomalyStore;
    delete[] perf->reportBuffer;
  }

  RuntimePerf* operator->() { return perf.get(); }
  RuntimePerf* get() { return perf.get(); }

  // One frame of `workMs` as the loop records it, with its GPU total when
  // `gpuMs` is not negative.
  void frame(double workMs, double gpuMs = -1.0, std::uint32_t wakeDropped = 0) {
    // Must come first: it advances framesSinceStart, which is read two lines on. After the 120
    // warm-up frames the next frame is therefore numbered 121.
    qorv_native::runtimePerfBeginFrame(perf.get());
    RuntimeFrameTiming t;
    t.frame = perf->framesSinceStart;
    // A frame lacking these flags is counted as invalid instead of measured, as the last test
    // shows, so every helper frame sets them all.
    t.workFinished = t.wallValid = t.threadValid = t.processValid = t.fixedPhysicsValid = 1;
    t.workMs = workMs;
    // Thread time stays close to the wall time. The throttle test finds over-budget frames of this
    // shape, given no GPU time, in the engine-cpu class.
    t.mainCpuMs = workMs * 0.9;
    t.processCpuMs = workMs;
    // A GPU time goes to two places: the recorder's own GPU samples, which give the gpu
    // percentiles, and the frame's timing, which is used to class an anomaly. Without one,
    // gpuValid keeps its default.
    if (gpuMs >= 0.0) {
      GpuFrameTiming gpu;
      gpu.frameMilliseconds = gpuMs;
      qorv_native::runtimePerfRecordGpuTiming(perf.get(), &gpu, false);
      t.gpuValid = 1;
      t.gpuMs = gpuMs;
    }
    // Dropped deadlines make a frame an anomaly even when it is within its budget; the throttle
    // test uses a 10 ms frame with 2 of them.
    t.pacing.wake_dropped_deadlines = wakeDropped;
    // Two records of the same frame: the first feeds the interval's samples and budget misses, the
    // second the anomaly check. Each keeps its own count of invalid input, invalidFrameSamples and
    // invalidFrameTimingSamples.
    qorv_native::runtimePerfRecordFrameSample(perf.get(), &t, false);
    qorv_native::runtimePerfRecordFrameTiming(perf.get(), &t, nullptr);
  }
  // Passes the recorder's 120 warm-up frames, whose times give no samples, misses or anomalies.
  // The interval stays open afterwards, so a test that wants a report of its own frames alone
  // closes it with report_unseen().
  void warm_up() {
    for (int i = 0; i < 120; ++i) frame(1.0);
  }
  // An interval report one second on.
  void report() {
    // A full second since the interval began is enough to make a report due; the first test shows
    // that half a second is not.
    now += 1.0;
    qorv_native::runtimePerfReportIfDue(perf.get(), nullptr, nullptr, false, now);
  }
  // The same, its lines dropped.
  void report_unseen() {
    // GoogleTest allows one stdout capture at a time, so this must not be called while the test
    // itself is capturing.
    testing::internal::CaptureStdout();
    report();
    testing::internal::GetCapturedStdout();
  }
};

// Splits the text at newlines and keeps, in order, the lines that begin with the tag. A last line
// without a newline counts too, and empty text gives no lines.
std::vector<std::string> lines_with(const std::string& text, const std::string& tag) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // rfind with position 0 can match at the start of the line alone, so a tag further along does
    // not count.
    if (line.rfind(tag, 0) == 0) out.push_back(line);
    // Leaves before the addition below: npos + 1 wraps to 0 and would scan the text again from its
    // start without end.
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

// Returns the text between "key=" and the next space, or an empty string when the key is missing.
// The leading space in the search keeps a key from matching the tail of a longer one.
std::string field(const std::string& line, const std::string& key) {
  const std::size_t at = line.find(" " + key + "=");
  if (at == std::string::npos) return "";
  // Skips the key, the space before it and the equals sign, which are the two extra characters.
  const std::size_t from = at + key.size() + 2;
  // For the last field find returns npos, and npos - from is still larger than what is left, so
  // substr stops at the end of the line.
  return line.substr(from, line.find(' ', from) - from);
}

TEST(RuntimePerf, AnIntervalWithoutFramesPrintsNothingAndKeepsRunning) {
  Recorder r(true, false);
  testing::internal::CaptureStdout();
  r.report();
  r.report();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // An interval without frames is not restarted, so its start stays at 100 although the clock has
  // reached 102.
  EXPECT_EQ(r->startSeconds, 100.0);
  // A frame after that reports at once: the interval began long ago.
  r.frame(5.0);
  testing::internal::CaptureStdout();
  // The time is passed directly and leaves r.now at 102. It lies 0.5 s after the interval's start,
  // so no report is due even though a frame is waiting.
  qorv_native::runtimePerfReportIfDue(r.get(), nullptr, nullptr, false, 100.5);
  EXPECT_EQ(lines_with(testing::internal::GetCapturedStdout(), "[perf] ").size(), 0u);
  testing::internal::CaptureStdout();
  r.report();
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(lines_with(out, "[perf] frames=1 ").size(), 1u) << out;
  // The clock is now at 103 and the interval began at 100, which gives 3000 ms: the two empty
  // seconds belong to this report.
  EXPECT_EQ(field(lines_with(out, "[perf] ")[0], "reportElapsedMs"), "3000.000");
}

TEST(RuntimePerf, AWarmUpIntervalReportsNoSamples) {
  Recorder r(true, false);
  // Half of the warm-up, with 30 ms frames that would each miss a 60 Hz budget if they counted.
  for (int i = 0; i < 60; ++i) r.frame(30.0, 3.0);
  testing::internal::CaptureStdout();
  r.report();
  const std::string out = testing::internal::GetCapturedStdout();
  // Each line starts with a bracketed tag, so this collects them all; a count of three also proves
  // that no frame window was printed.
  const auto lines = lines_with(out, "[");
  ASSERT_EQ(lines.size(), 3u) << out;
  EXPECT_EQ(lines[0].rfind("[local-lighting-perf] schema=local-lighting-perf-v1 cpuSamples=0 ", 0), 0u);
  EXPECT_EQ(lines[1].rfind("[particle-submission] schema=particle-submission-v2 lane=", 0), 0u);
  const std::string& perf = lines[2];
  EXPECT_EQ(perf.rfind("[perf] frames=60 entities=0 visibilityCandidates=0 ", 0), 0u) << perf;
  // With no samples a time is reported as -1, which cannot be mistaken for a measured 0. The
  // frames themselves are still counted, as frames=60 shows.
  for (const char* key : {"frameP50Ms", "frameP95Ms", "frameP99Ms", "frameMaxMs", "frameMs", "frameHz", "gpuMs",
                          "gpuP50Ms", "gpuP99Ms", "gpuMaxMs", "gpuShadowP50Ms", "gpuSpriteP99Ms",
                          "shadowRefreshGpuP95Ms", "shadowRefreshFrameP99Ms"}) {
    EXPECT_EQ(field(perf, key), "-1.000") << key;
  }
  EXPECT_EQ(field(lines[0], "cpuP50Ms"), "-1.000000");
  // Unlike the times, the miss percentage of an interval without samples is 0, not -1.
  EXPECT_EQ(field(perf, "frameBudgetMissPct"), "0.000");
  EXPECT_EQ(field(perf, "frameBudgetMisses"), "0");
  EXPECT_EQ(field(perf, "gpuPassMask"), "0");
  EXPECT_EQ(field(perf, "gpuSamples"), "0");
  EXPECT_EQ(field(perf, "cadenceHz"), "60.000");
  EXPECT_EQ(field(perf, "perfWarmupFrames"), "120");
  EXPECT_EQ(field(perf, "perfFramesSinceStart"), "60");
  EXPECT_EQ(field(perf, "perfWarmupComplete"), "0");
  EXPECT_NE(perf.find(" bridgeArrayAllocationsPerFrame=0 swapchainCommandRecordingsPerFrame=1 "
                      "actualDrawAccounting=1 "),
            std::string::npos);
  EXPECT_NE(perf.find(" networkSessions=0 networkHeldDatagrams=0"), std::string::npos) << perf;
  // The warm-up's over-budget frames are no misses and no anomalies.
  EXPECT_EQ(r->frameBudgetMisses, 0u);
  EXPECT_EQ(r->anomalies, 0u);
}

// The expected values fit the index floor((n - 1) * p) into the sorted samples, without
// interpolation. For n = 100, P95 gives 94.05, so index 94 and the value 95; for n = 4 it gives
// 2.85, so index 2 and the value 3.
TEST(RuntimePerf, PercentilesAreTheSortedSamplesAtTheirIndex) {
  struct Case {
    std::vector<double> samples;
    const char* p50;
    const char* p95;
    const char* p99;
    const char* max;
  };
  std::vector<double> hundred;
  for (int i = 100; i >= 1; --i) hundred.push_back(static_cast<double>(i));
  // The list then runs from 63 down to 1 and from 100 down to 64, so neither its order nor the
  // reverse of it is sorted, and a recorder that skipped the sort would fail.
  std::rotate(hundred.begin(), hundred.begin() + 37, hundred.end());
  const Case cases[] = {
      {{7.25}, "7.250", "7.250", "7.250", "7.250"},
      {hundred, "50.000", "95.000", "99.000", "100.000"},
      {{4.0, 1.0, 3.0, 2.0}, "2.000", "3.000", "3.000", "4.000"},
  };
  for (const Case& c : cases) {
    Recorder r(true, false);
    r.warm_up();
    // Closes the warm-up's interval, so the report read below covers the case's frames alone.
    r.report_unseen();
    for (const double s : c.samples) r.frame(s, s / 2.0);
    testing::internal::CaptureStdout();
    r.report();
    // at() throws when the line is missing, which fails the test cleanly instead of reading past
    // the vector's end.
    const std::string perf = lines_with(testing::internal::GetCapturedStdout(), "[perf] ").at(0);
    EXPECT_EQ(field(perf, "frameP50Ms"), c.p50);
    EXPECT_EQ(field(perf, "frameP95Ms"), c.p95);
    EXPECT_EQ(field(perf, "frameP99Ms"), c.p99);
    EXPECT_EQ(field(perf, "frameMaxMs"), c.max);
    EXPECT_EQ(field(perf, "frameSamples"), std::to_string(c.samples.size()));
    EXPECT_EQ(field(perf, "gpuSamples"), std::to_string(c.samples.size()));
    EXPECT_EQ(field(perf, "perfWarmupComplete"), "1");
  }
}

TEST(RuntimePerf, ABudgetMissPrintsTheFrameWindowAndCountsTheMiss) {
  Recorder r(true, false);
  r.warm_up();
  r.report_unseen();
  // One frame on each side of the budget: at 60 Hz a frame has about 16.667 ms, so 10 ms fits and
  // 20 ms misses.
  r.frame(10.0);
  r.frame(20.0);
  // The pacer's times are in seconds and the report prints milliseconds: 0.004 becomes 4.000 and
  // 0.0125 becomes 12.500.
  qorv_native::FramePacerWaitResult wait;
  wait.enabled = wait.waited = 1;
  wait.target_hz = 60.0;
  wait.actual_wait = 0.004;
  wait.wake_dropped_deadlines = wait.dropped_deadlines = 1;
  wait.wake_lateness = wait.max_lateness = 0.0125;
  qorv_native::runtimePerfRecordFramePacing(r.get(), &wait);
  testing::internal::CaptureStdout();
  r.report();
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string perf = lines_with(out, "[perf] ").at(0);
  EXPECT_EQ(field(perf, "frameBudgetMisses"), "1");
  EXPECT_EQ(field(perf, "frameBudgetMissPct"), "50.000");
  // The mean of 10 and 20 ms is 15 ms, and the rate is taken from that mean: 1000 / 15 = 66.667.
  EXPECT_EQ(field(perf, "frameMs"), "15.000");
  EXPECT_EQ(field(perf, "frameHz"), "66.667");
  EXPECT_EQ(field(perf, "framePacingTargetHz"), "60.000");
  EXPECT_EQ(field(perf, "framePacingCalls"), "1");
  EXPECT_EQ(field(perf, "framePacingWaits"), "1");
  EXPECT_EQ(field(perf, "framePacingWakeDroppedDeadlines"), "1");
  EXPECT_EQ(field(perf, "framePacingWaitMs"), "4.000");
  EXPECT_EQ(field(perf, "framePacingWakeMaxLatenessMs"), "12.500");
  EXPECT_EQ(r->pacing.wakeDropped, 1u);
  const auto window = lines_with(out, "[frame-window] ");
  ASSERT_EQ(window.size(), 1u) << out;
  // Each sample starts with its frame number and its time in milliseconds. The numbers begin at
  // 121 because the warm-up used 1 to 120.
  EXPECT_EQ(window[0],
            "[frame-window] schema=runtime-frame-window-v1 sampleCount=2 capacity=4096 overflow=0 "
            "samples=121:10.000000:0,122:20.000000:0");
  // The frame over budget is also an anomaly, stored for the final report.
  EXPECT_EQ(r->anomalies, 1u);
  EXPECT_EQ(r->anomaliesStored, 1u);
}

// Deferred: clean reports wait in the buffer; the 257th flushes the 256 and
// counts an overflow; a budget miss flushes without one.
TEST(RuntimePerf, DeferredReportsAreHeldUntilTheBufferIsFullOrAFrameMissesItsBudget) {
  // There is no warm_up() here. The first 120 of these one-frame intervals fall inside the warm-up
  // and the rest are within budget, so none of them forces a flush.
  Recorder r(true, true);
  ASSERT_NE(r->reportBuffer, nullptr);
  testing::internal::CaptureStdout();
  for (int i = 0; i < 256; ++i) {
    r.frame(1.0);
    r.report();
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(r->reportsBuffered, 256u);
  testing::internal::CaptureStdout();
  r.frame(1.0);
  r.report();
  std::string out = testing::internal::GetCapturedStdout();
  auto perfs = lines_with(out, "[perf] ");
  // The 256 held reports and the one that found no room, oldest first, as the frame numbers 1 and
  // 257 at the two ends confirm.
  ASSERT_EQ(perfs.size(), 257u);
  EXPECT_EQ(field(perfs.front(), "perfFramesSinceStart"), "1");
  EXPECT_EQ(field(perfs.back(), "perfFramesSinceStart"), "257");
  EXPECT_EQ(r->reportOverflows, 1u);

  testing::internal::CaptureStdout();
  r.frame(1.0);
  r.report();
  r.frame(1.0);
  r.report();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  testing::internal::CaptureStdout();
  // Frame 260 is past the warm-up and over budget, so its report brings out the two held ones
  // before it: three in all, and just one of them with a frame window.
  r.frame(40.0);
  r.report();
  out = testing::internal::GetCapturedStdout();
  perfs = lines_with(out, "[perf] ");
  ASSERT_EQ(perfs.size(), 3u) << out;
  EXPECT_EQ(field(perfs.back(), "frameBudgetMisses"), "1");
  EXPECT_EQ(lines_with(out, "[frame-window] ").size(), 1u);
  EXPECT_EQ(r->reportOverflows, 1u);

  // The final report writes what is still buffered, then its own lines.
  r.frame(1.0);
  r.report();
  testing::internal::CaptureStdout();
  qorv_native::runtimePerfReportFinal(r.get());
  out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(lines_with(out, "[perf] ").size(), 1u);
  const auto final = lines_with(out, "[perf-final] ");
  ASSERT_EQ(final.size(), 1u);
  EXPECT_EQ(field(final[0], "perfIntervalReportsDeferred"), "1");
  // A running total of the reports that were held: 256, then 2, then 1. The 257th report and the
  // one with the miss were printed directly and are not in it.
  EXPECT_EQ(field(final[0], "perfIntervalReportsBuffered"), "259");
  EXPECT_EQ(field(final[0], "perfIntervalReportOverflows"), "1");
  EXPECT_EQ(lines_with(out, "[particle-submission-final] schema=particle-submission-final-v2 ").size(), 1u);
  // The 40 ms frame was an anomaly, yet there is no summary line: with the log on, the anomaly
  // totals are fields of the perf-final line instead.
  EXPECT_EQ(lines_with(out, "[perf-anomaly-final]").size(), 0u);
}

// Without QORV_PERF_LOG each class's first anomaly is printed at once; a
// later one only when it reaches 50 ms and 1.25 times the largest stored
// time.
TEST(RuntimePerf, RepeatedAnomaliesOfAClassAreThrottledWithoutTheLog) {
  Recorder r(false, false);
  r.warm_up();
  struct Step {
    double workMs;
    double gpuMs;
    bool printed;
  };
  // Traced: 45 passes 1.25 x 30 = 37.5 but not 50, so it is not stored and 30 stays the largest.
  // 52 passes both and is stored, which raises the bar to 65 and stops 60. The engine-gpu class
  // keeps its own largest time, so 55 is held against 25.
  const Step steps[] = {
      {30.0, -1.0, true},   // the first of its class (engine-cpu)
      {45.0, -1.0, false},  // below 50 ms
      {52.0, -1.0, true},   // 52 >= 50 and >= 1.25 x 30
      {60.0, -1.0, false},  // below 1.25 x 52
      {30.0, 20.0, true},   // the first engine-gpu
      {30.0, 40.0, false},  // its GPU time below 50 ms
      {30.0, 55.0, true},   // 55 >= 50 and >= 1.25 x 20
  };
  for (const Step& s : steps) {
    testing::internal::CaptureStdout();
    r.frame(s.workMs, s.gpuMs);
    const std::string out = testing::internal::GetCapturedStdout();
    const auto anomalies = lines_with(out, "[frame-anomaly] schema=runtime-frame-anomaly-v1 ");
    ASSERT_EQ(anomalies.size(), s.printed ? 1u : 0u) << s.workMs << "\n" << out;
    if (!s.printed) continue;
    // An anomaly is printed as a pair of lines, a frame line and a render line.
    ASSERT_EQ(lines_with(out, "[render-anomaly] schema=runtime-render-anomaly-v1 ").size(), 1u);
    EXPECT_EQ(field(anomalies[0], "frameBudgetMiss"), "1");
    EXPECT_EQ(field(anomalies[0], "phaseCount"), "15");
  }
  // The throttle holds back printing and storing but not counting: seven anomalies were seen, and
  // the four printed ones were stored.
  EXPECT_EQ(r->anomalies, 7u);
  EXPECT_EQ(r->anomaliesStored, 4u);
  // A new class is always stored.
  testing::internal::CaptureStdout();
  // Within budget at 10 ms, but with two dropped deadlines. As the first of its class it needs to
  // reach neither 50 ms nor any earlier time.
  r.frame(10.0, -1.0, 2);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(lines_with(out, "[frame-anomaly] ").size(), 1u);
  EXPECT_EQ(field(lines_with(out, "[frame-anomaly] ")[0], "class"), "pacer-oversleep");
  EXPECT_EQ(field(lines_with(out, "[render-anomaly] ")[0], "gpuShadowMs"), "-1.000000");

  testing::internal::CaptureStdout();
  qorv_native::runtimePerfReportFinal(r.get());
  const auto summary = lines_with(testing::internal::GetCapturedStdout(), "[perf-anomaly-final] ");
  ASSERT_EQ(summary.size(), 1u);
  // The eight frames are the seven steps and the one above; the warm-up is not among them. The
  // class counts include throttled anomalies: engineCpu=4 is 30, 45, 52 and 60 ms.
  EXPECT_EQ(summary[0],
            "[perf-anomaly-final] schema=runtime-perf-anomaly-summary-v1 frameTimingSamples=8 "
            "invalidFrameTimingSamples=0 frameAnomalies=8 frameAnomalyStored=5 frameAnomalyOverflow=0 "
            "frameAnomalyCapacity=256 engineCpu=4 engineGpu=3 captureIo=0 presentDriver=0 pacerOversleep=1 "
            "hostDeschedule=0 unclassified=0");
}

TEST(RuntimePerf, TheStoreHolds256AnomaliesAndTheLogPrintsThemAtTheEnd) {
  Recorder r(true, false);
  r.warm_up();
  testing::internal::CaptureStdout();
  // One more than the store can hold. With the log on there is no throttle, so equal 20 ms frames
  // are each stored until it is full.
  for (int i = 0; i < 257; ++i) r.frame(20.0);
  EXPECT_EQ(lines_with(testing::internal::GetCapturedStdout(), "[frame-anomaly] ").size(), 0u);
  EXPECT_EQ(r->anomaliesStored, 256u);
  EXPECT_EQ(r->anomalyOverflow, 1u);
  testing::internal::CaptureStdout();
  qorv_native::runtimePerfReportFinal(r.get());
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(lines_with(out, "[frame-anomaly] ").size(), 256u);
  EXPECT_EQ(lines_with(out, "[render-anomaly] ").size(), 256u);
  // The unfinished interval missed its budget: its window comes last.
  EXPECT_EQ(lines_with(out, "[frame-window-final] schema=runtime-frame-window-v1 sampleCount=257 ").size(), 1u);
  const std::string final = lines_with(out, "[perf-final] ").at(0);
  EXPECT_EQ(field(final, "frameSamples"), "257");
  EXPECT_EQ(field(final, "frameBudgetMisses"), "257");
  EXPECT_EQ(field(final, "frameBudgetMissPct"), "100.000000");
  EXPECT_EQ(field(final, "frameAnomalyOverflow"), "1");
  // The frame that found the store full is missing from the printed lines but is still counted in
  // its class.
  EXPECT_EQ(field(final, "frameAnomalyEngineCpu"), "257");
  EXPECT_EQ(field(final, "perfWarmupFrames"), "120");
  EXPECT_EQ(field(final, "perfFramesSinceStart"), "377");
  EXPECT_EQ(field(final, "perfWarmupComplete"), "1");
}

// A store or buffer that could not be allocated costs no report: each
// anomaly and each report is printed at once and counted as an overflow.
TEST(RuntimePerf, WithoutItsAllocationsTheRecorderPrintsAtOnce) {
  // The recorder itself is the first allocation, its anomaly store the
  // second and the report buffer the third.
  qorv_testing::fail_allocation_after(1);
  Recorder quiet(true, false);
  // Failing is switched off at once, before the checks and the output capture make allocations of
  // their own.
  qorv_testing::fail_allocation_after(-1);
  EXPECT_EQ(quiet->anomalyStore, nullptr);
  // The failed allocation itself counts as one overflow, so the two frames below bring the count
  // to 3.
  EXPECT_EQ(quiet->anomalyOverflow, 1u);
  quiet.warm_up();
  testing::internal::CaptureStdout();
  quiet.frame(30.0);
  quiet.frame(31.0);
  std::string out = testing::internal::GetCapturedStdout();
  // With the log on these lines would normally wait for the end. Without a store both appear at
  // once, and the second is not throttled although 31 ms is far below 50.
  EXPECT_EQ(lines_with(out, "[frame-anomaly] ").size(), 2u) << out;
  EXPECT_EQ(lines_with(out, "[render-anomaly] ").size(), 2u);
  EXPECT_EQ(quiet->anomalyOverflow, 3u);
  EXPECT_EQ(quiet->anomaliesStored, 0u);

  qorv_testing::fail_allocation_after(2);
  Recorder deferred(true, true);
  qorv_testing::fail_allocation_after(-1);
  EXPECT_NE(deferred->anomalyStore, nullptr);
  EXPECT_EQ(deferred->reportBuffer, nullptr);
  EXPECT_EQ(deferred->reportOverflows, 1u);
  testing::internal::CaptureStdout();
  // Both frames fall in the warm-up and miss no budget, so it is the missing buffer alone that
  // makes their reports appear at once.
  deferred.frame(1.0);
  deferred.report();
  deferred.frame(1.0);
  deferred.report();
  out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(lines_with(out, "[perf] ").size(), 2u);
  // One overflow for the failed allocation and one for each of the two reports.
  EXPECT_EQ(deferred->reportOverflows, 3u);
  EXPECT_EQ(deferred->reportsBuffered, 0u);
}

TEST(RuntimePerf, APassMoreThanHalfAMillisecondOverTheTotalIsInvalid) {
  struct Case {
    const char* name;
    double total;
    double pass;
    std::uint64_t kept;
    std::uint64_t invalidPasses;
    std::uint64_t invalidTotals;
  };
  // The limit is total + 0.5 ms, inclusive. 1.0, 0.5 and 1.5 are exact in binary, so 1.5 sits
  // right on the limit and nextafter gives the very next double above it.
  const Case cases[] = {
      {"exactly 0.5 ms over", 1.0, 1.5, 1, 0, 0},
      {"just over", 1.0, std::nextafter(1.5, 2.0), 0, 1, 0},
      {"negative pass", 1.0, -0.1, 0, 1, 0},
      {"not a number", 1.0, std::nan(""), 0, 1, 0},
      {"negative total", -1.0, 0.5, 0, 0, 1},
      {"infinite total", INFINITY, 0.5, 0, 0, 1},
  };
  for (const Case& c : cases) {
    Recorder r(true, false);
    // GPU times give no samples during the warm-up, so a valid pass would otherwise be counted as
    // 0.
    r.warm_up();
    qorv_native::runtimePerfBeginFrame(r.get());
    GpuFrameTiming gpu;
    gpu.frameMilliseconds = c.total;
    gpu.passMilliseconds[qorv_native::gpu_pass::kPrimary] = c.pass;
    gpu.passMask = 1u << qorv_native::gpu_pass::kPrimary;
    qorv_native::runtimePerfRecordGpuTiming(r.get(), &gpu, false);
    EXPECT_EQ(r->interval.gpuPass[qorv_native::gpu_pass::kPrimary].count, c.kept) << c.name;
    // The two faults are counted apart. When the total itself is invalid its passes are not
    // judged, so the pass counter stays at 0 in those cases.
    EXPECT_EQ(r->interval.invalidGpuPassSamples, c.invalidPasses) << c.name;
    EXPECT_EQ(r->invalidGpuSamples, c.invalidTotals) << c.name;
    if (c.kept == 0) continue;
    testing::internal::CaptureStdout();
    r.report();
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string perf = lines_with(out, "[perf] ").at(0);
    // The mask has one bit for each pass that was recorded; kPrimary is bit 1, so 1 << 1 prints as
    // 2.
    EXPECT_EQ(field(perf, "gpuPassMask"), "2");
    EXPECT_EQ(field(perf, "gpuPrimarySamples"), "1");
    EXPECT_EQ(field(perf, "gpuPrimaryP99Ms"), "1.500");
    EXPECT_EQ(field(lines_with(out, "[local-lighting-perf] ").at(0), "gpuPrimaryP50Ms"), "1.500000");
  }
}

TEST(RuntimePerf, LocalLightingCpuTimesAndTheirInvalidSamples) {
  Recorder r(true, false);
  qorv_native::LocalLightingTelemetry t;
  t.sourceCount = 9;
  t.selectedCount = 6;
  t.sourceBudget = 32;
  t.perCluster = 8;
  t.populatedClusters = 4;
  // Invalid times count during the warm-up too; −0 is a valid time.
  qorv_native::runtimePerfRecordLocalLighting(r.get(), &t, true, true, 15392, std::nan(""));
  r.warm_up();
  qorv_native::runtimePerfBeginFrame(r.get());  // frame 121
  qorv_native::runtimePerfRecordLocalLighting(r.get(), &t, true, true, 15392, -0.0);
  qorv_native::runtimePerfRecordLocalLighting(r.get(), &t, true, true, 15392, 0.002);
  qorv_native::runtimePerfRecordLocalLighting(r.get(), &t, true, true, 15392, -1e-9);
  testing::internal::CaptureStdout();
  r.report();
  const std::string line = lines_with(testing::internal::GetCapturedStdout(), "[local-lighting-perf] ").at(0);
  // Valid are -0.0 and 0.002; invalid are the NaN from before the warm-up and -1e-9. A negative
  // zero passes because it does not compare as less than zero.
  EXPECT_EQ(field(line, "cpuSamples"), "2");
  EXPECT_EQ(field(line, "invalidCpuSamples"), "2");
  EXPECT_EQ(field(line, "cpuMaxMs"), "2.000000");
  EXPECT_EQ(field(line, "uploadFrames"), "2");
  // 2 x 15392: a call with an invalid time adds no upload either.
  EXPECT_EQ(field(line, "uploadBytes"), "30784");
  EXPECT_EQ(field(line, "uniformBytesPerFrame"), "15392");
  // The sources that were not selected: 9 - 6 = 3.
  EXPECT_EQ(field(line, "dropped"), "3");
  EXPECT_EQ(field(line, "populatedClusters"), "4");
  // Not submitted: the selection's numbers are 0.
  qorv_native::runtimePerfRecordLocalLighting(r.get(), &t, false, false, 15392, 0.001);
  EXPECT_EQ(r->latest.localSelected, 0u);
  EXPECT_EQ(r->latest.localSource, 9u);
}

TEST(RuntimePerf, ThePanelIsFedWhileVisible) {
  Recorder r(false, false);
  qorv_native::DebugTextOverlay overlay;
  qorv_native::debugTextOverlayInitialize(&overlay);
  const std::uint64_t before = overlay.contentRevision;
  r.frame(5.0);
  r.now += 1.0;
  // The hidden panel's text is left alone even though a report is due, so its revision does not
  // move.
  qorv_native::runtimePerfReportIfDue(r.get(), nullptr, &overlay, false, r.now);
  EXPECT_EQ(overlay.contentRevision, before);
  r.frame(5.0);
  r.now += 1.0;
  qorv_native::runtimePerfReportIfDue(r.get(), nullptr, &overlay, true, r.now);
  EXPECT_NE(overlay.contentRevision, before);
  // Checks just that the first line holds a digit 1, not how the line is laid out.
  EXPECT_NE(std::string(overlay.lines[0]).find('1'), std::string::npos) << overlay.lines[0];
}

TEST(RuntimePerf, AWarmRecorderAllocatesNothingPerFrameOrReport) {
  Recorder r(true, true);
  r.warm_up();
  testing::internal::CaptureStdout();
  // Read after the capture has begun and again before its text is fetched, because both of those
  // steps allocate.
  const std::uint64_t before = qorv_testing::allocation_count();
  for (int second = 0; second < 3; ++second) {
    // One 40 ms frame in each second also exercises the costlier paths: storing an anomaly,
    // printing a frame window and flushing the deferred reports. These must not allocate either.
    for (int i = 0; i < 60; ++i) r.frame(i == 30 ? 40.0 : 5.0, 2.0);
    r.report();
  }
  const std::uint64_t after = qorv_testing::allocation_count();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(after, before);
}

// A fake device for the ledger: every allocation succeeds with a made-up
// handle.
VkResult fake_allocate(VkDevice, const VkMemoryAllocateInfo*, const VkAllocationCallbacks*, VkDeviceMemory* memory) {
  static std::uintptr_t next = 0x1000;
  // Stepping before use gives 0x1010 first, so the handles are distinct and none equals
  // VK_NULL_HANDLE.
  next += 0x10;
  *memory = reinterpret_cast<VkDeviceMemory>(next);
  return VK_SUCCESS;
}
// The handles stand for no real memory, so there is nothing to give back.
void fake_free(VkDevice, VkDeviceMemory, const VkAllocationCallbacks*) {}

TEST(RuntimePerf, SeventeenLiveAllocationsAtExitGiveSixteenLeakLinesAndTheOmittedCount) {
  // The ledger is shared by the whole process, so whatever earlier tests left in it would change
  // the counts below.
  qorv_native::vulkanMemoryResetLedger();
  const qorv_native::VulkanMemoryFunctions functions{&fake_allocate, &fake_free};
  qorv_native::vulkanMemoryUseFunctions(&functions);
  // A made-up handle that is never followed, since both fake functions ignore their device.
  const auto device = reinterpret_cast<VkDevice>(std::uintptr_t{0x42});
  std::vector<VkDeviceMemory> memory(17, VK_NULL_HANDLE);
  for (std::size_t i = 0; i < memory.size(); ++i) {
    VkMemoryAllocateInfo info{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    // Each size is different, so a leak line shows which allocation it belongs to. The sizes run
    // from 256 to 272 and add up to 17 x 256 + 136 = 4488 bytes.
    info.allocationSize = 256 + i;
    info.memoryTypeIndex = 2;
    ASSERT_TRUE(qorv_native::tryAllocateVulkanMemory(device, &info, i == 0 ? "scene-mesh" : "frame-buffer",
                                                     i == 0 ? qorv_native::memory_lifetime::kScene
                                                            : qorv_native::memory_lifetime::kFrame,
                                                     &memory[i]));
  }
  testing::internal::CaptureStdout();
  qorv_native::printFinalRuntimeResourceTelemetry();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(lines_with(out, "[resources-final] descriptorSets=").size(), 1u) << out;
  EXPECT_EQ(lines_with(out, "[explosion-fx-final] renderers=0 peakRenderers=").size(), 1u) << out;
  const auto final = lines_with(out, "[vulkan-memory-final] ");
  ASSERT_EQ(final.size(), 1u);
  EXPECT_EQ(final[0].rfind("[vulkan-memory-final] liveAllocations=17 liveBytes=4488 peakAllocations=17 ", 0), 0u)
      << final[0];
  const auto leaks = lines_with(out, "[vulkan-memory-leak] ");
  // Sixteen allocations are named and a last line counts the rest: 17 - 16 = 1 omitted.
  ASSERT_EQ(leaks.size(), 17u) << out;
  EXPECT_EQ(leaks[0], "[vulkan-memory-leak] owner=scene-mesh lifetime=scene bytes=256 memoryType=2");
  // The sixteenth allocation has index 15, so 256 + 15 = 271 bytes: the leaks are listed in the
  // order they were made.
  EXPECT_EQ(leaks[15], "[vulkan-memory-leak] owner=frame-buffer lifetime=frame bytes=271 memoryType=2");
  EXPECT_EQ(leaks[16], "[vulkan-memory-leak] omitted=1");

  // Released while the fake free function is still in use, so the made-up handles do not reach a
  // real driver.
  for (VkDeviceMemory& m : memory) qorv_native::releaseVulkanMemory(device, &m);
  testing::internal::CaptureStdout();
  qorv_native::printFinalRuntimeResourceTelemetry();
  out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(lines_with(out, "[vulkan-memory-final] liveAllocations=0 liveBytes=0 ").size(), 1u) << out;
  EXPECT_EQ(lines_with(out, "[vulkan-memory-leak]").size(), 0u);
  // The function table and the ledger outlive this test, so both are set back for the tests that
  // follow.
  qorv_native::vulkanMemoryUseFunctions(nullptr);
  qorv_native::vulkanMemoryResetLedger();
}

TEST(RuntimePerf, InvalidFramesAreCountedAndNamedInTheLog) {
  Recorder r(true, false);
  RuntimeFrameTiming t;
  t.frame = 5;
  qorv_native::runtimePerfBeginFrame(r.get());
  // No validity flag is set on this timing, so it gives no sample and is counted as invalid.
  qorv_native::runtimePerfRecordFrameSample(r.get(), &t, false);  // counted in the warm-up too
  EXPECT_EQ(r->invalidFrameSamples, 1u);
  r.warm_up();
  qorv_native::runtimePerfBeginFrame(r.get());
  // One frame above, 120 in the warm-up and the one just begun make 122.
  t.frame = 122;
  t.workFinished = 1;
  t.wallValid = 0;
  // The status gives the word printed for the clock, here "backward"; the clocks left at their
  // default print "ok".
  t.wallStatus = qorv_native::clock_status::kBackward;
  t.threadValid = t.processValid = t.fixedPhysicsValid = 1;
  testing::internal::CaptureStdout();
  qorv_native::runtimePerfRecordFrameTiming(r.get(), &t, nullptr);
  // Comparing the whole output also proves that the invalid frame printed nothing else, such as an
  // anomaly.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[frame-timing-invalid] schema=runtime-frame-timing-invalid-v1 frame=122 workFinished=1 "
            "wallClock=backward threadCpuClock=ok processCpuClock=ok fixedPhysicsValid=1\n");
  EXPECT_EQ(r->invalidFrameTimingSamples, 1u);
  // Acquire and present results count from frame 121 on.
  qorv_native::runtimePerfRecordAcquireResult(r.get(), 1000001003);
  qorv_native::runtimePerfRecordPresentResult(r.get(), 0);
  EXPECT_EQ(r->acquireNonSuccesses, 1u);
  EXPECT_EQ(r->presentNonSuccesses, 0u);
}

}  // namespace
}  // namespace runtime_performance_test
