// Game's presented world in a round it joins while it runs: the real
// program on Mesa's software device, low tier, 320 x 180, two of them
// against the real Skelvarn with one seat per team. Each writes the motion
// diagnostic of its own ship, from the remote-interpolated world, in the
// view its stored camera preference chose (the chase view without one, the
// tactical view for the second, whose preference file holds "tactical"),
// and the world presentation's scene-retiring line when it shuts down.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "game_runs.h"
#include "qorv_testing/environment.h"
#include "qorv_testing/loopback_socket.h"
#include "qorv_testing/process.h"
#include "server_process.h"

namespace game_world_test {
namespace {

namespace fs = std::filesystem;

constexpr std::chrono::seconds kRunDeadline{60};
// The server's empty lobby (600 ticks) and countdown (480 ticks) at 60
// ticks a second, and some margin, stepped through ahead of time: the round
// runs from then on.
constexpr double kRoundRunsAfter = 18.5;
constexpr std::size_t kMotionLines = 3;

using game_tests::field;

// Game joining `port` with its home in `home`, plus `extra`.
qorv_testing::ProcessOptions game(const qorv_testing::ScratchDirectory& home, std::uint16_t port,
                                  game_tests::Environment extra = {}) {
  extra.insert(extra.begin(), {{"HOME", home.path().string()},
                               {"QORV_RENDER_QUALITY", "low"},
                               {"QORV_TARGET_FRAME_HZ", "0"},
                               {"QORV_MAX_FRAMES", "36000"}});
  return game_tests::game_process({(fs::canonical(QORV_BIN_DIR) / "Game").string(), "--connect", "127.0.0.1",
                                   std::to_string(port), "--window-width", "320", "--window-height", "180"},
                                  QORV_BUILD_DIR, extra);
}

// The motion lines of a run: sampled from the network's world, in `scene`.
void expect_motion(const std::string& out, const std::string& scene) {
  const auto lines = game_tests::lines_starting(out, "[motion-diagnostic] schema=qorv-motion-diagnostic-v1 event=");
  ASSERT_GE(lines.size(), kMotionLines) << out;
  for (const std::string& line : lines) {
    const std::string event = field(line, "event");
    EXPECT_TRUE(event == "sample" || event == "anomaly") << line;
    EXPECT_EQ(field(line, "source"), "remote-interpolated") << line;
    EXPECT_EQ(field(line, "fixedSteps"), "-1") << line;
    EXPECT_EQ(field(line, "scene"), scene) << line;
    EXPECT_EQ(field(line, "zeroStepShipMotion"), "false") << line;
    EXPECT_EQ(field(line, "fixedStepOverrun"), "false") << line;
  }
}

TEST(GameWorld, JoinedPlayersSeeTheirShipInThePreferredView) {
  qorv_testing::ScratchDirectory server_home;
  qorv_testing::ScratchDirectory chase_home;
  qorv_testing::ScratchDirectory tactical_home;
  // The tactical player's profile, where Game keeps it: in Vortanis below
  // the XDG data directory (here one of the test's own choosing).
  const fs::path data = tactical_home.path() / "xdg-data";
  const fs::path settings = data / "Vortanis";
  fs::create_directories(settings);
  std::ofstream(settings / "player-settings.ini") << "schema=1\ncamera.normal-view-v1=tactical\n";

  const std::uint16_t port = qorv_testing::LoopbackSocket().port();
  const auto server = qorv_headless_testing::start_server(
      {.arguments = {"--listen", "127.0.0.1", std::to_string(port), "--players-per-team", "1"}}, server_home);
  ASSERT_TRUE(server->wait_for_output("[headless] ready. type 'help' for commands.\n", kRunDeadline))
      << server->output() << server->error();
  ASSERT_TRUE(game_tests::fast_forward(*server, kRoundRunsAfter, kRunDeadline)) << server->output();

  qorv_testing::ChildProcess chase(game(chase_home, port));
  qorv_testing::ChildProcess tactical(game(tactical_home, port, {{"XDG_DATA_HOME", data.string()}}));
  const std::string motion = "[motion-diagnostic] schema=qorv-motion-diagnostic-v1 ";
  bool sampled = true;
  for (qorv_testing::ChildProcess* run : {&chase, &tactical}) {
    for (std::size_t i = 0; i < kMotionLines && sampled; ++i) sampled = run->wait_for_output(motion, kRunDeadline);
  }
  chase.signal(SIGINT);
  tactical.signal(SIGINT);
  const qorv_testing::ExitStatus chase_exit = chase.wait(kRunDeadline);
  const qorv_testing::ExitStatus tactical_exit = tactical.wait(kRunDeadline);
  server->write("quit\n");
  (void)server->wait(kRunDeadline);
  ASSERT_TRUE(sampled) << chase.output() << chase.error() << tactical.output() << tactical.error();
  EXPECT_EQ(chase_exit.status, 0) << chase.error();
  EXPECT_EQ(tactical_exit.status, 0) << tactical.error();

  expect_motion(chase.output(), "chase");
  expect_motion(tactical.output(), "tactical");
  for (const qorv_testing::ChildProcess* run : {&chase, &tactical}) {
    EXPECT_EQ(game_tests::lines_starting(run->output(),
                             "[world-presentation] phase=scene-retiring event=projectile-launch spawned=")
                  .size(),
              1u)
        << run->output();
  }
}

}  // namespace

}  // namespace game_world_test
