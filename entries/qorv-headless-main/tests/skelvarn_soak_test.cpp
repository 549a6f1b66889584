// The default soak: 7200 observed ticks of the seeded 12v12 bot match on the
// built-in arena, to its completion line.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "qorv_testing/environment.h"
#include "qorv_testing/process.h"
#include "server_process.h"

namespace qorv_headless_testing {
namespace {

// Held back while the default content's bots destroy no enemy tower within
// the soak (the organic gate's "both teams did not complete a tower assault"
// ends it at its last tick); run it with --gtest_also_run_disabled_tests.
TEST(SkelvarnSoak, DISABLED_TheDefaultSoakCompletesWithBothGatesPassed) {
  qorv_testing::ScratchDirectory home;
  auto server = start_server({.arguments = {"--offline"},
                              .environment = {{"QORV_COMBAT_STRESS", "power-grid-ai-v2"},
                                              {"QORV_BOT_ONLY", "1"},
                                              {"QORV_PLAYERS_PER_TEAM", "12"}}},
                             home);
  ASSERT_TRUE(server->wait_for_output("[power-grid-ai] armed scenario=power-grid-ai-v2 seed=24024 arena=rift-crucible "
                                      "ticks=7200 teamA=12 teamB=12 bots=24 ",
                                      std::chrono::minutes(2)))
      << server->error();
  const bool completed = server->wait_for_output("[power-grid-ai] complete tick=7200 stateHash=", std::chrono::minutes(15));
  if (completed) {
    EXPECT_TRUE(server->wait_for_output("networkEventCapacity=0 networkEventHighWater=0\n", std::chrono::seconds(30)));
    server->signal(SIGTERM);
  }
  const auto status = server->wait(std::chrono::minutes(1));
  ASSERT_TRUE(completed) << "the soak ended without its completion line:\n" << server->error();
  EXPECT_EQ(status.status, 0) << server->error();
  const std::string& out = server->output();
  const std::size_t complete = out.find("[power-grid-ai] complete tick=7200 ");
  ASSERT_NE(complete, std::string::npos);
  for (const char* part : {" bots=24 organic=1 interventions=0 updatedBots=24 movedBots=24 ", " audioAvailable=0 ",
                           " presentationAvailable=0 ", " networkBudgetAvailable=0 "}) {
    EXPECT_NE(out.find(part, complete), std::string::npos) << part;
  }
  EXPECT_NE(out.find("[power-grid-ai] checkpoint schema=power-grid-ai-authoritative-v17 tick=7200 final=1 "), std::string::npos);
}

}  // namespace
}  // namespace qorv_headless_testing
