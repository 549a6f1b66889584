// The world's half of the host event sink, fed by the recording host.
#include <gtest/gtest.h>

#include "qorv_runtime/combat_world.h"
#include "qorv_runtime/physical_step.h"
#include "qorv_simulation/power_grid_match.h"
#include "qorv_runtime_testing/fake_physics_host.h"
#include "qorv_runtime_testing/fixtures.h"
#include "qorv_runtime_testing/stand_in_driver.h"

namespace qorv_runtime {
namespace {

using namespace qorv_runtime::testing;

class Events : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = StandInDriver::start(rift_crucible(), &default_ship(), host_, {.players_per_team = 1});
    ASSERT_TRUE(started) << started.error();
    driver_ = std::move(*started);
    for (std::size_t s : {0u, 1u}) {
      auto& ship = *driver_->worlds.physical->ships[s];
      ship.active = true;
      ship.ramming_immunity_remaining = 0.0f;
      ship.transform.position = {100.0f, 10.0f, s == 0 ? 101.0f : 99.0f};
      ship.transform.linear_velocity = {};
    }
  }
  std::expected<void, PhysicalShipWorldUpdateError> collide(std::uint32_t a, std::uint32_t b,
                                                            const qorv_host_api::PhysicsContact& contact) {
    PhysicalStepContext context{*driver_->worlds.physical, host_, driver_->roster, driver_->match,
                                rift_crucible().data, driver_->worlds.combat.get(), 1, false};
    PhysicalEvents sink(context);
    sink.collision({a, b, std::span(&contact, 1)});
    if (sink.first_error()) return std::unexpected(*sink.first_error());
    return {};
  }
  physical_ship_world::PhysicalPlayerShip& ship(std::size_t s) { return *driver_->worlds.physical->ships[s]; }

  FakePhysicsHost host_;
  std::unique_ptr<StandInDriver> driver_;
};

TEST_F(Events, AHullPairRamsAlongTheNormalizedNormalWithTheDistancePlusMargin) {
  qorv_host_api::PhysicsContact contact;
  contact.distance = -0.1f;
  contact.normal_on_b = {0.0f, 0.0f, 2.0f};
  ASSERT_TRUE(collide(1, 2, contact));
  EXPECT_FLOAT_EQ(ship(0).transform.position.z, 101.06f);
  EXPECT_FLOAT_EQ(ship(1).transform.position.z, 98.94f);
  contact.distance = 0.0f;
  ASSERT_TRUE(collide(1, 2, contact));
  EXPECT_FLOAT_EQ(ship(0).transform.position.z, 101.06f);
}

TEST_F(Events, AShipAsSecondBodyTakesTheFirstBodysPointAndTheNegatedNormal) {
  const std::uint32_t arena_body = driver_->worlds.physical->arena_bodies.front().body_id;
  qorv_host_api::PhysicsContact contact;
  contact.distance = -0.1f;
  contact.point_on_a = {100.0f, 9.0f, 101.0f};
  contact.normal_on_b = {0.0f, -1.0f, 0.0f};  // from the ship toward the floor
  ship(0).transform.linear_velocity = {0.0f, -4.0f, 0.0f};
  ASSERT_TRUE(collide(arena_body, 1, contact));
  EXPECT_FLOAT_EQ(ship(0).transform.position.y, 10.12f);
  EXPECT_EQ(ship(0).transform.linear_velocity.y, 0.0f);
}

