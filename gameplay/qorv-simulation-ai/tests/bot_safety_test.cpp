// The safety layer: the launch corridor, the stuck window and its strike
// limit, recovery escalation, collision leases, activity liveness and the
// recovery effects on the navigator and the team director.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "match_builders.h"
#include "qorv_simulation/power_grid_match.h"
#include "qorv_simulation_ai/bot_command.h"
#include "qorv_simulation_ai/bot_mission_coordinator.h"
#include "qorv_simulation_ai/bot_safety.h"
#include "qorv_simulation_ai/defence_patrol_policy.h"
#include "qorv_simulation_ai/energy_plan.h"
#include "qorv_simulation_ai/navigator.h"
#include "qorv_simulation_ai/team_director.h"
#include "qorv_testing/counting_allocator.h"

namespace qorv_simulation_ai {
namespace bot_safety_test {
namespace {

using qorv_simulation::PhysicalSide;

// The default arena: 48 x 32 cells of 8 m, so its centre (192, 128) lies
// along +x from hangar A's root at (20, 132).
constexpr NavigationPoint kSpawn{20.0f, 132.0f};
const Orientation kFacingZ{};
// A quaternion stores half angles, so the quarter turn about the y axis that brings the heading
// from +z to +x has cos 45° and sin 45°, both 0.7071, as its components.
const Orientation kFacingX{0.70710677f, 0.0f, 0.70710677f, 0.0f};

// The spawn stays at hangar A's root, so a test sets the distance flown through the position
// alone.
LaunchContext launch_at(NavigationPoint position, Orientation orientation = kFacingZ) {
  return LaunchContext{orientation, kSpawn, position, 48, 32, 8};
}

TEST(LaunchCorridor, ClearsAtThreeAndAHalfTilesAlongTheAxisTowardTheCentre) {
  LaunchCorridor corridor;
  // Progress is measured along the axis from the spawn toward the centre, here +x. The limit is
  // 3.5 x 8 m = 28 m, so 27.99 m still steers, whatever the 50 m of sideways offset.
  EXPECT_EQ(corridor.update(launch_at({kSpawn.x + 27.99f, kSpawn.z + 50.0f}, kFacingX))->kind,
            LaunchCorridorResultKind::Steer)
      << "sideways distance does not count";
  const auto cleared = corridor.update(launch_at({kSpawn.x + 28.0f, kSpawn.z}));
  EXPECT_EQ(*cleared, (LaunchCorridorResult{LaunchCorridorResultKind::Cleared, 28.0f}));
  EXPECT_TRUE(corridor.done());
  EXPECT_EQ(corridor.clear_count(), 1u);
  // Clearing is final: the same context makes a fresh corridor steer, but this one stays inactive
  // even with the ship back at its spawn.
  EXPECT_EQ(corridor.update(launch_at(kSpawn))->kind, LaunchCorridorResultKind::Inactive) << "done";

  // Hangar B's root at (364, 132): the axis is -x.
  LaunchCorridor other;
  // 364 - 336 = 28 m flown toward -x, exactly the clearing distance. Progress taken along +x would
  // be -28 and would not clear.
  LaunchContext east = launch_at({336.0f, 132.0f});
  east.spawn_origin = {364.0f, 132.0f};
  EXPECT_EQ(other.update(east)->kind, LaunchCorridorResultKind::Cleared);
  LaunchCorridor gone;
  EXPECT_EQ(gone.update(std::nullopt)->kind, LaunchCorridorResultKind::Inactive);
  EXPECT_TRUE(gone.done()) << "no launch context ends the corridor";
}

TEST(LaunchCorridor, FirstAimsFourAndAQuarterTilesOut) {
  // Facing +x at 27 m out, the aim lies 7 m ahead (34 m out): 1 m aside it
  // is within the aligned cone (cos 0.985), 1.3 m aside it is not. Together
  // they pin the aim between 4.09 and 4.30 tiles out.
  LaunchCorridor corridor;
  // The aim is 7 m ahead. With 1 m aside the cosine is 7 / sqrt(50) = 0.990, inside the cone; with
  // 1.3 m it is 7 / sqrt(50.69) = 0.983, just outside. The second ship gets a yaw correction but
  // keeps driving forward.
  const auto near = corridor.update(launch_at({kSpawn.x + 27.0f, kSpawn.z - 1.0f}, kFacingX));
  EXPECT_EQ(near->yaw, kYawNone);
  EXPECT_TRUE(near->forward);
  const auto off = corridor.update(launch_at({kSpawn.x + 27.0f, kSpawn.z - 1.3f}, kFacingX));
  EXPECT_EQ(off->yaw, kYawPositive) << "the aim lies toward yaw +1";
  EXPECT_TRUE(off->forward);
  // Turning: facing +z, the aim lies to the +x side (turn > 0, yaw 0);
  // facing -z, the other way.
  EXPECT_EQ(*corridor.update(launch_at(kSpawn)), (LaunchCorridorResult{LaunchCorridorResultKind::Steer, 0.0f, kYawNegative, false}));
  const Orientation facing_minus_z{0.0f, 0.0f, 1.0f, 0.0f};
  EXPECT_EQ(corridor.update(launch_at(kSpawn, facing_minus_z))->yaw, kYawPositive);
  // A ship facing straight up has no planar heading: yaw none, no drive.
  const Orientation up{0.70710677f, 0.70710677f, 0.0f, 0.0f};
  // An aligned ship also gets no yaw, so the forward flag is what tells the two cases apart.
  EXPECT_EQ(*corridor.update(launch_at(kSpawn, up)), (LaunchCorridorResult{LaunchCorridorResultKind::Steer, 0.0f, kYawNone, false}));
}

TEST(LaunchCorridor, RefusesGridsOutsideSixteenBitsAndNonFinitePositions) {
  // One bad value per row: width 0, a height one above the 16-bit maximum of 65,535, and tile size
  // 0.
  for (const auto& [w, h, tile] : {std::tuple{0u, 32u, 8u}, {48u, 65536u, 8u}, {48u, 32u, 0u}}) {
    LaunchCorridor corridor;
    LaunchContext c = launch_at(kSpawn);
    c.grid_width = w;
    c.grid_height = h;
    c.tile_size = tile;
    EXPECT_EQ(message(corridor.update(c).error()), "launch corridor requires a positive 16-bit grid");
  }
  LaunchCorridor corridor;
  const auto nan = corridor.update(launch_at({NAN, 0.0f}));
  EXPECT_EQ(message(nan.error()), "planar displacement must be finite");
}

TEST(BotSafety, StrikeLimitsFollowSpeedAndWeight) {
  struct Row {
    std::uint32_t speed;
    std::uint16_t weight;
    std::uint8_t limit;
  };
  // More speed means fewer strikes: at weight 150 the limit falls from 6 at rest to 4 at 10,000
  // and 2 at 20,000, and 90,000 does not push it lower. A ship at rest gets 2 at weight 1000 but 6
  // at weight 150.
  const Row rows[] = {
      {0, 1000, 2},      {5000, 0, 6},  {20000, 0, 2},   {0, 150, 6}, {20000, 150, 2},
      {90000, 150, 2},   {10000, 150, 4}, {0, 0, 6},  // weight 0 at rest: nothing to divide by, the limit's ceiling
  };
  for (const Row& r : rows) EXPECT_EQ(strike_limit(r.speed, r.weight), r.limit) << r.speed << " " << r.weight;
}

// A ship that never moves, observed every tick from tick `from`.
struct Stuck {
  BotSafety safety;
  std::uint64_t tick = 0;
  // At rest with weight 1000 the strike limit is 2, so with windows of 60 ticks a recovery comes
  // after two windows: at ticks 120, 240, 360 and so on. Tests that need more strikes lower the
  // weight to 150.
  SafetyObservation o{.cause = ObjectiveTarget{ObjectiveTargetKind::Cut, PhysicalSide::A, 3},
                      .escalation_cell_size = 40.0f,
                      .escalation_distance = 20.0f,
                      .window = 60,
                      .speed = 0,
                      .speed_weight = 1000,
                      .activity_code = 1};

