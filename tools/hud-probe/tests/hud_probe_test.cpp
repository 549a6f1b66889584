// The real hud-probe program over scripts: its refusals of bad command lines
// and script lines, the lobby selection it confirms, the match interface it
// prints for lobbies, deployment, the live screen and the scoreboard, and
// the tracking state and cockpit screens of the shipped ship over the
// default arena (one script against its checked-in golden).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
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
      {"presented 1 0 0 0 1 0 0", "presented takes S X Y Z QW QX QY QZ"},
      {"presented 24 0 0 0 1 0 0 0", "S: 24 is above 23"},
      {"presented 1 nan 0 0 1 0 0 0", "X: expected a finite number, not \"nan\""},
      {"presented 1 0 0 0 1 0 0 zero", "QZ: expected a number"},
      {"presented 1 0 0 0 1 0 0 0 hull=full", "hull: expected a number"},
      {"presented 1 0 0 0 1 0 0 0 armour=10", "unknown option \"armour=10\""},
      {"presented 1 0 0 0 1 0 0 0 active=1 active=0", "option active given twice"},
      {"presented 1 0 0 0 1 0 0 0 queued=yes", "queued: expected 0 or 1"},
      {"presented 1 0 0 0 1 0 0 0 mat=70000", "mat: expected an integer"},
      {"camera 0,0,0 0,0,1 60 640", "camera takes EX,EY,EZ TX,TY,TZ FOV W H, or none"},
      {"camera 0,0 0,0,1 60 640 360", "EYE: expected X,Y,Z"},
      {"camera 0,0,0 0,0,1,2 60 640 360", "TARGET: expected a number"},
      {"camera 0,0,0 0,0,0 60 640 360", "camera: not a valid camera"},
      {"camera 0,0,0 0,0,1 179 640 360", "camera: not a valid camera"},
      {"camera 0,0,0 0,0,1 60 0 360", "camera: no surface of that size"},
      {"track", "track takes DT"},
      {"track soon", "DT: expected a number"},
      {"track 0.1 mode=7", "mode: 7 is above 6"},
      {"track 0.1 target=24", "target: 24 is above 23"},
      {"track 0.1 minimap=2", "minimap: expected 0 or 1"},
      {"track 0.1 zoom", "unknown option \"zoom\""},
      {"track 0.1 fast=1", "unknown option \"fast=1\""},
      {"telemetry on", "telemetry: expected 0 or 1"},
      {"radar all", "radar takes nothing"},
      {"cockpit", "cockpit takes DT"},
      {"cockpit later", "DT: expected a number"},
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

// ---- tracking and cockpit ----

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The lines that start with `prefix`.
std::vector<std::string> starting(const std::vector<std::string>& out, const std::string& prefix) {
  std::vector<std::string> kept;
  for (const auto& line : out) {
    if (line.starts_with(prefix)) kept.push_back(line);
  }
  return kept;
}

// Two frames of a local match: the tracking update, its radar, the live
// screen it draws and the cockpit screens at the viewer's pose, byte for
// byte. A change of this output is a change of the tracking, the display or
// the cockpit; regenerate the golden with the command in the script.
TEST(HudProbe, TrackingAndCockpitScriptMatchesItsGolden) {
  const std::string dir = std::string(QORV_SOURCE_DIR) + "/tools/hud-probe/tests/";
  const auto outcome =
      qorv_testing::run_captured(kTool + " --assets " + kAssets + " " + dir + "tracking_cockpit.script");
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_TRUE(outcome.err.empty()) << outcome.err;
  const std::string golden = read_file(dir + "tracking_cockpit.golden");
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(outcome.out, golden);
}

// Ada (slot 1, CROWN) at (150, 30, 384) facing +z, whose right is -x; Bo
// (2, CROWN) and Cy (3, ROOTS) wherever a case puts them; a camera at her
// eye looking the way she faces.
std::string tracked(const std::string& others, const std::string& track = "track 0.016 minimap=1") {
  return "lobby playing 0 1 rift-crucible\nslot 1 1 human ready Ada\nslot 2 1 human ready Bo\n"
         "slot 3 2 human ready Cy\nviewer 1\nview 3\nship 1 1 800 900 700 0 0 0 0\n"
         "presented 1 150 30 384 1 0 0 0\ncamera 150,32,384 150,32,484 60 1920 1080\n" +
         others + track + "\nradar\n";
}

