// The bots' small pure functions: where to recharge, which projectile to
// dodge, how to steer toward a point (including a pitched and rolled hull),
// where to patrol around a defended socket, and how a world position
// becomes match integers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "match_builders.h"
#include "qorv_arena_data/prepared_arena.h"
#include "qorv_runtime/bot_world/navigation_helpers.h"
#include "qorv_runtime/physical_ship_world/physical_player_ship.h"
#include "qorv_simulation/guided_projectile_pool.h"
#include "qorv_simulation/plasma_projectile_pool.h"
#include "qorv_simulation/power_grid_match.h"
#include "qorv_simulation_ai/defence_patrol_policy.h"

namespace qorv_runtime {
namespace bot_world_helpers_test {
namespace {

using qorv_simulation::ObjectiveDirective;
using qorv_simulation::PowerGridMatch;
using qorv_simulation::Team;
using qorv_simulation_ai::NavigationPoint;
namespace ts = qorv_simulation::test_support;

// An arena of 120 x 60 tiles of 10 m: centre (600, 300).
qorv_arena_data::PreparedArenaData grid_arena() {
  qorv_arena_data::PreparedArenaData arena;
  arena.grid_width = 120;
  arena.grid_height = 60;
  arena.tile_size = 10;
  return arena;
}

// The small grid of the match tests (side-A root 0 at the origin, relays 1
// at (100, 0) and 2 at (0, 100)) with team A's relays built on 1 and 2.
PowerGridMatch grid_with_relays() {
  PowerGridMatch match = ts::new_match();
  const std::pair<const char*, qorv_simulation::PlanarPosition> builders[] = {{"a-1", {100, 20}}, {"a-2", {20, 100}}};
  for (const auto& [actor, at] : builders) {
    if (!ts::apply(match, ts::register_ship(actor, Team::A, at))) throw std::runtime_error("register");
    if (!ts::apply(match, ts::move_ship(actor, Team::A, at))) throw std::runtime_error("move");
  }
  if (!ts::apply(match, ts::build("a-1", Team::A, 1)) || !ts::apply(match, ts::build("a-2", Team::A, 2))) {
    throw std::runtime_error("build");
  }
  if (!ts::run_ticks(match, 200)) throw std::runtime_error("ticks");
  return match;
}

BotTickView view_of(const PowerGridMatch& match, const qorv_arena_data::PreparedArenaData& arena, Team team) {
  BotTickView view;
  view.match = &match;
  view.arena = &arena;
  view.team = team;
  return view;
}

TEST(BotEnergyAnchor, TheApproachLiesTheGivenTilesFromTheRootTowardTheCentre) {
  const auto arena = grid_arena();
  const auto point = energy_recovery::hangar_approach(arena, 0, 0, 3.0f);
  ASSERT_TRUE(point);
  const float length = std::sqrt(600.0f * 600.0f + 300.0f * 300.0f);
  EXPECT_NEAR(point->x, 600.0f / length * 30.0f, 1e-4f);
  EXPECT_NEAR(point->z, 300.0f / length * 30.0f, 1e-4f);
  // At the centre the direction has no length: the step is taken whole along
  // the (zero) offset, which leaves the point where it is.
  const auto centre = energy_recovery::hangar_approach(arena, 600, 300, 2.0f);
  ASSERT_TRUE(centre);
  EXPECT_EQ(centre->x, 600.0f);
  EXPECT_EQ(centre->z, 300.0f);

  EXPECT_EQ(energy_recovery::hangar_approach(arena, 16777217, 0, 3.0f).error(), BotWorldUpdateError::composition());
  auto huge = arena;
  huge.grid_width = 16777217;
  EXPECT_EQ(energy_recovery::hangar_approach(huge, 0, 0, 3.0f).error(), BotWorldUpdateError::composition());
}

TEST(BotEnergyAnchor, EqualDistancesGoToTheLowerSocketAndAFreshTeamRechargesAtItsHangar) {
  const PowerGridMatch built = grid_with_relays();
  ASSERT_TRUE(built.network().sockets()[1].operational());
  ASSERT_TRUE(built.network().sockets()[2].operational());
  const auto arena = grid_arena();
  const auto view = view_of(built, arena, Team::A);
  // (100, 100) is 100 m from relay 1 at (100, 0) and from relay 2 at (0, 100);
  // the root's approach point lies farther.
  const auto anchor = energy_recovery::select_anchor(view, 100.0f, 100.0f);
  ASSERT_TRUE(anchor);
  ASSERT_TRUE(*anchor);
  EXPECT_EQ((*anchor)->point.x, 100.0f);
  EXPECT_EQ((*anchor)->point.z, 0.0f);
  EXPECT_EQ((*anchor)->distance_squared, 10000.0f);
  // Nearer relay 2 it wins.
  const auto nearer = energy_recovery::select_anchor(view, 90.0f, 100.0f);
  ASSERT_TRUE(nearer && *nearer);
  EXPECT_EQ((*nearer)->point.x, 0.0f);
  EXPECT_EQ((*nearer)->point.z, 100.0f);

  // A fresh match: the team's only structure is its hangar root, whose
  // anchor is the approach point three tiles toward the centre.
  const PowerGridMatch fresh = ts::new_match();
  const auto root = energy_recovery::select_anchor(view_of(fresh, arena, Team::A), 500.0f, 0.0f);
  ASSERT_TRUE(root && *root);
  const auto approach = energy_recovery::hangar_approach(arena, 0, 0, 3.0f);
  EXPECT_EQ((*root)->point.x, approach->x);
  EXPECT_EQ((*root)->point.z, approach->z);
  // No team holds no hangar: no anchor.
  const auto none = energy_recovery::select_anchor(view_of(fresh, arena, Team::None), 0.0f, 0.0f);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

// A plasma round of team B launched at `from` and moved 10 m on along +x,
// flying +x at 400 m/s.
std::size_t plasma_round(qorv_simulation::PlasmaProjectilePool& pool, float x, std::uint8_t team = 1) {
  qorv_simulation::PlasmaProjectileLaunch launch;
  launch.position = {x - 10.0f, 0.0f, 0.0f};
  launch.direction = {1.0f, 0.0f, 0.0f};
  launch.team = team;
  const auto id = pool.launch(launch);
  if (!id) throw std::runtime_error("pool full");
  pool.move_to(*id, {x, 0.0f, 0.0f});
  return *id;
}

TEST(BotThreat, TheSoonestCloseApproachWithinRangeIsTheThreat) {
  qorv_host_api::PhysicsTransform ship;  // at the origin, at rest
  struct Row {
    float x;
    std::optional<float> time;
  };
  const Row rows[] = {
      {-480.0f, std::nullopt},  // closest approach 1.2 s ahead: ignored
      {-40.0f, 0.1f},
      {-400.0f, 1.0f},
      {-20.0f, std::nullopt},  // 0.05 s: too late to dodge
      {40.0f, std::nullopt},   // flying away
  };
  for (const Row& row : rows) {
    qorv_simulation::PlasmaProjectilePool pool;
    plasma_round(pool, row.x);
    const auto threat = evasion::select_threat_in(ship, 12.0f, Team::A, &pool, nullptr);
    ASSERT_TRUE(threat);
    ASSERT_EQ(threat->has_value(), row.time.has_value()) << row.x;
    if (row.time) {
      EXPECT_NEAR((*threat)->time, *row.time, 1e-6f) << row.x;
    }
  }

  // Own rounds, rounds that have not left their muzzle and rounds that pass
  // wide are no threat; of two threats the sooner one is.
  qorv_simulation::PlasmaProjectilePool pool;
  plasma_round(pool, -100.0f, 0);
  qorv_simulation::PlasmaProjectileLaunch fresh;
  fresh.position = {-60.0f, 0.0f, 0.0f};
  fresh.direction = {1.0f, 0.0f, 0.0f};
  fresh.team = 1;
  pool.launch(fresh);
  const auto wide = plasma_round(pool, -80.0f);
  pool.move_to(wide, {-80.0f, 0.0f, 13.0f});
  EXPECT_FALSE(*evasion::select_threat_in(ship, 12.0f, Team::A, &pool, nullptr));
  plasma_round(pool, -300.0f);
  const auto soon = plasma_round(pool, -200.0f);
  const auto threat = evasion::select_threat_in(ship, 12.0f, Team::A, &pool, nullptr);
  ASSERT_TRUE(threat && *threat);
  EXPECT_EQ((*threat)->id, soon);
}

TEST(BotThreat, APlasmaRoundWinsATieWithARocket) {
  qorv_host_api::PhysicsTransform ship;
  qorv_simulation::GuidedProjectilePool rockets;
  qorv_simulation::GuidedProjectileLaunch launch;
  launch.position = {0.0f, 0.0f, -200.0f};
  launch.direction = {0.0f, 0.0f, 1.0f};
  launch.rules = {0, 400, 240, 2560, 4000, 60};
  launch.identity = {3, 0, 1, 0};
  ASSERT_TRUE(rockets.launch(launch));
  ASSERT_TRUE(rockets.advance_projectile(0, std::nullopt, 1.0f / 60.0f));
  const auto rocket = rockets.projectile(0);
  ASSERT_TRUE(rocket);
  ASSERT_EQ(rocket->velocity[2], 400.0f);

  const auto alone = evasion::select_threat_in(ship, 12.0f, Team::A, nullptr, &rockets);
  ASSERT_TRUE(alone && *alone);
  EXPECT_EQ((*alone)->id, 1000u);

  // A round at the rocket's distance on the x axis comes as close as soon.
  qorv_simulation::PlasmaProjectilePool pool;
  pool.launch({{-10.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, {}, {}, 0, 1});
  pool.launch({{rocket->position[2] - 10.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, {}, {}, 0, 1});
  pool.move_to(1, {rocket->position[2], 0.0f, 0.0f});
  pool.retire(0);
  const auto tie = evasion::select_threat_in(ship, 12.0f, Team::A, &pool, &rockets);
  ASSERT_TRUE(tie && *tie);
  EXPECT_EQ((*tie)->time, (*alone)->time);
  EXPECT_EQ((*tie)->id, 1u);
}

// A rocket of `team` aimed at fleet ship `target`, flying +z at 320 m/s,
// `seconds` of flight away from a ship at the origin once it has flown one
// tick.
std::size_t rocket_toward(qorv_simulation::GuidedProjectilePool& rockets, float seconds, std::uint8_t target = 4,
                          std::uint8_t team = 1, float x = 0.0f) {
  qorv_simulation::GuidedProjectileLaunch launch;
  launch.position = {x, 0.0f, -(seconds * 320.0f + 320.0f / 60.0f)};
  launch.direction = {0.0f, 0.0f, 1.0f};
  launch.rules = {0, 320, 240, 2560, 4000, 60};
  launch.identity = {9, target, team, 0};
  const auto id = rockets.launch(launch);
  if (!id || !*id || !rockets.advance_projectile(**id, std::nullopt, 1.0f / 60.0f)) throw std::runtime_error("launch");
  return **id;
}

TEST(BotCountermeasure, ARocketAimedAtTheShipIsAnsweredOnlyWithinItsWindow) {
  using countermeasure::select_decoy_threat;
  const qorv_host_api::PhysicsTransform ship;
  struct Row {
    const char* what;
    float seconds;
    std::uint8_t target;
    std::uint8_t team;
    float radius;
    bool threat;
  };
  const Row rows[] = {
      {"1.4 s away", 1.4f, 4, 1, 600.0f, false},
      {"1.2 s away", 1.2f, 4, 1, 600.0f, true},
      {"0.5 s away", 0.5f, 4, 1, 600.0f, false},
      {"aimed at another ship", 1.0f, 5, 1, 600.0f, false},
      {"of the ship's own team", 1.0f, 4, 0, 600.0f, false},
      {"beyond the reaction radius", 1.0f, 4, 1, 300.0f, false},
  };
  for (const Row& row : rows) {
    qorv_simulation::GuidedProjectilePool rockets;
    const auto slot = rocket_toward(rockets, row.seconds, row.target, row.team);
    const auto threat = select_decoy_threat(rockets, ship, Team::A, 4, row.radius);
    EXPECT_EQ(threat.has_value(), row.threat) << row.what;
    if (row.threat) {
      EXPECT_EQ(threat, 1000u + slot) << row.what;
    }
  }

  // Of two rockets the sooner; a diverted one no longer counts.
  qorv_simulation::GuidedProjectilePool rockets;
  rocket_toward(rockets, 1.2f);
  const auto sooner = rocket_toward(rockets, 0.8f, 4, 1, 3.0f);
  EXPECT_EQ(select_decoy_threat(rockets, ship, Team::A, 4, 600.0f), 1000u + sooner);
  ASSERT_TRUE(rockets.divert_to_decoy(sooner, 77));
  EXPECT_EQ(select_decoy_threat(rockets, ship, Team::A, 4, 600.0f), 1000u);
}

// A ship whose orientation is yaw then pitch then roll, in degrees.
physical_ship_world::PhysicalPlayerShip ship_facing(double yaw, double pitch, double roll) {
  const auto half = [](double degrees) { return degrees * 3.14159265358979323846 / 360.0; };
  const double cy = std::cos(half(yaw)), sy = std::sin(half(yaw));
  const double cp = std::cos(half(pitch)), sp = std::sin(half(pitch));
  const double cr = std::cos(half(roll)), sr = std::sin(half(roll));
  // q = yaw(about y) * pitch(about x) * roll(about z), Hamilton products.
  const double w1 = cy * cp, x1 = cy * sp, y1 = sy * cp, z1 = -sy * sp;
  const double w = w1 * cr - z1 * sr;
  const double x = x1 * cr + y1 * sr;
  const double y = y1 * cr - x1 * sr;
  const double z = z1 * cr + w1 * sr;
  physical_ship_world::PhysicalPlayerShip ship;
  ship.transform.orientation = {static_cast<float>(w), static_cast<float>(x), static_cast<float>(y),
                                static_cast<float>(z)};
  return ship;
}

TEST(BotSteering, AlignmentAndTurnFollowTheShipsRotatedForward) {
  const auto identity = ship_facing(0, 0, 0);
  BotTickView view;
  view.ship = &identity;
  const auto ahead = planning::steering(view, 5.0f, 5.0f, 5.0f, 50.0f);
  ASSERT_TRUE(ahead);
  EXPECT_EQ(*ahead, (SteeringCommand{1.0f, 0.0f}));
  const auto right = planning::steering(view, 5.0f, 5.0f, 50.0f, 5.0f);
  ASSERT_TRUE(right);
  EXPECT_EQ(*right, (SteeringCommand{0.0f, 1.0f}));
  EXPECT_FALSE(planning::steering(view, 5.0f, 5.0f, 5.0f, 5.05f)) << "0.05 away";
  EXPECT_FALSE(planning::steering(view, 5.0f, 5.0f, std::numeric_limits<float>::quiet_NaN(), 5.0f));
  physical_ship_world::PhysicalPlayerShip degenerate;
  degenerate.transform.orientation = {0.0f, 0.0f, 0.0f, 0.0f};
  view.ship = &degenerate;
  EXPECT_FALSE(planning::steering(view, 5.0f, 5.0f, 5.0f, 50.0f));
}

// A hull yawed 60 degrees, pitched 15 and rolled 30 steering at a point
// straight along its forward is aligned and does not turn. The forward is
// the rotated +z axis, (2(xz + wy), 1 - 2(x^2 + y^2)); taking its z part as
// 1 - 2(y^2 + z^2) holds only for a pure yaw and would turn this hull away.
TEST(BotSteering, APitchedAndRolledHullSteersAlongItsForward) {
  const auto ship = ship_facing(60, 15, 30);
  const auto& q = ship.transform.orientation;
  const double fx = 2.0 * (double{q.x} * q.z + double{q.w} * q.y);
  const double fz = 1.0 - 2.0 * (double{q.x} * q.x + double{q.y} * q.y);
  const double length = std::sqrt(fx * fx + fz * fz);
  const float to_x = static_cast<float>(30.0 + 80.0 * fx / length);
  const float to_z = static_cast<float>(40.0 + 80.0 * fz / length);
  BotTickView view;
  view.ship = &ship;
  const auto steering = planning::steering(view, 30.0f, 40.0f, to_x, to_z);
  ASSERT_TRUE(steering);
  EXPECT_NEAR(steering->alignment, 1.0f, 1e-6f);
  EXPECT_NEAR(steering->turn, 0.0f, 1e-6f);

  const double wrong_z = 1.0 - 2.0 * (double{q.y} * q.y + double{q.z} * q.z);
  const double wrong_length = std::sqrt(fx * fx + wrong_z * wrong_z);
  EXPECT_LT((fx * fx + fz * wrong_z) / (length * wrong_length), 0.999) << "the pure-yaw form points elsewhere";
}

TEST(BotMissionNavigation, TruncatedWorldPositions) {
  using mission_navigation::truncated_world_position;
  EXPECT_EQ(truncated_world_position(-1.9f, 2.9f), std::make_pair(-1, 2));
  EXPECT_EQ(truncated_world_position(3e9f, std::numeric_limits<float>::quiet_NaN()), std::make_pair(0, 0));
  EXPECT_EQ(truncated_world_position(-2147483648.0f, 2147483520.0f), std::make_pair(INT32_MIN, 2147483520));
  EXPECT_EQ(truncated_world_position(-std::numeric_limits<float>::infinity(), -2147483904.0f), std::make_pair(0, 0));
}

TEST(BotMissionNavigation, PatrolPointsRingTheDefendedSocketOrFaceTheFrontline) {
  const PowerGridMatch match = ts::new_match();
  const auto arena = grid_arena();
  mission_navigation::DefencePatrolInputs inputs;
  inputs.match = &match;
  inputs.arena = &arena;
  inputs.period = 30;
  // Utility socket 3 at (200, 0) has no hangar root beside it: the ring of
  // radius 62, one step every 3 periods, staggered by 3 per slot.
  inputs.directive = ObjectiveDirective::defend_structure(3);
  const auto at = [&](std::uint8_t slot, std::uint64_t now) {
    inputs.roster_slot = slot;
    inputs.now = now;
    const auto point = mission_navigation::defence_patrol_target(inputs);
    if (!point || !*point) throw std::runtime_error("no patrol point");
    return **point;
  };
  const float d = 62.0f * 0.70710677f;
  EXPECT_EQ(at(0, 0).x, 262.0f);
  EXPECT_EQ(at(0, 89).x, 262.0f);
  EXPECT_EQ(at(0, 90).x, 200.0f + d);
  EXPECT_EQ(at(0, 90).z, d);
  EXPECT_EQ(at(0, 180).x, 200.0f);
  EXPECT_EQ(at(0, 180).z, 62.0f);
  EXPECT_EQ(at(3, 0).x, at(0, 90).x) << "slots 3 apart stand on neighbouring ring points";
  EXPECT_EQ(at(3, 0).z, at(0, 90).z);

  // Relay 1 at (100, 0) has the side-A root beside it: the frontline point
  // is the root reflected through the socket, (200, 0).
  inputs.directive = ObjectiveDirective::defend_structure(1);
  inputs.roster_slot = 2;
  inputs.now = 40;
  const auto frontline = mission_navigation::defence_patrol_target(inputs);
  ASSERT_TRUE(frontline && *frontline);
  const auto expected = qorv_simulation_ai::DefencePatrolPolicy::frontline_target(40, 30, 2, {100.0f, 0.0f},
                                                                                  {200.0f, 0.0f});
  ASSERT_TRUE(expected);
  EXPECT_EQ((*frontline)->x, expected->x);
  EXPECT_EQ((*frontline)->z, expected->z);

  inputs.period = 0;
  EXPECT_EQ(mission_navigation::defence_patrol_target(inputs).error(), BotWorldUpdateError::composition());
}

TEST(BotMissionNavigation, AdjacentSocketsFollowTheEdgeTable) {
  const PowerGridMatch match = ts::new_match();
  const auto root = [](qorv_simulation::PowerGridSocketKind k) { return k == qorv_simulation::PowerGridSocketKind::HangarRoot; };
  const auto other = [](qorv_simulation::PowerGridSocketKind k) { return k != qorv_simulation::PowerGridSocketKind::HangarRoot; };
  const auto beside_root = mission_navigation::adjacent_socket(match, 1, root);
  ASSERT_TRUE(beside_root && *beside_root);
  EXPECT_EQ((*beside_root)->x, 0.0f);
  EXPECT_EQ((*beside_root)->z, 0.0f);
  const auto from_root = mission_navigation::adjacent_socket(match, 0, other);
  ASSERT_TRUE(from_root && *from_root);
  const auto none = mission_navigation::adjacent_socket(match, 3, root);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_EQ(mission_navigation::adjacent_socket(match, 60000, root).error(), BotWorldUpdateError::composition());
}

}  // namespace
}  // namespace bot_world_helpers_test
}  // namespace qorv_runtime
