// Game joins a trusted server by its address: the real program on Mesa's
// software device, low tier, 320 x 180, started before the real Skelvarn it
// connects to (a client may well be up before its server). Once the server
// answers, the client is connected once, and the arena it has presented
// since start-up is confirmed as the map the server offers; the server then
// acknowledges the seated client's input and the owner's presentation starts.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>

#include "game_runs.h"
#include "qorv_testing/environment.h"
#include "qorv_testing/loopback_socket.h"
#include "qorv_testing/process.h"
#include "server_process.h"

namespace {

namespace fs = std::filesystem;

constexpr std::chrono::seconds kRunDeadline{60};

std::size_t count_lines_starting(const std::string& text, const std::string& prefix) {
  std::size_t count = 0;
  for (const std::string& line : qorv_testing::ChildProcess::lines(text)) {
    if (line.starts_with(prefix)) ++count;
  }
  return count;
}

TEST(GameConnect, JoinsAServerStartedAfterItAndAdmitsTheOfferedArena) {
  qorv_testing::ScratchDirectory home;
  qorv_testing::ScratchDirectory server_home;
  const std::uint16_t port = qorv_testing::LoopbackSocket().port();
  const fs::path bin = fs::canonical(QORV_BIN_DIR);
  qorv_testing::ChildProcess game(game_tests::game_process(
      {(bin / "Game").string(), "--connect", "127.0.0.1", std::to_string(port), "--window-width", "320",
       "--window-height", "180"},
      QORV_BUILD_DIR,
      {{"HOME", home.path().string()}, {"QORV_RENDER_QUALITY", "low"}, {"QORV_MAX_FRAMES", "3600"}}));
  ASSERT_TRUE(game.wait_for_output("[application-v1] application=qorv-game phase=running\n", kRunDeadline))
      << game.output() << game.error();

  const auto server =
      qorv_headless_testing::start_server({.arguments = {"--listen", "127.0.0.1", std::to_string(port)}}, server_home);
  ASSERT_TRUE(server->wait_for_output("[headless] ready. type 'help' for commands.\n", kRunDeadline))
      << server->output() << server->error();
  // The server seats the client once it has confirmed the map; replication
  // then plays out.
  const bool admitted = game.wait_for_output("[arena] admission-ready geometry=complete world=withheld\n", kRunDeadline);
  const bool seated = admitted && game.wait_for_output("[network] client connected id=client-1 ", kRunDeadline);
  const bool playing = seated && game.wait_for_output("[network] interpolation phase=Running ", kRunDeadline);
  // Seated, the client sends input frames even with no key held; the owner's
  // presentation starts once the server acknowledges them, before or after
  // playout begins.
  const std::string owner_line = "[network] owner presentation active player=";
  const bool owning = playing && (game.output().find(owner_line) != std::string::npos ||
                                  game.wait_for_output(owner_line, kRunDeadline));
  game.signal(SIGINT);
  const qorv_testing::ExitStatus exit = game.wait(kRunDeadline);
  server->signal(SIGINT);
  (void)server->wait(kRunDeadline);
  ASSERT_TRUE(admitted) << game.output() << game.error();
  ASSERT_TRUE(seated) << game.output() << game.error();
  EXPECT_TRUE(playing) << game.output() << game.error();
  EXPECT_TRUE(owning) << game.output() << game.error();
  EXPECT_EQ(exit.status, 0) << game.output() << game.error();

  const std::string out = game.output();
  EXPECT_EQ(count_lines_starting(out, "[network] client connected id=client-1 "), 1u) << out;
  for (const std::string& line : qorv_testing::ChildProcess::lines(out)) {
    if (line.starts_with("[network] client connected id=")) {
      EXPECT_TRUE(line.ends_with(" protocol=19")) << line;
    }
  }
  EXPECT_EQ(count_lines_starting(out, owner_line), 1u) << out;
  EXPECT_EQ(count_lines_starting(out, "[arena] admission-ready geometry=complete world=withheld"), 1u) << out;
}

}  // namespace
