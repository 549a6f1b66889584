// Runs the real power-grid program on real files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "qorv_testing/files.h"
#include "qorv_testing/process.h"

namespace power_grid_tool_test {
namespace {

// What one run of the program left behind. The status starts at -1, so a default Outcome does not
// look like a success.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Gives each test its own scratch folder and a way to run the built binary. Tests write their
// input with write(), pass the returned path to run(), and compare status, standard output and
// standard error separately.
class PowerGridTool : public testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run at the same time out of each other's
    // folders. Two tests of this fixture may therefore use the same file name.
    dir_ = std::filesystem::temp_directory_path() /
           ("power-grid-test-" + std::to_string(::getpid()) + "-" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The arguments are appended to the program path as one string, so the caller decides spacing
  // and option order. An empty string runs the program without arguments.
  Outcome run(const std::string& arguments) {
    const auto r = qorv_testing::run_captured(std::string(QORV_BIN_DIR) + "/power-grid " + arguments);
    return {r.status, r.out, r.err};
  }

  // Creates or overwrites a file in the scratch folder and returns its full path for the command
  // line. Binary mode keeps the bytes as given, and the temporary stream is closed at the end of
  // its statement, before the program can read the file.
  std::string write(const std::string& name, const std::string& bytes) {
    const auto path = dir_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }

  // Set in SetUp before the test body runs. Scenarios written here also find their relative
  // topology names here.
  std::filesystem::path dir_;
};

// Also used as the topology of scenarios in the scratch folder, so QORV_SOURCE_DIR has to be an
// absolute path; a relative one would be looked up beside the scenario.
std::string rift_crucible_path() { return std::string(QORV_SOURCE_DIR) + "/assets/maps/rift-crucible.runtime-arena.json"; }

// Compares the printed rules with the binary fixture of the simulation library, so a change to the
// default rules needs that fixture updated as well.
TEST_F(PowerGridTool, RulesPrintTheDefaultRecordAsHex) {
  const Outcome r = run("rules");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  const auto fixture = qorv_testing::read_file(std::string(QORV_SOURCE_DIR) +
                                               "/gameplay/qorv-simulation/tests/data/default_match_rules.bin");
  std::string expected;
  // Two lower-case digits per byte, high half first: 0x3f becomes "3f".
  for (const std::uint8_t b : fixture) {
    constexpr char kDigits[] = "0123456789abcdef";
    expected += kDigits[b >> 4];
    expected += kDigits[b & 15];
  }
  // The record is 240 bytes, hence 480 digits. A truncated or empty fixture stops the test here.
  ASSERT_EQ(expected.size(), 480u);
  EXPECT_EQ(r.out, expected + "\n");
}

TEST_F(PowerGridTool, TheDefaultArenaHasSeventeenSocketsAndTwentyTwoEdges) {
  // Here the arena path stands where the command name belongs, so the program takes it as a wrong
  // command line and not as a file to check.
  const Outcome r = run(rift_crucible_path());
  EXPECT_EQ(r.status, 2);  // no command
  const Outcome ok = run("topology " + rift_crucible_path());
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.out, "ok sockets=17 edges=22 duration=9000\n");
  EXPECT_EQ(ok.err, "");
}

// The visual fixtures' arena hosts a live match for its camera tours: each
// hangar root has the two relay branches a match needs.
TEST_F(PowerGridTool, TheVisualFixturesArenaStartsAMatch) {
  const Outcome ok = run("topology " + std::string(QORV_SOURCE_DIR) + "/assets/maps/visual-fixtures.runtime-arena.json");
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.out, "ok sockets=13 edges=15 duration=9000\n");
}

// Sockets 0 and 5 are the roots. Root 0 branches to relays 1 and 2, root 5 to relays 3 and 6 plus
// utility socket 4, and edge 2-3 joins the two sides. The hangar list starts with side B, only
// socket 0 has an exclusion, and only B has pads, so optional and empty parts are covered too.
TEST_F(PowerGridTool, ValidatesATopologySpec) {
  // Roots 1,800 m apart double the duration; side B may come first.
  const std::string spec = R"({"sockets":[{"kind":2,"x":0,"y":0,"exclusion":[0,0,2500,2500]},{"kind":0,"x":0,"y":10},)"
                           R"({"kind":0,"x":10,"y":0},{"kind":0,"x":1790,"y":0},{"kind":1,"x":1800,"y":10},)"
                           R"({"kind":2,"x":1800,"y":0},{"kind":0,"x":1800,"y":20}],)"
                           R"("edges":[[0,1],[0,2],[2,3],[5,3],[5,6],[4,5]],)"
                           R"("hangars":[{"side":"B","root":5,"pads":[[1790,5,0],[1790,15,0]]},{"side":"A","root":0,"pads":[]}]})";
  const Outcome r = run("topology " + write("spec.json", spec));
  EXPECT_EQ(r.status, 0) << r.err;
  // Twice the 9000 that the default arena reports.
  EXPECT_EQ(r.out, "ok sockets=7 edges=6 duration=18000\n");
}

