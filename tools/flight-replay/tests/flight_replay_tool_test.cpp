// Runs the real flight-replay program, and its twin built without
// optimisation, on scripts and on generated runs.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "qorv_testing/process.h"
#include "veva_varu/sha256.h"

namespace flight_replay_tool_test {
namespace {

namespace fs = std::filesystem;

// The build passes in the directory that holds the programs under test.
const std::string kBin = QORV_BIN_DIR;

// Gives each test a scratch directory of its own. The process id and the test name are both in the
// path, so tests running at the same time in separate processes do not overwrite each other's
// scripts.
class FlightReplayTool : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("flight-replay-test-" + std::to_string(::getpid()) + "-" +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  static qorv_testing::CapturedOutcome run(const std::string& arguments, const std::string& program = "flight-replay") {
    return qorv_testing::run_captured(kBin + "/" + program + " " + arguments);
  }

  // Binary mode keeps a script's "\r\n" and a missing last newline exactly as given. The stream is
  // a temporary that closes at the end of its statement, so the file is complete before its path
  // is returned. Writing the same name again replaces the old text, which the refusal cases rely
  // on.
  std::string write(const std::string& name, const std::string& text) {
    const fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }

  fs::path dir_;
};

// Splits without keeping the newlines. A newline at the very end adds no empty line, so "a\nb\n"
// gives two lines and a trace gives one per tick.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Moves on by one character after each match, so overlapping matches count too: "aa" is found
// twice in "aaa".
std::size_t count(const std::string& text, const std::string& piece) {
  std::size_t n = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

// The optimised program and its -O0 twin, compiled from the same kernel
// sources, agree bit for bit over a long generated run that boosts, runs dry,
// launches off steps and ramps and flies over gaps.
TEST_F(FlightReplayTool, TheUnoptimisedTwinAgreesBitForBit) {
  const auto optimised = run("--trace --seed 18 --ticks 10000");
  const auto unoptimised = run("--trace --seed 18 --ticks 10000", "flight-replay-O0");
  ASSERT_EQ(optimised.status, 0) << optimised.err;
  ASSERT_EQ(unoptimised.status, 0) << unoptimised.err;
  EXPECT_EQ(lines_of(optimised.out).size(), 10000u);
  // Compared inside EXPECT_TRUE so that a mismatch prints the short message and not two traces of
  // 10000 lines each.
  EXPECT_TRUE(optimised.out == unoptimised.out) << "the traces differ";

  const std::string& trace = optimised.out;
  // The step group holds the energy charged and whether the ship moved, so this matches moving
  // ticks that were charged 33334. These counts make sure the run really reaches the cases it is
  // meant to compare; a change to the generator can move them.
  EXPECT_GT(count(trace, "step=00008236,1"), 5u) << "boosts start";
  EXPECT_GT(count(trace, "step=00000000,0"), 5u) << "boosts end";
  EXPECT_GT(count(trace, "hover=none,none"), 100u) << "gaps";
  // Skips the first four suspension fields, each eight hex digits, to test the fifth,
  // surface_airborne. The iterator distance is the number of matches, which is the number of ticks
  // spent airborne and not of separate hops.
  const std::regex airborne("suspension=([0-9a-f]{8},){4}1,");
  EXPECT_GT(std::distance(std::sregex_iterator(trace.begin(), trace.end(), airborne), std::sregex_iterator()), 100)
      << "hops";

  const auto summary = run("--seed 18 --ticks 10000");
  const auto twin_summary = run("--seed 18 --ticks 10000", "flight-replay-O0");
  EXPECT_EQ(summary.out, twin_summary.out);
}

// Hashes the captured trace here and compares the result with the digest the program printed, so
// the summary has to cover every byte of the trace, newlines included. Splitting took the newline
// off the last line, so the expected text puts it back. The last two checks show that the seed
// matters and that the order of the options does not.
TEST_F(FlightReplayTool, TheSummaryIsTheLastTickAndTheDigestOfTheTrace) {
  const auto trace = run("--trace --seed 5 --ticks 600");
  const auto summary = run("--seed 5 --ticks 600");
  ASSERT_EQ(summary.status, 0) << summary.err;
  EXPECT_EQ(summary.err, "");
  const auto lines = lines_of(trace.out);
  ASSERT_EQ(lines.size(), 600u);
  EXPECT_EQ(summary.out, "final " + lines.back() + "\nticks=600 sha256=" +
                             veva_varu::sha256::to_hex(veva_varu::sha256::digest(trace.out)) + "\n");
  EXPECT_NE(run("--seed 6 --ticks 600").out, summary.out) << "another seed, another run";
  EXPECT_EQ(run("--ticks 600 --seed 5").out, summary.out);
}

// A script from rest: arming, a boost start at exactly 34,334 (33,334 =
// 0x8236 charged), a boost tick up a 1.25 step with every input, then a
// tick without energy over a gap that drops the boost. The lines pin the
// format and the bits.
TEST_F(FlightReplayTool, AScriptRunsTickByTick) {
  // The fields are boost, forward, strafe, yaw, lift, energy, support, the three parts of the
  // normal, weight and clearance. The text also mixes in a comment, a blank line, a "\r\n" ending
  // and a last line without a newline, and still has to give four ticks.
  const std::string script = write("script.txt",
                                   "# a boost from standstill\n"
                                   "0 1 0 0 0 100000 0 0 1 0 0 none\n"
                                   "1 1 0 0 0 34334 0 0 1 0 1 6\n"
                                   "\n"
                                   "1 1 1 -1 1 50000 1.25 0.1 0.95 -0.3 0.8 5.5\r\n"
                                   "0 0 0 0 0 0 none 0 1 0 0 none");
  const auto r = run("--trace " + script);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const auto lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 4u);
  // 40c00000 is 6.0, the height a new ship starts at. The flight group ends in 0,1: no boost is
  // active and the boost input is armed.
  EXPECT_EQ(lines[0],
            "tick=0 flight=00000000,3f5ddddf,00000000,00000000,00000000,00000000,0,1 step=00000000,1 "
            "hover=40c00000,00000000,40c00000,00000000 "
            "suspension=00000000,00000000,00000000,00000000,0,00000000,00000000,00000000,00000000,00000000 "
            "attitude=00000000,00000000,00000000,00000000,0");
  // The flight group now ends in 1,0, boosting and no longer armed, and 3c888889 is one sixtieth
  // of a second of boost.
  EXPECT_EQ(lines[1],
            "tick=1 flight=00000000,408aaaab,00000000,00000000,3c888889,00000000,1,0 step=00008236,1 "
            "hover=40c00000,00000000,40c00000,00000000 "
            "suspension=00000000,00000000,00000000,00000000,0,00000000,00000000,00000000,00000000,00000000 "
            "attitude=00000000,00000000,00000000,00000000,1");
  // The support top 3fa00000 is 1.25 and the lift offset 3e99999a is 0.3. The target height
  // 40f1999a is 7.55, which is 6 + 1.25 + 0.3.
  EXPECT_EQ(lines[2],
            "tick=2 flight=be9a820c,40f9999a,3d12a367,40097930,3d088889,00000000,1,0 step=00000000,1 "
            "hover=40f1999a,3fa00000,40c0fa50,3feaaaab "
            "suspension=3e99999a,00000001,3fa00000,00000000,0,3fa00000,00000000,00000000,3fa00000,3dfc9630 "
            "attitude=ba8bcf66,ba8bcf66,bd83126f,bd83126f,1");
  // Over the gap the target and the support are none, while the suspension group still keeps 1.25
  // as its retained support. The boost has gone and its input is armed again.
  EXPECT_EQ(lines[3],
            "tick=3 flight=00000000,40dba5e4,3d8fb49e,4003f976,00000000,00000000,0,1 step=00000000,1 "
            "hover=none,none,40c1d4c4,3fcccccd "
            "suspension=00000000,00000001,3fa00000,00000000,0,3fa00000,00000000,00000000,3fa00000,3dda740e "
            "attitude=baeb51b4,baeb51b4,bd331451,bd331451,0");
}

TEST_F(FlightReplayTool, RefusedScriptsNameTheLine) {
  const std::string good = "0 1 0 0 0 100000 0 0 1 0 0 none\n";
  struct Case {
    std::string line;
    std::string problem;
  };
  // Several cases sit just past a limit: 128 for a signed byte, 4294967296 for 32 bits, and 1e39
  // for a float, whose largest value is about 3.4e38. The nan and inf cases do parse as floats, so
  // their refusal comes later and in another form.
  const Case cases[] = {
      {"0 1 0 0 0 100000 0 0 1 0 0", "line 2: expected 12 fields, found 11"},
      {"0 1 0 0 0 100000 0 0 1 0 0 none x", "line 2: expected 12 fields, found 13"},
      {"2 1 0 0 0 100000 0 0 1 0 0 none", "line 2: boost must be 0 or 1"},
      {"0 128 0 0 0 100000 0 0 1 0 0 none", "line 2: forward must be an integer from -128 to 127"},
      {"0 1 +1 0 0 100000 0 0 1 0 0 none", "line 2: strafe must be an integer from -128 to 127"},
      {"0 1 0 0.5 0 100000 0 0 1 0 0 none", "line 2: yaw must be an integer from -128 to 127"},
      {"0 1 0 0 yes 100000 0 0 1 0 0 none", "line 2: lift must be 0 or 1"},
      {"0 1 0 0 0 -1 0 0 1 0 0 none", "line 2: energy must be an integer from 0 to 4294967295"},
      {"0 1 0 0 0 4294967296 0 0 1 0 0 none", "line 2: energy must be an integer from 0 to 4294967295"},
      {"0 1 0 0 0 100000 low 0 1 0 0 none", "line 2: support must be a float or none"},
      {"0 1 0 0 0 100000 1e39 0 1 0 0 none", "line 2: support must be a float or none"},
      {"0 1 0 0 0 100000 0 0 1,0 0 0 none", "line 2: ny must be a float"},
      {"0 1 0 0 0 100000 0 0 1 0 none none", "line 2: weight must be a float"},
      {"0 1 0 0 0 100000 0 0 1 0 0 0x1p3", "line 2: clearance must be a float or none"},
      // Read, but refused by the kernels: the tick and line are named.
      {"0 1 0 0 0 100000 nan 0 1 0 0 none", "tick 1 (line 2): support_top must be finite"},
      {"0 1 0 0 0 100000 0 0 1 0 inf none", "tick 1 (line 2): volume_weight must be finite"},
      {"0 1 0 0 0 100000 0 0 1 0 0 -inf", "tick 1 (line 2): clearance must be finite"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const auto r = run(write("refused.txt", good + c.line + "\n" + good));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "flight-replay: " + c.problem + "\n");
  }
  // A file of comments and blank lines reads without error but gives no ticks, which is refused
  // with status 1 and without a line number.
  const auto empty = run(write("comments.txt", "# nothing but a comment\n\n"));
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.err, "flight-replay: the script holds no ticks\n");
}

TEST_F(FlightReplayTool, AWrongCommandLineShowsTheUsage) {
  const std::string script = write("script.txt", "0 1 0 0 0 100000 0 0 1 0 0 none\n");
  const std::string usage =
      "usage: flight-replay [--trace] SCRIPT | flight-replay [--trace] --seed S --ticks N\n";
  // Covers a missing or half-given input, a tick count of 0 and one above the limit of 10000000,
  // numbers that are not whole and unsigned, repeated options, a script mixed with a seed, and an
  // unknown option. None of these gets as far as running a tick.
  const std::vector<std::string> wrong = {"",
                                          "--trace",
                                          "--seed 1",
                                          "--ticks 5",
                                          "--seed 1 --ticks 0",
                                          "--seed 1 --ticks 10000001",
                                          "--seed x --ticks 5",
                                          "--seed -1 --ticks 5",
                                          "--seed 1 --seed 2 --ticks 5",
                                          "--seed 1 --ticks 5 " + script,
                                          script + " " + script,
                                          "--trace --trace " + script,
                                          "--fast " + script};
  for (const std::string& arguments : wrong) {
    SCOPED_TRACE(arguments);
    const auto r = run(arguments);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, usage);
  }
  // The same file is accepted on its own, so the cases above fail because of their arguments and
  // not because of the script.
  EXPECT_EQ(run(script).status, 0);
}

}  // namespace

}  // namespace flight_replay_tool_test
