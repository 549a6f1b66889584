// The power-grid AI soak on the real server: for every pinned battle seed,
// 7200 observed ticks of the seeded 12v12 bot match on the built-in arena,
// paced by Skelvarn's own clock, to its completion line with both gates
// passed and a structure destroyed by each team. Every checkpoint, sample
// and the completion line equal those of offline-match, a second process
// running the same soak without the drive loop's pacing.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "pinned_soak_seeds.h"
#include "qorv_testing/environment.h"
#include "qorv_testing/process.h"
#include "server_process.h"
#include "soak_evidence.h"

namespace qorv_headless_testing {
namespace skelvarn_soak_test {
namespace {

std::vector<std::pair<std::string, std::optional<std::string>>> soak_environment(std::uint64_t seed) {
  return {{"QORV_COMBAT_STRESS", "power-grid-ai-v2"},
          {"QORV_BOT_ONLY", "1"},
          {"QORV_PLAYERS_PER_TEAM", "12"},
          {"QORV_COMBAT_STRESS_SEED", std::to_string(seed)}};
}

class SkelvarnSoak : public testing::TestWithParam<std::uint64_t> {};

TEST_P(SkelvarnSoak, CompletesWithBothGatesAndTheSameEvidenceAsOfflineMatch) {
  const std::uint64_t seed = GetParam();
  qorv_testing::ScratchDirectory home;
  auto server = start_server({.arguments = {"--offline"}, .environment = soak_environment(seed)}, home);
  ASSERT_TRUE(server->wait_for_output("[power-grid-ai] armed scenario=power-grid-ai-v2 seed=" + std::to_string(seed) +
                                          " arena=rift-crucible ticks=7200 teamA=12 teamB=12 bots=24 ",
                                      std::chrono::minutes(2)))
      << server->error();
  // About 131 s of ticks at the server's pace; a loaded machine may lag.
  const bool completed = server->wait_for_output("[power-grid-ai] complete tick=7200 stateHash=", std::chrono::minutes(7));
  if (completed) {
    EXPECT_TRUE(server->wait_for_output("networkEventCapacity=0 networkEventHighWater=0\n", std::chrono::seconds(30)));
    server->signal(SIGTERM);
  }
  const auto status = server->wait(std::chrono::minutes(1));
  const std::string& out = server->output();
  ASSERT_TRUE(completed) << "the soak ended without its completion line (a failed gate says why):\n"
                         << out.substr(out.size() > 3000 ? out.size() - 3000 : 0) << server->error();
  EXPECT_EQ(status.status, 0) << server->error();
  const std::size_t complete = out.find("[power-grid-ai] complete tick=7200 ");
  ASSERT_NE(complete, std::string::npos);
  for (const char* part : {" bots=24 organic=1 interventions=0 updatedBots=24 movedBots=24 ", " audioAvailable=0 ",
                           " presentationAvailable=0 ", " networkBudgetAvailable=0 "}) {
    EXPECT_NE(out.find(part, complete), std::string::npos) << part;
  }
  EXPECT_NE(out.find("[power-grid-ai] checkpoint schema=power-grid-ai-authoritative-v17 tick=7200 final=1 "),
            std::string::npos);
  for (const char* team : {"teamASocketsDestroyed", "teamBSocketsDestroyed"}) {
    const auto destroyed = soak_completion_field(out, team);
    ASSERT_TRUE(destroyed.has_value()) << team;
    EXPECT_GT(*destroyed, 0u) << team << " on seed " << seed;
  }

  qorv_testing::ScratchDirectory offline_home;
  auto offline =
      start_server({.program = OFFLINE_MATCH_PATH, .environment = soak_environment(seed)}, offline_home);
  const auto offline_status = offline->wait(std::chrono::minutes(5));
  EXPECT_EQ(offline_status.status, 0) << offline->error();
  const std::string offline_lines = soak_evidence_lines(offline->output());
  EXPECT_NE(offline_lines.find("[power-grid-ai] complete tick=7200 "), std::string::npos);
  EXPECT_EQ(soak_evidence_lines(out), offline_lines) << "seed " << seed;
}

INSTANTIATE_TEST_SUITE_P(PinnedSeeds, SkelvarnSoak, testing::ValuesIn(kPinnedSoakSeeds),
                         [](const testing::TestParamInfo<std::uint64_t>& seed) {
                           return "Seed" + std::to_string(seed.param);
                         });

}  // namespace
}  // namespace skelvarn_soak_test
}  // namespace qorv_headless_testing
