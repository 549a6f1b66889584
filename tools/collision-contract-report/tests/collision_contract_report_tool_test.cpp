// Runs the real collision-contract-report program: the exact line it writes
// for the shipped ship, and its failure lines and statuses.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "qorv_testing/files.h"
#include "qorv_testing/process.h"

namespace collision_contract_report_tool_test {
namespace {

namespace fs = std::filesystem;

// Starts the built program as a child process and compares its exit status, both output streams
// and the files it leaves with fixed text. The fixture gives a test an empty scratch directory to
// aim reports at. One test covers a written report through both command forms, the other the
// failures, which must leave that directory as empty as they found it.
const std::string kTool = std::string(QORV_BIN_DIR) + "/collision-contract-report";

class CollisionContractReportTool : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at once out of each other's directory;
    // remove_all clears what an earlier process with the same id left.
    scratch_ = fs::temp_directory_path() / ("qorv-contract-tool-" + std::to_string(::getpid()));
    fs::remove_all(scratch_);
    fs::create_directories(scratch_);
  }
  void TearDown() override { fs::remove_all(scratch_); }
  fs::path scratch_;
};

TEST_F(CollisionContractReportTool, WritesExactlyTheReportLine) {
  const std::string expected =
      "{\"schema\":\"qorv-collision-contract-report-v1\",\"productIdentity\":\"68e51990d98f3ebcc6f9ea0d\","
      "\"shapeCount\":9,\"shieldRadiusMillimeters\":10429,\"matrix\":{\"oldAabbCorner\":\"clear\","
      "\"admittedHull\":\"hit\",\"shieldOutside\":\"clear\",\"shieldInside\":\"hit\"}}\n";
  for (const std::string form : {"", "--collision-contract-report "}) {
    SCOPED_TRACE(form);
    const fs::path report = scratch_ / "report.json";
    // Without this, the second form could pass on the file the first one wrote.
    fs::remove(report);
    const auto run = qorv_testing::run_captured(kTool + " " + form + report.string());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(qorv_testing::read_text(report), expected);
  }
}

TEST_F(CollisionContractReportTool, FailuresPrintTheReportsLinesAndExitOne) {
  const std::string usage = "Usage: " + kTool + " --collision-contract-report <report-path>\n";
  struct Case {
    std::string arguments;
    std::string err;
  };
  // /dev/full can be opened but refuses the bytes, so it reaches the write failure; the scratch
  // directory itself cannot be opened as a file.
  const Case cases[] = {
      {(scratch_ / "missing" / "report.json").string(), "collision contract report: cannot open output path\n"},
      {scratch_.string(), "collision contract report: cannot open output path\n"},
      {"/dev/full", "collision contract report: output write failed\n"},
      {"", usage},
      {"one two", usage},
      {"--collision-contract-report", usage},
      {"--collision-contract-report a b", usage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const auto run = qorv_testing::run_captured(kTool + " " + c.arguments);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
  }
  // A missing parent directory is reported, not created.
  EXPECT_FALSE(fs::exists(scratch_ / "missing"));
  EXPECT_TRUE(fs::is_empty(scratch_));
}

}  // namespace

}  // namespace collision_contract_report_tool_test
