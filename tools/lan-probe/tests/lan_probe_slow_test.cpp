// Slow runs of the real Skelvarn on loopback: a client that comes back after
// its lease ran out, a bots-only match of twelve a side played to its end in
// single steps, after which the next round starts, and the eliminations of a
// running round resent to a session that never acknowledges them.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>

#include "lan_probe_support.h"

namespace lan_probe_slow_test {
namespace {

using lan_probe_testing::free_port;
using lan_probe_testing::LanProbe;
using qorv_testing::ChildProcess;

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

TEST_F(LanProbe, EliminationsAreResentOnThePublicationCadenceUntilAcknowledged) {
  auto server = listen();
  // Seat 0 never acknowledges; seat 1 does. Both ready, so the round counts
  // down (3 s of readiness, 8 s of countdown) and runs; on the default
  // arena's thousand metres its first eliminations can take half a minute
  // more, so the probes listen for 80 s. (The console's kill destroys a
  // ship outside the combat world and journals no elimination.)
  auto silent = probe("join", {"--no-ack", "--ready", "--seconds", "80"});
  ASSERT_TRUE(silent->wait_for_output(" player=0 mapAdmission=1 reason=0 ")) << silent->output();
  auto acking = probe("join", {"--ready", "--seconds", "80"});
  ASSERT_TRUE(acking->wait_for_output(" player=1 mapAdmission=1 reason=0 ")) << acking->output();
  ASSERT_EQ(silent->wait(std::chrono::seconds(95)).status, 0) << silent->output();
  ASSERT_EQ(acking->wait(std::chrono::seconds(95)).status, 0) << acking->output();
  server->write("quit\n");
  EXPECT_EQ(server->wait().status, 0) << server->error();

  // Unacknowledged: the same frame again with every publication, never more
  // often than the 20 publications a second.
  const std::string quiet = silent->output();
  std::smatch first;
  ASSERT_TRUE(std::regex_search(quiet, first, std::regex("\nelimination epoch=\\d+ [^\n]* at=([0-9.]+)\n"))) << quiet;
  const auto unacknowledged = lan_probe_testing::received(quiet);
  const double span = unacknowledged.at("seconds") - std::stod(first[1]);
  ASSERT_GT(span, 3.0) << quiet;
  EXPECT_GE(unacknowledged.at("eliminationEvents"), 10 * span) << quiet;
  EXPECT_LE(unacknowledged.at("eliminationEvents"), 20 * span + 2) << quiet;

  // Acknowledged: a frame goes out only while it holds something new, so
  // there are no more packets than eliminations (an acknowledgement still
  // in flight allowed for).
  const std::string heard = acking->output();
  const auto eliminations = lan_probe_testing::occurrences(heard, std::regex("\nelimination epoch="));
  EXPECT_GE(eliminations, 1u) << heard;
  EXPECT_LE(lan_probe_testing::received(heard).at("eliminationEvents"), static_cast<double>(eliminations) + 2) << heard;
}

}  // namespace

}  // namespace lan_probe_slow_test
