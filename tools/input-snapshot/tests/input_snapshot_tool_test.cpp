// Runs the real input-snapshot program on records written by the record
// encoders: decoded input, the decoder's and the setter's refusals, recording
// snapshots, wrong sizes and usage.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "qorv_entry_abi/desktop_input_snapshot.h"
#include "qorv_entry_abi/gameplay_recording_record.h"
#include "qorv_testing/environment.h"
#include "qorv_testing/files.h"
#include "qorv_testing/process.h"

namespace input_snapshot_tool_test {
namespace {

namespace di = qorv_entry_abi::desktop_input;
namespace rr = qorv_entry_abi::recording_record;

// QORV_BIN_DIR and QORV_SOURCE_DIR must be defined as string literals by the build, because the
// program and the checked-in records are found through them and not through the working directory.
const std::string kTool = std::string(QORV_BIN_DIR) + "/input-snapshot";
const std::string kData = std::string(QORV_SOURCE_DIR) + "/engine/entry-abi/tests/data";

class InputSnapshotTool : public ::testing::Test {
 protected:
  // Needs only begin() and end(), so it takes a std::string of filler as well as the byte
  // container an encoder returns. The row loops write each record under one name, "refused", so a
  // row must run the program before the next row is written.
  template <typename Bytes>
  std::string write(const std::string& name, const Bytes& bytes) {
    const std::string path = dir / name;
    qorv_testing::write_text(path, std::string(bytes.begin(), bytes.end()));
    return path;
  }
  // The arguments are appended as one unquoted string, so "a b" in the usage rows stands for two
  // arguments and the empty string for none.
  static qorv_testing::CapturedOutcome run(const std::string& arguments) {
    return qorv_testing::run_captured(kTool + " " + arguments);
  }
  qorv_testing::ScratchDirectory dir;
};

TEST_F(InputSnapshotTool, DecodesAnInputRecord) {
  const auto r = run(kData + "/input-snapshot.bin");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "ok focused=1 framebuffer=1920x1080 keys=2 controllers=2 pointer=640,-12 flags=7 scroll=0.5,-1.25 "
            "text=4\n");
  EXPECT_EQ(r.err, "");