TEST(HudProbe, RadarContactsFaceForwardWithTheShipsRightOnTheRight) {
  const struct {
    const char* name;
    const char* others;
    std::vector<std::string> radar;
  } cases[] = {
      {"100 m ahead", "presented 3 150 30 484 1 0 0 0\n", {"radar 3 112 91 kind=0"}},
      {"100 m on the right (-x)", "presented 3 50 30 384 1 0 0 0\n", {"radar 3 133 112 kind=0"}},
      {"100 m on the left, a teammate", "presented 2 250 30 384 1 0 0 0\n", {"radar 2 91 112 kind=1"}},
      {"500 m behind, the edge", "presented 3 150 30 -116 1 0 0 0\n", {"radar 3 112 218 kind=0"}},
      {"501 m away", "presented 3 150 30 885 1 0 0 0\n", {}},
      {"no hull", "presented 3 150 30 484 1 0 0 0 hull=0\n", {}},
      {"inactive", "presented 3 150 30 484 1 0 0 0 active=0\n", {}},
      {"waiting for the launch bay", "presented 3 150 30 484 1 0 0 0 queued=1\n", {}},
      // Turned a quarter to the right (facing -x): what lay on her right
      // is ahead.
      {"turned", "presented 1 150 30 384 0.70710677 0 -0.70710677 0\npresented 3 50 30 384 1 0 0 0\n",
       {"radar 3 112 91 kind=0"}},
  };
  for (const auto& c : cases) {
    const auto outcome = Script(tracked(c.others)).run();
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(starting(lines(outcome.out), "radar "), c.radar) << c.name;
  }
}

TEST(HudProbe, TheMinimapNeedsTheRequestAndATeam) {
  const auto shown = lines(Script(tracked("")).run().out);
  EXPECT_EQ(starting(shown, "minimap "),
            std::vector<std::string>{
                "minimap sector=B4 origin=0.31333333,0.37777779 own=112,160.48438 heading=1.5707964"});
  const auto unasked = lines(Script(tracked("", "track 0.016")).run().out);
  EXPECT_EQ(starting(unasked, "minimap "), std::vector<std::string>{"minimap none"});
  // Without a camera surface the world passes do not run at all.
  const auto blind = lines(Script(tracked("camera none\n")).run().out);
  EXPECT_EQ(starting(blind, "minimap "), std::vector<std::string>{"minimap none"});
  // A viewer without a lobby team gets none either.
  const auto teamless =
      lines(Script("lobby playing 0 1 rift-crucible\nslot 1 0 human ready Ada\nviewer 1\n"
                   "presented 1 150 30 384 1 0 0 0\ncamera 150,32,384 150,32,484 60 1920 1080\n"
                   "track 0.016 minimap=1\nradar\n")
                .run()
                .out);
  EXPECT_EQ(starting(teamless, "minimap "), std::vector<std::string>{"minimap none"});
}

// The off-screen arrow points to the side of the camera's right vector the
// target lies on: one straight to the left is "<", straight to the right
// ">", behind on the left still "<". In the cockpit view the target shows no
// label box and no minimap is drawn.
TEST(HudProbe, TheTargetMarkerFollowsTheCameraAndTheView) {
  constexpr std::uint64_t kArrow = 400200;
  constexpr std::uint64_t kBracket = 400209;
  constexpr std::uint64_t kLabel = 400220;
  constexpr std::uint64_t kMinimapHeader = 400400;
  const struct {
    const char* where;
    const char* arrow;
  } arrows[] = {
      {"presented 3 450 30 384 1 0 0 0\n", "<"},
      {"presented 3 -150 30 384 1 0 0 0\n", ">"},
      {"presented 3 350 30 184 1 0 0 0\n", "<"},
      {"presented 3 -50 30 184 1 0 0 0\n", ">"},
  };
  for (const auto& c : arrows) {
    const auto outcome = Script(tracked(c.where, "track 0.016 target=3 minimap=1") + "publish\n").run();
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    const auto out = lines(outcome.out);
    EXPECT_EQ(text_of(line_of(out, kArrow)), c.arrow) << c.where;
    EXPECT_EQ(line_of(out, kBracket), "") << c.where;
    EXPECT_EQ(out.back(), "publish ok");
  }

  const std::string ahead = "presented 3 170 30 584 1 0 0 0\n";
  const auto chase = lines(Script(tracked(ahead, "track 0.016 target=3 minimap=1") + "publish\n").run().out);
  EXPECT_NE(line_of(chase, kBracket), "");
  // Whole metres, truncated: 201.0 m.
  EXPECT_EQ(text_of(line_of(chase, kLabel + 1)), "LOCK Cy 200M");
  EXPECT_NE(line_of(chase, kMinimapHeader), "");

  const auto cockpit =
      lines(Script(tracked(ahead, "track 0.016 target=3 minimap=1 mode=4") + "publish\n").run().out);
  EXPECT_NE(line_of(cockpit, kBracket), "");
  EXPECT_EQ(line_of(cockpit, kLabel), "");
  EXPECT_EQ(line_of(cockpit, kMinimapHeader), "");
  EXPECT_EQ(cockpit.back(), "publish ok");
}

