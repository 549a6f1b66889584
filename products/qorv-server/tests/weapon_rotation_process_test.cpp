// The real Skelvarn on a private-lan configuration with weapon-rotation
// acceptance: the lane's local seat is flown by the server's own scripted
// pilot, whose guided press stages the guided-weapon pair and whose plasma
// shots leave the lane as that seat's; the round is handed off after its
// 480 playing ticks and the pilot writes its last line at SIGTERM.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <regex>
#include <string>

#include "community_server_process.h"

namespace weapon_rotation_process_test {
namespace {

using namespace qorv_community_testing;
using namespace std::chrono_literals;

std::size_t matches(const std::string& text, const std::string& pattern) {
  const std::regex re(pattern);
  return static_cast<std::size_t>(std::distance(std::sregex_iterator(text.begin(), text.end(), re),
                                                 std::sregex_iterator()));
}

TEST_F(CommunityServer, TheWeaponRotationSeatFliesItsPilotThroughARoundHandoff) {
  auto server = start({"--config", shipped_copy(), "--weapon-rotation-acceptance", "--weapon-event-logs"});
  ASSERT_TRUE(server->wait_for_output(kReady)) << server->output() << server->error();
  std::string out = server->output();
  EXPECT_TRUE(has_line(out,
                       "[rotation-acceptance-v1] phase=enabled owner=application launch=explicit-unsealed "
                       "readyPolicy=automatic lane=weapon-rotation playingTicks=480"))
      << out;
  EXPECT_EQ(matches(out, "\\[headless-scripted-pilot-v1\\] phase=armed enabled=1 "
                         "route=bounded-pulse-station-keeping-v5 weapon_policy=rotation-weapons start_gate=0 "
                         "started=1 start_id=none .* seed=24 "),
            1u)
      << out;

  // The pilot's guided press (a target acquired first) stages the pair for
  // its seat, player 0, through the same path a rendered player's press takes.
  ASSERT_TRUE(server->wait_for_output("boundary=rendered-guided-input realWeaponPath=true\n", 40s))
      << server->output() << server->error();
  EXPECT_EQ(matches(server->output(), "\\[weapon-acceptance\\] pair staged attacker=0 target=[0-9]+ "
                                      "boundary=rendered-guided-input realWeaponPath=true\n"),
            1u)
      << server->output();
  EXPECT_TRUE(server->wait_for_output("kind=plasma owner=0 controller=human ", 20s)) << server->output();
  ASSERT_TRUE(server->wait_for_output(
      "[rotation-acceptance-v1] phase=round-handoff owner=application reason=explicit-weapon-rotation\n", 30s))
      << server->output() << server->error();

  server->signal(SIGTERM);
  EXPECT_EQ(server->wait().status, 0) << server->error();
  out = server->output();
  EXPECT_EQ(matches(out, "\\[headless-scripted-pilot-v1\\] phase=final enabled=1 .* weapon_policy=rotation-weapons "
                         ".* seed=24 samples=[1-9][0-9]* "),
            1u)
      << out;
  EXPECT_EQ(server->error().find("[trusted-lan-error]"), std::string::npos) << server->error();
  EXPECT_EQ(server->error().find("[headless-client-error]"), std::string::npos) << server->error();
}

}  // namespace
}  // namespace weapon_rotation_process_test
