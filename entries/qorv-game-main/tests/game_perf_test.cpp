// Game's frame telemetry on Mesa's software device: with QORV_PERF_LOG past
// the 120-frame warm-up, the interval reports and, at exit, the final
// report and the resource lines with no device memory left; without the
// switch, no report and the anomaly summary. (What the recorder does with
// anomalies, deferred reports and throttling is its unit tests'.) Runs in
// build/.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "game_runs.h"
#include "qorv_testing/environment.h"
#include "qorv_testing/process.h"

namespace qorv_game_main_game_perf_test {
namespace {

using game_tests::field;
using game_tests::lines_starting;

struct PerfRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Game at 320 x 180 (the software device's frames are what the case's
// minute is spent on), low tier, for `frames` frames, paced at 30 Hz so that
// however fast the device a report falls within every 31 frames.
PerfRun run_game(const game_tests::Environment& extra, const std::string& frames) {
  qorv_testing::ScratchDirectory home;
  game_tests::Environment environment{{"HOME", home.path().string()},
                                      {"QORV_MAX_FRAMES", frames},
                                      {"QORV_RENDER_QUALITY", "low"},
                                      {"QORV_TARGET_FRAME_HZ", "30"}};
  for (const auto& variable : extra) environment.push_back(variable);
  qorv_testing::ChildProcess child(game_tests::game_process(
      {std::string(QORV_BIN_DIR) + "/Game", "--window-width", "320", "--window-height", "180", "--windowed"},
      QORV_BUILD_DIR, environment));
  PerfRun run;
  run.status = child.wait(std::chrono::seconds(55)).status;
  run.out = child.output();
  run.err = child.error();
  return run;
}

// The exit's frame count, the resource lines in their order after the
// final report, and no device memory left.
void expect_exit_lines(const PerfRun& run, const std::string& finalTag) {
  const auto exit = lines_starting(run.out, "[runtime-exit] reason=maximum-frame-count ");
  ASSERT_EQ(exit.size(), 1u) << run.out;
  const std::size_t final = run.out.find(finalTag);
  const std::size_t resources = run.out.find("[resources-final] descriptorSets=");
  const std::size_t explosions = run.out.find("[explosion-fx-final] renderers=0 peakRenderers=");
  const std::size_t memory = run.out.find("[vulkan-memory-final] liveAllocations=0 liveBytes=0 ");
  const std::size_t done = run.out.find("[runtime] shutdown complete");
  ASSERT_NE(final, std::string::npos) << run.out;
  ASSERT_NE(resources, std::string::npos) << run.out;
  ASSERT_NE(explosions, std::string::npos) << run.out;
  ASSERT_NE(memory, std::string::npos) << run.out;
  EXPECT_LT(run.out.find(exit[0]), final);
  EXPECT_LT(final, resources);
  EXPECT_LT(resources, explosions);
  EXPECT_LT(explosions, memory);
  EXPECT_LT(memory, done);
  EXPECT_EQ(run.out.find("[vulkan-memory-leak]"), std::string::npos) << run.out;
  EXPECT_EQ(field(lines_starting(run.out, "[resources-final] ").at(0), "physicsWorlds"), "0");
}

TEST(GamePerf, TheLogReportsEachSecondPastTheWarmUpAndSumsUpAtExit) {
  // Frames 121 to 160 hold at least one report past the warm-up.
  const PerfRun run = run_game({{"QORV_PERF_LOG", "1"}}, "160");
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const auto lighting = lines_starting(run.out, "[local-lighting-perf] schema=local-lighting-perf-v1 ");
  const auto particles = lines_starting(run.out, "[particle-submission] schema=particle-submission-v2 ");
  const auto reports = lines_starting(run.out, "[perf] frames=");
  ASSERT_FALSE(reports.empty()) << run.out;
  EXPECT_EQ(lighting.size(), reports.size());
  EXPECT_EQ(particles.size(), reports.size());
  bool warm = false;
  for (const std::string& report : reports) {
    const unsigned long long since = std::stoull(field(report, "perfFramesSinceStart"));
    EXPECT_EQ(field(report, "perfWarmupFrames"), "120");
    EXPECT_EQ(field(report, "perfWarmupComplete"), since > 120 ? "1" : "0") << report;
    EXPECT_EQ(field(report, "framePacingTargetHz"), "30.000") << report;
    if (since <= 120) continue;
    warm = true;
    // A warm interval has frame samples, the GPU's too: the software device
    // writes timestamps.
    EXPECT_NE(field(report, "frameSamples"), "0") << report;
    EXPECT_NE(field(report, "frameP50Ms"), "-1.000") << report;
    EXPECT_NE(field(report, "gpuSamples"), "0") << report;
    EXPECT_NE(field(report, "gpuPassMask"), "0") << report;
    EXPECT_NE(field(report, "entities"), "") << report;
  }
  EXPECT_TRUE(warm) << run.out;

  const auto final = lines_starting(run.out, "[perf-final] frameSamples=");
  ASSERT_EQ(final.size(), 1u) << run.out;
  EXPECT_EQ(field(final[0], "perfWarmupFrames"), "120");
  EXPECT_EQ(field(final[0], "perfWarmupComplete"), "1");
  const auto exit = lines_starting(run.out, "[runtime-exit] reason=");
  ASSERT_EQ(exit.size(), 1u);
  EXPECT_EQ(field(final[0], "perfFramesSinceStart"), field(exit[0], "frames"));
  EXPECT_EQ(lines_starting(run.out, "[particle-submission-final] schema=particle-submission-final-v2 ").size(), 1u);
  EXPECT_EQ(run.out.find("[perf-anomaly-final]"), std::string::npos);
  // With the log the anomalies wait for the end, each with its render line.
  EXPECT_EQ(lines_starting(run.out, "[frame-anomaly] ").size(), lines_starting(run.out, "[render-anomaly] ").size());
  expect_exit_lines(run, "[perf-final] ");
  // The arena's first frame alone takes the bridge well past 4 ms.
  const auto bridge =
      lines_starting(run.err, "[application-bridge-anomaly] schema=application-bridge-anomaly-v1 frame=");
  ASSERT_FALSE(bridge.empty()) << run.err;
  EXPECT_NE(field(bridge.back(), "entities"), "");
  EXPECT_NE(field(bridge.back(), "uiSynchronizeMs"), "");
}

TEST(GamePerf, WithoutTheLogOnlyTheAnomalySummary) {
  const PerfRun run = run_game({}, "20");
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.out.find("[perf] "), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("[local-lighting-perf]"), std::string::npos);
  EXPECT_EQ(run.out.find("[perf-final]"), std::string::npos);
  // All twenty frames were the warm-up's: nothing was checked.
  EXPECT_EQ(lines_starting(run.out, "[perf-anomaly-final] "),
            std::vector<std::string>{
                "[perf-anomaly-final] schema=runtime-perf-anomaly-summary-v1 frameTimingSamples=0 "
                "invalidFrameTimingSamples=0 frameAnomalies=0 frameAnomalyStored=0 frameAnomalyOverflow=0 "
                "frameAnomalyCapacity=256 engineCpu=0 engineGpu=0 captureIo=0 presentDriver=0 pacerOversleep=0 "
                "hostDeschedule=0 unclassified=0"})
      << run.out;
  expect_exit_lines(run, "[perf-anomaly-final] ");
  EXPECT_EQ(run.err.find("[application-bridge-anomaly]"), std::string::npos);
}

}  // namespace
}  // namespace qorv_game_main_game_perf_test