TEST(HudProbe, TeammateLabelsAndTheirTelemetryLine) {
  // Seen from behind and above, the cannon raised out of the label's way.
  const std::string bo =
      "canvas 1920 1080\ncamera 150,45,344 150,30,424 60 1920 1080\npresented 1 150 30 384 1 0 0 0 pitch=0.05\n"
      "presented 2 150 30 434 1 0 0 0\n";
  // The line comes with the first refresh that changes the label set, and
  // only while the telemetry switch is on.
  const auto on = lines(Script(tracked("telemetry 1\n" + bo) + "track 0.2 minimap=1\nradar\n").run().out);
  EXPECT_EQ(starting(on, "teammate "), (std::vector<std::string>{"teammate 2 924,491,72 \"Bo\"",
                                                                  "teammate 2 924,491,72 \"Bo\""}));
  const auto telemetry = starting(on, "telemetry-line ");
  ASSERT_EQ(telemetry.size(), 1u);
  EXPECT_EQ(telemetry[0],
            "telemetry-line [teammate-labels] localPlayerId=1 playersPerTeam=1 totalShips=2 count=1 humanLabels=1 "
            "labels=2:Bo humans=1:Ada,2:Bo");
  const auto off = lines(Script(tracked(bo)).run().out);
  EXPECT_EQ(starting(off, "teammate ").size(), 1u);
  EXPECT_TRUE(starting(off, "telemetry-line ").empty());
  // Beyond 600 m no label.
  const auto far =
      lines(Script(tracked("canvas 1920 1080\ncamera 150,45,344 150,30,424 60 1920 1080\n"
                           "presented 2 150 30 985 1 0 0 0\n"))
                .run()
                .out);
  EXPECT_TRUE(starting(far, "teammate ").empty());
}

// While the round counts down, the launch panel is all the live screen
// shows: materialisation ticks 0 / 299 give 50 / 1 tenths, 300 none.
TEST(HudProbe, TheLaunchBayCountsDownWhileTheRoundDoes) {
  const std::string round =
      "lobby playing 5000 1 rift-crucible\nslot 1 1 human ready Ada\nviewer 1\nview 3\n"
      "ship 1 1 800 900 700 0 0 0 0\ncamera 150,32,384 150,32,484 60 1920 1080\n";
  const struct {
    const char* state;
    const char* status;
    const char* countdown;
  } cases[] = {
      {"mat=0", "SHIP MATERIALIZATION IN PROGRESS", "DEPLOYMENT LOCK // 5.0 S"},
      {"mat=299", "SHIP MATERIALIZATION IN PROGRESS", "DEPLOYMENT LOCK // 0.1 S"},
      {"mat=300", "", ""},
      {"queued=1", "WAITING FOR CLEAR LAUNCH BAY", ""},
  };
  for (const auto& c : cases) {
    const auto out = lines(
        Script(round + "presented 1 150 30 384 1 0 0 0 " + c.state + "\ntrack 0.016\npublish\n").run().out);
    EXPECT_EQ(text_of(line_of(out, 400003)), c.status) << c.state;
    EXPECT_EQ(text_of(line_of(out, 400005)), c.countdown) << c.state;
    EXPECT_EQ(out.back(), "publish ok");
  }
}

