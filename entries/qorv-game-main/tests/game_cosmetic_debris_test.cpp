// Game's cosmetic debris world in network play: the real program on Mesa's
// software device, low tier, 320 x 180, joining the real Skelvarn (one seat
// a team) whose round already runs. Game builds its own debris world on the
// host's physics once the arena is active and says so once; the server
// console's `kill` of the bot's ship throws its wreck there without a
// fallback; Game exits cleanly on SIGINT.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <initializer_list>
#include <string>

#include "game_runs.h"
#include "qorv_testing/environment.h"
#include "qorv_testing/loopback_socket.h"
#include "qorv_testing/process.h"
#include "server_process.h"

namespace game_cosmetic_debris_test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds kBudget{55};
constexpr std::chrono::seconds kExitDeadline{20};
// The server's empty lobby and countdown, stepped through ahead of time.
constexpr double kRoundRunsAfter = 18.5;
const std::string kReady = "[cosmetic-physics] phase=ready owner=remote-rendered arena=rift-crucible ";

// Waits for the first line of `process` from byte `from` on that starts with
// one of `prefixes`, reading `other` meanwhile; empty when none came.
std::string wait_for_line(qorv_testing::ChildProcess& process, std::initializer_list<std::string> prefixes,
                          qorv_testing::ChildProcess& other, const game_tests::Budget& budget,
                          std::size_t from = 0) {
  for (;;) {
    for (const std::string& prefix : prefixes) {
      const auto lines = game_tests::lines_starting(process.output().substr(from), prefix);
      if (!lines.empty()) return lines.front();
    }
    if (budget.left() <= std::chrono::milliseconds(0)) return {};
    process.collect(std::chrono::milliseconds(50));
    other.collect(std::chrono::milliseconds(50));
  }
}

TEST(GameCosmeticDebris, ABotShipKilledOnTheServerThrowsItsWreckInGamesOwnDebrisWorld) {
  const game_tests::Budget budget(kBudget);
  qorv_testing::ScratchDirectory server_home;
  qorv_testing::ScratchDirectory game_home;
  const std::uint16_t port = qorv_testing::LoopbackSocket().port();
  const auto server = qorv_headless_testing::start_server(
      {.arguments = {"--listen", "127.0.0.1", std::to_string(port), "--players-per-team", "1",
                     "--network-pilot-metrics"}},
      server_home);
  ASSERT_TRUE(server->wait_for_output("[headless] ready. type 'help' for commands.\n", budget.left()))
      << server->output() << server->error();
  ASSERT_TRUE(game_tests::fast_forward(*server, kRoundRunsAfter,
                                       std::chrono::duration_cast<std::chrono::seconds>(budget.left())))
      << server->output();

  qorv_testing::ChildProcess game(game_tests::game_process(
      {(fs::canonical(QORV_BIN_DIR) / "Game").string(), "--connect", "127.0.0.1", std::to_string(port),
       "--window-width", "320", "--window-height", "180"},
      QORV_BUILD_DIR,
      {{"HOME", game_home.path().string()},
       {"QORV_RENDER_QUALITY", "low"},
       {"QORV_TARGET_FRAME_HZ", "30"},
       {"QORV_MAX_FRAMES", "36000"}}));

  // Game's seat, from the server, and its debris world.
  const std::string seated =
      wait_for_line(*server, {"[network-input] server gameplay-input-ready client="}, game, budget);
  const std::string ready = wait_for_line(game, {kReady}, *server, budget);
  // The bot's ship may be down already (the bots fight): the kill is asked
  // again until it takes.
  std::string killed;
  if (!seated.empty() && !ready.empty()) {
    const std::string bot = game_tests::field(seated, "player") == "0" ? "1" : "0";
    const std::string success = "[network] kill playerId=" + bot + " success";
    while (killed.empty() && budget.left() > std::chrono::milliseconds(0)) {
      const std::size_t from = server->output().size();
      server->write("kill " + bot + "\n");
      const std::string answer =
          wait_for_line(*server, {success, "qorvHeadlessDebugKillPlayer failed"}, game, budget, from);
      if (answer.starts_with(success)) killed = answer;
      if (killed.empty()) server->collect(std::chrono::milliseconds(500));
    }
  }
  // The elimination reaches Game and its wreck flies for a while.
  const auto until = Clock::now() + std::chrono::seconds(4);
  while (!killed.empty() && Clock::now() < until && budget.left() > std::chrono::milliseconds(0)) {
    game.collect(std::chrono::milliseconds(50));
    server->collect(std::chrono::milliseconds(50));
  }

  game.signal(SIGINT);
  const qorv_testing::ExitStatus game_exit = game.wait(kExitDeadline);
  server->write("quit\n");
  (void)server->wait(kExitDeadline);
  ASSERT_FALSE(seated.empty()) << server->output() << game.output() << game.error();
  ASSERT_FALSE(ready.empty()) << game.output() << game.error();
  ASSERT_FALSE(killed.empty()) << server->output();

  EXPECT_EQ(game_tests::lines_starting(game.output(), kReady).size(), 1u) << game.output();
  // The default arena's terrain is its ground and one patch.
  EXPECT_NE(ready.find(" terrainBodies=2 gameplayBodies=0 transformStream=0"), std::string::npos) << ready;
  EXPECT_NE(game_tests::field(ready, "staticCompounds"), "0") << ready;
  EXPECT_TRUE(game_tests::lines_starting(game.output(), "[cosmetic-physics] phase=fallback").empty())
      << game.output();
  EXPECT_EQ(game_tests::lines_starting(game.output(), "[runtime-exit] reason=signal signal=2 ").size(), 1u)
      << game.output();
  EXPECT_EQ(game_exit.status, 0) << game.error();
}

}  // namespace
}  // namespace game_cosmetic_debris_test
