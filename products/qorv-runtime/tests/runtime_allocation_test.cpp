// A full authority on the real host physics world allocates nothing per
// tick once its physical world runs: updates with remote pilots flying,
// pressing and releasing controls, and a replication capture after each; and
// the bot match once warm.
#include <gtest/gtest.h>

#include "qorv_runtime/qorv_runtime.h"
#include "qorv_runtime_testing/fixtures.h"
#include "qorv_runtime_testing/halvex_host.h"
#include "qorv_testing/counting_allocator.h"

namespace qorv_runtime {
namespace runtime_allocation_test {
namespace {

TEST(RuntimeAllocation, SixHundredTicksOfAFullMatchAllocateNothing) {
  AuthoritySetup setup;
  setup.players_per_team = 12;
  auto created = QorvRuntime::create_authority(testing::rift_crucible(), testing::default_ship(), setup);
  ASSERT_TRUE(created) << message(created.error());
  QorvRuntime& runtime = **created;
  testing::HalvexHost host;
  ASSERT_TRUE(runtime.start_physical_ship_world(host.physics()));

  qorv_protocol::ControlState controls;
  controls.flight.forward = qorv_simulation::ControlAxis::Positive;
  DirectServerLobbyHook direct;
  const std::uint64_t before = qorv_testing::allocation_count();
  for (std::uint64_t t = 1; t <= 600; ++t) {
    for (std::uint8_t slot : {0, 5, 12, 19}) {
      controls.flight.boost = t % 90 < 30;
      controls.flight.yaw =
          t % 200 < 50 ? qorv_simulation::ControlAxis::Positive : qorv_simulation::ControlAxis::Neutral;
      controls.deploy_power_node = t % 40 < 3;
      controls.weapon.primary_fire = t % 17 == 0;
      ASSERT_TRUE(runtime.apply_player_control(RemoteControlFrame{100u + slot, t, controls, slot}));
    }
    const auto updated = runtime.update_internal(host.physics(), 0.016666668f, LobbyHook(direct));
    ASSERT_TRUE(updated) << "tick " << t << ": " << message(updated.error());
    const auto snapshot = runtime.capture_replication_snapshot();
    ASSERT_TRUE(snapshot) << message(snapshot.error());
  }
  EXPECT_EQ(qorv_testing::allocation_count(), before);
  EXPECT_EQ(runtime.tick(), 600u);
  EXPECT_TRUE(runtime.physical_world()->ships[0]->active) << "the remote pilots flew after their 300 ticks";
}

// The 12-per-team bot match once warm (past materialisation, the bots
// planning, fighting and dying): ten simulated seconds of its ticks make no
// allocation at all.
TEST(RuntimeAllocation, AWarmTwelveAgainstTwelveBotMatchTicksWithoutAllocating) {
  AuthoritySetup setup;
  setup.players_per_team = 12;
  auto created = QorvRuntime::create_authority(testing::rift_crucible(), testing::default_ship(), setup);
  ASSERT_TRUE(created) << message(created.error());
  QorvRuntime& runtime = **created;
  testing::HalvexHost host;
  ASSERT_TRUE(runtime.start_physical_ship_world(host.physics()));
  DirectServerLobbyHook direct;
  for (std::uint64_t t = 1; t <= 1800; ++t) {
    const auto updated = runtime.update_internal(host.physics(), 1.0f / 60.0f, LobbyHook(direct));
    ASSERT_TRUE(updated) << "tick " << t << ": " << message(updated.error());
  }
  const std::uint64_t before = qorv_testing::allocation_count();
  for (std::uint64_t t = 1; t <= 600; ++t) {
    const auto updated = runtime.update_internal(host.physics(), 1.0f / 60.0f, LobbyHook(direct));
    ASSERT_TRUE(updated) << "warm tick " << t << ": " << message(updated.error());
  }
  EXPECT_EQ(qorv_testing::allocation_count() - before, 0u);
  EXPECT_EQ(runtime.tick(), 2400u);
}

}  // namespace
}  // namespace runtime_allocation_test
}  // namespace qorv_runtime
