// Runs the real residency-probe program: descriptor admission over fake
// tables, and scripts over real files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "qorv_testing/process.h"

namespace residency_probe_tool_test {
namespace {

namespace fs = std::filesystem;

// Each check starts the built residency-probe as a child process and compares its exit status and
// its two output streams with exact text. The admit cases pass key=value arguments; the script
// cases write a command file first, and the program answers each command with one line. Replies
// carry handles that later commands in the same script name, so the order of commands fixes the
// expected numbers. The upload and staging checks read counters from the replies to metrics.
const std::string kTool = std::string(QORV_BIN_DIR) + "/residency-probe";

TEST(ResidencyProbe, AdmitRules) {
  struct Case {
    std::string arguments;
    int status;
    std::string out;
  };
  // Arguments replace defaults that are admitted as they stand, as the first case shows. The
  // second number of a table pair matches the byte sizes in MemoryNative: 32 for audio preparation
  // and 56 for promotion, so 1/48 is refused. An audio preparation table lacking only its create
  // entry is an error, but one lacking both create and destroy counts as off. Audio promotion
  // without audio preparation is refused too.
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
  // A key the tool does not know ends with status 2 and a message on standard error, apart from
  // the status 1 of a refused descriptor, whose error goes to standard output.
  const auto bad = qorv_testing::run_captured(kTool + " admit colour=blue");
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.err, "residency-probe: unknown key colour\n");
}

// Gives each script test three small files whose lengths matter: a.bin and b.bin hold 5 bytes,
// c.bin holds 7, which is three whole 16-bit samples and one byte over.
class ResidencyProbeScript : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side apart. Tests within one process
    // reuse the same path, which works because TearDown removes it before the next SetUp.
    dir_ = fs::temp_directory_path() / ("qorv-residency-probe-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    std::ofstream(dir_ / "a.bin") << "alpha";
    std::ofstream(dir_ / "b.bin") << "bravo";
    std::ofstream(dir_ / "c.bin") << "charlie";
  }
  void TearDown() override { fs::remove_all(dir_); }

  qorv_testing::CapturedOutcome run(const std::string& script) {
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before the program reads it. Opening truncates the file, so one test can run several scripts
    // in turn.
    std::ofstream(dir_ / "script.txt") << script;
    return qorv_testing::run_captured(kTool + " script " + (dir_ / "script.txt").string());
  }
  std::string file(const char* name) const { return (dir_ / name).string(); }

  fs::path dir_;
};

// Walks two request slots through their whole life. Requests for 3 and 1 fill them, so request 2
// is Busy. Resource 3 cannot be retired while its request is live; after cancel and forget it can,
// and it goes before its dependency 2. Request 4 then reuses slot 0 with the middle number raised,
// giving 1.2.0, so an old 1.1.0 cannot be mistaken for it. The final requests=3 counts only the
// accepted requests, those for 3, 1 and 4.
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
  // A refused command prints its error and the script goes on, so the status is 0 despite the many
  // error lines.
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
  // Limits and formats are judged by open, not by the command that sets them: workers=3 is
  // answered ok and only open reports Budget. A refused open leaves the script able to correct the
  // limits and open again.
  const Case cases[] = {
      {"limits workers=3\nresource 1 kind=1 file=" + file("a.bin") + "\nopen\nlimits workers=2\nopen\n",
       "ok\nok\nerror=Budget\nok\nok\n"},
      {"resource 1 kind=5 format=65795 file=" + file("a.bin") + "\nopen\n", "ok\nerror=InvalidRequest\n"},
      {"resource 1 kind=1 file=" + file("a.bin") + " digest=" + std::string(64, '0') +
           "\nopen\nrequest 1\nmetrics\n",
       "ok\nok\nhandle=1.1.0\n"},
  };
  for (const Case& c : cases) {
    const auto outcome = run(c.script);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    // Only the start is compared, because the third script ends with a metrics line that is not
    // spelled out here.
    EXPECT_TRUE(outcome.out.starts_with(c.out)) << c.script << "\n---\n" << outcome.out;
  }
  // Text that cannot be parsed ends the run with status 1 and its line number, unlike a
  // well-formed command that is refused.
  const auto malformed = run("resource x kind=1\n");
  EXPECT_EQ(malformed.status, 1);
  EXPECT_EQ(malformed.err, "residency-probe: line 1: a resource id is a whole number from 1\n");
  EXPECT_EQ(run("frobnicate\n").err, "residency-probe: line 1: unknown command frobnicate\n");
}

// The value of `name=` in a metrics line.
std::uint64_t metric(const std::string& line, const std::string& name) {
  // The leading space stops requests from matching inside coalesced_requests. The first field of a
  // metrics line has no space before it, so callers put one in front of the line.
  const std::size_t at = line.find(" " + name + "=");
  // The 2 skips the space and the equals sign, and stoull stops at the next space: in "
  // promotions=24 " the match is at 0, the name has 10 characters and reading starts at 12. A
  // missing name gives the largest 64-bit value, which no expected count equals.
  return at == std::string::npos ? ~0ull : std::stoull(line.substr(at + name.size() + 2));
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // Only text ended by a newline becomes a line, so "ok\nok\n" gives two entries with no empty
  // third, and an unfinished tail is dropped.
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    out.push_back(text.substr(start, end - start));
  }
  return out;
}