// Each row changes one thing and expects the exact message. The rows cover JSON syntax, the shape
// of the spec, the topology rules and arena documents, and all of them end with status 1 and
// nothing on standard output.
TEST_F(PowerGridTool, RefusalsAreOneLineOnStandardErrorWithStatusOne) {
  struct Row {
    std::string name;
    std::string document;
    std::string expected;
  };
  // The opening half of a spec with roots 0 and 5 and four relays between them. A row adds its own
  // edges and then `hangars`, which closes the object.
  const std::string two_roots = R"({"sockets":[{"kind":2,"x":0,"y":0},{"kind":0,"x":1,"y":0},{"kind":0,"x":2,"y":0},)"
                                R"({"kind":0,"x":3,"y":0},{"kind":0,"x":4,"y":0},{"kind":2,"x":5,"y":0}],)";
  const std::string hangars = R"("hangars":[{"side":"A","root":0,"pads":[]},{"side":"B","root":5,"pads":[]}]})";
  std::string wrong_ruleset = qorv_testing::read_text(rift_crucible_path());
  // The quoted name is 15 characters long, quotation marks included. If the arena no longer
  // contained it, find would return npos and replace would throw, so the row cannot quietly test
  // an unchanged arena.
  wrong_ruleset.replace(wrong_ruleset.find("\"power-grid-v1\""), 15, "\"power-grid-v2\"");
  // In the first row edge 2 is [2,1], the reverse of edge 0, so the direction of an edge does not
  // make it a different one. Messages that begin with "topology spec" concern the document's form;
  // the last row has a well-formed but empty spec and is refused as a topology.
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
    // Every row overwrites the same file, so the name in the command line stays the same and only
    // the document differs.
    const Outcome r = run("topology " + write("refused.json", row.document));
    EXPECT_EQ(r.status, 1) << row.name;
    EXPECT_EQ(r.out, "") << row.name;
    EXPECT_EQ(r.err, row.expected) << row.name;
  }
}

std::string golden_data(const std::string& name) {
  return std::string(QORV_SOURCE_DIR) + "/tools/power-grid/tests/data/" + name;
}

