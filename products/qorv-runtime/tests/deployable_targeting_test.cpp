// Turret targeting on the turret-field arena: what each configuration
// engages, the ranges, ties, the muzzle and sight checks, the aim angles,
// the cannon's lead and the muzzle frame.
#include <gtest/gtest.h>

#include <cmath>

#include "combat_staging.h"
#include "qorv_runtime/weapon_worlds/deployable_targeting.h"
#include "qorv_runtime_testing/fake_physics_host.h"
#include "qorv_runtime_testing/runtime_match.h"

namespace qorv_runtime {
namespace deployable_targeting_test {
namespace {

using namespace qorv_runtime::testing;
using namespace qorv_runtime::deployable_targeting;
using qorv_simulation::DeployableConfiguration;
using qorv_simulation::DeployablePose;
using qorv_simulation::DeployableTargetTag;
using qorv_simulation::DeployableWeaponTarget;
using qorv_simulation::Team;

constexpr std::uint16_t kRootA = 0;
constexpr std::uint16_t kRootB = 5;

// Team A's turrets against team B's ships (slots 2 and 3) and deployables.
// Every ship starts out of play; a test stages the ones it needs.
class DeployableTargeting : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = RuntimeMatch::start(turret_field(), default_ship(), host_, {2});
    ASSERT_TRUE(started) << started.error();
    driver_ = std::move(*started);
    for (auto& ship : world().ships) ship->active = false;
    operator_a_ = ship(0).fleet_handle;
    operator_b_ = ship(2).fleet_handle;
  }

  physical_ship_world::AuthoritativePhysicalShipWorld& world() { return *driver_->worlds().physical; }
  physical_ship_world::PhysicalPlayerShip& ship(std::size_t slot) { return world().ships[slot].value(); }
  qorv_simulation::PowerGridMatch& match() { return driver_->match(); }
  const qorv_simulation::DeployableTuning& tuning() { return match().deployables().tuning(); }

  qorv_simulation::DeployableSnapshot turret(DeployableConfiguration configuration, const DeployablePose& pose) {
    const auto id = stage_turret(match(), operator_a_, Team::A, configuration, pose, kRootA);
    return *match().deployables().snapshot(id);
  }
  qorv_simulation::DeployableId enemy_deployable(const DeployablePose& pose) {
    return stage_turret(match(), operator_b_, Team::B, DeployableConfiguration::Cannon, pose, kRootB);
  }
  DeployableTargetSolution solve(const qorv_simulation::DeployableSnapshot& turret) {
    return solve(turret, deployable_snapshots(match().deployables()));
  }
  DeployableTargetSolution solve(const qorv_simulation::DeployableSnapshot& turret, const DeployableSnapshots& list) {
    const auto result = solution(turret, tuning(), world(), turret_field().data, list);
    EXPECT_TRUE(result);
    return result.value_or(DeployableTargetSolution{});
  }
  static DeployableWeaponTarget ship_target(std::uint8_t handle) { return {DeployableTargetTag::Ship, handle, 0}; }
  static DeployableWeaponTarget deployable_target(qorv_simulation::DeployableId id) {
    return {DeployableTargetTag::Deployable, 0, id};
  }

