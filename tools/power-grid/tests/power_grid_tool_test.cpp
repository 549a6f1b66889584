// Runs the real power-grid program on real files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "qorv_testing/files.h"
#include "qorv_testing/process.h"

namespace {

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

class PowerGridTool : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("power-grid-test-" + std::to_string(::getpid()) + "-" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  Outcome run(const std::string& arguments) {
    const auto r = qorv_testing::run_captured(std::string(QORV_BIN_DIR) + "/power-grid " + arguments);
    return {r.status, r.out, r.err};
  }

  std::string write(const std::string& name, const std::string& bytes) {
    const auto path = dir_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }

  std::filesystem::path dir_;
};

std::string rift_crucible_path() { return std::string(QORV_SOURCE_DIR) + "/assets/maps/rift-crucible.runtime-arena.json"; }

TEST_F(PowerGridTool, RulesPrintTheDefaultRecordAsHex) {
  const Outcome r = run("rules");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  const auto fixture = qorv_testing::read_file(std::string(QORV_SOURCE_DIR) +
                                               "/gameplay/qorv-simulation/tests/data/default_match_rules.bin");
  std::string expected;
  for (const std::uint8_t b : fixture) {
    constexpr char kDigits[] = "0123456789abcdef";
    expected += kDigits[b >> 4];
    expected += kDigits[b & 15];
  }
  ASSERT_EQ(expected.size(), 480u);
  EXPECT_EQ(r.out, expected + "\n");
}

TEST_F(PowerGridTool, TheDefaultArenaHasSeventeenSocketsAndTwentyTwoEdges) {
  const Outcome r = run(rift_crucible_path());
  EXPECT_EQ(r.status, 2);  // no command
  const Outcome ok = run("topology " + rift_crucible_path());
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.out, "ok sockets=17 edges=22 duration=9000\n");
  EXPECT_EQ(ok.err, "");
}

TEST_F(PowerGridTool, ValidatesATopologySpec) {
  // Roots 1,800 m apart double the duration; side B may come first.
  const std::string spec = R"({"sockets":[{"kind":2,"x":0,"y":0,"exclusion":[0,0,2500,2500]},{"kind":0,"x":0,"y":10},)"
                           R"({"kind":0,"x":10,"y":0},{"kind":0,"x":1790,"y":0},{"kind":1,"x":1800,"y":10},)"
                           R"({"kind":2,"x":1800,"y":0},{"kind":0,"x":1800,"y":20}],)"
                           R"("edges":[[0,1],[0,2],[2,3],[5,3],[5,6],[4,5]],)"
                           R"("hangars":[{"side":"B","root":5,"pads":[[1790,5,0],[1790,15,0]]},{"side":"A","root":0,"pads":[]}]})";
  const Outcome r = run("topology " + write("spec.json", spec));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "ok sockets=7 edges=6 duration=18000\n");
}

TEST_F(PowerGridTool, RefusalsAreOneLineOnStandardErrorWithStatusOne) {
  struct Row {
    std::string name;
    std::string document;
    std::string expected;
  };
  const std::string two_roots = R"({"sockets":[{"kind":2,"x":0,"y":0},{"kind":0,"x":1,"y":0},{"kind":0,"x":2,"y":0},)"
                                R"({"kind":0,"x":3,"y":0},{"kind":0,"x":4,"y":0},{"kind":2,"x":5,"y":0}],)";
  const std::string hangars = R"("hangars":[{"side":"A","root":0,"pads":[]},{"side":"B","root":5,"pads":[]}]})";
  std::string wrong_ruleset = qorv_testing::read_text(rift_crucible_path());
  wrong_ruleset.replace(wrong_ruleset.find("\"power-grid-v1\""), 15, "\"power-grid-v2\"");
  const Row rows[] = {
      {"duplicate edge", two_roots + R"("edges":[[1,2],[3,4],[2,1]],)" + hangars,
       "power-grid: power-grid edge 2 duplicates an endpoint pair\n"},
      {"arena ruleset", wrong_ruleset, "power-grid: arena and power-grid ruleset compatibility do not match\n"},
      {"arena refused by admission", R"({"schemaVersion":2})",
       "power-grid: runtime arena is missing a required top-level field\n"},
      {"not JSON", "{", "power-grid: topology spec is not valid JSON (reading stopped at byte 1)\n"},
      {"an edge of three sockets", two_roots + R"("edges":[[1,2,3]],)" + hangars,
       "power-grid: topology spec edge 0 must be [A, B] with socket indices 0..65535\n"},
      {"an unknown member", R"({"sockets":[],"edges":[],"hangars":[],"links":[]})",
       "power-grid: topology spec must be an object of sockets, edges and hangars\n"},
      {"a socket kind 3", R"({"sockets":[{"kind":3,"x":0,"y":0}],"edges":[],"hangars":[]})",
       "power-grid: topology spec socket 0: kind must be 0 (relay), 1 (utility) or 2 (hangar root)\n"},
      {"a fractional coordinate", R"({"sockets":[{"kind":1,"x":0.5,"y":0}],"edges":[],"hangars":[]})",
       "power-grid: topology spec socket 0: x and y must be 32-bit integers (metres)\n"},
      {"a negative half extent", R"({"sockets":[{"kind":1,"x":0,"y":0,"exclusion":[0,0,-1,0]}],"edges":[],"hangars":[]})",
       "power-grid: topology spec socket 0: exclusion must be [CX, CY, HX, HY] in millimetres, half extents 0 or more\n"},
      {"a lower-case side", R"({"sockets":[],"edges":[],"hangars":[{"side":"a","root":0,"pads":[]}]})",
       "power-grid: topology spec hangar 0: side must be \"A\" or \"B\"\n"},
      {"a pad facing 4", R"({"sockets":[],"edges":[],"hangars":[{"side":"A","root":0,"pads":[[0,0,4]]}]})",
       "power-grid: topology spec hangar 0 pad 0 must be [X, Y, FACING] with FACING 0..3 (-x, +x, -y, +y)\n"},
      {"no sockets", R"({"sockets":[],"edges":[],"hangars":[]})", "power-grid: power-grid topology has no sockets\n"},
  };
  for (const Row& row : rows) {
    const Outcome r = run("topology " + write("refused.json", row.document));
    EXPECT_EQ(r.status, 1) << row.name;
    EXPECT_EQ(r.out, "") << row.name;
    EXPECT_EQ(r.err, row.expected) << row.name;
  }
}

// Unreadable, endless and oversized inputs are covered with every other tool
// (tools/support/tests/tool_input_test.cpp).
TEST_F(PowerGridTool, AWrongCommandLineExitsTwo) {
  for (const std::string arguments : {"", "rules extra", "topology", "topology a b", "check x"}) {
    const Outcome r = run(arguments);
    EXPECT_EQ(r.status, 2) << arguments;
    EXPECT_EQ(r.out, "") << arguments;
    EXPECT_EQ(r.err, "usage: power-grid rules | power-grid topology FILE\n") << arguments;
  }
}

}  // namespace
