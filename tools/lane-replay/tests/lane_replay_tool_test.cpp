// Runs the real lane-replay program over scripts written to a scratch folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "qorv_testing/process.h"

namespace lane_replay_tool_test {
namespace {

// Drives the lane-replay program as a child process and compares its exit status, standard output
// and standard error with exact text. A test builds its script in memory, the fixture writes it to
// a folder of that test's own and passes the path as the last argument. An accepted script gives
// one answer line for each line that is not blank. The first four tests replay whole scripts for
// the limiter, lifecycle and parties commands; the last covers refusals, status 1 for a malformed
// script and 2 for wrong usage or a missing file.
const std::string kTool = std::string(QORV_BIN_DIR) + "/lane-replay";

class LaneReplayTool : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep script.txt apart between tests, also when several
    // test processes run at once.
    dir_ = std::filesystem::temp_directory_path() /
           ("lane-replay-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The command may carry arguments of its own, as "parties 3" does, because everything is joined
  // by spaces into one command text. Each call overwrites script.txt, so a test can run several
  // scripts in turn.
  qorv_testing::CapturedOutcome run(const std::string& command, const std::string& script) {
    const auto path = dir_ / "script.txt";
    // The stream is a temporary: it is flushed and closed at the end of this statement, before the
    // tool opens the file.
    std::ofstream(path) << script;
    return qorv_testing::run_captured(kTool + " " + command + " " + path.string());
  }

  std::filesystem::path dir_;
};

std::string repeat(const std::string& line, int times) {
  std::string out;
  for (int k = 0; k < times; ++k) out += line;
  return out;
}

TEST_F(LaneReplayTool, TheLimiterAnswersEveryDatagram) {
  // One sender's burst of 96, its 97th refused; the next admitted one token
  // later; a second later the new-source bucket is full again: 48 new
  // senders at one instant, the 49th refused.
  std::string script = repeat("1000 10.0.0.1 5000\n", 97) + "\n1005555556 10.0.0.1 5000\n";
  std::string expected = repeat("admit\n", 96) + "refuse SourceLimit\nadmit\n";
  for (int n = 2; n <= 50; ++n) script += "2000000000 10.0.0." + std::to_string(n) + " 5000\n";
  expected += repeat("admit\n", 48) + "refuse NewSourceLimit\n";
  const auto outcome = run("limiter", script);
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.out, expected);
  EXPECT_EQ(outcome.err, "");
}

TEST_F(LaneReplayTool, TheLifecycleRunsALobbyCountdownRoundAndIntermission) {
  const std::string script = repeat("2 2 0\n", 180) + repeat("0 0 0\n", 480) + "end\n3 1 0\n" + repeat("0 0 0\n", 599) +
                             "end\n3 4 0\n";
  const auto outcome = run("lifecycle", script);
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  std::vector<std::string> lines;
  std::string::size_type at = 0;
  // Splits at newlines and relies on the last line ending in one too.
  while (at < outcome.out.size()) {
    const auto end = outcome.out.find('\n', at);
    lines.push_back(outcome.out.substr(at, end - at));
    at = end + 1;
  }
  // The script has 180 + 480 + 1 + 1 + 599 + 1 + 1 = 1263 lines, and a refused transition is
  // answered with a line as well. ASSERT keeps the indexes below within range.
  ASSERT_EQ(lines.size(), 1263u);
  // One line takes 1/60 s off the countdown: 3000 ms becomes 2983 after the first and is used up
  // after 180. At the same pace 8000 ms lasts the next 480 lines and 10000 ms the 600 lines from
  // index 661 to 1260.
  EXPECT_EQ(lines[0], "result=2 phase=0 readiness=2 countdown_ms=2983");
  EXPECT_EQ(lines[179], "result=0 phase=1 readiness=2 countdown_ms=8000");
  EXPECT_EQ(lines[180], "result=2 phase=1 readiness=2 countdown_ms=7983");
  EXPECT_EQ(lines[659], "result=4 phase=2 readiness=2 countdown_ms=0");
  EXPECT_EQ(lines[660], "result=2 phase=3 readiness=2 countdown_ms=10000");
  EXPECT_EQ(lines[661], "result=2 phase=3 readiness=2 countdown_ms=9983");
  EXPECT_EQ(lines[1260], "result=5 phase=0 readiness=1 countdown_ms=60000");
  // The first "end", at index 660, came in phase 2 and led to phase 3. This one comes when the
  // phase is already back at 0, so it is refused.
  EXPECT_EQ(lines[1261], "error=official lobby transition is invalid for the current phase");
  EXPECT_EQ(lines[1262], "error=official lobby readiness counts are invalid");
}

TEST_F(LaneReplayTool, PartiesAreSeatedTogetherAndTheirSlotsComeBackWhenTheyLeave) {
  const std::string script =
      // Three a team: a party of 3 on team A, the next on team B, a third refused.
      "seat 1 place-1 party-1 3 1800000120 op-1\n"
      "seat 1 place-1 party-1 3 1800000120 op-2\n"
      "seat 1 place-1 party-2 3 1800000120 op-3\n"
      "seat 1 place-1 party-3 2 1800000120 op-4\n"
      // The same party under another size; a member already holding a session.
      "seat 1 place-1 party-1 2 1800000120 op-5\n"
      "seat 1 place-1 party-1 3 1800000120 op-2\n"
      // The first member leaves and comes back with a later ticket.
      "gone op-1\n"
      "seat 1 place-1 party-1 3 1800000900 op-1\n"
      "\n"
      // The whole first party leaves: its slots seat the third party.
      "gone op-1\n"
      "gone op-2\n"
      "gone op-9\n"
      "seat 1 place-1 party-3 2 1800000120 op-4\n"
      "seat 1 place-1 party-3 2 1800000120 op-6\n";
  const auto outcome = run("parties 3", script);
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  // With three a team, slots 0 to 2 are team a and 3 to 5 team b. Party-1 holds all of 0 to 2 with
  // two members present, and party-2 holds 3 to 5, so party-3 is refused although slots stand
  // empty. One member leaving answers "kept", the last one "freed", and then slots 0 and 1 go to
  // party-3.
  EXPECT_EQ(outcome.out,
            "seated team=a slot=0\n"
            "seated team=a slot=1\n"
            "seated team=b slot=3\n"
            "refused no-party-slots\n"
            "refused party-mismatch\n"
            "refused operator-session-active\n"
            "kept\n"
            "seated team=a slot=0\n"
            "kept\n"
            "freed\n"
            "absent\n"
            "seated team=a slot=0\n"
            "seated team=a slot=1\n");
  EXPECT_EQ(outcome.err, "");
}

TEST_F(LaneReplayTool, PartiesInTurnOutlastTheReservations) {
  // 25 parties of one on one slot a team, each gone before the next: every
  // one is seated. Without anyone leaving, the 25th finds no reservation.
  std::string script;
  std::string expected;
  for (int k = 0; k < 25; ++k) {
    const std::string op = "op-" + std::to_string(k);
    script += "seat 1 place-1 party-" + std::to_string(k) + " 1 1800000120 " + op + "\ngone " + op + "\n";
    expected += "seated team=a slot=0\nfreed\n";
  }
  // Slot 0 of team a comes up 25 times, which shows that the last member's leaving gives back the
  // slot and the reservation alike.
  auto outcome = run("parties 1", script);
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.out, expected);

