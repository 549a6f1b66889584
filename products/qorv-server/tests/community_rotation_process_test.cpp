// The real Skelvarn under a rotation of two maps, with quick-play
// rotation acceptance cutting every round short and one lan-probe seated:
// after the second round the arena rotates, and the probe keeps its seat,
// passes map admission again with the new map and plays on. About fifty
// seconds of rounds.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "community_server_process.h"

namespace community_rotation_process_test {
namespace {

using namespace qorv_community_testing;

const std::string kServerData = kSource + "/products/qorv-server/tests/data";

TEST_F(CommunityServer, TheSecondRoundRotatesTheArenaAndTheSeatedProbePlaysOnTheNewMap) {
  // Every map beside the configuration; the rotation plays the shipped
  // rift-crucible first, then the fixture.
  const std::string config =
      shipped_copy_with_second_map("two-hangar", "408582799124149118bceefe0fd782d2d71a70730aa7479c4825d344ca235199",
                                   "be8712d20c82ca8c67a3559c2c53d1b3a9e25a3d22b278929918c26059f17346");

  auto server = start({"--config", config, "--quick-play-rotation-acceptance"});
  ASSERT_TRUE(server->wait_for_output(kReady)) << server->output() << server->error();
  EXPECT_TRUE(has_line(server->output(), "[rotation] configured arenas=" + std::to_string(configured_maps(config).size()) +
                                              " current=rift-crucible"));
  EXPECT_TRUE(has_line(server->output(),
                       "[rotation-acceptance-v1] phase=enabled owner=application launch=explicit-unsealed "
                       "readyPolicy=automatic lane=quick-play playingTicks=60 authority=official"));

  auto client = probe("join", {"--seconds", "90", "--map", kServerData + "/maps/two-hangar.runtime-arena.json"});
  ASSERT_TRUE(client->wait_for_output("player=0 mapAdmission=1 ")) << client->output() << client->error();
  // Playing the first map: world publications reach the probe.
  EXPECT_TRUE(client->wait_for_output("world tick=", std::chrono::seconds(30))) << client->output();
  ASSERT_TRUE(server->wait_for_output("[rotation] activated arena=two-hangar gameplay=", std::chrono::seconds(120)))
      << server->output() << server->error();
  // Back to map admission, in the same seat.
  EXPECT_TRUE(client->wait_for_output("player=0 mapAdmission=0 ", std::chrono::seconds(10))) << client->output();
  // The probe answers the new offer with the new map, is admitted again and
  // receives world publications of the rotated arena.
  EXPECT_TRUE(client->wait_for_output("player=0 mapAdmission=1 ", std::chrono::seconds(10))) << client->output();
  EXPECT_TRUE(client->wait_for_output("world tick=", std::chrono::seconds(10))) << client->output();
  server->write("quit\n");
  EXPECT_EQ(server->wait().status, 0) << server->error();
  client->wait();

  const std::string out = server->output();
  const std::size_t restarted = out.find("[network] trusted round restarted matchEpoch=3 sideAssignment=Normal ");
  const std::size_t required = out.find(
      "[network] required map arena=two-hangar "
      "artifact=be8712d20c82ca8c67a3559c2c53d1b3a9e25a3d22b278929918c26059f17346 policy=preinstalled\n");
  const std::size_t activated = out.find(
      "[rotation] activated arena=two-hangar gameplay=408582799124149118bceefe0fd782d2d71a70730aa7479c4825d344ca235199 "
      "artifact=be8712d20c82ca8c67a3559c2c53d1b3a9e25a3d22b278929918c26059f17346 owner=application "
      "retainedSessions=1\n");
  ASSERT_NE(restarted, std::string::npos) << out;
  ASSERT_NE(required, std::string::npos) << out;
  ASSERT_NE(activated, std::string::npos) << out;
  EXPECT_LT(restarted, required);
  EXPECT_LT(required, activated);
  // The first restart kept the arena and swapped the sides.
  EXPECT_LT(out.find("[network] trusted round restarted matchEpoch=2 sideAssignment=Swapped "), restarted);
  EXPECT_EQ(server->error().find("[trusted-lan-error]"), std::string::npos) << server->error();
}

}  // namespace

}  // namespace community_rotation_process_test