// The expected text is stored byte for byte. A change to any printed line, whether command, event
// or outcome, means updating capture-match.out.
TEST_F(PowerGridTool, PlaysTheCaptureScenario) {
  const Outcome r = run("play " + golden_data("capture-match.json"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, qorv_testing::read_text(golden_data("capture-match.out")));
}

TEST_F(PowerGridTool, PlaysWithObjectivesAfterTheLastTick) {
  const Outcome r = run("play --objectives " + golden_data("objective-match.json"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, qorv_testing::read_text(golden_data("objective-match.out")));
  // The same play without the option ends at the outcome line.
  const Outcome plain = run("play " + golden_data("objective-match.json"));
  // The objective lines follow the outcome line and start with team A, so cutting at the first
  // "objective team-a" leaves the plain play. This needs a scenario in which team A still has an
  // objective at the end.
  EXPECT_EQ(plain.out, r.out.substr(0, r.out.find("objective team-a")));
  // A misspelled option and an option after the file name are both command line errors, so status
  // 2 and not 1.
  EXPECT_EQ(run("play --objective " + golden_data("objective-match.json")).status, 2);
  EXPECT_EQ(run("play " + golden_data("objective-match.json") + " --objectives").status, 2);
}

// The match runs out at tick 9000, while the only command waits at 9400 and the scenario ends at
// 9500. The command is therefore still tried and reported after the end, but it registers no ship
// and leaves no event.
TEST_F(PowerGridTool, NobodyActingTimesOutInADraw) {
  const std::string scenario = R"({"topology":")" + rift_crucible_path() + R"(","ticks":9500,"commands":[)"
                               R"({"tick":9400,"kind":0,"actor":"late","team":0,"x":40,"y":48}]})";
  const Outcome r = run("play " + write("timeout.json", scenario));
  EXPECT_EQ(r.status, 0) << r.err;
  // Command lines come first although the events happened earlier. Both events fall on tick 9000,
  // the timeout before the completion, and carry sequence 0, as no command was accepted.
  EXPECT_EQ(r.out,
            "command 0 rejected \"power-grid match is complete\"\n"
            R"({"tick":9000,"sequence":0,"absorbedDamage":0,"hangarIndex":null,"socketIndex":null,)"
            R"("kind":"match-timed-out","team":"neutral","actorId":null})" "\n"
            R"({"tick":9000,"sequence":0,"absorbedDamage":0,"hangarIndex":null,"socketIndex":null,)"
            R"("kind":"battle-complete","team":"neutral","actorId":null})" "\n"
            "outcome complete=1 winner=neutral reason=time-ran-out captured_by=neutral\n");
  // A complete match gives both teams the empty list.
  const Outcome listed = run("play --objectives " + write("timeout.json", scenario));
  // No "objective" lines appear, and the two fingerprints are equal because they cover the same
  // empty list.
  EXPECT_EQ(listed.out, r.out + "fingerprint team-a 0x14650FB0739D0383\nfingerprint team-b 0x14650FB0739D0383\n");
}

// Besides the relative file name, this follows one actor id with a quotation mark from the
// document to the event line, where it has to be escaped again.
TEST_F(PowerGridTool, ARelativeTopologyIsTakenFromTheScenariosFolder) {
  write("grid.json", R"({"sockets":[{"kind":2,"x":0,"y":0},{"kind":0,"x":0,"y":10},{"kind":0,"x":10,"y":0},)"
                     R"({"kind":0,"x":90,"y":0},{"kind":0,"x":100,"y":10},{"kind":2,"x":100,"y":0}],)"
                     R"("edges":[[0,1],[0,2],[2,3],[5,3],[5,4]],)"
                     R"("hangars":[{"side":"A","root":0,"pads":[]},{"side":"B","root":5,"pads":[]}]})");
  // Command 0 takes the match's first sequence, 1. Command 1 insists on 7 where 2 is due. Command
  // 2 leaves the sequence out, so it passes that check and fails on hangar 2, since the grid only
  // has hangars 0 and 1. Both of the last two run at the final tick, and the rejected ones add no
  // event.
  const std::string scenario = R"({"topology":"grid.json","ticks":2,"commands":[)"
                               R"({"tick":1,"kind":0,"actor":"x\"y","team":1,"x":50,"y":50},)"
                               R"({"tick":2,"kind":2,"actor":"x\"y","team":1,"amount":100,"sequence":7},)"
                               R"({"tick":2,"kind":6,"actor":"x\"y","team":1,"hangar":2,"damage":1}]})";
  const Outcome r = run("play " + write("relative.json", scenario));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "command 0 ok ShipRegistered { registration: Added, actor: 0, active: true }\n"
            "command 1 rejected \"power-grid command sequence must be 2\"\n"
            "command 2 rejected \"power-grid target is invalid\"\n"
            R"({"tick":1,"sequence":1,"absorbedDamage":0,"hangarIndex":null,"socketIndex":null,)"
            R"("kind":"ship-registered","team":"team-b","actorId":"x\"y"})" "\n"
            "outcome complete=0 winner=neutral reason=not-ended captured_by=neutral\n");
}

