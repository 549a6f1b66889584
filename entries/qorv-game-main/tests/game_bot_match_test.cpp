// Game presenting a full bot match: the real program on Mesa's software
// device, low tier, 320 x 180, joining the real Skelvarn whose six seats a
// team are all flown by bots once the round runs (the server's lobby and
// countdown stepped through ahead of time). The run must reach its frame
// limit with every frame of the round it presents accepted.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "game_runs.h"
#include "qorv_testing/environment.h"
#include "qorv_testing/loopback_socket.h"
#include "qorv_testing/process.h"
#include "server_process.h"

namespace game_bot_match_test {
namespace {

namespace fs = std::filesystem;

constexpr std::chrono::seconds kRunDeadline{60};
constexpr std::chrono::seconds kGameDeadline{50};
// The server's empty lobby (600 ticks) and countdown (480 ticks) at 60
// ticks a second, and some margin: the round runs from then on.
constexpr double kRoundRunsAfter = 18.5;
// Enough frames to join, admit the map and present the running round (the
// frames of the round with a dozen ships and their fire are the costly
// ones on the software device). Paced at 30 a second they last five seconds
// at the least, time to join on a fast machine; a loaded one draws fewer.
constexpr int kFrames = 150;

TEST(GameBotMatch, PresentsAFullBotRoundUntilItsFrameLimit) {
  qorv_testing::ScratchDirectory server_home;
  qorv_testing::ScratchDirectory home;
  const std::uint16_t port = qorv_testing::LoopbackSocket().port();
  const auto server = qorv_headless_testing::start_server(
      {.arguments = {"--listen", "127.0.0.1", std::to_string(port), "--players-per-team", "6"}}, server_home);
  ASSERT_TRUE(server->wait_for_output("[headless] ready. type 'help' for commands.\n", kRunDeadline))
      << server->output() << server->error();
  ASSERT_TRUE(game_tests::fast_forward(*server, kRoundRunsAfter, kRunDeadline)) << server->output();

  qorv_testing::ChildProcess game(game_tests::game_process(
      {(fs::canonical(QORV_BIN_DIR) / "Game").string(), "--connect", "127.0.0.1", std::to_string(port),
       "--window-width", "320", "--window-height", "180"},
      QORV_BUILD_DIR,
      {{"HOME", home.path().string()},
       {"QORV_RENDER_QUALITY", "low"},
       {"QORV_TARGET_FRAME_HZ", "30"},
       {"QORV_MAX_FRAMES", std::to_string(kFrames)}}));
  const qorv_testing::ExitStatus exit = game.wait(kGameDeadline);
  server->write("quit\n");
  (void)server->wait(kRunDeadline);

  const std::string& out = game.output();
  EXPECT_EQ(exit.status, 0) << out << game.error();
  // The round was presented: the client joined and played the server's
  // world out.
  EXPECT_NE(out.find("[network] interpolation phase=Running "), std::string::npos) << out;
  const auto exits = game_tests::lines_starting(out, "[runtime-exit] ");
  ASSERT_EQ(exits.size(), 1u) << out;
  EXPECT_TRUE(exits.front().starts_with("[runtime-exit] reason=maximum-frame-count ")) << exits.front();
  EXPECT_TRUE(exits.front().ends_with(" applicationStatus=0 frames=" + std::to_string(kFrames))) << exits.front();
  EXPECT_TRUE(game_tests::lines_starting(game.error(), "[application-error] ").empty()) << game.error();
}

}  // namespace

}  // namespace game_bot_match_test
