// Game's match interface in a trusted session with the real Skelvarn on
// loopback: the real program on Mesa's software device, low tier, 640 x 360,
// exporting its frames, started before its server. In the lobby the frame
// shows the ready bar across the canvas and the two team panels, and the
// ready key (R, sent to the window) turns the bar green, all over the arena
// seen from its overview; the round then deploys with the flyby past the
// hangars, and once it runs the combat panel's shield meter is full, and
// holding Tab brings the scoreboard over the picture (the layouts in
// support/connected_game.h).
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <optional>
#include <string>

#include "connected_game.h"
#include "qorv_testing/bmp_image.h"
#include "qorv_testing/environment.h"
#include "qorv_testing/loopback_socket.h"
#include "qorv_testing/process.h"
#include "server_process.h"

namespace game_match_ui_test {
namespace {

using game_tests::kAccent;
using game_tests::kCrown;
using game_tests::kRoots;
using game_tests::kRunDeadline;
using game_tests::near;
using game_tests::Pixel;
using game_tests::ready_bar;

// The two team panels' accent bars (5 canvas pixels at y 190): the viewer's
// own in the accent colour, the other in its team's colour.
bool team_panels(const qorv_testing::RgbaImage& picture) {
  const Pixel crown = qorv_testing::probe_pixel(picture, 160, 60);
  const Pixel roots = qorv_testing::probe_pixel(picture, 480, 60);
  return (near(crown, kAccent, 40) && near(roots, kRoots, 40)) || (near(crown, kCrown, 40) && near(roots, kAccent, 40));
}

// Game started, then the server it connects to; `finish` stops both.
class GameMatchUi : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(game.process().wait_for_output("[application-v1] application=qorv-game phase=running\n", kRunDeadline))
        << game.process().output() << game.process().error();
    server = qorv_headless_testing::start_server(
        {.arguments = {"--listen", "127.0.0.1", std::to_string(port)}}, server_home);
    ASSERT_TRUE(server->wait_for_output("[headless] ready. type 'help' for commands.\n", kRunDeadline))
        << server->output() << server->error();
  }
  // Game's exit status once both were stopped.
  int finish() {
    const qorv_testing::ExitStatus exit = game.stop();
    server->signal(SIGINT);
    (void)server->wait(kRunDeadline);
    return exit.status;
  }

  const std::uint16_t port = qorv_testing::LoopbackSocket().port();
  game_tests::ConnectedGame game{port, {.title = "vortanis-match-ui-test"}};
  qorv_testing::ScratchDirectory server_home;
  std::unique_ptr<qorv_testing::ChildProcess> server;
};

TEST_F(GameMatchUi, TheLobbyShowsTheReadyBarAndTheTeamsAndTheReadyKeyTurnsItGreen) {
  // Over the arena, not over a black void.
  const auto lobby = game.frame_where(
      [](const qorv_testing::RgbaImage& p) {
        return ready_bar(p, kAccent) && team_panels(p) && game_tests::arena_behind_lobby(p);
      },
      kRunDeadline);
  std::optional<qorv_testing::RgbaImage> ready;
  if (lobby) ready = game.ready_up();
  const int exit = finish();
  ASSERT_TRUE(lobby) << game.process().output() << game.process().error();
  EXPECT_TRUE(ready) << game.process().output();
  EXPECT_NE(server->output().find(" ready=true"), std::string::npos) << server->output();
  EXPECT_EQ(exit, 0) << game.process().error();
}

// The scoreboard over the picture: the header box (32, 24, 1984, 90) dark
// behind the teal title "TACTICAL SCOREBOARD" at its left.
bool scoreboard(const qorv_testing::RgbaImage& picture) {
  const Pixel box = qorv_testing::probe_pixel(picture, 540, 20);
  if (box[0] + box[1] + box[2] > 240 || box[2] < box[0]) return false;
  int teal = 0;
  for (unsigned y = 17; y < 33; ++y) {
    for (unsigned x = 17; x < 250; ++x) teal += near(qorv_testing::probe_pixel(picture, x, y), kAccent, 40) ? 1 : 0;
  }
  return teal >= 12;
}

TEST_F(GameMatchUi, TheRunningRoundShowsAFullShieldAndTabHoldsTheScoreboard) {
  // Ready in the lobby, the round counts down, deploys (the flyby plays over
  // the arena) and runs.
  ASSERT_TRUE(game.frame_where([](const qorv_testing::RgbaImage& p) { return ready_bar(p, kAccent); }, kRunDeadline));
  ASSERT_TRUE(game.ready_up());
  const auto flyby = game.frame_where(game_tests::flyby_under_way, kRunDeadline);
  const auto live = game.frame_where(game_tests::full_shield_meter, kRunDeadline);
  std::optional<qorv_testing::RgbaImage> held;
  std::optional<qorv_testing::RgbaImage> released;
  if (live) {
    EXPECT_FALSE(scoreboard(*live));
    EXPECT_TRUE(game.keys("keydown Tab"));
    held = game.frame_where(scoreboard, std::chrono::seconds(10));
    (void)qorv_testing::run_command("xdotool keyup Tab");
    released = game.frame_where(game_tests::full_shield_meter, std::chrono::seconds(10));
  }
  const int exit = finish();
  EXPECT_TRUE(flyby) << game.process().output();
  const std::string& out = game.process().output();
  EXPECT_NE(out.find("[deployment-cinematic] started arena=rift-crucible alliedSlot=team-a enemySlot=team-b "),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("[deployment-cinematic] handoff camera=camera1 poseMatched=true "), std::string::npos) << out;
  ASSERT_TRUE(live) << game.process().output() << game.process().error();
  EXPECT_TRUE(held) << game.process().output();
  EXPECT_TRUE(released) << "the live view returns when Tab is released";
  EXPECT_EQ(exit, 0) << game.process().error();
}

}  // namespace

}  // namespace game_match_ui_test