// A refused document ends with status 1 and prints nothing on standard output, so no part of the
// scenario appears to have been played. Messages count commands from 0.
TEST_F(PowerGridTool, ScenarioRefusalsNameTheProblem) {
  struct Row {
    std::string name;
    std::string document;
    std::string expected;
  };
  const std::string arena = R"("topology":")" + rift_crucible_path() + R"(",)";
  // Wraps one or more commands in an otherwise valid scenario of 10 ticks, so that the refusal can
  // only come from the commands.
  const auto with_command = [&arena](const std::string& command) {
    return "{" + arena + R"("ticks":10,"commands":[)" + command + "]}";
  };
  // Several rows sit just past a limit: tick 11 of 10, kind 9 of 0..8, and x=2147483648, one above
  // the largest 32-bit integer. The order row shows the lower bound moving with the list: after a
  // command at 5 the next may be 5..10, so equal ticks are allowed. Kind 6 lacks its damage and
  // kind 3 has an x it does not take. In the last row the topology reader's own message is passed
  // on without a scenario prefix.
  const Row rows[] = {
      {"not JSON", "[", "scenario is not valid JSON (reading stopped at byte 1)"},
      {"an unknown member", "{" + arena + R"("ticks":1,"commands":[],"rules":1})",
       "scenario must be an object of topology, ticks and commands"},
      {"no topology", R"({"ticks":1,"commands":[]})", "scenario topology must be the name of a file"},
      {"negative ticks", "{" + arena + R"("ticks":-1,"commands":[]})", "scenario ticks must be an integer 0 or more"},
      {"commands not a list", "{" + arena + R"("ticks":1,"commands":{}})", "scenario must have the array \"commands\""},
      {"a command not an object", with_command("[]"),
       "scenario command 0 must be an object of tick, kind, actor, team, the kind's payload and an optional sequence"},
      {"a tick past the end", with_command(R"({"tick":11,"kind":3,"actor":"a","team":0})"),
       "scenario command 0: tick must be 0..10 (the scenario's ticks, not before the command above)"},
      {"ticks out of order",
       with_command(R"({"tick":5,"kind":3,"actor":"a","team":0},{"tick":4,"kind":3,"actor":"a","team":0})"),
       "scenario command 1: tick must be 5..10 (the scenario's ticks, not before the command above)"},
      {"kind 9", with_command(R"({"tick":0,"kind":9,"actor":"a","team":0})"), "scenario command 0: kind must be 0..8"},
      {"a numeric actor", with_command(R"({"tick":0,"kind":3,"actor":7,"team":0})"),
       "scenario command 0: actor must be a string"},
      {"team 2", with_command(R"({"tick":0,"kind":3,"actor":"a","team":2})"),
       "scenario command 0: team must be 0 (team A) or 1 (team B)"},
      {"a negative sequence", with_command(R"({"tick":0,"kind":3,"actor":"a","team":0,"sequence":-1})"),
       "scenario command 0: sequence must be an integer 0..18446744073709551615"},
      {"a missing payload", with_command(R"({"tick":0,"kind":6,"actor":"a","team":0,"hangar":1})"),
       "scenario command 0: kind 6 (damage hangar) takes \"hangar\" and \"damage\""},
      {"another kind's payload", with_command(R"({"tick":0,"kind":3,"actor":"a","team":0,"x":1})"),
       "scenario command 0: kind 3 (destroy ship) takes no payload"},
      {"a position beyond 32 bits", with_command(R"({"tick":0,"kind":1,"actor":"a","team":0,"x":2147483648,"y":0})"),
       "scenario command 0: \"x\" must be an integer -2147483648..2147483647"},
      {"structure 3", with_command(R"({"tick":0,"kind":4,"actor":"a","team":0,"structure":3,"socket":1})"),
       "scenario command 0: \"structure\" must be an integer 0..2"},
      {"a refused topology", R"({"topology":"/dev/null","ticks":1,"commands":[]})",
       "topology spec is not valid JSON (reading stopped at byte 0)"},
  };
  for (const Row& row : rows) {
    const Outcome r = run("play " + write("refused.json", row.document));
    EXPECT_EQ(r.status, 1) << row.name;
    EXPECT_EQ(r.out, "") << row.name;
    EXPECT_EQ(r.err, "power-grid: " + row.expected + "\n") << row.name;
  }
  // A topology that cannot be found gives status 2, unlike one that is read and refused, which
  // gives 1. The message holds the full path, which shows that the name was joined to the
  // scenario's folder.
  const Outcome missing = run("play " + write("missing.json", R"({"topology":"nowhere.json","ticks":1,"commands":[]})"));
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err, "power-grid: " + (dir_ / "nowhere.json").string() + ": no such file\n");
}

// Unreadable, endless and oversized inputs are covered with every other tool
// (tools/support/tests/tool_input_test.cpp).
TEST_F(PowerGridTool, AWrongCommandLineExitsTwo) {
  // Covers no command, an unknown one, and too few or too many arguments. The file names do not
  // exist, yet the usage line is expected and not a file error, so the arguments are counted
  // before a file is opened.
  for (const std::string arguments : {"", "rules extra", "topology", "topology a b", "check x", "play", "play a b"}) {
    const Outcome r = run(arguments);
    EXPECT_EQ(r.status, 2) << arguments;
    EXPECT_EQ(r.out, "") << arguments;
    EXPECT_EQ(r.err, "usage: power-grid rules | power-grid topology FILE | power-grid play [--objectives] SCENARIO\n") << arguments;
  }
}

}  // namespace

}  // namespace power_grid_tool_test
