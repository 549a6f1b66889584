// The small pieces of the bots' planning: objective targets, engagement
// reservations, the cut lease record, the defence patrol points and the
// energy plan.
#include <gtest/gtest.h>

#include <bit>
#include <vector>

#include "qorv_simulation_ai/cut_lease.h"
#include "qorv_simulation_ai/defence_patrol_policy.h"
#include "qorv_simulation_ai/energy_plan.h"
#include "qorv_simulation_ai/engagement_reservations.h"
#include "qorv_simulation_ai/objective_target.h"
#include "qorv_simulation_ai/team_director.h"

namespace qorv_simulation_ai {
namespace planning_values_test {
namespace {

using qorv_simulation::ObjectiveDirective;
using qorv_simulation::PhysicalSide;
using qorv_simulation::PowerGridObjective;
using qorv_simulation::Team;
using K = ObjectiveTargetKind;

// Each row is checked three ways: the target converted straight from the directive, its debug
// text, and the target read back after the directive has been packed into a record. Both routes
// must agree, so a change to the record layout that breaks reading shows up here beside a direct
// conversion that still passes.
TEST(ObjectiveTarget, ConvertsEachDirectiveAndPrintsItsDebugForm) {
  struct Row {
    ObjectiveDirective directive;
    ObjectiveTarget target;
    const char* debug;
  };
  // Fields a kind does not use are written as side A and socket 0. The cut row passes true, 10 and
  // 3 besides its socket, yet its debug form names the socket alone.
  const Row rows[] = {
      {ObjectiveDirective::expand(3), {K::Expand, PhysicalSide::A, 3}, "Expand(3)"},
      {ObjectiveDirective::defend_structure(12), {K::DefendStructure, PhysicalSide::A, 12}, "DefendStructure(12)"},
      {ObjectiveDirective::cut(3, true, 10, 3), {K::Cut, PhysicalSide::A, 3}, "Cut(3)"},
      {ObjectiveDirective::recover(3, PhysicalSide::A), {K::Recover, PhysicalSide::A, 3}, "Recover { socket: 3, hangar: A }"},
      {ObjectiveDirective::attack_hangar(PhysicalSide::B), {K::AttackHangar, PhysicalSide::B, 0}, "AttackHangar(B)"},
      {ObjectiveDirective::defend_hangar(PhysicalSide::A), {K::DefendHangar, PhysicalSide::A, 0}, "DefendHangar(A)"},
      {ObjectiveDirective::reserve_patrol(PhysicalSide::B), {K::ReservePatrol, PhysicalSide::B, 0}, "ReservePatrol(B)"},
  };
  for (const Row& row : rows) {
    const ObjectiveTarget target = ObjectiveTarget::from(row.directive);
    EXPECT_EQ(target, row.target) << row.debug;
    EXPECT_EQ(debug_string(target), row.debug);
    EXPECT_EQ(ObjectiveTarget::of(PowerGridObjective::make(row.directive, 50)), row.target) << row.debug;
  }
  // A default record carries no objective, so it yields no target rather than some target for
  // socket 0.
  EXPECT_FALSE(ObjectiveTarget::of(PowerGridObjective{}));
  // Equality reads only the kind's payload; an urgent and a plain cut on one
  // socket are one target.
  EXPECT_EQ((ObjectiveTarget{K::Cut, PhysicalSide::B, 4}), (ObjectiveTarget{K::Cut, PhysicalSide::A, 4}));
  // The socket is ignored for a hangar kind, so 9 and 0 match. Recover reads both fields, so sides
  // A and B differ on the same socket 4, and the kind itself is compared before any payload can
  // make two targets equal.
  EXPECT_EQ((ObjectiveTarget{K::DefendHangar, PhysicalSide::A, 9}), (ObjectiveTarget{K::DefendHangar, PhysicalSide::A, 0}));
  EXPECT_NE((ObjectiveTarget{K::Recover, PhysicalSide::A, 4}), (ObjectiveTarget{K::Recover, PhysicalSide::B, 4}));
  EXPECT_NE((ObjectiveTarget{K::Expand, PhysicalSide::A, 4}), (ObjectiveTarget{K::DefendStructure, PhysicalSide::A, 4}));
}

// The target read from a record is the directive's target with the unused
// fields at their defaults, whatever bits the record carries, and two
// records name the same target exactly when those targets are equal (two
// without a target do): every record kind, the empty record, and the values
// 4, 9 and 0xFE no record kind has.
TEST(ObjectiveTarget, ReadsEveryRecordAsItsDirectiveAndComparesRecordsByTarget) {
  // Twelve kinds, four targets and three weights give 144 records. The second loop below compares
  // each with each, itself included, which makes 20,736 ordered pairs and so checks both argument
  // orders too.
  std::vector<PowerGridObjective> records;
  for (const int kind : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0xFE, 0xFF}) {
    for (const std::uint16_t target : {std::uint16_t{0}, std::uint16_t{1}, std::uint16_t{6}, std::uint16_t{0xFFFF}}) {
      for (const std::uint8_t weight : {std::uint8_t{0}, std::uint8_t{1}, std::uint8_t{0xFE}}) {
        PowerGridObjective r;
        r.priority = 70;
        r.target = target;
        r.cut_weight = weight;
        r.cut_class = 2;
        // The cast lets the loop store raw values that have no matching record kind, as a record
        // built from arbitrary bits would.
        r.kind = static_cast<qorv_simulation::ObjectiveRecordKind>(kind);
        records.push_back(r);
      }
    }
  }
  for (const PowerGridObjective& r : records) {
    const auto directive = r.directive();
    const auto target = ObjectiveTarget::of(r);
    // This has to be an ASSERT: once it holds, a present target implies a present directive, which
    // makes the dereference of the directive below valid.
    ASSERT_EQ(target.has_value(), directive.has_value()) << int(r.kind);
    if (!target) continue;
    const ObjectiveTarget expected = ObjectiveTarget::from(*directive);
    // The fields are compared one by one because target equality skips the fields a kind does not
    // use, and would therefore miss leftover record bits in them.
    EXPECT_EQ(target->kind, expected.kind);
    EXPECT_EQ(target->side, target->has_side() ? expected.side : PhysicalSide::A) << int(r.kind);
    EXPECT_EQ(target->socket, target->has_socket() ? expected.socket : 0) << int(r.kind);
  }
  for (const PowerGridObjective& a : records) {
    for (const PowerGridObjective& b : records) {
      const auto ta = ObjectiveTarget::of(a);
      const auto tb = ObjectiveTarget::of(b);
      // Target equality can be asked only when both sides exist. Two records without a target
      // count as the same, and one with a target never matches one without.
      const bool expected = (!ta || !tb) ? (!ta && !tb) : *ta == *tb;
      ASSERT_EQ(same_target(a, b), expected) << int(a.kind) << " " << a.target << " / " << int(b.kind) << " " << b.target;
    }
  }
}

std::vector<CombatantSnapshot> two_teams() {
  // Team A bots in slots 0..3 (slot 3 not engageable); enemies of team B in
  // slots 10 and 11.
  return {{true, Team::A, 0},  {true, Team::A, 1},  {true, Team::A, 2},
          {false, Team::A, 3}, {true, Team::B, 10}, {true, Team::B, 11}};
}

TEST(EngagementReservations, OneBotPerEnemyUnlessAnEligibleRequestAsksForAPair) {
  EngagementReservations table;
  // Three requests on enemy 10 and one on 11, made during tick n.
  table.requests_mut()[0] = {0, 10, 0};
  table.requests_mut()[1] = {2, 0, 1};  // none
  table.requests_mut()[2] = {0, 10, 2};
  table.requests_mut()[5] = {0, 10, 5};
  table.requests_mut()[3] = {1, 11, 3};  // odd kind, but slot 3 is not engageable
  // Four requests are pending, from slots 0, 2, 3 and 5. The entry of slot 1 has the kind for none
  // and is not counted, while slots that will later be ignored still are.
  EXPECT_EQ(table.state(), (EngagementState{0, 0, 4}));
  ASSERT_TRUE(table.advance(Team::A, two_teams()));
  EXPECT_EQ(table.reservations()[0], (EngagementReservation{true, 10})) << "the lowest requesting slot";
  EXPECT_FALSE(table.reservations()[2].active);
  EXPECT_FALSE(table.reservations()[5].active) << "slot 5 is not in the roster";
  EXPECT_FALSE(table.reservations()[3].active) << "not engageable: ignored, and no pair for 11";
  EXPECT_EQ(table.state(), (EngagementState{1, 1, 0})) << "requests live one tick";

  table.requests_mut()[0] = {0, 10, 0};
  table.requests_mut()[1] = {0, 10, 1};
  // The odd kind raises the allowance for enemy 10 as a whole, not for the bot that asked. Slots
  // are served in ascending order, so 0 and 1 take the two places and slot 2, which asked for the
  // pair, goes without.
  table.requests_mut()[2] = {3, 10, 2};  // odd kind from an eligible bot: two may engage
  ASSERT_TRUE(table.advance(Team::A, two_teams()));
  EXPECT_TRUE(table.reservations()[0].active);
  EXPECT_TRUE(table.reservations()[1].active);
  EXPECT_FALSE(table.reservations()[2].active) << "the allowance of two is used up by the lower slots";

  table.requests_mut()[0] = {0, 11, 0};
  table.requests_mut()[1] = {0xFF, 11, 1};  // ends the scan of 11
  table.requests_mut()[2] = {0, 11, 2};
  table.requests_mut()[4] = {0, 0, 4};  // a request on a team-mate is never served
  ASSERT_TRUE(table.advance(Team::A, two_teams()));
  EXPECT_TRUE(table.reservations()[0].active);
  EXPECT_FALSE(table.reservations()[2].active);
  // The total also covers slots 1 and 4, which have no check of their own: only slot 0 holds a
  // reservation, although 0xFF is an odd number too.
  EXPECT_EQ(table.state().active_reservations, 1);
}

TEST(EngagementReservations, RefusesRostersItCannotPlaceAndChangesNothing) {
  EngagementReservations table;
  table.requests_mut()[0] = {0, 10, 0};
  std::vector<CombatantSnapshot> many(25);
  // Slots run from 0 to 23 and then 0 again, so this roster is both too long and holds a
  // duplicate. The message expected below shows that the size is checked first.
  for (std::size_t i = 0; i < many.size(); ++i) many[i].slot = static_cast<std::uint8_t>(i % 24);
  EXPECT_EQ(message(table.advance(Team::A, many).error()), "engagement roster contains 25 combatants; maximum is 24");
  std::vector<CombatantSnapshot> twice = two_teams();
  twice.push_back({true, Team::B, 10});
  EXPECT_EQ(message(table.advance(Team::A, twice).error()), "engagement roster contains combatant 10 twice");
  // The request of slot 0 is still pending after two refusals and the other two values are still
  // zero, so a refused roster neither uses up requests nor counts as a tick.
  EXPECT_EQ(table.state(), (EngagementState{0, 0, 1}));
  EXPECT_EQ(message(EngagementError{EngagementErrorKind::FrameCounterOverflow}),
            "engagement reservation frame counter overflowed");
}

TEST(CutLease, FinishRaisesTheRevisionOnlyForAChange) {
  CutLease old;
  old.revision = 41;
  old.leased_socket = 7;
  old.progress = 300;
  // The revision of the new lease is deliberately wrong: finish must take 41 from the old lease
  // and ignore the 3, and the differing revision must not itself count as a change.
  CutLease same = old;
  same.revision = 3;
  EXPECT_EQ(CutLease::finish(same, old)->revision, 41u) << "an unchanged lease keeps its revision";
  // One field is changed at a time, so each must be noticed alone and move 41 to 42. A field left
  // out of the comparison fails with its case number. A new lease field that matters needs a case
  // here and a higher loop bound.
  for (int field = 0; field < 6; ++field) {
    CutLease next = old;
    switch (field) {
      case 0: next.progress = 301; break;
      case 1: next.confirmed = true; break;
      case 2: next.switch_counter = 1; break;
      case 3: next.leased_socket.reset(); break;
      case 4: next.progress_tick = 9; break;
      case 5: next.ban = CutBan{100, 2}; break;
    }
    EXPECT_EQ(CutLease::finish(next, old)->revision, 42u) << field;
  }
  // At the largest value there is no next revision. A change must then report an error, since
  // wrapping to 0 would make a newer lease look older.
  old.revision = UINT64_MAX;
  CutLease changed = old;
  changed.confirmed = true;
  EXPECT_EQ(message(CutLease::finish(changed, old).error()), "cut lease counter overflowed");
  EXPECT_EQ(message(CutLeaseError{CutLeaseErrorKind::SocketNotInMatch, 17}), "cut damage socket 17 is not in the match");
}

TEST(CutLease, AnAlternateIsAnotherNonUrgentCutOutsideAShield) {
  using qorv_simulation::kCutClassShieldedRelay;
  // Every candidate but one fails for a single reason: it is on the current socket 4, is shielded,
  // is urgent, or is no cut at all. The cut on socket 7 qualifies even though its priority of 80
  // is below the 90 of the current one.
  const PowerGridObjective here = PowerGridObjective::make(ObjectiveDirective::cut(4, false, 2, 2), 90);
  const PowerGridObjective shielded = PowerGridObjective::make(ObjectiveDirective::cut(5, false, 2, kCutClassShieldedRelay), 90);
  const PowerGridObjective urgent = PowerGridObjective::make(ObjectiveDirective::cut(6, true, 2, 2), 98);
  const PowerGridObjective other = PowerGridObjective::make(ObjectiveDirective::cut(7, false, 0, 0), 80);
  const PowerGridObjective expand = PowerGridObjective::make(ObjectiveDirective::expand(8), 70);
  EXPECT_FALSE(alternate_cut_exists(std::vector{here, shielded, urgent, expand}, 4, 6));
  EXPECT_TRUE(alternate_cut_exists(std::vector{here, other}, 4, 6));
  EXPECT_FALSE(alternate_cut_exists(std::vector{here, other}, 4, 0)) << "no roster";
  EXPECT_FALSE(alternate_cut_exists(std::vector<PowerGridObjective>{}, 4, 6));
}

TEST(DefencePatrolPolicy, SlotOneStartsOnPatternTwoAndTurnsToThreeAfterThreePeriods) {
  // The points below are compared exactly, so the literal is first pinned to its bits. It is 62
  // divided by the square root of two, the share of a 62 m offset that falls on each axis of a
  // diagonal.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(43.84062f), 0x422F5CCBu);
  const NavigationPoint from{100.0f, 50.0f};
  const NavigationPoint to{100.0f, 150.0f};  // straight along +z
  for (std::uint64_t tick = 0; tick < 30; ++tick) {
    const auto p = DefencePatrolPolicy::frontline_target(tick, 10, 1, from, to);
    ASSERT_TRUE(p);
    // 62 m to the left of the line toward `to`: across x -u.z.
    EXPECT_EQ(p->x, 38.0f) << tick;
    EXPECT_EQ(p->z, 50.0f) << tick;
  }
  // With a period of 10 ticks, three periods end at tick 29. Tick 30 is the first on pattern 3,
  // which lies diagonally ahead on the other side of the line.
  const auto third = DefencePatrolPolicy::frontline_target(30, 10, 1, from, to);
  EXPECT_EQ(third->x, 100.0f + 43.84062f);
  EXPECT_EQ(third->z, 50.0f + 43.84062f);
  // Slot 0 begins on pattern 0, straight ahead: 50 + 62 = 112. Twelve periods later it has turned
  // four times, and pattern 4 lies square to the line at x = 100 + 62.
  const auto ahead = DefencePatrolPolicy::frontline_target(0, 10, 0, from, to);
  EXPECT_EQ(ahead->x, 100.0f);
  EXPECT_EQ(ahead->z, 112.0f);
  EXPECT_EQ(DefencePatrolPolicy::frontline_target(120, 10, 0, from, to)->x, 162.0f) << "pattern 4 after twelve periods";
  EXPECT_FALSE(DefencePatrolPolicy::frontline_target(0, 10, 0, from, from)) << "no line";
  // Each coordinate fits in a float, but the distance is about 4.2e38, beyond the largest float,
  // so no direction can be formed.
  EXPECT_FALSE(DefencePatrolPolicy::frontline_target(0, 10, 0, from, {3.0e38f, 3.0e38f})) << "length not finite";
}

TEST(EnergyPlan, RecoversForTheMissionTheAttackOrTheReserve) {
  // Turning an error into an empty plan would let a failure pass for no recovery, so the helper
  // first expects the call to have succeeded.
  const auto plan = [](std::optional<ObjectiveTargetKind> kind, EnergyInput in) {
    const auto r = Planner::energy_plan(kind, in);
    EXPECT_TRUE(r);
    return r.value_or(std::nullopt);
  };
  EnergyInput in{.energy = 5000, .capacity = 100000};
  EXPECT_EQ(plan(K::Expand, in), (EnergyRecoveryTarget{12000, EnergyRecoveryReason::MissionCost}));
  in.route_cost = UINT32_MAX;
  EXPECT_EQ(plan(K::Recover, in), (EnergyRecoveryTarget{100000, EnergyRecoveryReason::MissionCost}))
      << "saturating, then capped by the capacity";
  in = {.energy = 89999, .capacity = 100000, .attack_reserve = true};
  EXPECT_EQ(plan(K::Cut, in), (EnergyRecoveryTarget{90000, EnergyRecoveryReason::AttackReserve}));
  in.recovery_blocked = true;
  EXPECT_EQ(plan(K::DefendStructure, in), std::nullopt) << "blocked: no reserve recovery";
  // Fallback threshold: 450 permille plus the distance term (capped at 200).
  in = {.energy = 45001, .capacity = 100000, .fallback_distance = 0, .fallback_margin = 100};
  EXPECT_EQ(plan(std::nullopt, in), std::nullopt) << "above 45,000";
  // The threshold is inclusive: 45,000 triggers recovery where 45,001 did not. The bot then
  // recovers to 90,000, not merely back over the threshold.
  in.energy = 45000;
  EXPECT_EQ(plan(std::nullopt, in), (EnergyRecoveryTarget{90000, EnergyRecoveryReason::Reserve}));
  in.energy = 60000;
  in.fallback_distance = 60;  // 60 x 200 / 400 = 30: threshold 48,000
  EXPECT_EQ(plan(std::nullopt, in), std::nullopt);
  // 400 x 200 / 400 = 200, so the threshold is 450 + 200 = 650 permille of 100,000. The unchanged
  // energy of 60,000 now falls below it.
  in.fallback_distance = 400;  // 200: threshold 65,000
  EXPECT_EQ(plan(std::nullopt, in), (EnergyRecoveryTarget{90000, EnergyRecoveryReason::Reserve}));
  in.light_reserve = true;
  EXPECT_EQ(plan(K::ReservePatrol, in), std::nullopt) << "a defender's light reserve is 20,000";
  // One below the light reserve, a defender recovers only to 20,000. The same energy without a
  // mission is judged by the ordinary 65,000 threshold and gets the full 90,000 target.
  in.energy = 19999;
  EXPECT_EQ(plan(K::DefendHangar, in), (EnergyRecoveryTarget{20000, EnergyRecoveryReason::Reserve}));
  EXPECT_EQ(plan(std::nullopt, in), (EnergyRecoveryTarget{90000, EnergyRecoveryReason::Reserve}))
      << "the light reserve needs a mission";
  // A zero margin leaves nothing to divide by: the term is at its cap.
  in = {.energy = 64000, .capacity = 100000, .fallback_distance = 1, .fallback_margin = 0};
  EXPECT_EQ(plan(std::nullopt, in), (EnergyRecoveryTarget{90000, EnergyRecoveryReason::Reserve}));
  // Together with the 64,000 above, this places the threshold at the capped 65,000 even though the
  // distance is only 1.
  in.energy = 65001;
  EXPECT_EQ(plan(std::nullopt, in), std::nullopt);
  // Zero energy would meet an inclusive threshold of zero, so an empty capacity has to be ruled
  // out separately.
  in.capacity = 0;
  in.energy = 0;
  EXPECT_EQ(plan(std::nullopt, in), std::nullopt) << "no capacity, nothing to recover to";
  // Energy above capacity is refused as an error, not clamped. Equal values are accepted, as the
  // zero case above shows.
  EXPECT_EQ(message(Planner::energy_plan(std::nullopt, {.energy = 5, .capacity = 4}).error()),
            "bot energy 5 exceeds its capacity 4");
}

}  // namespace
}  // namespace planning_values_test
}  // namespace qorv_simulation_ai
