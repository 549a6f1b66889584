// The real hud-probe program over scripts: its refusals of bad command lines
// and script lines, the lobby selection it confirms, and the match interface
// it prints for lobbies, deployment, the live screen and the scoreboard.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "qorv_testing/environment.h"
#include "qorv_testing/process.h"

namespace hud_probe_test {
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

std::vector<std::string> lines(const std::string& text) { return qorv_testing::ChildProcess::lines(text); }

// "0x" and the 16 hex digits of an identity.
std::string id(std::uint64_t key) {
  char text[19];
  std::snprintf(text, sizeof text, "0x%016llx", static_cast<unsigned long long>(key));
  return text;
}

// The printed line of the command `key`, or "".
std::string line_of(const std::vector<std::string>& out, std::uint64_t key) {
  for (const auto& line : out) {
    if (line.find(" " + id(key) + " ") != std::string::npos || line.ends_with(" " + id(key))) return line;
  }
  return "";
}

// The JSON text at the end of a text line, without its quotes.
std::string text_of(const std::string& line) {
  const std::size_t open = line.rfind(" \"");
  return open == std::string::npos || line.size() < open + 3 ? "" : line.substr(open + 2, line.size() - open - 3);
}

// A lobby of two CROWN and one ROOTS pilots on `arena`, the viewer in slot 1.
std::string lobby(const std::string& phase = "lobby", const std::string& countdown = "30000",
                  const std::string& arena = "rift-crucible") {
  return "lobby " + phase + " " + countdown + " 1 " + arena +
         "\nslot 1 1 human unready Ada\nslot 2 1 bot ready Bot Two\nslot 3 2 human ready Cy\nviewer 1\n";
}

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

TEST(HudProbe, TheLobbyHeaderShowsTheLinkStatus) {
  constexpr std::uint64_t kHeadline = 100007;
  constexpr std::uint64_t kDetail = 100010;
  const struct {
    const char* link;
    const char* headline;
    const char* colour;
    const char* detail;
  } cases[] = {
      {"", "LOCAL SKIRMISH", "#49e7c0ff", "1 / 2 OPERATORS READY"},
      {"link 0 1\nconfirmed 1\n", "UPLINK ESTABLISHED", "#5ce88fff", "1 / 2 OPERATORS READY"},
      {"link 0 0\n", "UPLINK IN PROGRESS", "#ffbe4cff", "WAITING FOR AUTHENTICATED TRANSPORT"},
      {"link 0 1\n", "VERIFYING AUTHORITY  \u2022  CONTROLS LOCKED", "#ffbe4cff",
       "WAITING FOR AUTHORITATIVE SLOT AND ROSTER"},
      {"link 1 4\n", "VERIFYING AUTHORITY  \u2022  CONTROLS LOCKED", "#ffbe4cff",
       "WAITING FOR AUTHORITATIVE SLOT AND ROSTER"},
      {"link 0 2\n", "UPLINK STALE  \u2022  RECOVERY ACTIVE", "#ffbe4cff", "STALE ROSTER HIDDEN WHILE LINK RECOVERS"},
      {"link 0 3\n", "RECONNECTING TO AUTHORITY", "#ffbe4cff", "RECLAIMING THE BOUNDED STABLE-SLOT LEASE"},
      {"link 1 1 SESSION_FULL\n", "JOIN REJECTED", "#ff5b6cff", "JOIN REQUIREMENTS NOT MET // ESC NETWORK OPTIONS"},
      {"link 1 1 BUILD_MISMATCH\n", "GAME VERSION MISMATCH", "#ff5b6cff", "INSTALL THE SAME GAME BUILD AS THE HOST"},
      {"link 0 3 PROTOCOL_MISMATCH\n", "GAME VERSION MISMATCH", "#ff5b6cff",
       "INSTALL THE SAME GAME BUILD AS THE HOST"},
  };
  for (const auto& c : cases) {
    const auto outcome = Script(lobby() + c.link + "publish\n").run();
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    const auto out = lines(outcome.out);
    EXPECT_EQ(out.back(), "publish ok") << c.link;
    EXPECT_EQ(text_of(line_of(out, kHeadline)), c.headline) << c.link;
    EXPECT_NE(line_of(out, kHeadline).find(c.colour), std::string::npos) << line_of(out, kHeadline);
    EXPECT_EQ(text_of(line_of(out, kDetail)), c.detail) << c.link;
  }
}

TEST(HudProbe, TheLobbyPrintsItsHeaderAndRoster) {
  const auto outcome = Script(lobby("lobby", "30000", "iron--meridian") + "publish\npublish\n").run();
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const auto out = lines(outcome.out);
  // The glyph prewarms come first, with the canvas as their box.
  EXPECT_EQ(out.front().rfind("prewarm " + id(100800) + " 0,0,2048,1152 \"ui 9/13 w600 lines=1 start\" \" !", 0), 0u)
      << out.front();
  EXPECT_EQ(line_of(out, 100001), "rect " + id(100001) + " 0,0,2048,1152 r=0 o=0 #00000048");
  EXPECT_EQ(line_of(out, 100004),
            "text " + id(100004) + " 28,42,680,36 \"ui-display 30/36 w700 lines=1 start\" #ebf6faff \"BATTLE STATIONS\"");
  EXPECT_EQ(text_of(line_of(out, 100005)), "IRON MERIDIAN");
  EXPECT_NE(line_of(out, 100009).find("\"ui 14/18 w600 lines=1 end\""), std::string::npos);
  EXPECT_EQ(text_of(line_of(out, 100009)), "3 / 3 COMBATANTS ASSIGNED");
  // Each team's rows in slot order.
  EXPECT_EQ(text_of(line_of(out, 100112)), "Ada");
  EXPECT_EQ(text_of(line_of(out, 100116)), "Bot Two");
  EXPECT_EQ(text_of(line_of(out, 100312)), "Cy");
  // The second publish meets the first one's identities at once.
  EXPECT_EQ(std::count(out.begin(), out.end(), "publish ok"), 1);
  EXPECT_EQ(out.back(), "publish error=1");
  EXPECT_EQ(out[out.size() - 2], "publish ok");
}

TEST(HudProbe, TheDeploymentCardCountsDown) {
  const auto outcome = Script(lobby("deploying", "2000") + "publish\n").run();
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const auto out = lines(outcome.out);
  EXPECT_EQ(text_of(line_of(out, 100601)), "RIFT CRUCIBLE  /  DEPLOYMENT FLYBY");
  EXPECT_EQ(text_of(line_of(out, 100602)), "DEPLOY IN  02");
  EXPECT_NE(line_of(out, 100602).find("#ffbe4cff"), std::string::npos);
  EXPECT_EQ(text_of(line_of(out, 100604)), "THREAT VECTOR");
  EXPECT_EQ(text_of(line_of(out, 100607)), "0%");
  EXPECT_EQ(line_of(out, 100007), "");  // no lobby header during deployment
  EXPECT_EQ(out.back(), "publish ok");
}

TEST(HudProbe, TheLiveClockTruncatesAndTheScoreboardRanksByNetScore) {
  const std::string ships =
      "ship 1 1 1000 1000 1000 2 1 0 0 100 200\n"
      "ship 2 1 900 800 700 5 0 0 0\n"
      "ship 3 1 1000 1000 1000 0 4 1 0\n";
  const auto live = Script(lobby("playing", "60999") + ships + "view 3\npublish\n").run();
  ASSERT_EQ(live.status, 0) << live.err;
  const auto hud = lines(live.out);
  EXPECT_EQ(text_of(line_of(hud, 300003)), "01:00");
  EXPECT_EQ(hud.back(), "publish ok");

  const auto held = Script(lobby("playing", "60999") + ships + "view 3\nscoreboard 1\npublish\n").run();
  ASSERT_EQ(held.status, 0) << held.err;
  const auto board = lines(held.out);
  EXPECT_EQ(line_of(board, 300003), "");
  // The viewer's CROWN card first: Bot Two (net +5) above Ada (+1); ROOTS'
  // Cy (net -4) on the second card.
  std::vector<std::string> names;
  for (const auto& line : board) {
    for (const std::uint64_t key : {300000 + 16 * 1 + 2, 300000 + 16 * 2 + 2, 301000 + 16 * 3 + 2}) {
      if (line.find(" " + id(key) + " ") != std::string::npos) names.push_back(text_of(line));
    }
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Bot Two", "Ada", "Cy"}));
  EXPECT_EQ(text_of(line_of(board, 301000 + 16 * 3 + 7)), "-4");
  EXPECT_EQ(board.back(), "publish ok");
}

// "X,Y,W,H" of a printed rectangle or text line.
std::string box_of(const std::string& line) {
  const std::size_t start = line.find(' ', line.find(" 0x") + 1);
  if (start == std::string::npos) return "";
  return line.substr(start + 1, line.find(' ', start + 1) - start - 1);
}

TEST(HudProbe, TheCombatPanelAndBannerFollowTheCanvas) {
  // Shield 3 draws no fill, armour 4 a fill of one pixel, full energy the
  // whole track; the panel sits 258 above the bottom but never above 240.
  const std::string ship = "ship 1 1 3 4 1000 0 0 0 0\n";
  const struct {
    const char* canvas;
    const char* panel;
  } panels[] = {{"canvas 2048 400\n", "24,240,320,234"}, {"canvas 1920 1080\n", "24,822,320,234"}};
  for (const auto& c : panels) {
    const auto outcome = Script(lobby("playing") + ship + c.canvas + "view 3\npublish\n").run();
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    const auto out = lines(outcome.out);
    EXPECT_EQ(box_of(line_of(out, 300100)), c.panel) << c.canvas;
    EXPECT_EQ(line_of(out, 300112), "") << "a shield of 3 permille draws no fill";
    EXPECT_TRUE(box_of(line_of(out, 300122)).ends_with(",1,7")) << line_of(out, 300122);
    EXPECT_NE(box_of(line_of(out, 300132)).find(",296,7"), std::string::npos) << line_of(out, 300132);
    EXPECT_EQ(out.back(), "publish ok");
  }
  // The connection banner keeps between 328 and 688 wide and at least 136
  // from the top.
  const struct {
    const char* canvas;
    const char* plate;
  } banners[] = {{"canvas 300 200\n", "10,136,280,116"}, {"canvas 1920 1080\n", "640,482,640,116"}};
  for (const auto& c : banners) {
    const auto outcome =
        Script(lobby("playing") + ship + c.canvas + "view 3\ninterruption 0 2\npublish\n").run();
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    const auto out = lines(outcome.out);
    EXPECT_EQ(box_of(line_of(out, 300350)), c.plate) << c.canvas;
    EXPECT_EQ(text_of(line_of(out, 300352)), "LAN HOST NOT RESPONDING");
  }
}

TEST(HudProbe, AFullTeamShowsTwelveRowsInTheCompactBoard) {
  std::string script = "lobby playing 30000 1 rift-crucible\n";
  for (int id = 0; id < 13; ++id) script += "slot " + std::to_string(id) + " 1 human ready P" + std::to_string(id) + "\n";
  script += "slot 13 2 human ready Rival\nviewer 0\nview 3\nscoreboard 1\npublish\n";
  const auto outcome = Script(script).run();
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const auto out = lines(outcome.out);
  int rows = 0;
  for (int id = 0; id < 13; ++id) rows += line_of(out, 300000 + 16 * id + 2).empty() ? 0 : 1;
  EXPECT_EQ(rows, 12);
  EXPECT_EQ(line_of(out, 300000 + 16 * 12 + 2), "") << "the thirteenth slot in lobby order is left out";
  // More than eight rows: both cards' scores in the compact style.
  EXPECT_NE(line_of(out, 200103).find("\"ui-display 30/36 w700"), std::string::npos) << line_of(out, 200103);
  EXPECT_NE(line_of(out, 200403).find("\"ui-display 30/36 w700"), std::string::npos) << line_of(out, 200403);
  EXPECT_EQ(out.back(), "publish ok");
}

}  // namespace

}  // namespace hud_probe_test
