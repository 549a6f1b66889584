// Runs the real build-cost program on a small log that holds an edge of
// every kind, a rebuilt output and an edge with two outputs, on malformed
// logs, and on this build's own log.
#include <gtest/gtest.h>

#include <string>

#include "qorv_testing/environment.h"
#include "qorv_testing/process.h"

namespace build_cost_test {
namespace {

const std::string kTool = std::string(QORV_BIN_DIR) + "/build-cost";
const std::string kColdLog = std::string(QORV_SOURCE_DIR) + "/tools/build-cost/tests/data/cold.ninja_log";

qorv_testing::CapturedOutcome run(const std::string& arguments) {
  return qorv_testing::run_captured(kTool + " " + arguments);
}

// Each kind sums its targets' objects, precompiled headers and links (and the
// twins' shared -O0 objects); the newest line of a rebuilt object counts, an
// edge with two outputs counts once, and generated files and the build's own
// regeneration are "rest".
TEST(BuildCost, SumsEachKindOfAColdBuild) {
  const auto r = run(kColdLog);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "kind                     cpu_s   share  edges\n"
            "tests                      7.0   24.0%      4\n"
            "-O0 twins                  6.3   21.6%      3\n"
            "tools                      2.2    7.5%      2\n"
            "fuzz replays               0.5    1.7%      2\n"
            "benchmarks                 1.0    3.4%      2\n"
            "fuzz targets               0.7    2.4%      2\n"
            "libraries and rest        11.5   39.3%      6\n"
            "total                     29.2  100.0%     21\n"
            "span                      12.0\n");
}

// The targets that took most, in order; ties keep the order of their names.
TEST(BuildCost, RanksTheTargets) {
  const auto r = run("--targets 7 " + kColdLog);
  EXPECT_EQ(r.status, 0) << r.err;
  const auto ranked = r.out.substr(r.out.find("\n\n") + 2);
  EXPECT_EQ(ranked,
            "target                                               cpu_s  kind\n"
            "demo_tests                                             7.0  tests\n"
            "sim-replay-O0                                          5.3  -O0 twins\n"
            "sim-replay                                             2.2  tools\n"
            "qorv_testing                                           2.1  libraries and rest\n"
            "Skelvarn                                               1.0  libraries and rest\n"
            "demo_bench                                             1.0  benchmarks\n"
            "qorv_simulation-O0                                     1.0  -O0 twins\n");
}

TEST(BuildCost, RefusesWhatIsNotALogOfEdges) {
  qorv_testing::ScratchDirectory dir;
  const struct {
    const char* name;
    const char* text;
    const char* error;
  } cases[] = {
      {"empty", "", "empty"},
      {"version", "# ninja log v4\n1\t2\t0\tx.o\tab\n", "not a ninja log of version 5 or 6"},
      {"fields", "# ninja log v5\n1\t2\t0\tx.o\n", "line 2 is not an edge entry"},
      {"extra", "# ninja log v5\n1\t2\t0\tx.o\tab\tcd\n", "line 2 is not an edge entry"},
      {"number", "# ninja log v5\n1\t2\t0\tx.o\tab\n1\tlate\t0\ty.o\tcd\n", "line 3 is not an edge entry"},
      {"backwards", "# ninja log v5\n5\t2\t0\tx.o\tab\n", "line 2 is not an edge entry"},
  };
  for (const auto& c : cases) {
    const std::string path = dir / c.name;
    qorv_testing::write_text(path, c.text);
    const auto r = run(path);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err, "build-cost: " + path + ": " + c.error + "\n") << c.name;
  }
}

TEST(BuildCost, UsageAndUnreadableInput) {
  for (const char* arguments : {"", "--targets", "--targets 0 x", "--targets many x", "--other x", "a b"}) {
    const auto r = run(arguments);
    EXPECT_EQ(r.status, 2) << arguments;
    EXPECT_EQ(r.err, "usage: build-cost [--targets N] NINJA_LOG\n") << arguments;
  }
  qorv_testing::ScratchDirectory dir;
  EXPECT_EQ(run(dir / "absent").status, 2);
  EXPECT_EQ(run(dir.path().string()).status, 2);
}

// This build's own log: its test binaries, tools and twins are found, and
// the kinds add up to the total within their rounding.
TEST(BuildCost, ReadsThisBuildsLog) {
  const auto r = run(std::string(QORV_BUILD_DIR) + "/.ninja_log");
  ASSERT_EQ(r.status, 0) << r.err;
  double sum = 0;
  double total = -1;
  std::size_t at = r.out.find('\n') + 1;
  while (at < r.out.size()) {
    const auto end = r.out.find('\n', at);
    const std::string line = r.out.substr(at, end - at);
    at = end + 1;
    const double value = std::stod(line.substr(20, 10));
    if (line.starts_with("total")) {
      total = value;
      break;
    }
    if (line.starts_with("tests") || line.starts_with("tools") || line.starts_with("-O0 twins")) {
      EXPECT_GT(value, 0.0) << line;
    }
    sum += value;
  }
  EXPECT_NEAR(sum, total, 0.05 * 7);
}

}  // namespace

}  // namespace build_cost_test