  script.clear();
  expected.clear();
  for (int k = 0; k < 25; ++k) {
    script += "seat 1 place-1 party-" + std::to_string(k) + " 1 1800000120 op-" + std::to_string(k) + "\n";
    // Parties alternate between the teams, and team b's slots start at 12: k = 4 gives team a slot
    // 2, k = 5 gives team b slot 14.
    expected += "seated team=" + std::string(k % 2 == 0 ? "a" : "b") + " slot=" +
                std::to_string(k % 2 == 0 ? k / 2 : 12 + k / 2) + "\n";
  }
  // The loop also wrote a seated line for k = 24. It is the last one, so rfind finds it, and
  // everything from there on is replaced by the refusal.
  expected.replace(expected.rfind("seated"), std::string::npos, "refused no-reservation-capacity\n");
  outcome = run("parties 12", script);
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.out, expected);
}

TEST_F(LaneReplayTool, AMalformedLineRefusesTheScriptBeforeAnyOutput) {
  struct Row {
    const char* command;
    const char* script;
    const char* error;
  };
  for (const Row& row : {Row{"limiter", "1 10.0.0.1 5000\n2 10.0.0.1 70000\n", "lane-replay: line 2 is malformed\n"},
                         Row{"limiter", "x 10.0.0.1 5000\n", "lane-replay: line 1 is malformed\n"},
                         Row{"lifecycle", "1 1 0\n\n1 1 2\n", "lane-replay: line 3 is malformed\n"},
                         Row{"lifecycle", "300 1 0\n", "lane-replay: line 1 is malformed\n"},
                         Row{"parties 3", "seat 1 place-1 party-1 7 1800000120 op-1\n",
                             "lane-replay: line 1 is malformed\n"},
                         Row{"parties 3", "gone op-1\nseat 1 Place party-1 1 1800000120 op-1\n",
                             "lane-replay: line 2 is malformed\n"},
                         Row{"parties 3", "seat 1 place-1 party-1 1 1800000120\n",
                             "lane-replay: line 1 is malformed\n"},
                         Row{"parties 3", "gone\n", "lane-replay: line 1 is malformed\n"}}) {
    const auto outcome = run(row.command, row.script);
    EXPECT_EQ(outcome.status, 1) << row.script;
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, row.error);
  }
  const auto usage = qorv_testing::run_captured(kTool + " replay " + (dir_ / "none").string());
  EXPECT_EQ(usage.status, 2);
  // 1 and 12 are accepted in the tests above; 0 and 13 lie just outside them.
  for (const char* players : {"0", "13", "x"}) {
    EXPECT_EQ(run(std::string("parties ") + players, "gone op-1\n").status, 2) << players;
  }
  // Without a count the script's path lands where the number of players belongs.
  EXPECT_EQ(run("parties", "gone op-1\n").status, 2);
  const auto missing = qorv_testing::run_captured(kTool + " limiter " + (dir_ / "none").string());
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.err.find("lane-replay: "), std::string::npos);
}

}  // namespace

}  // namespace lane_replay_tool_test