TEST(HudProbe, TheCockpitPublishesItsScreensAtTheViewersPose) {
  const std::string live = "lobby playing 0 1 rift-crucible\nslot 1 1 human ready Ada\nviewer 1\nview 3\n"
                           "ship 1 1 800 900 700 0 0 0 0\n";
  // Without a presented ship the screens stand at the origin; the panels
  // keep their identities and commands from frame to frame.
  const auto steady = lines(Script(live + "cockpit 0.02\ncockpit 0.02\n").run().out);
  const auto panels = starting(steady, "panel ");
  ASSERT_EQ(panels.size(), 6u);
  EXPECT_EQ(panels[0], "panel 310000 centre=-0.3125,0.5,2.1235 right=-1,0,0 up=0,1,0 size=0.235,0.235 canvas=320x512 "
                       "commands=15");
  EXPECT_EQ(panels[1].substr(0, 23), "panel 310001 centre=0,0");
  EXPECT_EQ(panels[2].substr(0, 12), "panel 310002");
  EXPECT_EQ(std::vector<std::string>(panels.begin(), panels.begin() + 3),
            std::vector<std::string>(panels.begin() + 3, panels.end()));
  EXPECT_EQ(std::count(steady.begin(), steady.end(), "cockpit ok"), 2);
  // The readings: 21 rows, each with its tone's colour and meter.
  const auto readings = starting(steady, "reading ");
  ASSERT_EQ(readings.size(), 42u);
  EXPECT_EQ(readings[0], "reading propulsion 0 \"CAP 70%\" #ffbe4cff meter=700");
  EXPECT_EQ(readings[7], "reading ship 0 \"SHIELD 80%\" #49e7c0ff meter=800");
  EXPECT_EQ(readings[13], "reading ship 6 \"NO ACTIVE\\nOBJECTIVE\" #97b0bcff meter=none");
  EXPECT_EQ(readings[17], "reading weapons 3 \"100|100|100%\" #ebf6faff meter=none");

  // Outside the live view the screens read no signal.
  const auto lobby = lines(Script("lobby lobby 0 1 rift-crucible\nslot 1 1 human ready Ada\nviewer 1\n"
                                  "cockpit 0.02\n")
                               .run()
                               .out);
  EXPECT_EQ(starting(lobby, "reading propulsion 0 ")[0], "reading propulsion 0 \"NO SIGNAL\" #ffbe4cff meter=none");
  EXPECT_EQ(lobby.back(), "cockpit ok");

  // A pose too far out for a world panel stops the publication before any
  // screen; the readings were refreshed all the same.
  const auto far = lines(Script(live + "presented 1 2000000 0 0 1 0 0 0\ncockpit 0.02\n").run().out);
  EXPECT_TRUE(starting(far, "panel ").empty());
  EXPECT_EQ(starting(far, "reading ").size(), 21u);
  EXPECT_EQ(far.back(), "cockpit error=821");

  // A quarter turn about y carries the screens' right vector round with the
  // ship.
  const auto turned =
      lines(Script(live + "presented 1 10 21 32 0.70710677 0 0.70710677 0\ncockpit 0.02\n").run().out);
  ASSERT_FALSE(starting(turned, "panel 310001 ").empty());
  EXPECT_NE(starting(turned, "panel 310001 ")[0].find(" up=0,1,0 "), std::string::npos);
  EXPECT_NE(starting(turned, "panel 310001 ")[0].find(" right=-5.9604645e-08,0,0.99999994 "), std::string::npos)
      << starting(turned, "panel 310001 ")[0];
}

// The readings refresh at most every 0.1 s of cockpit frames (a negative or
// NaN frame adds nothing), and at once on a switch between no signal and
// live readings.
TEST(HudProbe, TheCockpitReadingsFollowTheRefreshGate) {
  const std::string script = tracked("presented 3 150 30 584 1 0 0 0\n", "view 1\ncockpit 0.02\nview 3\n") +
                             "cockpit 0.001\n"
                             "track 0.016 target=3\ncockpit 0.05\ncockpit -1\ncockpit nan\ncockpit 0.049\n"
                             "cockpit 0.001\n";
  const auto outcome = Script(script).run();
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const auto out = lines(outcome.out);
  std::vector<std::string> target_rows;
  for (const auto& line : starting(out, "reading ship 3 ")) {
    target_rows.push_back(text_of(line.substr(0, line.find(" #"))));
  }
  EXPECT_EQ(target_rows, (std::vector<std::string>{"", "NO SELECTED TARGET", "NO SELECTED TARGET", "NO SELECTED TARGET",
                                                   "NO SELECTED TARGET", "NO SELECTED TARGET", "LOCK Cy 200M"}));
  EXPECT_EQ(starting(out, "reading propulsion 0 ")[0], "reading propulsion 0 \"NO SIGNAL\" #ffbe4cff meter=none");
  EXPECT_EQ(starting(out, "reading propulsion 0 ")[1], "reading propulsion 0 \"CAP 70%\" #ffbe4cff meter=700");
  EXPECT_EQ(std::count(out.begin(), out.end(), "cockpit ok"), 7);
}

}  // namespace

}  // namespace hud_probe_test
