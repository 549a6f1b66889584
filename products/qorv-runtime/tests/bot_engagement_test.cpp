// A bot's engagement (target choice, counts, proposals, the doctrine) and
// its plasma trigger cadence, on a match of three per team whose ships stand
// where each case puts them.
#include <gtest/gtest.h>

#include <limits>

#include "qorv_runtime/bot_world/engagement.h"
#include "qorv_runtime/physical_ship_world/world.h"
#include "qorv_runtime/qorv_runtime.h"
#include "qorv_runtime_testing/fixtures.h"
#include "qorv_runtime_testing/runtime_access.h"
#include "qorv_simulation_ai/bot_mission_coordinator.h"
#include "qorv_simulation_ai/team_director.h"

namespace qorv_runtime {
namespace bot_engagement_test {
namespace {

using qorv_simulation::Team;
using qorv_simulation_ai::EngagementMode;

// Slots 0..2 are team A, 3..5 team B; the bot under test is slot 0 at
// (100, 100), every other ship parked far away until a case places it.
struct Field {
  Field() {
    AuthoritySetup setup;
    setup.players_per_team = 3;
    auto created = QorvRuntime::create_authority(testing::rift_crucible(), testing::default_ship(), setup);
    if (!created) throw std::runtime_error(message(created.error()));
    runtime = std::move(*created);
    for (std::size_t s = 0; s < 6; ++s) {
      physical_ship_world::PhysicalPlayerShip ship;
      ship.active = true;
      ship.player_id = static_cast<std::uint8_t>(s);
      world.ships[s] = ship;
    }
    place(0, 100.0f, 100.0f);
    for (std::size_t s = 1; s < 6; ++s) place(s, 380.0f, 250.0f);
    engagement.temperament = {80, 700, 700, 700, 250, 1};
    engagement.doctrine.hold_ticks = 80;
  }
  void place(std::size_t slot, float x, float z) { world.ships[slot]->transform.position = {x, 6.0f, z}; }
  void park(std::size_t slot) { world.ships[slot]->active = false; }
  BotTickView view(std::uint64_t now, std::uint64_t control_tick) const {
    BotTickView v;
    const auto& control = *runtime->player_control()->slot(0);
    v.ship = &*world.ships[0];
    v.bound = control.bound;
    v.fleet_handle = control.fleet_handle;
    v.team = Team::A;
    v.slot = 0;
    v.arena = &runtime->arena()->data;
    v.match = runtime->match();
    v.physical = &world;
    v.player_control = runtime->player_control();
    v.now = now;
    v.control_tick = control_tick;
    return v;
  }
  EngagementDecision update(std::uint64_t now, std::uint64_t control_tick) {
    const auto decided = engagement.update(view(now, control_tick), director, mission, EngagementInputs{100.0f, 100.0f});
    if (!decided) throw std::runtime_error(message(decided.error()));
    return *decided;
  }

