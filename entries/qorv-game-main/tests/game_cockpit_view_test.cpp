// The deployment cinematic and the cockpit view in a trusted session with
// the real Skelvarn on loopback (one seat a team, the other flown by a bot):
// Game on Mesa's software device, low tier, 640 x 360, frames capped, started
// before its server. R readies the pilot; the round deploys with the
// cinematic's started line and its three shots logged in order, then hands
// over to the chase camera once it runs. V (sent to the window) cycles the
// view: chase, close chase, tactical, then the cockpit, which the motion
// diagnostic reports as the scene of the owner's ship. SIGINT ends Game
// cleanly.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "connected_game.h"
#include "qorv_testing/environment.h"
#include "qorv_testing/loopback_socket.h"
#include "qorv_testing/process.h"
#include "served_game.h"

namespace game_cockpit_view_test {
namespace {

using game_tests::lines_from;
using game_tests::read_until;

// Every wait takes what is left of the minute a GPU case is given.
constexpr std::chrono::seconds kBudget{55};

const std::string& kMotion = game_tests::kMotionLine;
const std::string kCinematic = "[deployment-cinematic] ";



TEST(GameCockpitView, TheDeploymentCinematicHandsOverAndVCyclesIntoTheCockpit) {
  const game_tests::Budget budget(kBudget);
  const std::uint16_t port = qorv_testing::LoopbackSocket().port();
  game_tests::ConnectedGame game{port,
                                 {.title = "vortanis-cockpit-view-test",
                                  .arguments = {},
                                  .environment = {{"QORV_TARGET_FRAME_HZ", "30"}},
                                  .mix = false}};
  qorv_testing::ChildProcess& client = game.process();
  qorv_testing::ScratchDirectory server_home;
  std::string why;
  const auto server = game_tests::serve_running_game(game, port, {"--players-per-team", "1"}, server_home, budget, why);
  ASSERT_TRUE(server) << why;

  // The lobby and the ready key; then the cinematic plays and hands over.
  const auto lobby = game_tests::lobby_frame(game, *server, budget);
  const bool ready = lobby && game.ready_up();
  const bool handed_over =
      ready && read_until(
                   client, *server,
                   [&] { return !lines_from(client, kCinematic + "handoff ", 0).empty(); }, budget.left());

  // The first motion line after the hand-off: the owner's ship is in play
  // (no longer materializing), so the cockpit can be shown.
  const std::size_t after_handoff = client.output().size();
  const bool sampled =
      handed_over && read_until(
                         client, *server, [&] { return !lines_from(client, kMotion, after_handoff).empty(); },
                         budget.left());

  // V three times, into the cockpit.
  const game_tests::CockpitCycle cycle =
      sampled ? game_tests::cycle_into_cockpit(game, *server, budget) : game_tests::CockpitCycle{};
  const int presses = cycle.presses;
  const bool cockpit = cycle.cockpit;

  const qorv_testing::ExitStatus client_exit = game.stop();
  server->signal(SIGINT);
  (void)server->wait(game_tests::kRunDeadline);
  const std::string& out = client.output();
  ASSERT_TRUE(lobby) << out << client.error();
  ASSERT_TRUE(ready) << out << server->output();
  ASSERT_TRUE(handed_over) << out;

  // The cinematic: started once for this arena and the two teams, its three
  // shots in order, then the hand-off onto the chase camera.
  EXPECT_EQ(game_tests::lines_starting(out, kCinematic + "started arena=rift-crucible alliedSlot=").size(), 1u) << out;
  const std::size_t started = out.find(kCinematic + "started ");
  const std::size_t enemy = out.find(kCinematic + "phase=enemy-hangar ");
  const std::size_t allied = out.find(kCinematic + "phase=allied-hangar ");
  const std::size_t player = out.find(kCinematic + "phase=player-ship ");
  const std::size_t handoff = out.find(kCinematic + "handoff camera=camera1 ");
  ASSERT_NE(started, std::string::npos) << out;
  EXPECT_LT(started, enemy) << out;
  EXPECT_LT(enemy, allied) << out;
  EXPECT_LT(allied, player) << out;
  EXPECT_LT(player, handoff) << out;
  EXPECT_EQ(game_tests::lines_starting(out, kCinematic + "handoff ").size(), 1u) << out;

  // The cockpit, as the motion diagnostic of the owner's ship reports it.
  ASSERT_TRUE(sampled) << out;
  EXPECT_TRUE(cockpit) << "after " << presses << " presses of V\n" << out;
  bool cockpit_line = false;
  for (const std::string& line : game_tests::lines_starting(out, kMotion)) {
    cockpit_line = cockpit_line || game_tests::field(line, "scene") == "cockpit";
  }
  EXPECT_TRUE(cockpit_line) << out;

  EXPECT_EQ(game_tests::lines_starting(out, "[runtime-exit] reason=signal signal=2 ").size(), 1u) << out;
  EXPECT_EQ(client_exit.status, 0) << client.error();
}

}  // namespace
}  // namespace game_cockpit_view_test
