// A server under a community configuration publishes its population under
// the configuration's instance id, and the worker drains it through the
// marker as it drains any listening server: the configuration lane's
// isolation of "QORV_" variables leaves the marker's variable alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "community_server_process.h"

namespace worker_files_community_test {
namespace {

using namespace qorv_community_testing;
using namespace std::chrono_literals;

// Only the instance id is changed in the copied configuration, so the id in the document can have
// come from nowhere else. The population path is passed through the environment, next to the
// configuration rather than in it.
TEST_F(CommunityServer, ThePopulationCarriesTheConfiguredInstanceId) {
  const std::string config = shipped_copy({{"\"instanceId\": \"private-lan-1\"", "\"instanceId\": \"worker-77\""}});
  const std::string population = home_ / "pop.json";
  auto server = start({"--config", config}, {{"COMMUNITY_WORKER_POPULATION_SNAPSHOT_PATH", population}});
  ASSERT_TRUE(server->wait_for_output(kReady)) << server->output() << server->error();
  EXPECT_TRUE(has_line(server->output(), "[headless] authoritative population snapshot active interval_ms=2000"))
      << server->output();
  // The document is read once, with no retry, so this relies on the first publication being
  // complete before the ready line is printed.
  const std::string text = qorv_testing::read_text(population);
  // With nobody connected, all twelve seats are bots: 0 active plus 12 bots equals the maximum of
  // 12.
  EXPECT_TRUE(std::regex_match(text, std::regex("\\{\"schemaVersion\":1,\"workerId\":\"worker-77\",\"observedAt\":\""
                                                "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z\","
                                                "\"activeHumanSessions\":0,\"reconnectableHumanSessions\":0,"
                                                "\"botSlots\":12,\"maximumPlayers\":12\\}")))
      << text;
  server->write("quit\n");
  EXPECT_EQ(server->wait().status, 0) << server->error();
}

// A marker present at the start closes fresh placements silently; its
// removal opens them with the lifecycle line.
TEST_F(CommunityServer, AConfiguredServerStartsDrainedWhileTheMarkerIsThere) {
  const std::string marker = home_ / "drain-requested";
  // The marker has to exist before the process starts; written later, it would be a change of
  // state and would be announced.
  qorv_testing::write_text(marker, "");
  auto server = start({"--config", shipped_copy()}, {{"QORV_GAME_SERVER_DRAIN_REQUEST_PATH", marker}});
  ASSERT_TRUE(server->wait_for_output(kReady)) << server->output() << server->error();
  auto refused = probe("join", {"--seconds", "1.5"});
  refused->wait();
  // The drain is reported to a newcomer as a full server, although every seat is still held by a
  // bot. The missing "config " output shows that the probe was turned away before it was given any
  // configuration.
  EXPECT_TRUE(has_line(refused->output(), "reset reason=SERVER_FULL")) << refused->output();
  EXPECT_EQ(refused->output().find("config "), std::string::npos) << refused->output();
  // The whole output so far is searched for the line's prefix, so neither an open nor a closed
  // announcement may have appeared.
  EXPECT_EQ(server->output().find("[headless-lifecycle"), std::string::npos) << server->output();

  std::filesystem::remove(marker);
  // The line has to arrive before the second probe starts, or that probe could still meet closed
  // placements.
  ASSERT_TRUE(server->wait_for_output("[headless-lifecycle-v1] fresh_placement=open reconnect=allowed\n", 5s))
      << server->output();
  auto admitted = probe("join", {"--seconds", "1.5"});
  EXPECT_TRUE(admitted->wait_for_output("player=0 mapAdmission=1 ")) << admitted->output() << admitted->error();
  admitted->wait();
  server->write("quit\n");
  EXPECT_EQ(server->wait().status, 0) << server->error();
}

TEST_F(CommunityServer, AConfiguredServerRefusesAMarkerPathItCannotWatch) {
  auto server = start({"--config", shipped_copy()}, {{"QORV_GAME_SERVER_DRAIN_REQUEST_PATH", "relative/drain"}});
  // Nothing is written to the server's input: it has to end by itself with status 1, before the
  // ready line. A valid configuration does not make up for a relative marker path.
  EXPECT_EQ(server->wait().status, 1);
  EXPECT_TRUE(has_line(server->error(), "[headless-lifecycle-error] reason=invalid-or-unreadable-drain-path"))
      << server->error();
  EXPECT_EQ(server->output().find(kReady), std::string::npos) << server->output();
}

}  // namespace

}  // namespace worker_files_community_test
