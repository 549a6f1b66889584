// The bot mission coordinator: mirroring assignments, the inside test with
// its hysteresis, phases, the sight budget and tactical diversions under the
// bot world's 16/17/17 ms tick sequence.
#include <gtest/gtest.h>

#include "qorv_simulation_ai/bot_mission_coordinator.h"

namespace qorv_simulation_ai {
namespace bot_mission_coordinator_test {
namespace {

using qorv_simulation::ObjectiveDirective;
using qorv_simulation::PhysicalSide;
using qorv_simulation::PowerGridObjective;

// Score and capacity stay constant, so a test changes one input at a time. A higher revision or
// priority with the same directive must not count as a new mission.
AssignmentView view(const ObjectiveDirective& d, std::uint8_t bot, std::uint64_t revision = 1, std::uint16_t priority = 70,
                    std::uint8_t mode = 0) {
  return AssignmentView{.score = 0, .revision = revision, .candidate = PowerGridObjective::make(d, priority), .bot = bot,
                        .capacity = 1, .mode = mode};
}

// The bot world's elapsed milliseconds: 1,000 ms over 60 ticks, as 16, 17,
// 17, 16, ...
struct Clock {
  std::uint32_t remainder = 0;
  // Carries the division remainder from call to call so that rounding loses no time: 1000 / 60
  // gives 16 and leaves 40, 1040 gives 17 and leaves 20, 1020 gives 17 and leaves 0. Three calls
  // add up to exactly 50 ms, which the tick counts in the diversion test rely on.
  std::uint32_t next() {
    const std::uint32_t t = remainder + 1000;
    remainder = t % 60;
    return t / 60;
  }
};

// The observation takes a squared distance. Squaring here lets the tests write distances in the
// same unit as the radius.
MissionObservation at(std::uint64_t distance, std::uint32_t radius, std::uint32_t elapsed = 16, bool sight = true) {
  return MissionObservation{distance * distance, elapsed, radius, sight};
}

TEST(BotMissionCoordinator, MirrorsTheAssignmentAndCountsOnlyNewMissions) {
  BotMissionCoordinator c(3);
  EXPECT_EQ(c.sync_assignment(AssignmentView{.bot = 3})->kind, SyncOutcomeKind::Unchanged) << "nothing to clear";
  const auto first = c.sync_assignment(view(ObjectiveDirective::expand(5), 3));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->kind, SyncOutcomeKind::Rebound);
  EXPECT_EQ(first->target, (ObjectiveTarget{ObjectiveTargetKind::Expand, PhysicalSide::A, 5}));
  EXPECT_EQ(c.tracker().mission_counter, 1u);
  EXPECT_EQ(c.tracker().reason, kReasonFirstBind);
  EXPECT_EQ(c.tracker().phase, kPhaseTravel);
  // An identical view changes nothing. A new revision refreshes, and so does a new priority under
  // an unchanged revision, so the comparison covers more than the revision number.
  EXPECT_EQ(c.sync_assignment(view(ObjectiveDirective::expand(5), 3))->kind, SyncOutcomeKind::Unchanged);
  EXPECT_EQ(c.sync_assignment(view(ObjectiveDirective::expand(5), 3, 2))->kind, SyncOutcomeKind::Refreshed);
  EXPECT_EQ(c.sync_assignment(view(ObjectiveDirective::expand(5), 3, 2, 71))->kind, SyncOutcomeKind::Refreshed);
  EXPECT_EQ(c.tracker().mission_counter, 1u) << "the same target only refreshes";
  EXPECT_EQ(c.revision(), 2u);
  // A cut's details count: urgency, weight and class.
  ASSERT_EQ(c.sync_assignment(view(ObjectiveDirective::cut(5, false, 4, 2), 3, 2))->kind, SyncOutcomeKind::Rebound);
  EXPECT_EQ(c.sync_assignment(view(ObjectiveDirective::cut(5, true, 4, 2), 3, 2))->kind, SyncOutcomeKind::Refreshed);
  EXPECT_EQ(c.tracker().mission_counter, 2u);
  EXPECT_EQ(c.tracker().reason, kReasonRebind);

