// headless-match as a program on the native host: the battle seed, the loop
// of fixed-tick updates on an authority and on the prediction runtime, a
// remote pilot flying over a match of bots, the pinned digest of a match,
// and the refusals of the tool convention.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "qorv_testing/process.h"

namespace {

const std::string kTool = std::string(QORV_BIN_DIR) + "/headless-match";

// The digest of a 3-per-team match of 3,600 ticks with seed 29 and two
// remote pilots (slots 0 and 4) holding forward. Changes whenever the
// simulation's behaviour or the capture changes; re-pin it then.
constexpr std::string_view kPinnedDigest = "80fcd886d249adb09e74411dd52aebb8a1b9d229585320d0fb2f40b24933b3f1";

qorv_testing::CapturedOutcome run(const std::string& arguments) {
  return qorv_testing::run_captured("cd " + std::string(QORV_SOURCE_DIR) + " && " + kTool + " " + arguments);
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// "key=value" fields of one line.
std::map<std::string, std::string> fields(const std::string& line) {
  std::map<std::string, std::string> out;
  std::istringstream in(line);
  for (std::string token; in >> token;) {
    const auto eq = token.find('=');
    if (eq != std::string::npos) out[token.substr(0, eq)] = token.substr(eq + 1);
  }
  return out;
}

TEST(HeadlessMatch, SeedPrintsTheArenasBattleSeed) {
  const auto result = run("seed rift-crucible");
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "seed=13505232362044841418\n");
}

TEST(HeadlessMatch, TheLoopReportsEveryUpdate) {
  struct Row {
    const char* arguments;
    std::vector<std::string> expected;
  };
  const Row rows[] = {
      {"loop 0.016666662", {"ticks=1 accumulator=0 tick=1"}},
      {"loop 0.016666656", {"ticks=0 accumulator=0.016666656360030174 tick=0"}},
      {"loop 0.05 0",
       {"ticks=2 accumulator=0.01666666741172473 tick=2", "ticks=1 accumulator=7.450580638557192e-10 tick=3"}},
      {"loop 0.05 0.05 0.05",
       {"ticks=2 accumulator=0.01666666741172473 tick=2", "ticks=2 accumulator=0.03333333482344947 tick=4",
        "ticks=2 accumulator=0.0500000022351742 tick=6"}},
      {"loop 1", {"ticks=2 accumulator=0.9666666666666666 tick=2"}},
      {"loop --prediction 1", {"ticks=2 accumulator=0 tick=2"}},
      {"loop --prediction 0.05 0", {"ticks=2 accumulator=0 tick=2", "ticks=0 accumulator=0 tick=2"}},
      {"loop -0 0", {"ticks=0 accumulator=0 tick=0", "ticks=0 accumulator=0 tick=0"}},
      {"loop suspend 0.5 0.5",
       {"ticks=0 accumulator=0 tick=0", "ticks=1 accumulator=0 tick=1",
        "ticks=2 accumulator=0.4666666666666667 tick=3"}},
      {"loop --prediction suspend 1", {"ticks=0 accumulator=0 tick=0", "ticks=1 accumulator=0 tick=1"}},
      {"loop -1 nan inf 0.02",
       {"error: runtime delta must be finite and non-negative", "error: runtime delta must be finite and non-negative",
        "error: runtime delta must be finite and non-negative", "ticks=1 accumulator=0.0033333328862984977 tick=1"}},
  };
  for (const Row& row : rows) {
    const auto result = run(row.arguments);
    EXPECT_EQ(result.status, 0) << row.arguments << ": " << result.err;
    EXPECT_EQ(lines(result.out), row.expected) << row.arguments;
  }
}

// Six per team with slot 0 flown forward for 600 ticks. The first 300 hold
// every ship at its pad; then ship 0 moves along its pad's facing (+x)
// while the bots stay on theirs, but for slot 1: its pad (96, 48) lies on
// ship 0's lane, and the ram pushes it ahead along the lane.
TEST(HeadlessMatch, ARemotePilotFliesWhileTheBotsStayOnTheirPads) {
  const auto result = run("--players-per-team 6 --remote 0:forward --max-ticks 600 --ships");
  ASSERT_EQ(result.status, 0) << result.err;
  const auto out = lines(result.out);
  ASSERT_EQ(out.size(), 13u) << result.out;
  const std::pair<float, float> pads[12] = {{40, 48},  {96, 48},  {40, 80},  {96, 80},  {40, 112},  {96, 112},
                                            {344, 48}, {288, 48}, {344, 80}, {288, 80}, {344, 112}, {288, 112}};
  for (std::size_t k = 0; k < 12; ++k) {
    auto ship = fields(out[k]);
    ASSERT_EQ(ship["slot"], std::to_string(k));
    const float x = std::stof(ship["x"]);
    const float z = std::stof(ship["z"]);
    if (k <= 1) {
      EXPECT_GT(x, pads[1].first + 20.0f) << out[k];
      EXPECT_NEAR(z, pads[0].second, 1.0f) << out[k];
    } else {
      EXPECT_NEAR(x, pads[k].first, 0.01f) << out[k];
      EXPECT_NEAR(z, pads[k].second, 0.01f) << out[k];
    }
  }
  auto report = fields(out[12]);
  EXPECT_EQ(report["runtime_tick"], "600");
  EXPECT_EQ(report["match_tick"], "300");
  EXPECT_EQ(report["end"], "running");
  EXPECT_EQ(report["winner"], "none");
  EXPECT_EQ(report["digest"].size(), 64u);
}

// Same arena, seed and input: one digest, the pinned one (in every build
// type, so Debug under the sanitizers agrees with Release).
TEST(HeadlessMatch, AMatchHasOnePinnedDigest) {
  const std::string arguments = "--players-per-team 3 --seed 29 --remote 0:forward --remote 4:forward --max-ticks 3600";
  const auto first = run(arguments);
  const auto second = run(arguments);
  ASSERT_EQ(first.status, 0) << first.err;
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(first.out, second.out);
  auto report = fields(first.out);
  EXPECT_EQ(report["runtime_tick"], "3600");
  EXPECT_EQ(report["digest"], kPinnedDigest) << first.out;

  const auto reseeded = run("--players-per-team 3 --seed 30 --remote 0:forward --remote 4:forward --max-ticks 3600");
  const auto still = run("--players-per-team 3 --seed 29 --max-ticks 3600");
  EXPECT_NE(fields(still.out)["digest"], report["digest"]) << "the pilots' input is in the digest";
  EXPECT_EQ(fields(reseeded.out)["runtime_tick"], "3600");
}

TEST(HeadlessMatch, RefusesByTheToolConvention) {
  struct Row {
    const char* arguments;
    int status;
    std::string out;
    std::string err;
  };
  const std::string usage =
      "usage: headless-match seed TEXT | loop [--prediction] TOKEN... | [--arena FILE] [--players-per-team N] "
      "[--seed N] [--max-ticks T] [--remote SLOT:forward]... [--ships]\n";
  const Row rows[] = {
      {"seed", 2, "", usage},
      {"seed a b", 2, "", usage},
      {"loop", 2, "", usage},
      {"loop --prediction", 2, "", usage},
      {"loop fast", 2, "", usage},
      {"--players-per-team", 2, "", usage},
      {"--remote 3:backward", 2, "", usage},
      {"--remote 24:forward", 2, "", usage},
      {"--bots 3", 2, "", usage},
      {"--players-per-team 13", 1, "error: runtime roster must contain 1..12 players per team\n", ""},
      {"--players-per-team 0", 1, "error: runtime roster must contain 1..12 players per team\n", ""},
      {"--players-per-team 1 --remote 5:forward", 1,
       "error: player control targets a ship outside the admitted roster\n", ""},
      {"--arena /nonexistent/arena.json", 2, "", "headless-match: /nonexistent/arena.json: no such file\n"},
      {"--arena assets/models/ship/re-d2-erozivadev/ship.runtime.json", 1, "", ""},
  };
  for (const Row& row : rows) {
    const auto result = run(row.arguments);
    EXPECT_EQ(result.status, row.status) << row.arguments << ": " << result.out << result.err;
    if (row.status == 1 && row.out.empty()) {
      EXPECT_EQ(result.out.rfind("error: ", 0), 0u) << row.arguments << ": " << result.out;
    } else {
      EXPECT_EQ(result.out, row.out) << row.arguments;
    }
    EXPECT_EQ(result.err, row.err) << row.arguments;
  }
}

}  // namespace