  std::unique_ptr<QorvRuntime> runtime;
  physical_ship_world::AuthoritativePhysicalShipWorld world;
  qorv_simulation_ai::TeamDirector director = *qorv_simulation_ai::TeamDirector::create(Team::A, 24);
  qorv_simulation_ai::BotMissionCoordinator mission{0};
  Engagement engagement;
};

TEST(BotEngagement, TheNearestEnemyIsTakenAndTiesGoToTheLowerSlot) {
  Field f;
  f.place(4, 60.0f, 100.0f);
  f.place(3, 140.0f, 100.0f);
  const auto decision = f.update(0, 0);
  EXPECT_TRUE(decision.has_target);
  EXPECT_EQ(decision.target_slot, 3);
  EXPECT_EQ(f.engagement.lock_until, 240u);
  EXPECT_EQ(f.engagement.next_scan, 15u);
}

TEST(BotEngagement, AHumanEnemyCountsCloserThanABot) {
  Field f;
  f.place(3, 180.0f, 100.0f);  // a bot 80 m away: 6,400
  f.place(4, 100.0f, 200.0f);  // a human 100 m away: 10,000 x 0.58 = 5,800
  qorv_protocol::ControlState controls;
  ASSERT_TRUE(f.runtime->apply_player_control(RemoteControlFrame{9, 1, controls, 4}));
  EXPECT_EQ(f.update(0, 0).target_slot, 4);
}

TEST(BotEngagement, ATargetIsKeptUntilItsLockEndsAndANewcomerIsFarCloser) {
  Field f;
  f.place(3, 200.0f, 100.0f);  // 100 m: 10,000
  ASSERT_EQ(f.update(0, 1000).target_slot, 3);
  ASSERT_EQ(f.engagement.lock_until, 1240u);
  f.place(4, 100.0f, 130.0f);  // 30 m: far closer, but the lock holds
  EXPECT_EQ(f.update(15, 1239).target_slot, 3);
  f.place(4, 100.0f, 170.0f);  // 70 m: 4,900 x 100 is not below 10,000 x 49
  EXPECT_EQ(f.update(30, 1240).target_slot, 3);
  f.place(4, 100.0f, 169.9f);  // 69.9 m: 4,886
  EXPECT_EQ(f.update(45, 1240).target_slot, 4);
  EXPECT_EQ(f.engagement.lock_until, 1480u);
  // Between scans the target is kept without looking for another.
  f.place(3, 100.0f, 101.0f);
  EXPECT_EQ(f.update(50, 2000).target_slot, 4);
}

// A friend exactly 150 m away counts; one against three enemies within
// 150 m, a bot below 700 vitality breaks off, at 700 with energy it asks to
// intercept (and stays strategic until the director grants it).
TEST(BotEngagement, OutnumberedAndWornABotDisengages) {
  struct Row {
    float armour;
    std::uint8_t mode;
  };
  for (const Row row : {Row{39.8f, 3}, Row{40.0f, 0}}) {
    Field f;
    f.place(1, 250.0f, 100.0f);
    f.place(3, 130.0f, 100.0f);
    f.place(4, 100.0f, 140.0f);
    f.place(5, 60.0f, 100.0f);
    f.world.ships[0]->shield = 100.0f;
    f.world.ships[0]->armor = row.armour;
    const auto decision = f.update(0, 0);
    EXPECT_EQ(decision.mode, row.mode) << row.armour;
    EXPECT_EQ(decision.target_slot, 3);
  }
}

// Granted an engagement, a bot intercepts a target closer than 125.005 m
// (15,625 is below 15,626) and weighs a duel beyond it.
TEST(BotEngagement, WithinInterceptRangeAGrantedBotIntercepts) {
  struct Row {
    float x;
    std::uint8_t mode;
  };
  for (const Row row : {Row{225.0f, kEngagementDefensiveIntercept}, Row{226.0f, kEngagementFavourableDuel}}) {
    Field f;
    f.engagement.temperament.temperament_a = 900;  // a duel scores 370 here
    f.place(3, row.x, 100.0f);
    f.director.engagements().reservations_mut()[0] = {true, 3};
    const auto decision = f.update(0, 0);
    EXPECT_EQ(decision.mode, row.mode) << row.x;
    EXPECT_TRUE(decision.engaged) << row.x;
  }
}

TEST(BotEngagement, WithoutATargetADuelRunsOutItsSpanThenRejoins) {
  Field f;
  f.engagement.doctrine.mode = EngagementMode::FavourableDuel;
  f.engagement.doctrine.until_tick = 50;
  auto decision = f.update(10, 0);
  EXPECT_FALSE(decision.has_target);
  EXPECT_FALSE(decision.engaged);
  EXPECT_EQ(decision.mode, kEngagementFavourableDuel);
  decision = f.update(50, 0);
  EXPECT_EQ(decision.mode, kEngagementRejoin);
  EXPECT_EQ(f.engagement.doctrine.until_tick, 70u);
  // Rejoining: nothing is scanned until the rejoin ends, even with an enemy
  // beside the bot.
  f.place(3, 110.0f, 100.0f);
  decision = f.update(69, 0);
  EXPECT_EQ(decision.mode, kEngagementRejoin);
  EXPECT_FALSE(decision.has_target);
  decision = f.update(70, 0);
  EXPECT_EQ(decision.mode, kEngagementStrategic);
  EXPECT_EQ(f.update(71, 0).target_slot, 3);
}

TEST(BotEngagement, ShipsOutsideTheGridOrInactiveAreNotCandidates) {
  Field f;
  f.place(3, -1.0f, 100.0f);
  f.place(4, 100.0f, 400.0f);
  f.place(5, 120.0f, 100.0f);
  f.park(5);
  EXPECT_FALSE(f.update(0, 0).has_target);
}

qorv_simulation_ai::BotCommand command(qorv_simulation_ai::PrimaryTrigger trigger, std::uint8_t mode = 0) {
  qorv_simulation_ai::BotCommand c;
  c.primary_trigger = trigger;
  c.primary_weapon_mode = mode;
  return c;
}

TEST(BotPlasmaCadence, IntentFollowsTheBypassTheWishAndThePattern) {
  const BotTemperament temperament{80, 700, 700, 700, 250, 1};
  PlasmaCadence cadence;
  cadence.ticks = 9;
  cadence.held = true;
  EXPECT_EQ(*cadence.intent(true, true, kAimOnTarget, temperament, 5, 2), kTriggerBypass);
  EXPECT_EQ(cadence, PlasmaCadence{}) << "the bypass never consults the pattern";
  EXPECT_EQ(*cadence.intent(true, false, kAimOnTarget, temperament, 5, 2), kTriggerNone);

  cadence.held = true;
  EXPECT_EQ(*cadence.intent(false, false, kAimPitching, temperament, 5, 2), kTriggerHold);
  EXPECT_TRUE(cadence.latched);
  EXPECT_EQ(*cadence.intent(false, false, kAimNone, temperament, 5, 2), kTriggerNone);
  EXPECT_EQ(cadence, PlasmaCadence{});

  // Wanted fire runs the pattern: a hold, then a release once it lets go.
  bool released = false;
  for (int t = 0; t < 200 && !released; ++t) {
    const bool was_held = cadence.held;
    const std::uint8_t intent = *cadence.intent(false, true, kAimOnTarget, temperament, 5, 2);
    EXPECT_TRUE(cadence.active);
    EXPECT_EQ(cadence.ticks, static_cast<std::uint64_t>(t + 1));
    if (intent == kTriggerRelease) {
      EXPECT_TRUE(was_held);
      released = true;
    } else {
      EXPECT_TRUE(intent == kTriggerHold || intent == kTriggerNone);
    }
  }
  EXPECT_TRUE(released);

  cadence.ticks = std::numeric_limits<std::uint64_t>::max();
  const auto full = cadence.intent(false, true, kAimOnTarget, temperament, 5, 2);
  ASSERT_FALSE(full);
  EXPECT_EQ(message(full.error()), "bot world composition is inconsistent during Plasma cadence timeline");
}

TEST(BotPlasmaCadence, AFinishedFrameKeepsOrEndsTheRhythm) {
  using qorv_simulation_ai::PrimaryTrigger;
  PlasmaCadence cadence{7, false, true, false};
  cadence.finish_frame(command(PrimaryTrigger::Hold));
  EXPECT_EQ(cadence, (PlasmaCadence{7, true, true, false}));
  cadence.finish_frame(command(PrimaryTrigger::Idle));
  EXPECT_FALSE(cadence.held);
  EXPECT_EQ(cadence.ticks, 7u);
  cadence.active = false;
  cadence.finish_frame(command(PrimaryTrigger::Hold));
  EXPECT_EQ(cadence, PlasmaCadence{}) << "a frame without plasma activity ends it";
  cadence = {7, true, true, false};
  cadence.finish_frame(command(PrimaryTrigger::Hold, 1));
  EXPECT_EQ(cadence, PlasmaCadence{}) << "a shield-beam hold";
  cadence = {7, true, false, true};
  cadence.finish_frame(command(PrimaryTrigger::Cancel));
  EXPECT_EQ(cadence, PlasmaCadence{});
}

}  // namespace
}  // namespace bot_engagement_test
}  // namespace qorv_runtime