  // An idle record whose pointer is absent although pointer_x holds 500: the output shows
  // pointer=0,0, so coordinates of an absent pointer do not get through. The release edge is still
  // reported, as flags=8. The scroll value checks the shortest float text: 0.1f prints as 0.1,
  // where a detour through double would print 0.10000000149011612.
  di::DesktopInputSnapshot idle;
  idle.pointer_present = 0;
  idle.pointer_x = 500;
  idle.primary_released = 1;
  idle.scroll_y = 0.1f;
  const auto i = run(write("idle", di::encode(idle)));
  EXPECT_EQ(i.status, 0) << i.err;
  EXPECT_EQ(i.out, "ok focused=0 framebuffer=0x0 keys=0 controllers=0 pointer=0,0 flags=8 scroll=0,0.1 text=0\n");
}

// The tool prints the same line whether the setter returns something other than 1 or read_input
// reports InvalidSnapshot. The label of a row names the stage meant to refuse it, but the
// assertions cannot tell the two apart.
TEST_F(InputSnapshotTool, RefusalsOfTheDecoderAndOfTheSetter) {
  const std::string full = qorv_testing::read_text(kData + "/input-snapshot.bin");
  struct Row {
    const char* name;
    void (*change)(di::DesktopInputSnapshot&);
  };
  const Row rows[] = {
      {"repeated slot", [](di::DesktopInputSnapshot& r) {
         r.controller_count = 2;
         // Names and identifiers are made different below, so the shared slot 3 is the only thing
         // these two entries repeat.
         r.controllers[0].slot = r.controllers[1].slot = 3;
         r.controllers[0].set_name("a");
         r.controllers[1].set_name("b");
         r.controllers[0].set_identifier("a");
         r.controllers[1].set_identifier("b");
       }},
      {"NaN scroll", [](di::DesktopInputSnapshot& r) { r.scroll_x = std::numeric_limits<float>::quiet_NaN(); }},
      {"33 characters (decoder)", [](di::DesktopInputSnapshot& r) { r.text_count = 33; }},
      {"focus 2 (setter)", [](di::DesktopInputSnapshot& r) { r.focused = 2; }},
      {"17 controllers (setter)", [](di::DesktopInputSnapshot& r) { r.controller_count = 17; }},
      {"version 2 (setter)", [](di::DesktopInputSnapshot& r) { r.version = 2; }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh record for each row keeps one row's change from leaking into the next.
    di::DesktopInputSnapshot r;
    row.change(r);
    const auto out = run(write("refused", di::encode(r)));
    EXPECT_EQ(out.status, 1);
    EXPECT_EQ(out.out, "error=InvalidSnapshot\n");
    // The refusal is a result on standard output; standard error stays empty, unlike for a record
    // of the wrong size.
    EXPECT_EQ(out.err, "");
  }
}

TEST_F(InputSnapshotTool, RecordingSnapshots) {
  const auto r = run("--recording " + kData + "/recording-snapshot.bin");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "ok supported=1 state=3 elapsed=83.25\n");
  // An all-zero record of the right size is a valid answer and prints ok with supported=0; it is
  // not the "none" that a refused record gives.
  const auto zeroed = run("--recording " + write("zeroed", rr::RecordBytes{}));
  EXPECT_EQ(zeroed.out, "ok supported=0 state=0 elapsed=0\n") << "no recorder";
  // The element type is spelled out because the lambdas have to convert to one function pointer
  // type; a plain braced list of them could not be deduced.
  for (const auto& [name, change] : std::initializer_list<std::pair<const char*, void (*)(rr::GameplayRecordingRecord&)>>{
           {"state 6", [](rr::GameplayRecordingRecord& x) { x.state = 6; }},
           {"negative elapsed", [](rr::GameplayRecordingRecord& x) { x.elapsed_seconds = -1.0; }},
           {"path without NUL", [](rr::GameplayRecordingRecord& x) { x.library_path.fill('l'); }},
       }) {
    SCOPED_TRACE(name);
    rr::GameplayRecordingRecord record;
    change(record);
    const auto out = run("--recording " + write("refused", rr::encode(record)));
    EXPECT_EQ(out.status, 1);
    EXPECT_EQ(out.out, "none\n");
  }
}

TEST_F(InputSnapshotTool, SizesAndUsage) {
  // The read is bounded by the expected size, so a longer file fails as too large before the exact
  // size is compared: 3,616 bytes against a bound of 2,360. Only a shorter file reaches the
  // message that names both sizes.
  const std::string input_as_recording = run("--recording " + kData + "/input-snapshot.bin").err;
  EXPECT_EQ(input_as_recording, "input-snapshot: " + kData + "/input-snapshot.bin: too large (more than 2360 bytes)\n");
  // One byte short of an input record: it passes the bound of 3,616 and fails the equality check.
  // The same file is over the recording bound, so the run with --recording below gets the other
  // message.
  const std::string short_file = write("short", std::string(3615, '\0'));
  const auto s = run(short_file);
  EXPECT_EQ(s.status, 1);
  EXPECT_EQ(s.out, "");
  EXPECT_EQ(s.err, "input-snapshot: " + short_file + ": an input record is 3616 bytes, not 3615\n");
  const auto r = run("--recording " + short_file);
  EXPECT_EQ(r.err, "input-snapshot: " + short_file + ": too large (more than 2360 bytes)\n");
  const std::string small = write("small", std::string(100, '\0'));
  EXPECT_EQ(run("--recording " + small).err,
            "input-snapshot: " + small + ": a recording snapshot record is 2360 bytes, not 100\n");
  // Each row misses both accepted forms: no argument at all, a lone argument starting with "--"
  // (twice), two arguments of which the first is not --recording, and one argument too many.
  for (const char* usage : {"", "--recording", "--other " , "a b", "--recording a b"}) {
    const auto u = run(usage);
    EXPECT_EQ(u.status, 2) << usage;
    EXPECT_EQ(u.out, "");
  }
}

}  // namespace

}  // namespace input_snapshot_tool_test
