// The shield rules after a tick's damage and the ship snapshot.
#include <gtest/gtest.h>

#include <limits>

#include "qorv_runtime/physical_ship_world/shields.h"
#include "qorv_runtime_testing/fixtures.h"
#include "qorv_runtime_testing/runtime_match.h"

namespace qorv_runtime {
namespace shields_test {
namespace {

using namespace qorv_runtime::testing;
using namespace qorv_runtime::physical_ship_world;

// Checks the shield rules on one hand-built ship in slot 0, tied by its fleet handle to a real
// match that pays for the recharge. Vitality is captured before damage and compared afterwards to
// set a deadline; the recharge then waits for that deadline and takes its energy from the fleet
// entry. No runtime or host is involved, so each test passes the counters itself.
class Shields : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = started_match(rift_crucible(), {.players_per_team = 1});
    ASSERT_TRUE(made) << made.error();
    match_.emplace(std::move(made->match));
    const PlayerRoster roster = made->roster;
    PhysicalPlayerShip ship;
    ship.active = true;
    ship.shield = 50.0f;
    ship.fleet_handle = *roster.slots[0].fleet_handle;
    world_.ships[0] = ship;
  }
  PhysicalPlayerShip& ship() { return *world_.ships[0]; }
  qorv_simulation::ShipState& fleet() { return *match_->fleet_mut().ship_by_handle_mut(ship().fleet_handle); }

  std::optional<qorv_simulation::PowerGridMatch> match_;
  AuthoritativePhysicalShipWorld world_;
};

TEST_F(Shields, DamageAtCounterNHoldsTheRechargeUntilNPlus90ThenOnePointPerSixTicks) {
  fleet().active = true;
  fleet().energy = 1'000'000;
  const std::uint64_t n = 500;
  const auto before = capture_pre_damage_vitality(world_);
  ship().shield -= 10.0f;
  // The recharge books a counter under the tick before it, as the next test shows with 100 and 99,
  // so damage at counter 500 is passed as 499. The first gain then comes at 590.
  defer_shield_recharge_after_damage(world_, before, n - 1);
  float shield = ship().shield;
  std::uint64_t first = 0;
  int gains = 0;
  for (std::uint64_t counter = n; counter <= n + 102; ++counter) {
    ASSERT_TRUE(recharge_shields(world_, counter, *match_));
    if (ship().shield > shield) {
      if (first == 0) first = counter;
      ++gains;
      EXPECT_EQ(ship().shield - shield, 1.0f);
      shield = ship().shield;
    }
  }
  EXPECT_EQ(first, n + 90);
  EXPECT_EQ(gains, 3);  // n + 90, n + 96, n + 102
}

TEST_F(Shields, FiftyMilliBuysHalfAPointAndHeldVitalityBlocks) {
  fleet().active = true;
  // A whole point costs 100, so 50 buys half of one and leaves nothing.
  fleet().energy = 50;
  ASSERT_TRUE(recharge_shields(world_, 100, *match_));
  EXPECT_EQ(ship().shield, 50.5f);
  EXPECT_EQ(fleet().energy, 0u);
  EXPECT_EQ(ship().last_shield_recharge_tick, 99u);
  ship().vitality_held = true;
  fleet().energy = 1000;
  // Energy and time would both allow a gain here; only the hold prevents it.
  ASSERT_TRUE(recharge_shields(world_, 200, *match_));
  EXPECT_EQ(ship().shield, 50.5f);
}

TEST_F(Shields, TheDeadlineSaturatesAndUndamagedShipsKeepTheirs) {
  const auto before = capture_pre_damage_vitality(world_);
  defer_shield_recharge_after_damage(world_, before, 10);
  EXPECT_EQ(ship().shield_recharge_deadline_tick, 0u);
  // A loss of armor alone also counts as damage.
  ship().armor -= 1.0f;
  // Adding 90 ticks would wrap round to 84, a deadline long past.
  defer_shield_recharge_after_damage(world_, before, std::numeric_limits<std::uint64_t>::max() - 5);
  EXPECT_EQ(ship().shield_recharge_deadline_tick, std::numeric_limits<std::uint64_t>::max());
}

TEST_F(Shields, ASnapshotReadsCooldownsInSeconds) {
  // 30 ticks at 60 per second are 0.5 s.
  ship().ram_damage_cooldowns[3] = 30;
  const auto view = snapshot(world_, 0);
  ASSERT_TRUE(view.has_value());
  EXPECT_EQ(view->ram_damage_cooldowns[3], 0.5f);
  EXPECT_EQ(view->shield, 50.0f);
  EXPECT_FALSE(snapshot(world_, 1).has_value());
  EXPECT_FALSE(snapshot(world_, 30).has_value());
}

}  // namespace
}  // namespace shields_test
}  // namespace qorv_runtime
