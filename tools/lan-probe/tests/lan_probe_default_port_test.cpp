// A listening Skelvarn started without --listen binds the LAN port itself,
// names it in its readiness line and advertises it. The tests of this
// binary hold the port 47070 for themselves.
#include <gtest/gtest.h>

#include <string>

#include "qorv_testing/files.h"
#include "server_process.h"

namespace lan_probe_default_port_test {
namespace {

TEST(LanDefaultPort, AServerWithoutListenBindsAndAdvertisesTheLanPort) {
  qorv_testing::ScratchDirectory home;
  auto server = qorv_headless_testing::start_server({.arguments = {"--server-name", "Depot"}}, home);
  ASSERT_TRUE(server->wait_for_output("[headless] ready. type 'help' for commands.\n")) << server->error();
  EXPECT_NE(server->output().find("[headless] persistent server 'Depot' bound on :47070 map=default\n"),
            std::string::npos)
      << server->output();
  qorv_testing::ProcessOptions discover;
  discover.arguments = {std::string(QORV_BIN_DIR) + "/lan-probe", "discover", "127.0.0.1", "47070"};
  qorv_testing::ChildProcess probe(discover);
  EXPECT_EQ(probe.wait().status, 0) << probe.output();
  EXPECT_NE(probe.output().find(" serverName=Depot joinPort=47070 phase=lobby "), std::string::npos) << probe.output();
  server->write("quit\n");
  EXPECT_EQ(server->wait().status, 0) << server->error();
}

}  // namespace

}  // namespace lan_probe_default_port_test
