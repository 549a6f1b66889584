// Slow runs of the real Skelvarn on loopback: a client that comes back after
// its lease ran out, and a bots-only match of twelve a side played to its
// end in single steps, after which the next round starts.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>

#include "qorv_testing/files.h"
#include "qorv_testing/loopback_socket.h"
#include "server_process.h"

namespace {

using qorv_testing::ChildProcess;

std::uint16_t free_port() {
  qorv_testing::LoopbackSocket socket;
  return socket.port();
}

std::unique_ptr<ChildProcess> listen(std::uint16_t port, const qorv_testing::ScratchDirectory& home,
                                     std::vector<std::string> extra = {}) {
  std::vector<std::string> arguments = {"--listen", "127.0.0.1", std::to_string(port)};
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  auto server = qorv_headless_testing::start_server({.arguments = arguments}, home);
  EXPECT_TRUE(server->wait_for_output("[headless] ready. type 'help' for commands.\n")) << server->error();
  return server;
}

TEST(LanSlow, AClientBackAfterItsLeaseRanOutIsUnknown) {
  qorv_testing::ScratchDirectory home;
  const std::uint16_t port = free_port();
  auto server = listen(port, home);
  const std::string manifest =
      qorv_testing::read_text(std::string(QORV_SOURCE_DIR) + "/assets/models/ship/re-d2-erozivadev/ship.runtime.json");
  std::smatch key;
  ASSERT_TRUE(std::regex_search(manifest, key, std::regex("\"artifactID\": \"([0-9a-f]{24})\"")));
  qorv_testing::ProcessOptions options;
  options.arguments = {std::string(QORV_BIN_DIR) + "/lan-probe", "join", "127.0.0.1", std::to_string(port),
                       "--map", std::string(QORV_SOURCE_DIR) + "/assets/maps/rift-crucible.runtime-arena.json",
                       "--profile-key", key[1], "--silent-after", "1", "--reconnect-after", "37", "--seconds", "38.5"};
  ChildProcess client(options);
  EXPECT_TRUE(server->wait_for_output("[network] session timed out client-1; returning slot to AI\n"));
  client.wait(std::chrono::seconds(60));
  EXPECT_NE(client.output().find("reset reason=UNKNOWN_OR_EXPIRED_IDENTITY\n"), std::string::npos) << client.output();
  server->write("quit\n");
  EXPECT_EQ(server->wait().status, 0);
}

TEST(LanSlow, ABotsOnlyMatchPlaysToItsEndAndTheNextRoundStarts) {
  qorv_testing::ScratchDirectory home;
  auto server = listen(free_port(), home, {"--players-per-team", "12"});
  // Single steps of 1/60 s run as fast as the server can: lobby, countdown,
  // the match to its end, the intermission and a few ticks of the next round.
  server->write("pause\nstep 100000\n");
  EXPECT_TRUE(server->wait_for_output(
      "[network] trusted round restarted matchEpoch=2 sideAssignment=Swapped eliminationEpoch=2\n",
      std::chrono::minutes(12)))
      << server->output() << server->error();
  EXPECT_TRUE(server->wait_for_output("[rotation-maintenance-v1] phase=resumed owner=application sequence=1 ",
                                      std::chrono::minutes(1)));
  server->write("resume\nquit\n");
  EXPECT_EQ(server->wait().status, 0) << server->error();
  EXPECT_EQ(server->error().find("[trusted-lan-error]"), std::string::npos) << server->error();
}

}  // namespace