// The second digest does not match the bytes of b.bin, so that request fails while the first
// succeeds. The handle blob takes is the one retain returns, numbered separately from requests;
// only one lease was granted, so 1.1.1 is stale.
TEST_F(ResidencyProbeScript, AdvanceMakesResourcesResidentAndBlobsReadable) {
  const auto outcome = run("resource 1 kind=1 file=" + file("a.bin") + "\nresource 2 kind=1 file=" + file("b.bin") +
                           " digest=" + std::string(64, 'a') +
                           "\nopen\nrequest 1\nrequest 2\nadvance 300\npoll 1.1.0\npoll 1.1.1\nretain 1.1.0\n"
                           "blob 1.1.0\nblob 1.1.1\n");
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.out,
            "ok\nok\nok\nhandle=1.1.0\nhandle=1.1.1\nok\nstate=Resident error=none\n"
            "state=Failed error=DigestMismatch\nhandle=1.1.0\n"
            "sha256=8ed3f6ad685b959ead7022518e1af76cd816f8e8ec7ccdda1ed4018e8f2223f8 bytes=5\n"
            "error=StaleHandle\n");
}

TEST_F(ResidencyProbeScript, FramesAndTimeMayNotGoBack) {
  const auto outcome = run("resource 1 kind=1 file=" + file("a.bin") +
                           "\nopen\nrequest 1\nadvance now=5000 frame=3\nadvance now=4000 frame=4\n"
                           "advance now=6000 frame=2\nadvance now=7000 frame=5\n");
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "ok\nok\nhandle=1.1.0\nok\nerror=InvalidRequest\nerror=InvalidRequest\nok\n");
  EXPECT_NE(outcome.err.find("[resource-residency-order] nowNanoseconds=4000 previousNanoseconds=5000 frame=4 "
                             "previousFrame=Some(3)"),
            std::string::npos)
      << outcome.err;
  // The previous values are still 5000 and 3, not the 4000 and 4 of the step refused before, so a
  // refused advance does not move the clock or the frame.
  EXPECT_NE(outcome.err.find("[resource-residency-order] nowNanoseconds=6000 previousNanoseconds=5000 frame=2 "
                             "previousFrame=Some(3)"),
            std::string::npos)
      << outcome.err;
}

TEST_F(ResidencyProbeScript, UploadsKeepThePerFrameLimits) {
  // 20 models of 1,000 device bytes and three of 3 MiB: at most 16 steps
  // and 4 MiB a frame, one first-upload size (1 MiB) per step.
  std::string script;
  for (int r = 1; r <= 23; ++r) {
    const std::string name = "m" + std::to_string(r) + ".glb";
    std::ofstream(dir_ / name) << "model " << r;
    script += "resource " + std::to_string(r) + " kind=2 file=" + file(name.c_str()) +
              (r <= 20 ? " device=1000\n" : " device=3145728\n");
  }
  // The sound reserves 4,096 device bytes but has only 6 bytes of samples to upload, which keeps
  // the two byte counts below apart.
  script += "resource 24 kind=5 format=65793 file=" + file("c.bin") + " prepared=4096 device=4096\nopen\n";
  for (int r = 1; r <= 24; ++r) script += "request " + std::to_string(r) + "\n";
  for (int i = 0; i < 100; ++i) script += "advance 2\nmetrics\n";
  script += "advance 300\nmetrics\n";
  for (int r = 1; r <= 24; ++r) script += "poll 1.1." + std::to_string(r - 1) + "\n";
  const auto outcome = run(script);
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const auto lines = lines_of(outcome.out);
  std::vector<std::string> metrics;
  for (const auto& line : lines) {
    if (line.starts_with("requests=")) metrics.push_back(" " + line);
  }
  ASSERT_EQ(metrics.size(), 101u);
  // Neighbouring readings are two frames apart, so the running total may grow by 8 MiB at most.
  // The last reading follows 300 frames and is left out.
  for (std::size_t i = 1; i < 100; ++i) {
    EXPECT_LE(metric(metrics[i], "promoted_bytes") - metric(metrics[i - 1], "promoted_bytes"), 2u * (4u << 20))
        << "two frames of at most 4 MiB, " << i;
  }
  const std::string& last = metrics.back();
  EXPECT_EQ(metric(last, "promotions"), 24u);
  EXPECT_EQ(metric(last, "promoted_bytes"), 20u * 1000 + 3u * 3145728 + 6) << "the sound uploads its 3 samples";
  EXPECT_EQ(metric(last, "promotion_overruns"), 0u);
  // Bytes in use count what each resource reserves, so the sound adds 4,096 here against 6 in
  // promoted_bytes.
  EXPECT_EQ(metric(last, "device_bytes_in_use"), 20u * 1000 + 3u * 3145728 + 4096);
  // The closing 24 replies are those of the polls, one for each request.
  for (std::size_t i = lines.size() - 24; i < lines.size(); ++i) EXPECT_EQ(lines[i], "state=Resident error=none") << i;
}

TEST_F(ResidencyProbeScript, AResidentSoundKeepsItsStagingBytes) {
  const auto outcome = run("resource 1 kind=5 format=65794 file=" + file("c.bin") +
                           " prepared=4096 device=4096\nopen\nrequest 1\nadvance 300\npoll 1.1.0\nmetrics\n");
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const auto lines = lines_of(outcome.out);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[4], "state=Resident error=none");
  // The prepared sound (3 samples: 6 + 104 + 112 bytes) and 65,536 staging bytes.
  EXPECT_EQ(metric(" " + lines[5], "source_bytes_in_use"), 65536u + 6 + 104 + 112);
  // The whole reservation stays charged, although the sound's samples take only 6 bytes.
  EXPECT_EQ(metric(" " + lines[5], "device_bytes_in_use"), 4096u);
}

}  // namespace

}  // namespace residency_probe_tool_test
