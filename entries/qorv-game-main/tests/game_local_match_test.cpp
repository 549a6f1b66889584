// A local match of Game against its in-process authority: the real program
// on Mesa's software device, low tier, 640 x 360, sound to OpenAL Soft's
// null back end, launched on the packaged default arena (six a team) with
// the local lobby scenario. The launch configures the local match and shows
// the live match; T twice switches the pilot to team B and back, R readies
// it. SIGINT ends the run with the match's checkpoint. (The round itself,
// the bots' flight and the pilot's, is driven in the application's own
// tests against the same authority: on the software device a loaded machine
// draws too few frames to reach it within the minute.)
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>

#include "game_runs.h"
#include "qorv_testing/environment.h"
#include "qorv_testing/process.h"
#include "title_game.h"

namespace game_local_match_test {
namespace {

namespace fs = std::filesystem;

// Every wait takes what is left of the minute a GPU case is given.
constexpr std::chrono::seconds kBudget{42};
const std::string kTitle = "vortanis-local-match-test";

// Game at its title in build/ with the packaged launch, plus `extra` in its
// environment.
qorv_testing::ChildProcess local_game(const qorv_testing::ScratchDirectory& home,
                                      const game_tests::Environment& extra = {}) {
  return qorv_testing::ChildProcess(
      game_tests::title_game((fs::canonical(QORV_BIN_DIR) / "Game").string(), home.path(), kTitle, extra));
}

bool press_until(qorv_testing::ChildProcess& game, const std::string& key, const std::string& line,
                 const game_tests::Budget& budget) {
  return game_tests::press_until(game, kTitle, key, line, budget);
}

TEST(GameLocalMatch, TheLocalLobbyTakesTheTeamAndReadyKeys) {
  const game_tests::Budget budget(kBudget);
  qorv_testing::ScratchDirectory home;
  qorv_testing::ChildProcess game =
      local_game(home, {{"TESSIVAR_CANDIDATE", "1"}, {"QORV_FRONTEND_SCENARIO", "local-lobby-v1"}});

  // The switch's relay pump presents the authority's first configuration,
  // then the scenario announces the started match.
  const std::string& connected = game_tests::kLocalConnected;
  const std::string started = "[visual-scenario] scenario=local-lobby-v1 event=local-match-started owner=application\n";
  ASSERT_TRUE(game.wait_for_output(started, budget.left())) << game.output() << game.error();

  // T to team B and back, R ready.
  const bool to_b = press_until(game, "t", "[lobby] rendered-local switched team=team-b playerId=6\n", budget);
  const bool to_a = to_b && press_until(game, "t", "[lobby] rendered-local switched team=team-a playerId=0\n", budget);
  const bool ready = to_a && press_until(game, "r", "[lobby] rendered-local ready=true\n", budget);

  game.signal(SIGINT);
  const qorv_testing::ExitStatus exit = game.wait(std::chrono::seconds(20));
  const std::string& out = game.output();
  EXPECT_EQ(exit.status, 0) << game.error();
  EXPECT_NE(out.find(connected), std::string::npos) << out;
  EXPECT_LT(out.find(connected), out.find(started)) << out;
  EXPECT_TRUE(to_b) << out;
  EXPECT_TRUE(to_a) << out;
  ASSERT_TRUE(ready) << out;
  EXPECT_EQ(out.find("local command failed"), std::string::npos) << out;

  const auto checkpoints = game_tests::lines_starting(out, "[rendered-authority] checkpoint schema=strategic-state-v1 ");
  ASSERT_EQ(checkpoints.size(), 1u) << out;
  EXPECT_EQ(game_tests::field(checkpoints[0], "playersPerTeam"), "6") << checkpoints[0];
  EXPECT_EQ(game_tests::field(checkpoints[0], "stateSha256").size(), 64u) << checkpoints[0];
  EXPECT_EQ(game_tests::lines_starting(out, "[runtime-exit] reason=signal ").size(), 1u) << out;
  EXPECT_EQ(game.error().find("Validation"), std::string::npos) << game.error();
}

// From the title of the packaged launch: Enter starts QUICK WAR against the
// in-process authority at six a team, R readies the pilot and the
// deployment's flyby starts with the countdown; Escape, Down,
// Down, Enter is the system menu's RETURN TO TITLE, which ends the match with
// its checkpoint and retires the world presentation; Enter on the title
// again starts a fresh local match (its connected line is written again).
TEST(GameLocalMatch, QuickWarFromTheTitleAndBackToIt) {
  const game_tests::Budget budget(kBudget);
  qorv_testing::ScratchDirectory home;
  qorv_testing::ChildProcess game = local_game(home);
  ASSERT_TRUE(game.wait_for_output("[title-residency] state=ready\n", budget.left())) << game.output() << game.error();

  const std::string& connected = game_tests::kLocalConnected;
  const bool started = press_until(game, "Return", connected, budget);
  const bool ready = started && press_until(game, "r", "[lobby] rendered-local ready=true\n", budget);
  // The countdown is the deployment, played as for a LAN peer: the flyby
  // from the hangars starts.
  const bool flyby = ready && game.wait_for_output("[deployment-cinematic] started arena=", budget.left());
  // The system menu, then its third row. Each key is held over a few slow
  // frames so that its press is seen once.
  bool returned = false;
  if (flyby) {
    game_tests::press_in_turn(game, kTitle, {"Escape", "Down", "Down", "Return"});
    returned = game.wait_for_output("[rendered-authority] checkpoint schema=strategic-state-v1 ",
                                    std::min<std::chrono::milliseconds>(std::chrono::seconds(8), budget.left()));
  }
  // Back on the title, QUICK WAR again.
  const std::size_t before_again = game.output().size();
  const bool again = returned && press_until(game, "Return", connected, budget) &&
                     game.output().find(connected, before_again) != std::string::npos;

  game.signal(SIGINT);
  const qorv_testing::ExitStatus exit = game.wait(std::chrono::seconds(20));
  const std::string& out = game.output();
  EXPECT_EQ(exit.status, 0) << game.error();
  ASSERT_TRUE(started) << out;
  ASSERT_TRUE(ready) << out;
  ASSERT_TRUE(flyby) << out;
  ASSERT_TRUE(returned) << out;
  EXPECT_TRUE(again) << out;
  const auto checkpoints = game_tests::lines_starting(out, "[rendered-authority] checkpoint schema=strategic-state-v1 ");
  ASSERT_GE(checkpoints.size(), 1u) << out;
  EXPECT_EQ(game_tests::field(checkpoints[0], "playersPerTeam"), "6") << checkpoints[0];
  EXPECT_EQ(game_tests::field(checkpoints[0], "stateSha256").size(), 64u) << checkpoints[0];
  // One retirement on the way back to the title (the second match's comes
  // with the exit).
  const std::size_t second = out.find(connected, out.find(connected) + connected.size());
  ASSERT_NE(second, std::string::npos) << out;
  EXPECT_EQ(game_tests::lines_starting(out.substr(0, second), "[world-presentation] phase=scene-retiring").size(), 1u)
      << out;
  EXPECT_EQ(out.find("local command failed"), std::string::npos) << out;
  EXPECT_EQ(game.error().find("Validation"), std::string::npos) << game.error();
}

}  // namespace
}  // namespace game_local_match_test
