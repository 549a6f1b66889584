// offline-match as a process: its options and summary line and the whole
// default offline match to its outcome. The soak's determinism checks are in
// offline_match_determinism_test.cpp.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "offline_match.h"
#include "tool_run.h"

namespace offline_match_tool_test {
namespace {

using offline_match_testing::kSoak;
using offline_match_testing::kTool;
using offline_match_testing::run;
using offline_match_testing::ToolRun;

std::string summary(const std::string& out) {
  const auto at = out.find("\noffline-match ");
  if (at == std::string::npos) return {};
  return out.substr(at + 1, out.find('\n', at + 1) - at - 1);
}

const std::regex kSummary(
    R"(offline-match ticks=(\d+) matchComplete=([01]) cpuSeconds=\d+\.\d{3} p50TickNs=(\d+) p99TickNs=(\d+) maxTickNs=(\d+))");

TEST(OfflineMatchOptions, RefusalsNameTheProblemAndPrintTheUsage) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--frobnicate"}, "offline-match: unknown option --frobnicate"},
      {{"--ticks"}, "offline-match: --ticks needs a value"},
      {{"--ticks", "0"}, "offline-match: --ticks must be a whole number of at least 1"},
      {{"--ticks", "12x"}, "offline-match: --ticks must be a whole number of at least 1"},
      {{"--ticks", "60", "--until-end"}, "offline-match: --ticks and --until-end exclude each other"},
      {{"--grouping", "sometimes"}, "offline-match: --grouping must be fixed or random:SEED"},
      {{"--grouping", "random:"}, "offline-match: --grouping random:SEED needs a whole number seed"},
      {{"--map"}, "offline-match: --map needs a value"},
  };
  for (const auto& [arguments, message] : cases) {
    const ToolRun r = run(kTool, arguments);
    EXPECT_EQ(r.status, 2) << message;
    EXPECT_NE(r.err.find(message + "\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("usage: offline-match "), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "") << message;
  }
}

TEST(OfflineMatchOptions, WithoutASoakARunNeedsATickBound) {
  const ToolRun r = run(kTool, {});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("offline-match: give --ticks N or --until-end"), std::string::npos) << r.err;
}

TEST(OfflineMatchOptions, AMissingMapEndsTheStartWithAFailure) {
  const ToolRun r = run(kTool, {"--map", "/nonexistent/arena.json", "--ticks", "60"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(summary(r.out), "");
  EXPECT_NE(r.err.find("[application-error] phase=start product=2 "), std::string::npos) << r.err;
}

// --ticks runs exactly that many fixed ticks in every grouping; the summary
// is the last line and in the default match every tick runs with the round
// running.
TEST(OfflineMatchSummary, RunsExactlyTheTicksAskedForInEveryGrouping) {
  for (const std::string grouping : {"fixed", "random:7"}) {
    const ToolRun r =
        run(kTool, {"--map", std::string(QORV_SOURCE_DIR) + "/assets/maps/rift-crucible.runtime-arena.json", "--ticks",
                    "301", "--grouping", grouping});
    ASSERT_EQ(r.status, 0) << grouping << r.err;
    EXPECT_NE(r.out.find("[application-v1] product=2 phase=running\n"), std::string::npos);
    const std::string line = summary(r.out);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, kSummary)) << line;
    EXPECT_EQ(m[1], "301") << grouping;
    EXPECT_EQ(m[2], "0") << grouping;
    const auto p50 = std::stoull(m[3]), p99 = std::stoull(m[4]), max = std::stoull(m[5]);
    EXPECT_GT(p50, 0u) << grouping;
    EXPECT_LE(p50, p99);
    EXPECT_LE(p99, max);
  }
}

// The soak's emulated lobby holds the round for its first 660 ticks: none of
// them counts in the tick statistics.
TEST(OfflineMatchSummary, TicksBeforeTheRoundRunsAreNotMeasured) {
  const ToolRun r = run(kTool, {"--ticks", "600"}, kSoak);
  ASSERT_EQ(r.status, 0) << r.err;
  std::smatch m;
  const std::string line = summary(r.out);
  ASSERT_TRUE(std::regex_match(line, m, kSummary)) << line;
  EXPECT_EQ(m[1], "600");
  EXPECT_EQ(m[3], "0");
  EXPECT_EQ(m[4], "0");
  EXPECT_EQ(m[5], "0");
}

TEST(OfflineMatchPercentiles, NearestRankOverTheSamples) {
  struct Case {
    std::vector<std::uint64_t> samples;
    offline_match::TickPercentiles expected;
  };
  const std::vector<Case> cases = {
      {{}, {0, 0, 0}},
      {{5}, {5, 5, 5}},
      {{4, 1, 3, 2}, {2, 4, 4}},
      {{10, 20, 30, 40, 50, 60, 70, 80, 90, 100}, {50, 100, 100}},
  };
  for (auto c : cases) {
    const auto p = offline_match::percentiles(c.samples);
    EXPECT_EQ(p.p50, c.expected.p50);
    EXPECT_EQ(p.p99, c.expected.p99);
    EXPECT_EQ(p.max, c.expected.max);
  }
  std::vector<std::uint64_t> hundred;
  for (std::uint64_t i = 100; i >= 1; --i) hundred.push_back(i);
  hundred.push_back(1000);  // one outlier in 101 samples stays above the 99th percentile
  const auto p = offline_match::percentiles(hundred);
  EXPECT_EQ(p.p50, 51u);
  EXPECT_EQ(p.p99, 100u);
  EXPECT_EQ(p.max, 1000u);
}

TEST(OfflineMatchGrouping, RandomGroupingDrawsEveryWidthAndDependsOnTheSeed) {
  offline_match::TickDraws one(1), again(1), two(2);
  std::array<int, 3> seen{};
  bool differs = false;
  for (int i = 0; i < 300; ++i) {
    const auto a = one.next();
    ASSERT_LT(a, 3u);
    ++seen[a];
    EXPECT_EQ(a, again.next());
    differs = differs || a != two.next();
  }
  EXPECT_GT(seen[0], 0);
  EXPECT_GT(seen[1], 0);
  EXPECT_GT(seen[2], 0);
  EXPECT_TRUE(differs);
}

// The default 6-per-team offline match on the built-in arena reaches its
// outcome (a capture or the time-out) within the match's resolved duration:
// two fixed ticks per strategic tick from the first tick of the round. The
// 600 ticks after it run without error.
TEST(OfflineMatchWhole, TheDefaultMatchReachesItsOutcomeAndRunsOn) {
  const ToolRun r = run(kTool, {"--until-end"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::regex outcome(R"(\[offline-match\] outcome tick=(\d+) roundTicks=(\d+) durationTicks=(\d+))");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m, outcome)) << r.out.substr(r.out.size() > 2000 ? r.out.size() - 2000 : 0);
  const auto tick = std::stoull(m[1]), round_ticks = std::stoull(m[2]), duration = std::stoull(m[3]);
  EXPECT_GT(duration, 0u);
  EXPECT_LE(round_ticks, duration);
  std::smatch s;
  const std::string line = summary(r.out);
  ASSERT_TRUE(std::regex_match(line, s, kSummary)) << line;
  EXPECT_EQ(std::stoull(s[1]), tick + 600);
  EXPECT_EQ(s[2], "1");
}

}  // namespace

}  // namespace offline_match_tool_test
