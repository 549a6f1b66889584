// The real hud-probe program over scripts: its refusals of bad command lines
// and script lines, the lobby selection it confirms, and the match interface
// it prints for lobbies, deployment, the live screen and the scoreboard.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "qorv_testing/environment.h"
#include "qorv_testing/process.h"

namespace {

const std::string kTool = std::string(QORV_BIN_DIR) + "/hud-probe";
const std::string kAssets = std::string(QORV_SOURCE_DIR) + "/assets";

// A script in a scratch folder, run by the real program.
class Script {
 public:
  explicit Script(const std::string& text) { std::ofstream(path()) << text; }
  std::string path() const { return (dir_.path() / "hud.script").string(); }
  qorv_testing::CapturedOutcome run() const { return qorv_testing::run_captured(kTool + " --assets " + kAssets + " " + path()); }

 private:
  qorv_testing::ScratchDirectory dir_;
};

TEST(HudProbe, RefusesBadCommandLines) {
  for (const std::string arguments : {"", "--assets", "a b", "--assets x a b", "--script x"}) {
    const auto outcome = qorv_testing::run_captured(kTool + " " + arguments);
    EXPECT_EQ(outcome.status, 2) << arguments;
    EXPECT_NE(outcome.err.find("usage: hud-probe [--assets DIR] SCRIPT"), std::string::npos) << outcome.err;
    EXPECT_TRUE(outcome.out.empty()) << arguments;
  }
  const auto missing = qorv_testing::run_captured(kTool + " --assets " + kAssets + " /nonexistent/hud.script");
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.err.find("hud-probe: /nonexistent/hud.script"), std::string::npos) << missing.err;
}

TEST(HudProbe, ABadLineIsNamedAndNothingRuns) {
  const struct {
    const char* line;
    const char* reason;
  } cases[] = {
      {"paint", "unknown command \"paint\""},
      {"canvas 2048", "canvas takes W H"},
      {"canvas 2048 tall", "H: expected an integer, not \"tall\""},
      {"link 3 1", "KIND: 3 is above 2"},
      {"link", "link takes KIND STATE [REASON]"},
      {"confirmed yes", "confirmed: expected 0 or 1, not \"yes\""},
      {"viewer 300", "ID: expected an integer, not \"300\""},
      {"lobby waiting 0 1 rift-crucible", "PHASE: expected lobby, playing, gameover or deploying"},
      {"lobby lobby -1 1 rift-crucible", "COUNTDOWN_MS: expected an integer"},
      {"lobby lobby 0 5 rift-crucible", "INTERMISSION: 5 is above 4"},
      {"lobby lobby 0 1", "lobby takes PHASE COUNTDOWN_MS INTERMISSION ARENA_ID"},
      {"slot 1 1 human ready Ada", "slot before any lobby line"},
      {"ship 1 1 1000 1000 1000 0 0 0", "ship takes ID ACTIVE"},
      {"ship 30 1 1000 1000 1000 0 0 0 0", "ID: 30 is above 23"},
      {"ship 1 1 1001 1000 1000 0 0 0 0", "ship: "},
      {"ship 1 1 1000 1000 1000 0 0 0 0 5", "ship takes ID ACTIVE"},
      {"strategic zz", "strategic: not hex"},
      {"strategic 00", "strategic: not a strategic state"},
      {"view 5", "N: 5 is above 4"},
      {"reveal 4", "N: 4 is above 3"},
      {"interruption 3 2", "OFFICIAL: 3 is above 2"},
      {"publish now", "publish takes nothing"},
  };
  for (const auto& c : cases) {
    // The bad line comes after a good publish, which must not run.
    const Script script(std::string("# a comment\n\nview 3\npublish\n") + c.line + "\n");
    const auto outcome = script.run();
    EXPECT_EQ(outcome.status, 2) << c.line;
    EXPECT_TRUE(outcome.out.empty()) << c.line << "\n" << outcome.out;
    EXPECT_NE(outcome.err.find("hud-probe: " + script.path() + ":5: " + c.reason), std::string::npos)
        << c.line << "\n" << outcome.err;
    EXPECT_NE(outcome.err.find(c.line), std::string::npos) << outcome.err;
  }
  // The 25th slot and the 25th ship are refused while reading.
  std::string slots = "lobby lobby 0 1 rift-crucible\n";
  std::string ships;
  for (int i = 0; i < 25; ++i) {
    slots += "slot " + std::to_string(i % 24) + " 1 bot unready Bot\n";
    ships += "ship " + std::to_string(i % 24) + " 1 1000 1000 1000 0 0 0 0\n";
  }
  EXPECT_NE(Script(slots).run().err.find(":26: slot: more than 24 slots"), std::string::npos);
  EXPECT_NE(Script(ships).run().err.find(":25: ship: more than 24 ships"), std::string::npos);
}

TEST(HudProbe, SelectPrintsThePendingRequest) {
  const std::string lobby =
      "lobby lobby 30000 1 rift-crucible\nslot 1 1 human unready Ada\nslot 2 2 human ready Bo\n";
  const struct {
    const char* script;
    const char* pending;
  } cases[] = {
      {"viewer 1\nfocus 1\nselect\n", "pending ready=2 team=team-b"},
      {"viewer 2\nfocus 1\nselect\n", "pending ready=2 team=team-a"},
      {"viewer 1\nselect\n", "pending ready=1 team=none"},
      {"viewer 2\nselect\n", "pending ready=0 team=none"},
      // A network session may act only once the authority confirmed it.
      {"link 0 1\nviewer 1\nselect\n", "pending ready=2 team=none"},
      {"link 0 1\nconfirmed 1\nviewer 1\nselect\n", "pending ready=1 team=none"},
      {"viewer 9\nselect\n", "pending ready=2 team=none"},
  };
  for (const auto& c : cases) {
    const auto outcome = Script(lobby + c.script).run();
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, std::string(c.pending) + "\n") << c.script;
  }
}

}  // namespace
