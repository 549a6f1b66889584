// The host's collision contract report: which records it accepts, the exact
// line it writes from the logic's real report, and each failure's line and
// status.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "qorv_native/collision_contract_report.h"
#include "qorv_testing/files.h"

namespace qorv_native {
namespace collision_contract_report_test {
namespace {

namespace fs = std::filesystem;
namespace record_layout = qorv_entry_abi::collision_contract_record;

// Compared byte for byte, so key order, spacing and the final newline are all part of what the
// tests hold fixed.
const std::string kShippedLine =
    "{\"schema\":\"qorv-collision-contract-report-v1\",\"productIdentity\":\"68e51990d98f3ebcc6f9ea0d\","
    "\"shapeCount\":9,\"shieldRadiusMillimeters\":10429,\"matrix\":{\"oldAabbCorner\":\"clear\","
    "\"admittedHull\":\"hit\",\"shieldOutside\":\"clear\",\"shieldInside\":\"hit\"}}\n";

// Baseline record that passes the checks and formats to kShippedLine. Version and size are not set
// here, so the type's own defaults have to be 1 and 56; if they change, the accepted cases fail.
record_layout::CollisionContractRecord shipped() {
  record_layout::CollisionContractRecord r;
  const std::string identity = "68e51990d98f3ebcc6f9ea0d";
  std::copy(identity.begin(), identity.end(), r.product_identity.begin());
  r.shape_count = 9;
  r.shield_radius_millimeters = 10429;
  r.verdicts = {1, 1, 1, 1};
  return r;
}

// Each case starts from a fresh accepted record and changes one field or the status, so a refusal
// can only come from that change.
TEST(CollisionContractDocument, AcceptsOnlyACompleteRecord) {
  using Change = std::function<void(record_layout::CollisionContractRecord&)>;
  struct Case {
    const char* what;
    std::uint32_t status;
    Change change;
    bool accepted;
  };
  // A verdict of 1 means the check came out as expected, not that something was hit: the old
  // corner counts as wrong at 0 although its expected result is "clear". The 2 in "outside hit"
  // shows that the comparison is with exactly 1, not with any non-zero value. Shape counts are
  // tried on both sides of each limit: 0 and 1, 16 and 17.
  const Case cases[] = {
      {"the shipped ship", 0, [](auto&) {}, true},
      {"one shape", 0, [](auto& r) { r.shape_count = 1; }, true},
      {"a full compound of 16", 0, [](auto& r) { r.shape_count = 16; }, true},
      {"the largest radius", 0, [](auto& r) { r.shield_radius_millimeters = 0xFFFFFFFFu; }, true},
      {"report failed", 4, [](auto&) {}, false},
      {"logic failed", 5, [](auto&) {}, false},
      {"version 2", 0, [](auto& r) { r.version = 2; }, false},
      {"size 55", 0, [](auto& r) { r.size = 55; }, false},
      {"size 64", 0, [](auto& r) { r.size = 64; }, false},
      {"upper-case identity", 0, [](auto& r) { r.product_identity[3] = 'E'; }, false},
      {"identity with a NUL", 0, [](auto& r) { r.product_identity[23] = '\0'; }, false},
      {"identity with a g", 0, [](auto& r) { r.product_identity[0] = 'g'; }, false},
      {"no shapes", 0, [](auto& r) { r.shape_count = 0; }, false},
      {"17 shapes", 0, [](auto& r) { r.shape_count = 17; }, false},
      {"no shield", 0, [](auto& r) { r.shield_radius_millimeters = 0; }, false},
      {"old corner hit", 0, [](auto& r) { r.verdicts[0] = 0; }, false},
      {"hull clear", 0, [](auto& r) { r.verdicts[1] = 0; }, false},
      {"outside hit", 0, [](auto& r) { r.verdicts[2] = 2; }, false},
      {"inside clear", 0, [](auto& r) { r.verdicts[3] = 0; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    record_layout::CollisionContractRecord r = shipped();
    c.change(r);
    // The record goes through encode, so the function gets raw bytes as it would from the logic
    // and its decode step is exercised too.
    const auto document = collisionContractReportDocument(c.status, record_layout::encode(r));
    // This must stop the test on a mismatch, because the error is read below only when there is no
    // document.
    ASSERT_EQ(document.has_value(), c.accepted);
    if (!document) {
      EXPECT_EQ(document.error(), CollisionContractDocumentError::EvidenceRejected);
    }
  }
  // The table checks only acceptance and the error kind; the text itself is compared here.
  EXPECT_EQ(*collisionContractReportDocument(0, record_layout::encode(shipped())), kShippedLine);
}

// Gives each test an empty scratch folder and runs the report in this process with both output
// streams captured.
class CollisionContractRun : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's folders.
    // The removal that follows clears what an earlier process with the same id may have left
    // behind.
    scratch_ = fs::temp_directory_path() / ("qorv-collision-report-" + std::to_string(::getpid()));
    fs::remove_all(scratch_);
    fs::create_directories(scratch_);
  }
  void TearDown() override { fs::remove_all(scratch_); }

  // Runs the report for `arguments`; returns the status and keeps what it
  // printed on standard error in err_.
  int run(std::vector<const char*> arguments) {
    // Both captures have to be ended before run returns, since gtest allows only one active
    // capture per stream and the next run starts new ones.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const int status = collisionContractReportRun(static_cast<int>(arguments.size()), arguments.data());
    err_ = testing::internal::GetCapturedStderr();
    // Kept so that tests can show the report prints nothing on standard output, whether it
    // succeeds or fails.
    out_ = testing::internal::GetCapturedStdout();
    return status;
  }

  fs::path scratch_;
  std::string err_;
  std::string out_;
};

// The expected line comes from the logic's real report here, not from shipped(), so a change to
// the ship's identity, shape count or shield radius has to be carried into kShippedLine.
TEST_F(CollisionContractRun, WritesTheShippedShipsLine) {
  const std::string path = (scratch_ / "report.json").string();
  EXPECT_EQ(run({"Game", "--collision-contract-report", path.c_str()}), 0);
  EXPECT_EQ(err_, "");
  EXPECT_EQ(out_, "");
  EXPECT_EQ(qorv_testing::read_text(path), kShippedLine);
  // An existing file is replaced.
  EXPECT_EQ(run({"Game", "--collision-contract-report", path.c_str()}), 0);
  EXPECT_EQ(qorv_testing::read_text(path), kShippedLine);
}

TEST_F(CollisionContractRun, EachFailureHasItsLineAndStatusOne) {
  // These strings are named locals because the cases keep only their c_str() pointers, which must
  // stay valid until the loop ends.
  const std::string missing_folder = (scratch_ / "no" / "such" / "report.json").string();
  const std::string folder = scratch_.string();
  const std::string usage = "Usage: Skelvarn --collision-contract-report <report-path>\n";
  struct Case {
    const char* what;
    std::vector<const char*> arguments;
    std::string err;
  };
  // /dev/full opens normally and refuses the data, so it gets past the open check; a line this
  // short may sit in the stdio buffer until the close, which is why the result of fclose matters.
  // With a null program name the usage line falls back to "Game". The last two cases never ask for
  // the report, so they return 1 with no message.
  const Case cases[] = {
      {"a missing folder", {"Game", "--collision-contract-report", missing_folder.c_str()},
       "collision contract report: cannot open output path\n"},
      {"a folder", {"Game", "--collision-contract-report", folder.c_str()},
       "collision contract report: cannot open output path\n"},
      {"a full device", {"Game", "--collision-contract-report", "/dev/full"},
       "collision contract report: output write failed\n"},
      {"no path", {"Skelvarn", "--collision-contract-report"}, usage},
      {"an empty path", {"Skelvarn", "--collision-contract-report", ""}, usage},
      {"two paths", {"Skelvarn", "--collision-contract-report", "a", "b"}, usage},
      {"no program name", {nullptr, "--collision-contract-report"},
       "Usage: Game --collision-contract-report <report-path>\n"},
      {"not requested", {"Game", "--collision-contract", "x"}, ""},
      {"no option", {"Game"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(run(c.arguments), 1);
    EXPECT_EQ(err_, c.err);
    EXPECT_EQ(out_, "");
  }
  // A failed run creates no missing folders, and the call with two paths is refused before its
  // first path, "a", is opened.
  EXPECT_FALSE(fs::exists(missing_folder));
  EXPECT_FALSE(fs::exists("a"));
}

// The path is not part of this question: a count of 2 is enough, and the missing path is left for
// the run to report.
TEST(CollisionContractRequested, OnlyTheOptionAsTheFirstArgument) {
  const char* const report[] = {"Game", "--collision-contract-report", "x"};
  const char* const later[] = {"Game", "--mode", "--collision-contract-report"};
  const char* const null_option[] = {"Game", nullptr};
  EXPECT_TRUE(collisionContractReportRequested(3, report));
  EXPECT_TRUE(collisionContractReportRequested(2, report));
  // The array does hold the option, but the count says it ends before it, so the entry must not be
  // considered.
  EXPECT_FALSE(collisionContractReportRequested(1, report));
  EXPECT_FALSE(collisionContractReportRequested(3, later));
  EXPECT_FALSE(collisionContractReportRequested(2, null_option));
  EXPECT_FALSE(collisionContractReportRequested(3, nullptr));
}

}  // namespace
}  // namespace collision_contract_report_test
}  // namespace qorv_native
