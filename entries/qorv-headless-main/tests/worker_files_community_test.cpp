// A server under a community configuration publishes its population under
// the configuration's instance id, and the configuration lane's isolation
// of "QORV_" variables takes the drain marker with it.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "community_server_process.h"

namespace worker_files_community_test {
namespace {

using namespace qorv_community_testing;

TEST_F(CommunityServer, ThePopulationCarriesTheConfiguredInstanceId) {
  const std::string config = shipped_copy({{"\"instanceId\": \"private-lan-1\"", "\"instanceId\": \"worker-77\""}});
  const std::string population = home_ / "pop.json";
  // A marker path the server would refuse: isolated away, never read.
  auto server = start({"--config", config}, {{"COMMUNITY_WORKER_POPULATION_SNAPSHOT_PATH", population},
                                             {"QORV_GAME_SERVER_DRAIN_REQUEST_PATH", "relative/drain"}});
  ASSERT_TRUE(server->wait_for_output(kReady)) << server->output() << server->error();
  EXPECT_TRUE(has_line(server->output(), "[headless] authoritative population snapshot active interval_ms=2000"))
      << server->output();
  const std::string text = qorv_testing::read_text(population);
  EXPECT_TRUE(std::regex_match(text, std::regex("\\{\"schemaVersion\":1,\"workerId\":\"worker-77\",\"observedAt\":\""
                                                "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z\","
                                                "\"activeHumanSessions\":0,\"reconnectableHumanSessions\":0,"
                                                "\"botSlots\":12,\"maximumPlayers\":12\\}")))
      << text;
  server->write("quit\n");
  EXPECT_EQ(server->wait().status, 0) << server->error();
}

}  // namespace

}  // namespace worker_files_community_test