  // A view without a candidate clears the assignment. The outcome names the target that was
  // dropped, and the clear itself moves the counter from 2 to 3.
  const auto cleared = c.sync_assignment(AssignmentView{.bot = 3});
  EXPECT_EQ(cleared->kind, SyncOutcomeKind::Cleared);
  EXPECT_EQ(cleared->target, (ObjectiveTarget{ObjectiveTargetKind::Cut, PhysicalSide::A, 5}));
  EXPECT_EQ(c.tracker().phase, kPhaseNoMission);
  EXPECT_EQ(c.tracker().mission_counter, 3u);
  EXPECT_EQ(c.tracker().epoch, 3u);
  EXPECT_EQ(message(c.observe(at(0, 90)).error()), "mission coordinator has no assignment");
  EXPECT_EQ(message(c.request_tactical_diversion().error()), "mission coordinator has no assignment");

  // The refused view leaves nothing behind, which is why the next bind reports the first-bind
  // reason and not a rebind.
  const auto wrong = c.sync_assignment(view(ObjectiveDirective::expand(5), 4));
  EXPECT_EQ(message(wrong.error()), "mission coordinator for bot 3 received assignment for bot 4");
  EXPECT_EQ(c.sync_assignment(view(ObjectiveDirective::recover(5, PhysicalSide::B), 3))->kind, SyncOutcomeKind::Rebound);
  EXPECT_EQ(c.tracker().reason, kReasonFirstBind) << "nothing was stored since the clear";
}

TEST(BotMissionCoordinator, InsideHoldsTo115PercentOnceEnteredAndPhasesFollowTheDistance) {
  BotMissionCoordinator c(0);
  ASSERT_TRUE(c.sync_assignment(view(ObjectiveDirective::expand(1), 0)));
  struct Step {
    std::uint64_t distance;
    bool inside;
    std::uint8_t phase;
  };
  // The order of the rows matters because one coordinator sees them in sequence. With a radius of
  // 100, distance 110 occurs three times: outside before the entry at 100, inside after it, and
  // outside again once 116 has broken the limit of 115. Travel turns into execute at 150, one and
  // a half times the radius.
  const Step steps[] = {
      {151, false, kPhaseTravel},  {150, false, kPhaseExecute}, {110, false, kPhaseExecute},
      {100, true, kPhaseSecure},   {110, true, kPhaseSecure},   {115, true, kPhaseSecure},
      {116, false, kPhaseExecute}, {110, false, kPhaseExecute}, {120, false, kPhaseExecute},
  };
  for (const Step& s : steps) {
    const auto seen = c.observe(at(s.distance, 100));
    ASSERT_TRUE(seen);
    EXPECT_EQ(c.tracker().inside, s.inside) << s.distance;
    EXPECT_EQ(seen->arrived, s.inside) << s.distance;
    EXPECT_EQ(c.tracker().phase, s.phase) << s.distance;
  }
  ASSERT_TRUE(c.observe(at(100, 100)));
  ASSERT_TRUE(c.observe(at(110, 100)));
  EXPECT_TRUE(c.tracker().inside) << "1.1 x the radius after entering";
  ASSERT_TRUE(c.observe(at(120, 100)));
  EXPECT_FALSE(c.tracker().inside) << "1.2 x the radius";

  // Defending never arrives; a completed phase is kept.
  ASSERT_TRUE(c.sync_assignment(view(ObjectiveDirective::defend_hangar(PhysicalSide::A), 0)));
  // Distance 0 would put an expand mission in the secure phase. A defending one stays in execute.
  EXPECT_FALSE(c.observe(at(0, 100))->arrived);
  EXPECT_EQ(c.tracker().phase, kPhaseExecute);
  // Sets the phase by hand because no observation in this test produces it. At ten times the
  // radius the distance rule would pick travel, so the check shows that completion wins over
  // distance.
  c.tracker_mut().phase = kPhaseComplete;
  ASSERT_TRUE(c.observe(at(1000, 100)));
  EXPECT_EQ(c.tracker().phase, kPhaseComplete);
}

TEST(BotMissionCoordinator, CutsAndHangarAttacksArriveOnlyWithSightOrItsBudget) {
  BotMissionCoordinator c(0);
  ASSERT_TRUE(c.sync_assignment(view(ObjectiveDirective::cut(2, false, 0, 2), 0)));
  // The budget starts empty, and one sighted tick inside fills it. The order of these two
  // observations matters: swapped, the blind one would arrive on the stored budget.
  EXPECT_FALSE(c.observe(at(0, 240, 16, false))->arrived) << "no sight and no budget yet";
  EXPECT_TRUE(c.observe(at(0, 240, 16, true))->arrived);
  EXPECT_EQ(c.tracker().sight_countdown, kSightMilliseconds);
  // Losing sight inside spends the 1,250 ms budget.
  int ticks = 0;
  while (c.observe(at(0, 240, 50, false))->arrived) ++ticks;
  // A blind tick is charged before arrival is decided. After 24 ticks 50 ms remain and the bot
  // still counts as arrived; the 25th takes the budget to 0 and ends the loop uncounted.
  EXPECT_EQ(ticks, 24) << "1,250 ms: the last tick with budget left had 50 ms to spend from 100";
  EXPECT_EQ(c.tracker().sight_countdown, 0u);
  // With sight but outside, the budget drains too.
  ASSERT_TRUE(c.observe(at(0, 240, 16, true)));
  // 500 lies beyond the 276 that a radius of 240 allows after entering. Sight from outside does
  // not refill the budget, so 1,250 - 1,000 leaves 250, and the remaining budget alone does not
  // make the bot arrive.
  ASSERT_TRUE(c.observe(at(500, 240, 1000, true)));
  EXPECT_EQ(c.tracker().sight_countdown, 250u);
  EXPECT_FALSE(c.tracker().arrived);
}

TEST(BotMissionCoordinator, ADiversionLasts1500MsThenCoolsDownFor3000Ms) {
  BotMissionCoordinator c(5);
  ASSERT_TRUE(c.sync_assignment(view(ObjectiveDirective::recover(4, PhysicalSide::A), 5)));
  Clock clock;
  ASSERT_TRUE(c.observe(at(500, 90, clock.next())));
  EXPECT_TRUE(c.tracker().awaiting_arrival);
  EXPECT_EQ(c.tracker().diversion_state, kDiversionNone);
  EXPECT_TRUE(*c.request_tactical_diversion());
  EXPECT_EQ(c.tracker().diversion_state, kDiverted);
  EXPECT_EQ(c.tracker().diversion_reason, kReasonDiversionRequested);
  EXPECT_EQ(c.tracker().diversion_counter, 1u);
  EXPECT_FALSE(c.tracker().awaiting_arrival);

  // Restarts the 16, 17, 17 pattern so that the countdown begins with a full cycle: 30 cycles of
  // 50 ms reach 1,500 ms exactly on the 90th tick.
  clock = Clock{};
  int diverted_ticks = 0;
  for (;;) {
    const auto seen = c.observe(at(500, 90, clock.next()));
    ASSERT_TRUE(seen);
    ++diverted_ticks;
    if (seen->diversion_ended) break;
    ASSERT_EQ(c.tracker().diversion_state, kDiverted);
    ASSERT_LT(diverted_ticks, 200);
  }
  EXPECT_EQ(diverted_ticks, 90) << "90 ticks of 16, 17 and 17 ms make 1,500 ms";
  EXPECT_EQ(c.tracker().diversion_state, kDiversionCoolDown);
  EXPECT_EQ(c.tracker().diversion_countdown, kCoolDownMilliseconds);
  EXPECT_EQ(c.tracker().reason, kReasonCoolDown);
  // The counter moves on the request and on the change to cool-down, but not when the cool-down
  // ends: the next request raises it from 2 to 3.
  EXPECT_EQ(c.tracker().diversion_counter, 2u);

  clock = Clock{};
  int cooling_ticks = 0;
  while (c.tracker().diversion_state == kDiversionCoolDown) {
    ASSERT_TRUE(c.observe(at(500, 90, clock.next())));
    ++cooling_ticks;
    ASSERT_LT(cooling_ticks, 400);
  }
  EXPECT_EQ(cooling_ticks, 180) << "3,000 ms";
  EXPECT_FALSE(c.tracker().diversion_used);

  // While diverted a request only restarts the countdown; during the
  // cool-down it starts a new diversion at once; after a diversion that was
  // never cooled down, nothing.
  EXPECT_TRUE(*c.request_tactical_diversion());
  ASSERT_TRUE(c.observe(at(500, 90, 700)));
  EXPECT_TRUE(*c.request_tactical_diversion());
  // The second request gives back the 700 ms already spent and leaves the counter at 3, because
  // the bot was diverted already.
  EXPECT_EQ(c.tracker().diversion_countdown, kDiversionMilliseconds);
  EXPECT_EQ(c.tracker().diversion_counter, 3u);
  ASSERT_TRUE(c.observe(at(500, 90, 1500))->diversion_ended);
  EXPECT_TRUE(*c.request_tactical_diversion());
  EXPECT_EQ(c.tracker().diversion_state, kDiverted);
  EXPECT_EQ(c.tracker().diversion_counter, 5u);
  // Skips the cool-down by hand. The state alone would allow a diversion, but the used flag is
  // still set, and that is what refuses the request.
  c.tracker_mut().diversion_state = kDiversionNone;
  EXPECT_FALSE(*c.request_tactical_diversion()) << "used and not cooled down";

  // A new mission resets the diversion bookkeeping.
  ASSERT_TRUE(c.sync_assignment(view(ObjectiveDirective::expand(4), 5)));
  EXPECT_EQ(c.tracker().diversion_counter, 0u);
  EXPECT_FALSE(c.tracker().diversion_used);
}

TEST(BotMissionCoordinator, DefendingMissionsKeepNoDiversion) {
  BotMissionCoordinator c(1);
  ASSERT_TRUE(c.sync_assignment(view(ObjectiveDirective::reserve_patrol(PhysicalSide::B), 1)));
  ASSERT_TRUE(c.observe(at(10, 100)));
  // The request is granted even for a patrol. The next observation takes the diversion back and
  // zeroes its countdown, while the used flag survives.
  EXPECT_TRUE(*c.request_tactical_diversion());
  ASSERT_TRUE(c.observe(at(10, 100)));
  EXPECT_EQ(c.tracker().diversion_state, kDiversionNone);
  EXPECT_EQ(c.tracker().diversion_countdown, 0u);
  EXPECT_TRUE(c.tracker().diversion_used) << "kept";
  EXPECT_FALSE(c.tracker().awaiting_arrival);
  EXPECT_EQ(phase_name(kPhaseSecure), "secure");
  EXPECT_EQ(message(BotMissionCoordinatorError{BotMissionCoordinatorErrorKind::Tracker,
                                               MissionTrackerError::ProgressTooLarge, 1001}),
            "mission progress 1001 exceeds 1000 permille");
  EXPECT_EQ(message(BotMissionCoordinatorError{BotMissionCoordinatorErrorKind::Tracker}), "mission counter overflowed");
}

}  // namespace
}  // namespace bot_mission_coordinator_test
}  // namespace qorv_simulation_ai