TEST_F(Events, ARamKillRecordsOneEnemyEliminationWithTheRewardAndOneDestruction) {
  ship(0).shield = 0.0f;
  ship(0).armor = 5.0f;
  ship(0).transform.linear_velocity = {0.0f, 0.0f, -130.0f};
  ship(1).transform.linear_velocity = {0.0f, 0.0f, 130.0f};
  const auto& combat = *driver_->worlds.combat;
  const std::uint64_t first = combat.next_elimination_sequence();
  const auto killer_before = combat.player(ship(1).player_id);
  ASSERT_TRUE(killer_before.has_value());
  const auto scores_before = driver_->match.team_scores();
  qorv_host_api::PhysicsContact contact;
  contact.distance = -0.1f;
  contact.normal_on_b = {0.0f, 0.0f, 1.0f};
  ASSERT_TRUE(collide(1, 2, contact));
  EXPECT_FALSE(ship(0).active);
  EXPECT_TRUE(ship(1).active);
  ASSERT_EQ(combat.next_elimination_sequence(), first + 1);
  const auto recorded = combat.elimination(first);
  ASSERT_TRUE(recorded.has_value());
  EXPECT_EQ(recorded->weapon, CombatWeapon::Ramming);
  EXPECT_EQ(recorded->relation, CombatEliminationRelation::Enemy);
  EXPECT_EQ(recorded->attacker_player_id, ship(1).player_id);
  EXPECT_EQ(recorded->victim_player_id, ship(0).player_id);
  EXPECT_EQ(combat.player(ship(1).player_id)->eliminations, killer_before->eliminations + 1);
  const std::size_t killer_team = ship(1).team_b ? 1 : 0;
  EXPECT_GT(driver_->match.team_scores()[killer_team], scores_before[killer_team]);  // the reward
  EXPECT_EQ(driver_->match.team_scores()[1 - killer_team], scores_before[1 - killer_team]);
  std::size_t destroyed = 0;
  const auto events = driver_->match.events();
  for (const auto run : {events.first, events.second}) {
    for (const auto& event : run) destroyed += event.kind == qorv_simulation::MatchEventKind::ShipDestroyed ? 1 : 0;
  }
  EXPECT_EQ(destroyed, 1u);
}

TEST_F(Events, TheShieldBodyFollowsShieldAboveZeroOnActiveShips) {
  struct Case {
    float shield;
    bool active;
    bool body_on;
  };
  const std::uint32_t body = ship(0).shield_body_id;
  for (const Case c : {Case{50.0f, true, true}, Case{0.0f, true, false}, Case{0.5f, true, true},
                       Case{-1.0f, true, false}, Case{1e-6f, true, true}, Case{50.0f, false, false},
                       Case{50.0f, true, true}}) {
    ship(0).shield = c.shield;
    ship(0).active = c.active;
    ASSERT_TRUE(ship(0).synchronize_shield_body(host_)) << c.shield;
    EXPECT_EQ(host_.active(body), c.body_on) << c.shield << " " << c.active;
    EXPECT_EQ(ship(0).shield_body_inactive, !c.body_on) << c.shield << " " << c.active;
    // Nothing changed: the host is not asked again.
    const std::size_t calls = host_.calls().size();
    ASSERT_TRUE(ship(0).synchronize_shield_body(host_));
    EXPECT_EQ(host_.calls().size(), calls);
  }
}

TEST_F(Events, AFullStepSwitchesTheShieldBodyWithTheShield) {
  PhysicalStepContext context{*driver_->worlds.physical, host_, driver_->roster, driver_->match,
                              rift_crucible().data, driver_->worlds.combat.get(), 1, false};
  const std::uint32_t body = ship(0).shield_body_id;
  ship(0).vitality_held = true;  // no recharge
  ship(0).shield = 0.0f;
  auto r = step_physical_world(context);
  ASSERT_TRUE(r) << message(r.error());
  ASSERT_TRUE(ship(0).active);
  EXPECT_EQ(host_.active(body), false);
  EXPECT_EQ(host_.active(ship(1).shield_body_id), true);
  ship(0).shield = 20.0f;
  ++context.tick_counter;
  r = step_physical_world(context);
  ASSERT_TRUE(r) << message(r.error());
  ASSERT_TRUE(ship(0).active);
  EXPECT_EQ(host_.active(body), true);
}

}  // namespace
}  // namespace qorv_runtime