  FakePhysicsHost host_;
  std::unique_ptr<RuntimeMatch> driver_;
  std::uint8_t operator_a_ = 0;
  std::uint8_t operator_b_ = 0;
};

TEST_F(DeployableTargeting, WithoutAnEnemyInReachThereIsNoTarget) {
  const auto cannon = turret(DeployableConfiguration::Cannon, {100000, 0, 180000, 0});
  EXPECT_EQ(solve(cannon), (DeployableTargetSolution{{}, 0, 0, false, false}));
  // Friendly ships and deployables are never targets.
  stage_ship(world(), 1, {150.0f, 8.0f, 180.0f});
  turret(DeployableConfiguration::Laser, {200000, 0, 180000, 0});
  EXPECT_EQ(solve(cannon).target.tag, DeployableTargetTag::None);
}

TEST_F(DeployableTargeting, CannonsAndLasersGoForDeployablesFirstMissilesOnlyForShips) {
  const auto target = enemy_deployable({350000, 0, 180000, 0});
  stage_ship(world(), 2, {150.0f, 8.0f, 180.0f});  // much nearer
  struct Case {
    DeployableConfiguration configuration;
    DeployableWeaponTarget expected;
  };
  const Case cases[] = {
      {DeployableConfiguration::Cannon, deployable_target(target)},
      {DeployableConfiguration::Laser, deployable_target(target)},
      {DeployableConfiguration::Missile, ship_target(ship(2).fleet_handle)},
      {DeployableConfiguration::Emp, ship_target(ship(2).fleet_handle)},
  };
  auto snapshot = turret(DeployableConfiguration::Cannon, {100000, 0, 180000, 0});
  for (const Case& c : cases) {
    snapshot.configuration = c.configuration;
    const auto s = solve(snapshot);
    EXPECT_EQ(s.target, c.expected) << static_cast<int>(c.configuration);
    EXPECT_TRUE(s.line_of_sight);
    EXPECT_TRUE(s.in_range);
  }
  // A deployable out of play, or not yet solid, is passed over for the ship.
  auto& slot = *match().deployables_mut().slot_mut(target);
  slot.occupancy = qorv_simulation::DeployableOccupancy::Placed;
  snapshot.configuration = DeployableConfiguration::Cannon;
  EXPECT_EQ(solve(snapshot).target, ship_target(ship(2).fleet_handle));
  slot.occupancy = qorv_simulation::DeployableOccupancy::Settled;
  slot.phase = qorv_simulation::DeployablePhase::Retired;
  EXPECT_EQ(solve(snapshot).target, ship_target(ship(2).fleet_handle));
}

TEST_F(DeployableTargeting, DeployablesCountInRangeShortOfTheRangeByTheirReachAllowance) {
  EXPECT_EQ(deployable_reach_allowance(tuning()), 10934u);
  // The cannon's pivot is 12,725 mm up; a deployable standing 5,225 mm up
  // has its aim point level with it.
  const auto cannon = turret(DeployableConfiguration::Cannon, {80000, 0, 180000, 0});
  const auto in_reach = enemy_deployable({80000 + 349066, 5225, 180000, 0});
  EXPECT_EQ(solve(cannon).target, deployable_target(in_reach));
  match().deployables_mut().slot_mut(in_reach)->pose.x += 1;
  EXPECT_EQ(solve(cannon).target.tag, DeployableTargetTag::None);

  // A ship counts up to the full 360 m from the pivot.
  stage_ship(world(), 2, {440.0f, 12.725f, 180.0f});
  EXPECT_EQ(solve(cannon).target, ship_target(ship(2).fleet_handle));
  stage_ship(world(), 2, {440.001f, 12.725f, 180.0f});
  EXPECT_EQ(solve(cannon).target.tag, DeployableTargetTag::None);
}

TEST_F(DeployableTargeting, EqualDistancesGoToTheLowerHandleOrId) {
  const auto laser = turret(DeployableConfiguration::Laser, {200000, 0, 180000, 0});
  const auto east = enemy_deployable({350000, 0, 180000, 0});
  const auto west = enemy_deployable({50000, 0, 180000, 0});
  ASSERT_LT(east, west);
  // The higher id comes first in the list.
  auto list = deployable_snapshots(match().deployables());
  std::swap(list[1], list[2]);
  ASSERT_EQ(list[1].id, west);
  EXPECT_EQ(solve(laser, list).target, deployable_target(east));

  // Ships: mirrored about the pivot.
  auto missile = laser;
  missile.configuration = DeployableConfiguration::Missile;
  stage_ship(world(), 2, {300.0f, 12.7f, 180.0f});
  stage_ship(world(), 3, {100.0f, 12.7f, 180.0f});
  const auto lower = std::min(ship(2).fleet_handle, ship(3).fleet_handle);
  EXPECT_EQ(solve(missile).target, ship_target(lower));
}

TEST_F(DeployableTargeting, ATargetBehindTheMuzzleOrAWallGivesWayToTheNextBest) {
  // 3 m from the pivot the ship is inside the barrel's reach.
  const auto missile = turret(DeployableConfiguration::Missile, {200000, 0, 180000, 0});
  const float pivot_y = 12.788f;
  stage_ship(world(), 2, {203.0f, pivot_y, 180.0f});
  stage_ship(world(), 3, {300.0f, pivot_y, 180.0f});
  EXPECT_EQ(solve(missile).target, ship_target(ship(3).fleet_handle));
  ship(3).active = false;
  EXPECT_EQ(solve(missile).target.tag, DeployableTargetTag::None);

  // The pillar (x 321..327, z 41..47) hides the nearer ship from a laser
  // turret west of it.
  const auto laser = turret(DeployableConfiguration::Laser, {280000, 0, 44000, 0});
  stage_ship(world(), 2, {340.0f, 12.7f, 44.0f});
  stage_ship(world(), 3, {280.0f, 12.7f, 120.0f});
  EXPECT_EQ(solve(laser).target, ship_target(ship(3).fleet_handle));
  stage_ship(world(), 2, {340.0f, 12.7f, 64.0f});
  EXPECT_EQ(solve(laser).target, ship_target(ship(2).fleet_handle));
}

TEST_F(DeployableTargeting, ShipsStillMaterializingOutOfPlayOrWithoutArmourAreIgnored) {
  const auto laser = turret(DeployableConfiguration::Laser, {200000, 0, 180000, 0});
  struct Case {
    const char* name;
    std::uint16_t materialization;
    bool active;
    float armor;
    bool engaged;
  };
  const Case cases[] = {
      {"materializing", 299, true, 100.0f, false},
      {"armed", 300, true, 100.0f, true},
      {"out of play", 300, false, 100.0f, false},
      {"no armour", 300, true, 0.0f, false},
  };
  for (const Case& c : cases) {
    stage_ship(world(), 2, {260.0f, 10.0f, 180.0f});
    ship(2).materialization_elapsed_ticks = c.materialization;
    ship(2).active = c.active;
    ship(2).armor = c.armor;
    EXPECT_EQ(solve(laser).target.tag == DeployableTargetTag::Ship, c.engaged) << c.name;
  }
}

TEST_F(DeployableTargeting, AnglesAreWholeThousandthsWithStraightBehindAtMinusHalfATurn) {
  const MillimetrePoint o{1000, 2000, 3000};
  struct Case {
    std::int32_t dx, dy, dz;
    AimAngles expected;
  };
  const Case cases[] = {
      {0, 0, 1000, {0, 0}},          {1000, 0, 0, {90000, 0}},      {-1000, 0, 0, {-90000, 0}},
      {0, 0, -1000, {-180000, 0}},   {0, 1000, 0, {0, 90000}},      {0, -1000, 0, {0, -90000}},
      {1000, 0, 1000, {45000, 0}},   {1000, 1000, 0, {90000, 45000}}, {0, 0, 0, {0, 0}},
      {995, 0, 1000000, {57, 0}},    // 0.057009 degrees
  };
  for (const Case& c : cases) {
    EXPECT_EQ(aim_angles(o, {o[0] + c.dx, o[1] + c.dy, o[2] + c.dz}), c.expected) << c.dx << " " << c.dy << " " << c.dz;
  }
}

TEST_F(DeployableTargeting, TheCannonLeadsAShipItCanCatchAndAimsStraightAtOneItCannot) {
  const MillimetrePoint origin{100000, 12725, 180000};
  const MillimetrePoint ship_at{300000, 12725, 180000};
  // Still, or fleeing at 400 m/s or faster: no intercept ahead of it.
  EXPECT_EQ(cannon_lead(origin, ship_at, {0.0f, 0.0f, 0.0f}), ship_at);
  EXPECT_EQ(cannon_lead(origin, ship_at, {400.0f, 0.0f, 0.0f}), ship_at);
  EXPECT_EQ(cannon_lead(origin, ship_at, {500.0f, 0.0f, 0.0f}), ship_at);
  EXPECT_EQ(cannon_lead(origin, ship_at, {std::nanf(""), 0.0f, 0.0f}), ship_at);

  // Crossing at 100 m/s: a round at 400 m/s meets it where it will be.
  const auto lead = cannon_lead(origin, ship_at, {0.0f, 0.0f, 100.0f});
  ASSERT_GT(lead[2], ship_at[2]);
  const double t = (lead[2] - ship_at[2]) / 1000.0 / 100.0;
  const double flight = std::hypot(lead[0] - origin[0], lead[2] - origin[2]) / 1000.0;
  EXPECT_NEAR(flight, 400.0 * t, 0.01);
  // Closing in at 100 m/s: met sooner, nearer than the ship is now.
  const auto closing = cannon_lead(origin, ship_at, {-100.0f, 0.0f, 0.0f});
  EXPECT_NEAR(closing[0], 100000 + 160000, 1);

  // Through the search: the cannon aims ahead of the crossing ship, a
  // missile turret straight at it.
  auto cannon = turret(DeployableConfiguration::Cannon, {100000, 0, 180000, 0});
  stage_ship(world(), 2, {300.0f, 12.725f, 180.0f});
  ship(2).transform.linear_velocity = {0.0f, 0.0f, 100.0f};
  const auto led = solve(cannon);
  EXPECT_EQ(led.aim_yaw, aim_angles(origin, lead).yaw);
  auto missile = cannon;
  missile.configuration = DeployableConfiguration::Missile;
  EXPECT_EQ(solve(missile).aim_yaw, 90000);
  EXPECT_LT(led.aim_yaw, 90000);
}

TEST_F(DeployableTargeting, TheMuzzleClearsTheTurretsOwnBody) {
  const MillimetrePoint at{100000, 0, 180000};
  struct Case {
    DeployableConfiguration configuration;
    float pivot;      // metres above the turret's position
    float level;      // reach aiming level along +z: the barrel, or out of the widened body
    float downward;   // reach aiming straight down: out of the widened body
  };
  const Case cases[] = {
      {DeployableConfiguration::Cannon, 12.725f, 9.625f, 13.575f},
      {DeployableConfiguration::Laser, 12.7f, 8.313f, 13.1f},
      {DeployableConfiguration::Missile, 12.788f, 6.875f, 14.038f},  // the barrel ends inside the body
      {DeployableConfiguration::Emp, 12.65f, 7.063f, 13.9f},
  };
  for (const Case& c : cases) {
    const auto level = muzzle_frame(at, 0, c.configuration, 0, 0, tuning()).value();
    EXPECT_NEAR(level.position[2], 180.0f + c.level, 1e-4f);
    EXPECT_NEAR(level.position[1], c.pivot, 1e-4f);
    EXPECT_EQ(level.forward, (std::array<float, 3>{0.0f, 0.0f, 1.0f}));
    EXPECT_EQ(level.up, (std::array<float, 3>{0.0f, 1.0f, 0.0f}));
    const auto down = muzzle_frame(at, 0, c.configuration, 0, -90000, tuning()).value();
    EXPECT_NEAR(down.position[1], c.pivot - c.downward, 1e-4f);
    EXPECT_NEAR(down.position[0], 100.0f, 1e-4f);
    EXPECT_NEAR(down.position[2], 180.0f, 1e-4f);
    EXPECT_EQ(down.forward[1], -1.0f);
  }
  // A turret turned a quarter turn aims along its own +z at world yaw 90.
  const auto turned = muzzle_frame(at, 90000, DeployableConfiguration::Cannon, 90000, 0, tuning()).value();
  EXPECT_NEAR(turned.position[0], 100.0f + 9.625f, 1e-4f);
  // Aiming up at 45 degrees the barrel leaves the body first.
  const auto up = muzzle_frame(at, 0, DeployableConfiguration::Cannon, 0, 45000, tuning()).value();
  EXPECT_NEAR(up.position[1], 12.725f + 9.625f * std::sqrt(0.5f), 1e-3f);
}

}  // namespace
}  // namespace deployable_targeting_test
}  // namespace qorv_runtime
