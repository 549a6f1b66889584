// Runs the real residency-probe program: descriptor admission over fake
// tables, and scripts over real files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "qorv_testing/process.h"

namespace {

namespace fs = std::filesystem;

const std::string kTool = std::string(QORV_BIN_DIR) + "/residency-probe";

TEST(ResidencyProbe, AdmitRules) {
  struct Case {
    std::string arguments;
    int status;
    std::string out;
  };
  const Case cases[] = {
      {"", 0, "ok audioPreparation=off audioPromotion=off offset24=0 offset112=0\n"},
      {"requests=0 modelPrep=1/112", 1, "error=Budget\n"},
      {"workers=3", 1, "error=Budget\n"},
      {"audioDevice=1 audioPromotion=1/56", 1, "error=InvalidRequest\n"},
      {"audioPrep=1/32", 0, "ok audioPreparation=on audioPromotion=off offset24=0 offset112=0\n"},
      {"audioPrep=1/32 audioPrepCreate=0", 1, "error=InvalidRequest\n"},
      {"audioPrep=1/32 audioPrepDestroy=0 audioPrepCreate=0", 0,
       "ok audioPreparation=off audioPromotion=off offset24=0 offset112=0\n"},
      {"audioPrep=1/32 audioPromotion=1/56 audioDevice=1", 0,
       "ok audioPreparation=on audioPromotion=on offset24=0 offset112=0\n"},
      {"audioPrep=1/32 audioPromotion=1/56 audioDevice=1 audioPromotionView=0", 0,
       "ok audioPreparation=on audioPromotion=off offset24=0 offset112=1\n"},
      {"audioPrep=1/32 modelPrepCreate=0", 1, "error=Unavailable\n"},
      {"modelPromotion=1/48", 1, "error=InvalidRequest\n"},
      {"modelDevice=0", 1, "error=InvalidRequest\n"},
      {"secondUpload=3", 1, "error=InvalidRequest\n"},
      {"device=0 promotions=0 promotionBytes=0 promotionNs=0", 0,
       "ok audioPreparation=off audioPromotion=off offset24=0 offset112=0\n"},
  };
  for (const Case& c : cases) {
    const auto run = qorv_testing::run_captured(kTool + " admit " + c.arguments);
    EXPECT_EQ(run.status, c.status) << c.arguments << run.err;
    EXPECT_EQ(run.out, c.out) << c.arguments;
  }
  const auto bad = qorv_testing::run_captured(kTool + " admit colour=blue");
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.err, "residency-probe: unknown key colour\n");
}

class ResidencyProbeScript : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("qorv-residency-probe-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    std::ofstream(dir_ / "a.bin") << "alpha";
    std::ofstream(dir_ / "b.bin") << "bravo";
    std::ofstream(dir_ / "c.bin") << "charlie";
  }
  void TearDown() override { fs::remove_all(dir_); }

  qorv_testing::CapturedOutcome run(const std::string& script) {
    std::ofstream(dir_ / "script.txt") << script;
    return qorv_testing::run_captured(kTool + " script " + (dir_ / "script.txt").string());
  }
  std::string file(const char* name) const { return (dir_ / name).string(); }

  fs::path dir_;
};

TEST_F(ResidencyProbeScript, RequestsHandlesAndRetirement) {
  const std::string script = "request 1\n"
                             "limits requests=2 leases=2 workers=1\n"
                             "resource 1 kind=1 file=" + file("a.bin") + "\n"
                             "resource 2 kind=1 file=" + file("b.bin") + "\n"
                             "resource 3 kind=6 deps=1,2\n"
                             "open\n"
                             "open\n"
                             "request 3 prio=7 deadline=100\n"
                             "request 1\n"
                             "request 2\n"
                             "poll 1.1.0\n"
                             "retain 1.1.0\n"
                             "poll 1.9.0\n"
                             "retire 3\n"
                             "cancel 1.1.0\n"
                             "forget 1.1.0\n"
                             "forget 1.1.0\n"
                             "forget 1.1.1\n"
                             "retire 3\n"
                             "retire 2\n"
                             "resource 4 kind=1 file=" + file("c.bin") + "\n"
                             "extend\n"
                             "request 4\n"
                             "release 1.1.0\n"
                             "metrics\n";
  const auto outcome = run(script);
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  // The scope is the first of this process.
  EXPECT_EQ(outcome.out,
            "error=Unavailable\n"
            "ok\nok\nok\nok\n"
            "ok\n"
            "error=Busy\n"
            "handle=1.1.0\n"
            "handle=1.1.1\n"
            "error=Busy\n"
            "state=Queued error=none\n"
            "error=NotResident\n"
            "error=StaleHandle\n"
            "error=Busy\n"
            "ok\n"
            "ok\n"
            "error=StaleHandle\n"
            "ok\n"
            "ok\n"
            "ok\n"
            "ok\n"
            "ok\n"
            "handle=1.2.0\n"
            "error=StaleHandle\n"
            "requests=3 coalesced_requests=1 resident_hits=0 cancellations=1 evictions=0 failures=0 "
            "discarded_events=0 deadline_misses=0 queue_nanoseconds=0 read_nanoseconds=0 prepare_nanoseconds=0 "
            "source_bytes_in_use=0 device_bytes_in_use=0 promotions=0 promoted_bytes=0 promotion_nanoseconds=0 "
            "promotion_overruns=0\n");
}

TEST_F(ResidencyProbeScript, OpeningRefusals) {
  struct Case {
    std::string script;
    std::string out;
  };
  const Case cases[] = {
      {"limits workers=3\nresource 1 kind=1 file=" + file("a.bin") + "\nopen\nlimits workers=2\nopen\n",
       "ok\nok\nerror=Budget\nok\nok\n"},
      {"resource 1 kind=5 format=65793 file=" + file("a.bin") + "\nopen\n", "ok\nerror=Unavailable\n"},
      {"resource 1 kind=1 file=" + file("a.bin") + " digest=" + std::string(64, '0') +
           "\nopen\nrequest 1\nmetrics\n",
       "ok\nok\nhandle=1.1.0\n"},
  };
  for (const Case& c : cases) {
    const auto outcome = run(c.script);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_TRUE(outcome.out.starts_with(c.out)) << c.script << "\n---\n" << outcome.out;
  }
  const auto malformed = run("resource x kind=1\n");
  EXPECT_EQ(malformed.status, 1);
  EXPECT_EQ(malformed.err, "residency-probe: line 1: a resource id is a whole number from 1\n");
  EXPECT_EQ(run("frobnicate\n").err, "residency-probe: line 1: unknown command frobnicate\n");
}

}  // namespace
