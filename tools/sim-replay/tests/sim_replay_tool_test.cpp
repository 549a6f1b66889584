// sim-replay as a program: the body plan of rift-crucible against its golden
// file, one digest for two runs of the same script, a six-ship melee with a
// suspended span that gives one digest however it is run, a plasma duel that
// gives one output twice and from the unoptimised twin, the event lines, and
// the refusals of the tool convention.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "qorv_testing/process.h"

namespace sim_replay_tool_test {
namespace {

const std::string kTool = std::string(QORV_BIN_DIR) + "/sim-replay";
const std::string kUnoptimizedTool = std::string(QORV_BIN_DIR) + "/sim-replay-O0";
const std::string kArenaGen = std::string(QORV_BIN_DIR) + "/arena-gen";
const std::string kArena = std::string(QORV_SOURCE_DIR) + "/assets/maps/rift-crucible.runtime-arena.json";
const std::string kData = std::string(QORV_SOURCE_DIR) + "/tools/sim-replay/tests/data";

std::string read(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string write_temp(const std::string& name, const std::string& text) {
  const std::string path = ::testing::TempDir() + name;
  std::ofstream(path) << text;
  return path;
}

std::string last_line(const std::string& text) {
  const auto end = text.find_last_not_of('\n');
  const auto start = text.rfind('\n', end);
  return text.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1) + 1);
}

TEST(SimReplay, PlanOfRiftCrucibleMatchesItsGoldenFile) {
  const std::string script = write_temp("sim-replay-plan.json", R"({"playersPerTeam": 3, "ticks": 0})");
  const auto run = qorv_testing::run_captured(kTool + " --plan " + kArena + " " + script);
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string plan = run.out.substr(0, run.out.rfind("digest "));
  EXPECT_EQ(plan, read(kData + "/rift-crucible.plan"));
}

TEST(SimReplay, TwoRunsOfOneScriptGiveOneDigest) {
  const std::string command = kTool + " --events " + kArena + " " + kData + "/patrol.json";
  const auto first = qorv_testing::run_captured(command);
  const auto second = qorv_testing::run_captured(command);
  ASSERT_EQ(first.status, 0) << first.err;
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(first.out, second.out);
  const std::string digest = last_line(first.out);
  EXPECT_EQ(digest.size(), std::string("digest ").size() + 64) << digest;
  EXPECT_NE(first.out.find("{\"tick\":0,\"sequence\":1,"), std::string::npos) << first.out.substr(0, 300);
  EXPECT_NE(first.out.find("\"kind\":\"ship-registered\""), std::string::npos);

  // The ships flew: a still script gives another digest.
  const std::string still = write_temp("sim-replay-still.json", R"({"playersPerTeam": 3, "ticks": 3600})");
  const auto quiet = qorv_testing::run_captured(kTool + " " + kArena + " " + still);
  ASSERT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_NE(last_line(quiet.out), digest);
}

TEST(SimReplay, APlasmaDuelGivesOneOutputTwiceAndFromTheUnoptimisedTwin) {
  // Two ships close in on rift-crucible's centre line (a long approach from
  // their pads, about 190 m apart when they stop) and trade plasma fire
  // (charged and tapped shots, a pitched-down shot into the deck, a spell in
  // beam mode) until slot 1 is destroyed and comes back.
  const std::string arguments = " --events " + kArena + " " + kData + "/duel.json";
  const auto first = qorv_testing::run_captured(kTool + arguments);
  const auto second = qorv_testing::run_captured(kTool + arguments);
  const auto twin = qorv_testing::run_captured(kUnoptimizedTool + arguments);
  ASSERT_EQ(first.status, 0) << first.err;
  ASSERT_EQ(twin.status, 0) << twin.err;
  EXPECT_EQ(first.out, second.out);
  EXPECT_EQ(first.out, twin.out);
  const auto count = [&](const std::string& needle) {
    std::size_t n = 0;
    for (auto at = first.out.find(needle); at != std::string::npos; at = first.out.find(needle, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("{\"kind\":\"plasma-launch\""), 10u);
  // The spell in beam mode pulses at slot 1, which lets one more round
  // through to the hull.
  EXPECT_EQ(count("\"layer\":\"hull\""), 4u);
  EXPECT_GT(count("{\"kind\":\"beam-pulse\""), 0u);
  EXPECT_EQ(count("\"target\":{\"kind\":\"arena\""), 1u);
  EXPECT_EQ(count("{\"kind\":\"elimination\""), 1u);
  EXPECT_NE(first.out.find("\"weapon\":\"plasma\",\"relation\":\"enemy\",\"attackerPlayerId\":0,"
                           "\"victimPlayerId\":1"),
            std::string::npos);
  EXPECT_EQ(count("\"kind\":\"ship-destroyed\""), 1u);
}

// Two against two on rift-crucible: team A side-steps into its hangar's full
// friendly field (which recharges the ordnance cells for each ship's fourth
// rocket), team B flies in from its pads to stop 100-130 m short of it. Both
// team A ships press the guided control at team B (kinetic and EMP warheads)
// and later trade charged plasma shots, team B answers with decoy flares; a
// rocket kill beside a team-mate explodes over it, and a plasma kill follows.
TEST(SimReplay, RocketsFlaresAndExplosionsGiveOneOutputTwiceAndFromTheUnoptimisedTwin) {
  const std::string arguments = " --events " + kArena + " " + kData + "/skirmish.json";
  const auto first = qorv_testing::run_captured(kTool + arguments);
  const auto second = qorv_testing::run_captured(kTool + arguments);
  const auto twin = qorv_testing::run_captured(kUnoptimizedTool + arguments);
  ASSERT_EQ(first.status, 0) << first.err;
  ASSERT_EQ(twin.status, 0) << twin.err;
  EXPECT_EQ(first.out, second.out);
  EXPECT_EQ(first.out, twin.out);
  const auto count = [&](const std::string& needle) {
    std::size_t n = 0;
    for (auto at = first.out.find(needle); at != std::string::npos; at = first.out.find(needle, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("{\"kind\":\"guided-launch\""), 8u);
  EXPECT_EQ(count("\"warhead\":\"emp\""), 2u);  // its launch and its detonation
  EXPECT_EQ(count("{\"kind\":\"guided-detonation\""), 8u);
  EXPECT_EQ(count("\"shipsHit\":2"), 2u);  // the two team B ships side by side
  EXPECT_EQ(count("{\"kind\":\"flare-launch\""), 2u);
  EXPECT_NE(first.out.find("\"weapon\":\"kinetic-rocket\",\"relation\":\"enemy\",\"attackerPlayerId\":1,"
                           "\"victimPlayerId\":3"),
            std::string::npos);
  EXPECT_GE(count("{\"kind\":\"elimination\""), 2u);
}

// With hero debris the duel's plasma kill and the skirmish's rocket kills
// and explosions throw their wrecks and components, which fall to the deck
// and settle in the real host world; the debris pools enter the digest.
TEST(SimReplay, HeroDebrisGivesOneDigestTwiceAndFromTheUnoptimisedTwin) {
  // The flag builds the debris pools, every body switched off: tower pieces
  // from 429, components from 465, wrecks from 513 and deployable pieces
  // 529..636.
  const std::string still = write_temp("sim-replay-debris-plan.json", R"({"playersPerTeam": 1, "ticks": 0})");
  const auto plan = qorv_testing::run_captured(kTool + " --plan --hero-debris " + kArena + " " + still);
  ASSERT_EQ(plan.status, 0) << plan.err;
  for (const char* line : {"\n429 64 9 0 ", "\n465 128 9 0 ", "\n513 128 9 0 ", "\n529 256 9 0 1 0\n",
                           "\n636 256 9 0 1 0\n"}) {
    EXPECT_NE(plan.out.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(plan.out.find("\n637 "), std::string::npos);

  for (const char* script : {"duel.json", "skirmish.json"}) {
    SCOPED_TRACE(script);
    const std::string arguments = " --hero-debris " + kArena + " " + kData + "/" + script;
    const auto first = qorv_testing::run_captured(kTool + arguments);
    const auto second = qorv_testing::run_captured(kTool + arguments);
    const auto twin = qorv_testing::run_captured(kUnoptimizedTool + arguments);
    ASSERT_EQ(first.status, 0) << first.err;
    ASSERT_EQ(twin.status, 0) << twin.err;
    EXPECT_EQ(first.out, second.out);
    EXPECT_EQ(first.out, twin.out);
    EXPECT_EQ(last_line(first.out).size(), std::string("digest ").size() + 64) << first.out;
    const auto without = qorv_testing::run_captured(kTool + " " + kArena + " " + kData + "/" + script);
    ASSERT_EQ(without.status, 0) << without.err;
    EXPECT_NE(last_line(without.out), last_line(first.out));
  }
}

// Both ships side-step onto one line, slot 1 flies in from its pad and stops
// about 107 m short of slot 0, which holds its beam on it for 200 ticks from
// inside its hangar's full friendly field; slot 0 queues two placements inside
// a staging pad's protected lane and a cancellation with nothing to cancel.
TEST(SimReplay, BeamPulsesAndOperatorRequestsAreReportedAndStableAcrossBuilds) {
  const std::string arguments = " --events " + kArena + " " + kData + "/turret.json";
  const auto first = qorv_testing::run_captured(kTool + arguments);
  const auto twin = qorv_testing::run_captured(kUnoptimizedTool + arguments);
  ASSERT_EQ(first.status, 0) << first.err;
  ASSERT_EQ(twin.status, 0) << twin.err;
  EXPECT_EQ(first.out, twin.out);
  const auto count = [&](const std::string& needle) {
    std::size_t n = 0;
    for (auto at = first.out.find(needle); at != std::string::npos; at = first.out.find(needle, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("{\"kind\":\"beam-pulse\""), 30u);  // every sixth tick of a 180-tick hold
  EXPECT_EQ(count("\"energyBeforeMilli\":96500,\"energyAfterMilli\":94000"), 1u);
  EXPECT_NE(first.out.find("{\"kind\":\"deployable-control\",\"tick\":350,\"playerId\":0,\"sequence\":1,"
                           "\"action\":\"place\",\"outcome\":\"rejected\",\"resultCode\":9,\"deployableId\":null}"),
            std::string::npos);
  EXPECT_NE(first.out.find("{\"kind\":\"deployable-control\",\"tick\":1200,\"playerId\":0,\"sequence\":3,"
                           "\"action\":\"cancel\",\"outcome\":\"rejected\",\"resultCode\":14,\"deployableId\":null}"),
            std::string::npos);
}

// An operator's requests reach the runtime in its frames: a placement off its
// staging pad, a relocation toward its hangar (both within the operator's
// 180 m reach), a cancellation on a suspended tick (the operator
// controls rest then, so it is refused as the match being inactive) and one
// after it.
TEST(SimReplay, DeployableRequestsGoThroughTheRuntimesOperatorControls) {
  const std::string script = write_temp("sim-replay-operator.json", R"({"playersPerTeam": 1, "ticks": 50,
    "deployables": [
      {"slot": 0, "tick": 10, "action": "place", "position": [60000, 0, 60000], "socket": 0, "configuration": 1},
      {"slot": 0, "tick": 20, "action": "relocate", "position": [60000, 0, 240000], "socket": 0, "configuration": 1},
      {"slot": 0, "tick": 30, "action": "cancel"},
      {"slot": 0, "tick": 40, "action": "cancel"}],
    "suspensions": [{"from": 25, "until": 35}]})");
  const auto run = qorv_testing::run_captured(kTool + " --events " + kArena + " " + script);
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string prefix = "{\"kind\":\"deployable-control\",";
  const char* lines[] = {
      "\"tick\":10,\"playerId\":0,\"sequence\":1,\"action\":\"place\",\"outcome\":\"placed\",\"resultCode\":null,"
      "\"deployableId\":1}\n",
      "\"tick\":20,\"playerId\":0,\"sequence\":2,\"action\":\"relocate\",\"outcome\":\"relocated\",\"resultCode\":null,"
      "\"deployableId\":2}\n",
      "\"tick\":30,\"playerId\":0,\"sequence\":3,\"action\":\"cancel\",\"outcome\":\"rejected\",\"resultCode\":2,"
      "\"deployableId\":null}\n",
      "\"tick\":40,\"playerId\":0,\"sequence\":4,\"action\":\"cancel\",\"outcome\":\"cancelled\",\"resultCode\":null,"
      "\"deployableId\":2}\n",
  };
  std::string expected;
  for (const char* line : lines) expected += prefix + line;
  const auto first = run.out.find(prefix);
  ASSERT_NE(first, std::string::npos) << run.out;
  EXPECT_EQ(run.out.substr(first, run.out.rfind("digest ") - first), expected);
}

// Six ships of two teams in a walled pit for 3,600 ticks: head-on rams,
// boosts and turns into the walls, strafing, lift, and 100 suspended ticks in
// the middle after which the ships fly on from where they were parked.
TEST(SimReplay, AMeleeGivesOneDigestTwiceInAProcessInTwoProcessesAndUnoptimized) {
  const std::string arena = ::testing::TempDir() + "walled-pit.runtime-arena.json";
  const auto generated = qorv_testing::run_captured(kArenaGen + " " + kData + "/walled-pit.json " + arena);
  ASSERT_EQ(generated.status, 0) << generated.err;
  const std::string script = kData + "/melee.json";

  const auto twice = qorv_testing::run_captured(kTool + " --events " + arena + " " + script + " " + script);
  ASSERT_EQ(twice.status, 0) << twice.err;
  const std::size_t half = twice.out.size() / 2;
  const std::string first = twice.out.substr(0, half);
  EXPECT_EQ(first, twice.out.substr(half));
  EXPECT_EQ(last_line(first).size(), std::string("digest ").size() + 64) << first;

  const auto again = qorv_testing::run_captured(kTool + " --events " + arena + " " + script);
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, first);

  const auto unoptimized = qorv_testing::run_captured(kUnoptimizedTool + " --events " + arena + " " + script);
  ASSERT_EQ(unoptimized.status, 0) << unoptimized.err;
  EXPECT_EQ(unoptimized.out, first);
}

TEST(SimReplay, RefusesBadInputsByTheToolConvention) {
  struct Case {
    std::string name;
    std::string arguments;
    int status;
    std::string error;
  };
  const std::string script = kData + "/patrol.json";
  const auto bad = [](const std::string& name, const std::string& text) { return write_temp(name, text); };
  const Case cases[] = {
      {"no arguments", "", 2, "usage: sim-replay [--plan] [--events] [--hero-debris] ARENA SCRIPT...\n"},
      {"no script", kArena, 2, "usage: sim-replay [--plan] [--events] [--hero-debris] ARENA SCRIPT...\n"},
      {"unknown option", "--fast " + kArena + " " + script, 2,
       "usage: sim-replay [--plan] [--events] [--hero-debris] ARENA SCRIPT...\n"},
      {"missing arena", "/nonexistent/arena.json " + script, 2, "sim-replay: /nonexistent/arena.json: no such file\n"},
      {"arena refused", script + " " + script, 1, ""},
      {"not JSON", kArena + " " + bad("sim-bad-1.json", "{"), 1, ""},
      {"no ticks", kArena + " " + bad("sim-bad-2.json", R"({"playersPerTeam": 1})"), 1,
       "sim-replay: script has no \"ticks\"\n"},
      {"too many players", kArena + " " + bad("sim-bad-3.json", R"({"playersPerTeam": 13, "ticks": 1})"), 1,
       "sim-replay: script \"playersPerTeam\" must be 1 to 12\n"},
      {"slot without a ship",
       kArena + " " + bad("sim-bad-4.json", R"({"playersPerTeam": 1, "ticks": 1, "controls": [{"slot": 2, "from": 0, "until": 1}]})"),
       1, "sim-replay: control span \"slot\" has no ship\n"},
      {"axis out of range",
       kArena + " " +
           bad("sim-bad-5.json",
               R"({"playersPerTeam": 1, "ticks": 1, "controls": [{"slot": 0, "from": 0, "until": 1, "yaw": 2}]})"),
       1, "sim-replay: control \"yaw\" must be -1, 0 or 1\n"},
      {"weapon out of range",
       kArena + " " +
           bad("sim-bad-6.json",
               R"({"playersPerTeam": 1, "ticks": 1, "controls": [{"slot": 0, "from": 0, "until": 1, "weapon": 2}]})"),
       1, "sim-replay: control \"weapon\" must be 0 (plasma) or 1 (beam)\n"},
      {"pitch out of range",
       kArena + " " +
           bad("sim-bad-7.json",
               R"({"playersPerTeam": 1, "ticks": 1, "controls": [{"slot": 0, "from": 0, "until": 1, "pitch": 1001}]})"),
       1, "sim-replay: control \"pitch\" must be -1000 to 1000\n"},
      {"fire not a flag",
       kArena + " " +
           bad("sim-bad-8.json",
               R"({"playersPerTeam": 1, "ticks": 1, "controls": [{"slot": 0, "from": 0, "until": 1, "fire": 1}]})"),
       1, "sim-replay: control \"fire\" must be true or false\n"},
      {"warhead out of range",
       kArena + " " +
           bad("sim-bad-12.json",
               R"({"playersPerTeam": 1, "ticks": 1, "controls": [{"slot": 0, "from": 0, "until": 1, "warhead": 2}]})"),
       1, "sim-replay: control \"warhead\" must be 0 (kinetic) or 1 (emp)\n"},
      {"target without a ship",
       kArena + " " +
           bad("sim-bad-13.json",
               R"({"playersPerTeam": 1, "ticks": 1, "controls": [{"slot": 0, "from": 0, "until": 1, "target": 2}]})"),
       1, "sim-replay: control \"target\" has no ship\n"},
      {"countermeasure not a flag",
       kArena + " " +
           bad("sim-bad-14.json",
               R"({"playersPerTeam": 1, "ticks": 1, "controls": [{"slot": 0, "from": 0, "until": 1, "countermeasure": 1}]})"),
       1, "sim-replay: control \"countermeasure\" must be true or false\n"},
      {"unknown deployable action",
       kArena + " " +
           bad("sim-bad-15.json",
               R"({"playersPerTeam": 1, "ticks": 1, "deployables": [{"slot": 0, "tick": 0, "action": "build"}]})"),
       1, "sim-replay: deployable request \"action\" must be \"place\", \"relocate\" or \"cancel\"\n"},
      {"placement without a position",
       kArena + " " +
           bad("sim-bad-16.json",
               R"({"playersPerTeam": 1, "ticks": 1, "deployables": [{"slot": 0, "tick": 0, "action": "place", "socket": 0, "configuration": 0}]})"),
       1, "sim-replay: deployable request \"position\" must be three whole millimetres\n"},
      {"suspensions not a list",
       kArena + " " + bad("sim-bad-9.json", R"({"playersPerTeam": 1, "ticks": 1, "suspensions": {"from": 0}})"), 1,
       "sim-replay: script \"suspensions\" must be an array\n"},
      {"suspended span without an end",
       kArena + " " + bad("sim-bad-10.json", R"({"playersPerTeam": 1, "ticks": 1, "suspensions": [{"from": 0}]})"), 1,
       "sim-replay: suspended span has no \"until\"\n"},
      {"a later script refused", kArena + " " + script + " " + bad("sim-bad-11.json", "[]"), 1,
       "sim-replay: script must be an object\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto run = qorv_testing::run_captured(kTool + " " + c.arguments);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.out, "");
    if (!c.error.empty()) {
      EXPECT_EQ(run.err, c.error);
    } else {
      EXPECT_EQ(run.err.rfind("sim-replay: ", 0), 0u) << run.err;
      EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    }
  }
}

}  // namespace

}  // namespace sim_replay_tool_test
