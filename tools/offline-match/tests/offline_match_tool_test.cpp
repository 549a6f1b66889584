// offline-match as a process: its options and summary line, the whole
// default offline match to its outcome, and the determinism of the seeded
// 1200-tick soak: the checkpoint and sample lines agree between two runs,
// between update groupings, with the unoptimised build, with the real
// Skelvarn process and with the committed golden file.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "offline_match.h"
#include "qorv_testing/environment.h"
#include "qorv_testing/process.h"
#include "server_process.h"

namespace {

using qorv_headless_testing::ServerOptions;
using qorv_headless_testing::start_server;

const std::string kTool = std::string(QORV_BIN_DIR) + "/offline-match";
const std::string kUnoptimizedTool = std::string(QORV_BIN_DIR) + "/offline-match-O0";
const std::string kGolden =
    std::string(QORV_SOURCE_DIR) + "/tools/offline-match/tests/data/rift-crucible-24024-1200.digests";

// The golden run: the default arena, seed 24024, 1200 observed ticks.
const std::vector<std::pair<std::string, std::optional<std::string>>> kSoak = {
    {"QORV_COMBAT_STRESS", "power-grid-ai-v2"}, {"QORV_BOT_ONLY", "1"},
    {"QORV_PLAYERS_PER_TEAM", "12"},           {"QORV_COMBAT_STRESS_SEED", "24024"},
    {"QORV_COMBAT_STRESS_TICKS", "1200"}};

struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

ToolRun run(const std::string& program, std::vector<std::string> arguments,
            const std::vector<std::pair<std::string, std::optional<std::string>>>& environment = {}) {
  qorv_testing::ScratchDirectory home;
  auto child = start_server({.program = program, .arguments = std::move(arguments), .environment = environment}, home);
  const auto exit = child->wait(std::chrono::minutes(5));
  return {exit.status, child->output(), child->error()};
}

// The soak's evidence lines, in order: checkpoints, samples and the
// completion; these carry both digests of every checkpoint.
std::string digest_lines(const std::string& out) {
  std::string lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    for (std::string_view kind : {"[power-grid-ai] checkpoint ", "[power-grid-ai] sample ", "[power-grid-ai] complete "}) {
      if (line.starts_with(kind)) lines += line + "\n";
    }
  }
  return lines;
}

// A soak run's digest lines; it must at least reach its tick-600 sample.
std::string soak_digests(const std::string& program, std::vector<std::string> arguments = {}) {
  const ToolRun r = run(program, std::move(arguments), kSoak);
  const std::string lines = digest_lines(r.out);
  EXPECT_NE(lines.find("[power-grid-ai] sample tick=600 stateHash="), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("\noffline-match ticks="), std::string::npos) << r.err;
  return lines;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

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

TEST(OfflineMatchDeterminism, TwoRunsPrintTheSameCheckpointAndSampleLines) {
  const std::string first = soak_digests(kTool);
  const std::string second = soak_digests(kTool);
  EXPECT_EQ(first, second);
}

TEST(OfflineMatchDeterminism, UpdateGroupingChangesNoDigest) {
  const std::string fixed = soak_digests(kTool, {"--grouping", "fixed"});
  EXPECT_EQ(soak_digests(kTool, {"--grouping", "random:1"}), fixed);
  EXPECT_EQ(soak_digests(kTool, {"--grouping", "random:2"}), fixed);
}

TEST(OfflineMatchDeterminism, TheUnoptimisedBuildPrintsTheSameDigests) {
  EXPECT_EQ(soak_digests(kUnoptimizedTool), soak_digests(kTool));
}

// The real server, paced by its own clock, reaches the same tick-600 state.
TEST(OfflineMatchDeterminism, SkelvarnOfflinePrintsTheSameTick600Hash) {
  const std::string offline = soak_digests(kTool);
  const std::string sample = "[power-grid-ai] sample tick=600 stateHash=";
  const auto at = offline.find(sample);
  ASSERT_NE(at, std::string::npos);
  const std::string expected = offline.substr(at, offline.find('\n', at) - at + 1);

  qorv_testing::ScratchDirectory home;
  auto server = start_server({.arguments = {"--offline"}, .environment = kSoak}, home);
  ASSERT_TRUE(server->wait_for_output(sample, std::chrono::minutes(3))) << server->error();
  ASSERT_TRUE(server->wait_for_output("\n", std::chrono::seconds(30)));
  server->signal(SIGTERM);
  server->wait(std::chrono::minutes(1));
  EXPECT_NE(server->output().find(expected), std::string::npos) << "offline-match: " << expected;
}

// Regenerate deliberately, and say so in the commit message.
TEST(OfflineMatchDeterminism, TheDigestsEqualTheGoldenFile) {
  const std::string digests = soak_digests(kTool);
  EXPECT_EQ(digests, read_file(kGolden))
      << "The soak's digests differ from " << kGolden << ". When the change of state is intended, regenerate it:\n"
      << "  cd " << QORV_SOURCE_DIR
      << " && env QORV_COMBAT_STRESS=power-grid-ai-v2 QORV_BOT_ONLY=1 QORV_PLAYERS_PER_TEAM=12 "
         "QORV_COMBAT_STRESS_SEED=24024 QORV_COMBAT_STRESS_TICKS=1200 "
      << kTool << " | grep -E '^\\[power-grid-ai\\] (checkpoint|sample|complete) ' > " << kGolden;
}

}  // namespace