  explicit Stuck(std::uint8_t slot = 0) {
    o.slot = slot;
    o.position = kSpawn;
    o.launch = launch_at(kSpawn);  // the corridor never clears: the window counts
  }
  // Observes until the next recovery; returns its report.
  SafetyReport next_recovery() {
    // The tick carries on across calls, so repeated calls walk through successive recoveries of
    // one history. With the default settings a recovery takes about 120 ticks, well within the
    // guard, which stops the loop if none comes.
    for (int guard = 0; guard < 1000; ++guard) {
      o.tick = tick++;
      const auto report = safety.observe(o);
      EXPECT_TRUE(report);
      if (report && report->stuck_verdict == kStuckRecovery) return *report;
    }
    ADD_FAILURE() << "no recovery";
    return {};
  }
};

TEST(BotSafety, AStuckWindowStrikesUntilTheLimitThenRecovers) {
  Stuck s;
  s.o.speed_weight = 150;  // at rest: six strikes
  std::vector<std::uint8_t> verdicts;
  for (; s.tick <= 360; ++s.tick) {
    s.o.tick = s.tick;
    const auto report = s.safety.observe(s.o);
    ASSERT_TRUE(report);
    // Windows end at multiples of 60 because the first observation, at tick 0, starts the first
    // one. The sixth strike is reported as the recovery itself, so the list holds five strikes,
    // and the count is back at 0 by then.
    if (s.tick % 60 == 0) verdicts.push_back(report->stuck_verdict);
    if (s.tick == 59) {
      EXPECT_EQ(report->stuck_verdict, kStuckWindowRunning);
    }
    if (s.tick == 300) {
      EXPECT_EQ(report->strikes, 5);
      EXPECT_EQ(report->strike_limit, 6);
    }
    if (s.tick == 360) {
      EXPECT_EQ(report->strikes, 0);
      EXPECT_EQ(report->recovery_count, 1u);
      EXPECT_EQ(report->effect, RecoveryEffect::count_only());
      // The lease (slot 0, first lease: pattern 0) overrides the corridor.
      EXPECT_EQ(report->steering_source, kSteeringCollisionLease);
      EXPECT_EQ(report->yaw, kYawNegative);
      EXPECT_EQ(report->translation, kTranslationReverse);
      EXPECT_EQ(s.safety.lease().expiry_tick, 360u + 75u) << "ceil(5 x 60 / 4) ticks";
    }
  }
  EXPECT_EQ(verdicts, (std::vector<std::uint8_t>{kStuckWindowStarted, kStuckStrike, kStuckStrike, kStuckStrike,
                                                 kStuckStrike, kStuckStrike, kStuckRecovery}));
  // The lease runs out at its expiry tick and the corridor steers again.
  for (; s.tick <= 435; ++s.tick) {
    // The expiry tick is exclusive: the lease steers through tick 434, and at 435 the corridor
    // takes over because the ship has not left it.
    s.o.tick = s.tick;
    const auto report = s.safety.observe(s.o);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->steering_source, s.tick < 435 ? kSteeringCollisionLease : kSteeringLaunchCorridor) << s.tick;
  }
  EXPECT_EQ(s.safety.lease().yaw, 255) << "cleared";
}

TEST(BotSafety, MovingTwoAndAHalfMetresResetsTheStrikesAndOnlyCountingWindowsCount) {
  Stuck s;
  s.o.speed_weight = 150;
  for (; s.tick <= 120; ++s.tick) {
    s.o.tick = s.tick;
    ASSERT_TRUE(s.safety.observe(s.o));
  }
  EXPECT_EQ(s.safety.window().strikes, 2);
  s.o.position.x += 1.5f;
  s.o.position.z += 2.0f;  // 2.5 m from the anchor
  // The offset is sqrt(1.5² + 2²) = 2.5 m, exactly enough to count as progress. The tick jumps
  // from 120 to 180, which works because a window ends by tick number and not by the number of
  // observations.
  s.o.tick = 180;
  EXPECT_EQ(s.safety.observe(s.o)->stuck_verdict, kStuckProgress);
  EXPECT_EQ(s.safety.window().strikes, 0);

  // Out of the corridor and without a collision the window does not count.
  BotSafety out;
  SafetyObservation o = s.o;
  // Without a launch context the corridor ends at the first observation. The window that closes at
  // tick 60 then adds no strike, although the ship has not moved.
  o.launch.reset();
  for (std::uint64_t tick = 0; tick <= 60; ++tick) {
    o.tick = tick;
    ASSERT_TRUE(out.observe(o));
  }
  EXPECT_EQ(out.window().strikes, 0);
  // The collision mark makes the window that ends at tick 120 count. One strike is below the limit
  // of 6, so no lease starts, and with the corridor gone nothing steers.
  out.note_collision();
  o.tick = 120;
  const auto struck = out.observe(o);
  EXPECT_EQ(struck->stuck_verdict, kStuckStrike);
  EXPECT_FALSE(out.window().collision) << "cleared with the window";
  EXPECT_EQ(struck->steering_source, kSteeringNone);
}

TEST(BotSafety, AZeroWindowEvaluatesEveryTickWithoutDividingByZero) {
  Stuck s;
  s.o.window = 0;
  std::vector<std::uint8_t> verdicts;
  // With no window length, ticks 1, 2 and 3 each close a window. The limit is 2, so tick 2
  // recovers and tick 3 strikes again. The lease length is derived from the window, so it is 0 too
  // and the expiry equals the recovery tick.
  for (int i = 0; i < 4; ++i) {
    s.o.tick = s.tick++;
    const auto report = s.safety.observe(s.o);
    ASSERT_TRUE(report);
    verdicts.push_back(report->stuck_verdict);
  }
  EXPECT_EQ(verdicts, (std::vector<std::uint8_t>{kStuckWindowStarted, kStuckStrike, kStuckRecovery, kStuckStrike}));
  EXPECT_EQ(s.safety.window().start_tick, 3u);
  EXPECT_EQ(s.safety.lease().expiry_tick, 2u) << "a lease of no ticks is over at once";
}

TEST(BotSafety, LeasePatternsRotateBySlotAndRepeatAfterSix) {
  const std::uint8_t yaw[6] = {kYawNegative, kYawPositive, kYawNegative, kYawNegative, kYawPositive, kYawNegative};
  const std::uint8_t translation[6] = {kTranslationReverse,        kTranslationReverse,        kTranslationStrafeNegative,
                                       kTranslationStrafePositive, kTranslationStrafeNegative, kTranslationStrafePositive};
  // Slots 1 and 7 must give the same sequence, since both leave 1 modulo 6. The seventh lease
  // wraps round to the pattern of the first: for slot 7, lease 5 gives (5 + 1) % 6 = 0 and lease 6
  // gives 1.
  for (const std::uint8_t slot : {0, 1, 7}) {
    Stuck s(slot);
    for (int lease = 0; lease < 7; ++lease) {
      const SafetyReport r = s.next_recovery();
      const int pattern = (lease % 6 + slot % 6) % 6;
      EXPECT_EQ(r.yaw, yaw[pattern]) << int{slot} << " " << lease;
      EXPECT_EQ(r.translation, translation[pattern]) << int{slot} << " " << lease;
      EXPECT_EQ(s.safety.lease().ordinal, static_cast<std::uint64_t>(lease + 1));
    }
  }
}

TEST(BotSafety, TheThirdRecoveryInOnePlaceEscalatesToTheTarget) {
  Stuck s;
  // The ship stays in one cell with one cause, so successive recoveries climb the ladder: count,
  // restart the search, then act on the target. The target effect carries two reasons, one for a
  // replan and one for a restart, and the applier chooses between them.
  EXPECT_EQ(s.next_recovery().effect, RecoveryEffect::count_only());
  EXPECT_EQ(s.next_recovery().effect, RecoveryEffect::restart_search());
  const RecoveryEffect target = s.next_recovery().effect;
  EXPECT_EQ(target, RecoveryEffect::on_target(*s.o.cause));
  EXPECT_EQ(target.kind, 3);
  EXPECT_EQ(target.socket, 3);
  EXPECT_EQ(target.replan_reason, 13);
  EXPECT_EQ(target.restart_reason, 9);
  EXPECT_EQ(s.next_recovery().effect, target) << "and stays there";
  // The third and the fourth recovery both reached the last level, and both are counted.
  EXPECT_EQ(s.safety.escalation().final_escalation_count, 2u);

  Stuck suppressed;
  suppressed.o.target_escalation_suppressed = true;
  suppressed.next_recovery();
  suppressed.next_recovery();
  // Suppression replaces the target effect with the one below it, so the bot still restarts its
  // search.
  EXPECT_EQ(suppressed.next_recovery().effect, RecoveryEffect::restart_search());
  Stuck idle;
  idle.o.cause.reset();
  idle.next_recovery();
  EXPECT_EQ(idle.next_recovery().effect, RecoveryEffect::count_only()) << "no mission never repeats";
}

TEST(RecoveryEscalation, StartsAgainAfterMovingChangingCellOrCause) {
  RecoveryEscalation e;
  const std::optional<ObjectiveTarget> cut = ObjectiveTarget{ObjectiveTargetKind::Cut, PhysicalSide::A, 3};
  // Distance is measured from the previous record, not from the first: 29 is 19 m from 10, then 9
  // is 20 m from 29 and starts again. At 40.5 the ship has moved 0.6 m, but floor(40.5 / 40) is 1
  // where 39.9 gave 0, so the new cell alone resets the level.
  EXPECT_EQ(*e.record(cut, 10.0f, 10.0f, 40.0f, 20.0f), kEscalationFirst);
  EXPECT_EQ(*e.record(cut, 29.0f, 10.0f, 40.0f, 20.0f), kEscalationSecond) << "19 m: not moved";
  EXPECT_EQ(*e.record(cut, 9.0f, 10.0f, 40.0f, 20.0f), kEscalationFirst) << "moved 20 m since the last";
  EXPECT_EQ(*e.record(cut, 9.5f, 10.0f, 40.0f, 20.0f), kEscalationSecond);
  EXPECT_EQ(*e.record(cut, 39.5f, 10.0f, 40.0f, 20.0f), kEscalationFirst);
  EXPECT_EQ(*e.record(cut, 39.9f, 10.0f, 40.0f, 20.0f), kEscalationSecond);
  EXPECT_EQ(*e.record(cut, 40.5f, 10.0f, 40.0f, 20.0f), kEscalationFirst) << "another cell";
  EXPECT_EQ(*e.record(cut, 40.5f, 10.0f, 40.0f, 20.0f), kEscalationSecond);
  const std::optional<ObjectiveTarget> other = ObjectiveTarget{ObjectiveTargetKind::Cut, PhysicalSide::A, 4};
  EXPECT_EQ(*e.record(other, 40.5f, 10.0f, 40.0f, 20.0f), kEscalationFirst) << "another target";
  EXPECT_EQ(*e.record(other, 40.5f, 10.0f, 40.0f, 20.0f), kEscalationSecond);
  EXPECT_EQ(*e.record(other, 40.5f, 10.0f, 40.0f, 20.0f), kEscalationThird);
  // Five records so far reached the second level and one the third. First-level records appear in
  // neither counter.
  EXPECT_EQ(e.escalation_count, 5u);
  EXPECT_EQ(e.final_escalation_count, 1u);
  // Negative coordinates floor into their own cells.
  EXPECT_EQ(*e.record(other, -0.5f, 10.0f, 40.0f, 20.0f), kEscalationFirst);
  // floor(-0.5 / 40) is -1. Truncation toward zero would give cell 0 and merge the two sides of
  // the axis.
  EXPECT_EQ(e.last_cell_x, -1);
  for (const float distance : {0.0f, -1.0f, NAN, INFINITY}) {
    // Works on a copy so that e keeps the level the failed call is compared with.
    RecoveryEscalation copy = e;
    EXPECT_EQ(copy.record(other, 0.0f, 0.0f, 40.0f, distance).error(), RecoveryError::Distance);
    EXPECT_EQ(copy.level, e.level) << "nothing changes";
  }
}

TEST(ActivityLiveness, ReportsLongStillnessSpacedAndHoldsWhenTheyLatchOrRelease) {
  ActivityLiveness a;
  // The window W is 10 ticks and the hold flag stays clear, so the thresholds below are 20 ticks
  // for 2W and 50 ticks for 5W.
  const auto still = [&](std::uint64_t tick, std::uint16_t cls, NavigationPoint at = {0.0f, 0.0f}) {
    return a.observe(ActivityObservation{tick, at, 10, cls, false}).value();
  };
  EXPECT_FALSE(still(0, 4).unexplained_inactivity);
  EXPECT_FALSE(still(19, 4).unexplained_inactivity);
  EXPECT_TRUE(still(20, 4).unexplained_inactivity) << "still for 2W";
  EXPECT_FALSE(still(40, 4).unexplained_inactivity) << "within 5W of the last report";
  // 50 ticks have passed since the report at tick 20, so the spacing allows another one.
  EXPECT_TRUE(still(70, 4).unexplained_inactivity);
  EXPECT_FALSE(still(71, 5).unexplained_inactivity) << "a new class starts again";
  EXPECT_EQ(a.transitions(), 1u);
  EXPECT_FALSE(still(72, 5, {3.0f, 0.0f}).unexplained_inactivity) << "moved";
  EXPECT_EQ(a.stillness(), 0u);

  // Hold class 13: a hold of 2W latches once; moving releases it.
  EXPECT_FALSE(still(80, 13).hold_released);
  EXPECT_FALSE(still(85, 13).unexplained_inactivity);
  EXPECT_FALSE(still(90, 13).unexplained_inactivity) << "held 10 ticks";
  EXPECT_TRUE(still(100, 13).unexplained_inactivity) << "held 2W: the hold latches";
  EXPECT_EQ(a.hold_count(), 1u);
  EXPECT_FALSE(still(110, 13).unexplained_inactivity) << "latched once";
  EXPECT_EQ(a.hold_count(), 1u);
  const ActivityReport released = still(111, 13, {5.0f, 0.0f});
  EXPECT_TRUE(released.hold_released);
  EXPECT_TRUE(released.unexplained_inactivity);
  // The hold began at 80 and was last seen at 110, which gives 30. The releasing observation at
  // 111 does not lengthen it.
  EXPECT_EQ(a.longest_hold(), 30u);
  // Class 12 holds only while the hold flag is clear.
  EXPECT_FALSE(a.observe(ActivityObservation{120, {5.0f, 0.0f}, 10, 12, true})->hold_released);
  EXPECT_EQ(a.hold(), 0u);
  EXPECT_EQ(message(BotSafetyError{BotSafetyErrorKind::Activity}), "activity observation: bot activity counter overflow");
}

TEST(BotSafety, ErrorsNameThePartAndShowTheInnerText) {
  BotSafetyError lease{BotSafetyErrorKind::Lease};
  lease.lease = CollisionRecoveryError{CollisionRecoveryErrorKind::Ordinal, 3, 5};
  EXPECT_EQ(message(lease), "collision lease: collision recovery ordinal 3 does not follow 5");
  lease.lease = CollisionRecoveryError{CollisionRecoveryErrorKind::Expiry};
  EXPECT_EQ(message(lease), "collision lease: collision recovery expiry tick overflow");
  EXPECT_EQ(message(BotSafetyError{BotSafetyErrorKind::Progress}),
            "collision progress: collision-progress recovery counter overflow");
  BotSafetyError recovery{BotSafetyErrorKind::Recovery};
  recovery.recovery = RecoveryError::Distance;
  EXPECT_EQ(message(recovery), "recovery escalation: recovery distance must be finite and positive");
  BotSafetyError launch{BotSafetyErrorKind::Launch};
  launch.launch = LaunchCorridorError{LaunchCorridorErrorKind::Counter};
  EXPECT_EQ(message(launch), "launch corridor: launch clear counter overflow");

  // A failed observation writes nothing back.
  Stuck s;
  // A zero distance is rejected when a recovery is recorded, so the earlier ticks succeed: 60 adds
  // the first strike, and 120, which would be the recovery, fails. The guard of 200 leaves room
  // for that.
  s.o.escalation_distance = 0.0f;
  const auto failed = [&] {
    for (int guard = 0; guard < 200; ++guard) {
      s.o.tick = s.tick++;
      const auto r = s.safety.observe(s.o);
      if (!r) return r.error();
    }
    return BotSafetyError{};
  }();
  EXPECT_EQ(message(failed), "recovery escalation: recovery distance must be finite and positive");
  EXPECT_EQ(s.safety.window().recovery_count, 0u);
  EXPECT_EQ(s.safety.window().strikes, 1) << "the strike before the failing one stays";
}

TEST(RecoveryEffectApplier, ARepeatedTargetEffectAsksTheDirectorToReplan) {
  using namespace qorv_simulation;
  const PowerGridMatch match = test_support::new_match();
  TeamDirector director = *TeamDirector::create(Team::A, 8);
  const std::vector<PowerGridObjective> list{PowerGridObjective::make(ObjectiveDirective::expand(1), 70),
                                            PowerGridObjective::make(ObjectiveDirective::expand(2), 70)};
  ASSERT_TRUE(director.plan(match, std::vector{BotRosterEntry{100, 0, 2, BotRole::Builder}}, list));
  const ObjectiveTarget assigned{ObjectiveTargetKind::Expand, PhysicalSide::A, 1};
  // The replan rule depends on what the director has published for slot 2. Both candidates have
  // priority 70, so the test first makes sure which one the bot was given.
  ASSERT_EQ(ObjectiveTarget::of(director.published()[2].candidate), assigned);
  Navigator navigator;
  BotRecoveryRecord record;

  EXPECT_EQ(*RecoveryEffectApplier::apply(RecoveryEffect::count_only(), 2, record, navigator, director), kRecoveryCounted);
  EXPECT_EQ(record.last_reason, 9);
  EXPECT_EQ(navigator.direction_offset(), 0);
  EXPECT_EQ(*RecoveryEffectApplier::apply(RecoveryEffect::restart_search(), 2, record, navigator, director),
            kRecoverySearchRestarted);
  EXPECT_EQ(record.last_reason, 12);
  EXPECT_EQ(navigator.direction_offset(), 1) << "the search restarts rotated";

  // The first target effect remembers its target and restarts the search;
  // a repeat on the target the bot is still assigned to asks for a replan.
  const RecoveryEffect effect = RecoveryEffect::on_target(assigned);
  // The same effect is applied twice with different results. The first call finds no stored
  // target, stores this one and uses the restart reason 9; the second finds it stored and still
  // assigned, and uses the replan reason 13.
  EXPECT_EQ(*RecoveryEffectApplier::apply(effect, 2, record, navigator, director), kRecoverySearchRestarted);
  EXPECT_EQ(record.stuck_target, assigned);
  EXPECT_EQ(record.last_reason, 9);
  EXPECT_TRUE(director.last_plan_tick());
  EXPECT_EQ(*RecoveryEffectApplier::apply(effect, 2, record, navigator, director), kRecoveryReplanRequested);
  EXPECT_EQ(record.last_reason, 13);
  EXPECT_EQ(record.phase, 4);
  // Four calls so far and four counts, whatever the outcome of the call.
  EXPECT_EQ(record.recovery_count, 4u);
  EXPECT_EQ(director.rejected_targets()[2], assigned);
  EXPECT_FALSE(director.last_plan_tick()) << "the next tick plans";
  // The three effects after the count-only one each rotated the search by one, including the call
  // that asked for a replan.
  EXPECT_EQ(navigator.direction_offset(), 3);

  // A target the director no longer gives the bot only restarts the search.
  const RecoveryEffect elsewhere = RecoveryEffect::on_target({ObjectiveTargetKind::Expand, PhysicalSide::A, 2});
  // The first call stores the new target in place of the old one. The second is a repeat, but the
  // published slot does not hold that target, so it stops at the restart.
  EXPECT_EQ(*RecoveryEffectApplier::apply(elsewhere, 2, record, navigator, director), kRecoverySearchRestarted);
  EXPECT_EQ(*RecoveryEffectApplier::apply(elsewhere, 2, record, navigator, director), kRecoverySearchRestarted);
  // At the maximum the call fails with a counter error and the count does not wrap to 0.
  record.recovery_count = UINT64_MAX;
  EXPECT_EQ(RecoveryEffectApplier::apply(effect, 2, record, navigator, director).error(), RecoveryError::Counter);
  EXPECT_EQ(record.recovery_count, UINT64_MAX);
}

// The per-bot layers on a stuck bot for 6,000 ticks: safety observations
// with their recoveries, leases and escalations, the recovery effects on the
// navigator and the director, the mission coordinator with diversions, the
// energy plan and the patrol point. None of them allocates.
TEST(PerBotLayers, AllocateNothing) {
  using namespace qorv_simulation;
  const PowerGridMatch match = test_support::new_match();
  TeamDirector director = *TeamDirector::create(Team::A, 8);
  const std::vector<PowerGridObjective> list{PowerGridObjective::make(ObjectiveDirective::cut(3, false, 2, 2), 93)};
  const std::vector<BotRosterEntry> roster{BotRosterEntry{100, 0, 0, BotRole::Raider}};
  ASSERT_TRUE(director.plan(match, roster, list));
  Navigator navigator;
  BotRecoveryRecord record;
  BotMissionCoordinator coordinator(0);
  Stuck s;
  s.o.cause = ObjectiveTarget::of(list[0]);
  std::uint64_t checksum = 0;

  // Taken after the setup, because building the list, the roster and the first plan may allocate.
  // The loop passes these same vectors again, so a replan inside the measured stretch creates no
  // new ones.
  const std::uint64_t before = qorv_testing::allocation_count();
  for (int i = 0; i < 6000; ++i) {
    s.o.tick = s.tick++;
    const auto report = s.safety.observe(s.o);
    ASSERT_TRUE(report);
    if (report->stuck_verdict == kStuckRecovery) {
      checksum += *RecoveryEffectApplier::apply(report->effect, 0, record, navigator, director);
      // An applied effect can clear the last plan tick to ask for a replan. Planning here, before
      // the slot is read, lets the coordinator see the new assignment in the same tick.
      if (!director.last_plan_tick()) {
        ASSERT_TRUE(director.plan(match, roster, list));
      }
    }
    const AssignmentSlot& slot = director.published()[0];
    ASSERT_TRUE(coordinator.sync_assignment(AssignmentView{slot.score, slot.revision, slot.candidate, 0, slot.capacity, slot.mode}));
    // A replan may leave the bot without an assignment. Observing would then return an error, and
    // dereferencing that result would be invalid.
    if (coordinator.mode() != kModeNone) {
      // The squared distance runs from 0 to 29,900, below 240² = 57,600, so the bot stays within
      // the radius while sight drops out on every seventh tick. This exercises the sight budget
      // along with arrival.
      checksum += coordinator.observe(MissionObservation{static_cast<std::uint64_t>(i % 300) * 100, 17, 240, i % 7 != 0})->arrived;
      if (i % 500 == 0) checksum += *coordinator.request_tactical_diversion();
    }
    const auto energy = Planner::energy_plan(ObjectiveTargetKind::Cut, EnergyInput{static_cast<std::uint32_t>(i * 10), 100000, 0, 50, 20, true});
    checksum += energy->has_value();
    checksum += DefencePatrolPolicy::frontline_target(static_cast<std::uint64_t>(i), 10, 1, {0.0f, 0.0f}, {10.0f, 5.0f}).has_value();
  }
  EXPECT_EQ(qorv_testing::allocation_count(), before);
  // A recovery every 120 ticks gives 49 by tick 5,999, so this bound proves that the recovery path
  // really ran while allocations were counted.
  EXPECT_GT(record.recovery_count, 40u);
  EXPECT_GT(checksum, 0u);
}

}  // namespace
}  // namespace bot_safety_test
}  // namespace qorv_simulation_ai
