// The team director: validation, the planning passes and their caps and
// tie-breaks, the score, revisions, the cut lease and the operations the
// per-bot layers call between plans. Matches are real power-grid matches on
// the small pad grid (sockets 0 and 5 the roots, 0 at the origin, 5 at
// (1000, 0)).
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "match_builders.h"
#include "qorv_simulation/power_grid_match.h"
#include "qorv_simulation_ai/team_director.h"
#include "veva_varu/panic.h"

namespace qorv_simulation_ai {
namespace team_director_test {
namespace {

using namespace qorv_simulation;
using D = ObjectiveDirective;
namespace ts = qorv_simulation::test_support;

PowerGridObjective rec(const ObjectiveDirective& d, std::uint16_t priority) { return PowerGridObjective::make(d, priority); }
// The order of the optional arguments differs from ObjectiveDirective::cut: here the class comes
// first, there urgency and weight do.
PowerGridObjective cut(SocketIndex socket, std::uint16_t priority, std::uint8_t cls = kCutClassPoweredRelay,
                       bool urgent = false, std::uint8_t weight = 0) {
  return rec(D::cut(socket, urgent, weight, cls), priority);
}
// The default spot (500, 0) lies midway between the two roots. Bots left on it are equally far
// from any target, so distance cannot decide between them.
BotRosterEntry bot(std::uint8_t slot, BotRole role, std::int32_t x = 500, std::int32_t y = 0) {
  return BotRosterEntry{x, y, slot, role};
}

// Dereferences the result of create unchecked, so pass a capacity from 1 to 65540.
TeamDirector director(std::size_t capacity = 32) { return *TeamDirector::create(Team::A, capacity); }

// The published target of every slot, in slot order; none when empty.
std::vector<std::optional<ObjectiveTarget>> targets(const TeamDirector& d) {
  std::vector<std::optional<ObjectiveTarget>> out;
  for (const AssignmentSlot& slot : d.published()) out.push_back(ObjectiveTarget::of(slot.candidate));
  return out;
}

// Compares optionals, so slots without a target are never counted.
std::size_t count_on(const TeamDirector& d, const ObjectiveTarget& target) {
  const auto all = targets(d);
  return static_cast<std::size_t>(std::count(all.begin(), all.end(), std::optional(target)));
}

// A cut or expansion is identified by its socket, so side A is just filler, even for team B's
// relays 6 and 8 in the screened-cut tests.
ObjectiveTarget cut_target(SocketIndex socket) { return {ObjectiveTargetKind::Cut, PhysicalSide::A, socket}; }
ObjectiveTarget expand_target(SocketIndex socket) { return {ObjectiveTargetKind::Expand, PhysicalSide::A, socket}; }

// Tests the first refused value at each end and the largest accepted one, so a limit that is off
// by one fails.
TEST(TeamDirector, CandidateCapacityIsOneTo65540) {
  EXPECT_EQ(message(TeamDirector::create(Team::A, 0).error()), "team director candidate capacity must be positive");
  EXPECT_EQ(message(TeamDirector::create(Team::B, 65541).error()), "team director candidate capacity exceeds 65540");
  EXPECT_TRUE(TeamDirector::create(Team::B, 65540));
}

// Planning with no objectives is still a plan: it raises the plan revision, records tick 0 and
// stores the roster. Other tests rely on this to give a director its bots before they call
// score().
TEST(TeamDirector, AnEmptyListPlansWithTheStartFingerprintAndHashesTheRoster) {
  const PowerGridMatch match = ts::new_match();
  TeamDirector d = director();
  const std::vector<BotRosterEntry> roster{bot(2, BotRole::Builder, 10, 20), bot(7, BotRole::Raider, -5, 3)};
  ASSERT_TRUE(d.plan(match, roster, {}));
  EXPECT_EQ(d.fingerprint(), 0x14650FB0739D0383u);
  // The director and the free function must agree on the start value, since both fingerprint the
  // same kind of list.
  EXPECT_EQ(candidate_fingerprint({}), 0x14650FB0739D0383u);
  EXPECT_EQ(d.assignment_count(), 0u);
  EXPECT_EQ(d.plan_revision(), 1u);
  EXPECT_EQ(d.last_plan_tick(), 0u);
  EXPECT_EQ(d.command_sequence_at_plan(), 0u);
  // Slot 2 turns 17 into 17 x 961 + 62 + 0 = 16399, then x31 + 10 = 508379, then x31 + 20 =
  // 15759769. Slot 7, with role 1, carries that on to 14554477835995, which is the hex value here.
  EXPECT_EQ(d.roster_hash(), 0xD3CBA7B36DBu) << "17, then per slot x961 + 31 slot + role, x31 + x, x31 + y";
  EXPECT_EQ(d.planned_roster_count(), 2);
  EXPECT_EQ(d.planned_roster()[7], (RosterEntry{-5, 3, 1}));
}

// One director takes all the rows in turn. Its plan revision and roster count stay 0 throughout,
// so a refusal must come before any state is written, and the same director can still plan at the
// end.
TEST(TeamDirector, RefusesBadInputWithItsTextAndChangesNothing) {
  const PowerGridMatch match = ts::new_match();  // 9 sockets
  TeamDirector d = director(3);
  const std::vector<BotRosterEntry> one{bot(0, BotRole::Raider)};
  struct Row {
    std::vector<PowerGridObjective> objectives;
    std::vector<BotRosterEntry> roster;
    const char* text;
  };
  std::vector<BotRosterEntry> crowd;
  // The 25th entry wraps round to slot 0, so this crowd also holds a duplicate. The expected text
  // names the count, which means that the size check runs before the duplicate check.
  for (std::uint8_t i = 0; i < 25; ++i) crowd.push_back(bot(static_cast<std::uint8_t>(i % 24), BotRole::Builder));
  // Duplicates are found by target alone: the two Cut(3) records differ in priority, class and
  // urgency and still clash, and bot 5 clashes with itself across another entry and with another
  // role. Expand(9) is the first index past the nine sockets 0 to 8.
  const Row rows[] = {
      {{rec(D::defend_hangar(PhysicalSide::A), 85), rec(D::expand(1), 70), rec(D::defend_hangar(PhysicalSide::A), 105)},
       one,
       "team director objective target DefendHangar(A) is duplicated"},
      {{cut(3, 80), cut(3, 98, 2, true)}, one, "team director objective target Cut(3) is duplicated"},
      {{rec(D::recover(3, PhysicalSide::B), 90), rec(D::recover(3, PhysicalSide::B), 90)},
       one,
       "team director objective target Recover { socket: 3, hangar: B } is duplicated"},
      {{rec(D::expand(9), 70)}, one, "team director objective target Expand(9) is not in the match"},
      {{rec(D::expand(1), 70)}, {bot(5, BotRole::Raider), bot(4, BotRole::Raider), bot(5, BotRole::Guardian)},
       "team director received bot 5 twice"},
      {{}, crowd, "team director received 25 bots; maximum is 24"},
      {{rec(D::expand(1), 70), rec(D::expand(2), 70), rec(D::expand(3), 70), rec(D::expand(4), 70)},
       one,
       "team director received 4 candidates for capacity 3"},
  };
  for (const Row& row : rows) {
    const auto planned = d.plan(match, row.roster, row.objectives);
    ASSERT_FALSE(planned) << row.text;
    EXPECT_EQ(message(planned.error()), row.text);
    EXPECT_EQ(d.plan_revision(), 0u) << row.text;
    EXPECT_EQ(d.planned_roster_count(), 0) << row.text;
  }
  // Records after an empty one are not validated and get no bot.
  const std::vector<PowerGridObjective> cut_short{rec(D::expand(1), 70), PowerGridObjective{}, rec(D::expand(9), 70)};
  // Expand(9) was refused in a row above; behind the empty record it is not looked at.
  ASSERT_TRUE(d.plan(match, one, cut_short));
  EXPECT_EQ(targets(d)[0], expand_target(1));
}

// Two counters are told apart here. plan_revision rises with each successful plan and ends at 4. A
// slot's revision rises only when what it publishes changes: the new target gives 1, the switch
// from mandatory to continued gives 2, the identical third plan leaves it at 2, and losing the
// target gives 3.
TEST(TeamDirector, ABotKeepingItsTargetChangesRevisionTwiceThenNoMore) {
  const PowerGridMatch match = ts::new_match();
  TeamDirector d = director();
  const std::vector<BotRosterEntry> roster{bot(4, BotRole::Builder, 100, 10)};
  const std::vector<PowerGridObjective> list{rec(D::expand(1), 70)};
  ASSERT_TRUE(d.plan(match, roster, list));
  EXPECT_EQ(d.published()[4].mode, kModeMandatory);
  EXPECT_EQ(d.published()[4].revision, 1u);
  EXPECT_EQ(d.published()[4].capacity, 1);
  EXPECT_EQ(d.published()[3].revision, 0u) << "an empty slot that stays empty keeps its revision";
  ASSERT_TRUE(d.plan(match, roster, list));
  EXPECT_EQ(d.published()[4].mode, kModeContinued);
  EXPECT_EQ(d.published()[4].revision, 2u) << "the mode changed";
  ASSERT_TRUE(d.plan(match, roster, list));
  EXPECT_EQ(d.published()[4].revision, 2u);
  ASSERT_TRUE(d.plan(match, roster, {}));
  EXPECT_TRUE(d.published()[4].empty());
  EXPECT_EQ(d.published()[4].mode, kModeNone);
  EXPECT_EQ(d.published()[4].revision, 3u) << "losing the assignment is a change";
  EXPECT_EQ(d.plan_revision(), 4u);
}

TEST(TeamDirector, EqualScoresGoToTheLowerSlot) {
  const PowerGridMatch match = ts::new_match();
  // Same role and same position give equal scores. Bot 9 is listed first, so a win for bot 3 shows
  // that the slot number breaks the tie and not the roster order.
  const std::vector<BotRosterEntry> twins{bot(9, BotRole::Raider, 300, 40), bot(3, BotRole::Raider, 300, 40)};
  TeamDirector mandatory = director();
  ASSERT_TRUE(mandatory.plan(match, twins, std::vector{rec(D::expand(4), 70)}));
  EXPECT_EQ(targets(mandatory)[3], expand_target(4));
  EXPECT_FALSE(targets(mandatory)[9]);
  TeamDirector open = director();  // one non-urgent cut for two bots: the open pass
  ASSERT_TRUE(open.plan(match, twins, std::vector{cut(4, 93)}));
  EXPECT_EQ(targets(open)[3], cut_target(4));
  EXPECT_EQ(open.published()[3].mode, kModeOpen);
  // Two bots may make just one non-urgent cut assignment between them, so the loser of the tie
  // stays without a target.
  EXPECT_FALSE(targets(open)[9]);
}

// The expected counts fit n - 2 held between 1 and 5: 3 bots give 1, 4 give 2, 7 give 5, and 9
// would give 7 but stop at 5. Nine cuts are on offer for at most nine bots, so the cap is the
// limit and not the length of the list.
TEST(TeamDirector, NonUrgentCutsAreCappedByTheRosterSize) {
  const PowerGridMatch match = ts::new_match();
  std::vector<PowerGridObjective> cuts;
  for (SocketIndex s = 0; s < 9; ++s) cuts.push_back(cut(s, 93));
  struct Row {
    std::uint8_t bots;
    std::size_t most;
  };
  for (const Row row : {Row{1, 1}, Row{2, 1}, Row{3, 1}, Row{4, 2}, Row{7, 5}, Row{9, 5}}) {
    std::vector<BotRosterEntry> roster;
    for (std::uint8_t i = 0; i < row.bots; ++i) roster.push_back(bot(i, static_cast<BotRole>(i % 3), 100 * i, 0));
    TeamDirector d = director();
    ASSERT_TRUE(d.plan(match, roster, cuts));
    // Equal totals here and in the cut count mean that bots above the cap stay idle: four of the
    // nine in the last row.
    EXPECT_EQ(d.assignment_count(), row.most) << int{row.bots} << " bots";
    EXPECT_EQ(d.cut_assignment_count(), row.most);
    EXPECT_EQ(d.capacity_violation_count(), 0u);
  }
  // Urgent cuts are not counted against the cap; their squad is n - 2 up to
  // the rules' limit of 3.
  std::vector<BotRosterEntry> nine;
  for (std::uint8_t i = 0; i < 9; ++i) nine.push_back(bot(i, BotRole::Raider, 100 * i, 0));
  std::vector<PowerGridObjective> with_urgent = cuts;
  // Replaces the ordinary cut on socket 4, because a second record for the same target would be
  // refused.
  with_urgent[4] = cut(4, 98, kCutClassShieldedRelay, true);
  TeamDirector d = director();
  ASSERT_TRUE(d.plan(match, nine, with_urgent));
  EXPECT_EQ(count_on(d, cut_target(4)), 3u);
  EXPECT_EQ(d.cut_assignment_count(), 5);
  // Three on the urgent cut plus five on the others make eight, so one of the nine raiders is left
  // over.
  EXPECT_EQ(d.assignment_count(), 8u);
  // The list has a single record on socket 4, so the socket number alone picks out the urgent
  // squad.
  for (const AssignmentSlot& slot : d.published()) {
    if (slot.candidate.target == 4) {
      EXPECT_EQ(slot.mode, kModeUrgentCut);
    }
  }
  EXPECT_EQ(d.capacity_violation_count(), 0u);
}

// Follows three bots through the passes. The 105 defence outranks the attack and takes the
// guardian standing near it. The attack at 100 then takes the other two bots, which leaves nobody
// for the 95 defence or the patrol, although the 95 defence stands before the attack in the list.
TEST(TeamDirector, DefendersAboveTheAttackGoFirstThenTheAttackTakesEveryoneLeft) {
  const PowerGridMatch match = ts::new_match();
  const std::vector<BotRosterEntry> roster{bot(0, BotRole::Guardian, 100, 0), bot(1, BotRole::Raider, 900, 0),
                                           bot(2, BotRole::Builder, 0, 100)};
  const std::vector<PowerGridObjective> list{rec(D::defend_structure(1), 105), rec(D::defend_structure(2), 95),
                                             rec(D::attack_hangar(PhysicalSide::B), 100),
                                             rec(D::reserve_patrol(PhysicalSide::A), 10)};
  TeamDirector d = director();
  ASSERT_TRUE(d.plan(match, roster, list));
  const ObjectiveTarget attack{ObjectiveTargetKind::AttackHangar, PhysicalSide::B, 0};
  EXPECT_EQ(targets(d)[0], (ObjectiveTarget{ObjectiveTargetKind::DefendStructure, PhysicalSide::A, 1}));
  EXPECT_EQ(targets(d)[1], attack);
  EXPECT_EQ(targets(d)[2], attack) << "the attack pass fills its capacity before the mandatory 95";
  for (int slot = 0; slot < 3; ++slot) EXPECT_EQ(d.published()[slot].mode, kModeMandatory);

  // Without the attack, the 95 defence is mandatory too, and the raider
  // left over joins the 105 defence in the open pass.
  TeamDirector calm = director();
  // The same records without list[2], the attack. Nothing now drains the roster early, so the
  // builder gets the 95 defence as mandatory work.
  ASSERT_TRUE(calm.plan(match, roster, std::vector{list[0], list[1], list[3]}));
  EXPECT_EQ(targets(calm)[2], (ObjectiveTarget{ObjectiveTargetKind::DefendStructure, PhysicalSide::A, 2}));
  EXPECT_EQ(calm.published()[2].mode, kModeMandatory);
  EXPECT_EQ(targets(calm)[1], (ObjectiveTarget{ObjectiveTargetKind::DefendStructure, PhysicalSide::A, 1}));
  EXPECT_EQ(calm.published()[1].mode, kModeOpen);
}

// Each expected value is a sum of separate terms less the distance in metres, so a changed weight
// shows up as a difference of its own size. The 15,000 for the first bot of a role appears in the
// attack and cut rows but not in the expand, defend or patrol rows.
TEST(TeamDirector, ScoresAddRoleAffinityKindPriorityGroupingAndDistance) {
  const PowerGridMatch match = ts::new_match();
  TeamDirector d = director();
  const std::vector<BotRosterEntry> roster{bot(0, BotRole::Builder, 100, 30), bot(1, BotRole::Raider, 900, 0),
                                           bot(2, BotRole::Raider, 300, 50), bot(3, BotRole::Guardian, 0, 0)};
  // score() reads the bot from the planned roster, so a plan has to come first, even one without
  // objectives.
  ASSERT_TRUE(d.plan(match, roster, {}));
  constexpr std::size_t kNoCounters = 1000;
  // 10,000 builder affinity + 70,000 priority - 30 m.
  EXPECT_EQ(d.score(match, 0, rec(D::expand(1), 70), kNoCounters), 79970);
  // 12,000 + 100,000 + 15,000 for the first raider on it - 100 m to root 5.
  EXPECT_EQ(d.score(match, 1, rec(D::attack_hangar(PhysicalSide::B), 100), kNoCounters), 126900);
  // No structure: K 5,000; 93,000 + 4 x 350 + 9,000 for class 2.
  EXPECT_EQ(d.score(match, 2, cut(4, 93, kCutClassPoweredRelay, false, 4), kNoCounters), 133350);
  // An urgent cut of class 3 adds 12,000 (and no class 2 bonus).
  EXPECT_EQ(d.score(match, 2, cut(4, 98, kCutClassShieldedRelay, true, 4), kNoCounters),
            10000 + 5000 + 98000 + 1400 + 12000 + 15000 - 50);
  // The guardian stands on the root itself, so nothing is taken off: 12,000 affinity + 105,000
  // priority.
  EXPECT_EQ(d.score(match, 3, rec(D::defend_hangar(PhysicalSide::A), 105), kNoCounters), 117000);
  // A hangar kind is scored at its root: 1,000 m to socket 5.
  EXPECT_EQ(d.score(match, 3, rec(D::reserve_patrol(PhysicalSide::B), 10), kNoCounters), 14000 + 10000 - 1000);
  // A socket outside the match gives a sentinel score here, whereas plan() refuses the same record
  // with an error.
  EXPECT_EQ(d.score(match, 0, rec(D::expand(9), 70), kNoCounters), kUnreachableScore);
  // Bot 4 is not in the planned roster. That counts as a caller's mistake, so it throws instead of
  // returning a score.
  EXPECT_THROW((void)d.score(match, 4, rec(D::expand(1), 70), kNoCounters), veva_varu::InvariantViolation);
}

TEST(TeamDirector, ScoresStayFiniteWhenTheRulesGiveStructuresNoHull) {
  // Rules without relay hull or shield: a standing relay's terms would
  // divide by zero; they count nothing instead.
  MatchRules rules = kDefaultMatchRules;
  rules.relay_hull = 0;
  rules.relay_shield_capacity = 0;
  PowerGridMatch match = ts::new_match(ts::pad_grid(), rules);
  ASSERT_TRUE(ts::apply(match, ts::register_ship("a1", Team::A, {60, 0})));
  ASSERT_TRUE(ts::apply(match, ts::build("a1", Team::A, 1)));
  // The relay has to stand, otherwise the scores below would never reach the terms that divide by
  // hull and shield.
  ASSERT_EQ(match.network().sockets()[1].structure, PowerGridStructureKind::Relay);
  TeamDirector d = director();
  ASSERT_TRUE(d.plan(match, std::vector{bot(0, BotRole::Guardian, 100, 0)}, {}));
  // The bot stands on socket 1, so no distance is taken off. What remains is 12,000 guardian
  // affinity plus priority, with no share for the relay's condition.
  EXPECT_EQ(d.score(match, 0, rec(D::defend_structure(1), 95), 99), 12000 + 95000);
  // 4,000 is a guardian's affinity for cuts, and the sum is 121,000. The 5,000 for a socket
  // without a structure is absent because a relay stands there. The next row also loses the 9,000
  // that goes with class 2 and comes to 107,000.
  EXPECT_EQ(d.score(match, 0, cut(1, 93, kCutClassPoweredRelay), 99), 4000 + 93000 + 9000 + 15000);
  EXPECT_EQ(d.score(match, 0, cut(1, 88, kCutClassShieldedRelay), 99), 4000 + 88000 + 15000);
}

// Team A sees B's relays 6 (beside B's root) and 8 (farther out, so it
// screens 6): Cut(6) is class 3, Cut(8) class 2.
struct ScreenedCuts {
  PowerGridMatch match = ts::new_match();
  std::vector<PowerGridObjective> objectives;
  std::vector<BotRosterEntry> roster{bot(0, BotRole::Raider, 700, 0), bot(1, BotRole::Raider, 700, 10),
                                     bot(2, BotRole::Guardian, 700, 20), bot(3, BotRole::Raider, 700, 30)};

  // Uses EXPECT throughout because the fatal ASSERT macros return from the function and cannot be
  // used in a constructor. A failed step is therefore reported, but the test body still runs on
  // the incomplete fixture.
  ScreenedCuts() {
    EXPECT_TRUE(ts::apply(match, ts::register_ship("b1", Team::B, {900, 30})));
    EXPECT_TRUE(ts::apply(match, ts::register_ship("b2", Team::B, {650, 30})));
    EXPECT_TRUE(ts::apply(match, ts::build("b1", Team::B, 6)));
    EXPECT_TRUE(ts::run_ticks(match, 90));
    EXPECT_TRUE(ts::apply(match, ts::build("b2", Team::B, 8)));
    // Brings the match to tick 180, the tick that the lease test expects in its observation.
    EXPECT_TRUE(ts::run_ticks(match, 90));
    EXPECT_EQ(match.network().sockets()[6].screened_by, SocketIndex{8});
    // Nine sockets plus four, the same sizing rule the planning world uses for its buffers.
    auto buffer = *PowerGridObjectiveBuffer::create(13);
    const auto listed = match.project_objectives(Team::A, buffer);
    // Copied because the buffer goes out of scope with the constructor, while the tests plan from
    // this list later.
    objectives.assign(listed->begin(), listed->end());
  }
};

// Compares two fresh directors on the same match and objectives. Both put two bots on the screen 8
// and none on the shielded 6, so the mode is what tells the passes apart: open without a lease,
// mandatory with one.
TEST(TeamDirector, AShieldedCutGetsBotsOnlyThroughTheLeasePassOnItsScreen) {
  ScreenedCuts s;
  const auto shielded = std::find_if(s.objectives.begin(), s.objectives.end(),
                                     [](const PowerGridObjective& o) { return o.is_cut() && o.target == 6; });
  ASSERT_NE(shielded, s.objectives.end());
  ASSERT_EQ(shielded->cut_class, kCutClassShieldedRelay);

  TeamDirector plain = director();
  ASSERT_TRUE(plain.plan(s.match, s.roster, s.objectives));
  EXPECT_EQ(count_on(plain, cut_target(6)), 0u);
  // Two is the cap on non-urgent cuts for a roster of four.
  EXPECT_EQ(count_on(plain, cut_target(8)), 2u);
  for (int slot = 0; slot < 4; ++slot) {
    if (targets(plain)[slot] == cut_target(8)) {
      EXPECT_EQ(plain.published()[slot].mode, kModeOpen);
    }
  }

  // Damage seen on 6 confirms a lease there: the lease pass follows 6's
  // screen to 8 and fills it before the open pass.
  TeamDirector leased = director();
  // This director has not planned yet, so the lease on 6 comes from the damage alone and not from
  // bots already assigned there.
  const auto seen = leased.observe_cut_damage(s.match, 6);
  ASSERT_TRUE(seen);
  EXPECT_TRUE(seen->counts);
  ASSERT_TRUE(leased.apply_cut_damage(*seen, 100));
  EXPECT_EQ(leased.current_lease().leased_socket, SocketIndex{6});
  EXPECT_TRUE(leased.current_lease().confirmed);
  ASSERT_TRUE(leased.plan(s.match, s.roster, s.objectives));
  EXPECT_EQ(count_on(leased, cut_target(6)), 0u);
  EXPECT_EQ(count_on(leased, cut_target(8)), 2u);
  for (int slot = 0; slot < 4; ++slot) {
    if (targets(leased)[slot] == cut_target(8)) {
      EXPECT_EQ(leased.published()[slot].mode, kModeMandatory);
    }
  }
  // Damage to the screen counts for the leased socket; elsewhere it does not.
  const auto on_screen = leased.observe_cut_damage(s.match, 8);
  // The observation holds match tick 180, the current lease revision, the socket that was hit, 8,
  // and the leased socket, 6. A hit on the screen is thus credited to the relay behind it.
  EXPECT_EQ(*on_screen, (CutDamageObservation{180, leased.current_lease().revision, 8, 6, true, true}));
  // Two kinds of miss: socket 1 exists but has nothing to do with the lease, so the observation is
  // returned without counting; socket 9 does not exist, so there is an error instead of an
  // observation.
  EXPECT_FALSE(leased.observe_cut_damage(s.match, 1)->counts);
  EXPECT_EQ(message(leased.observe_cut_damage(s.match, 9).error()), "cut damage socket 9 is not in the match");
}

TEST(TeamDirector, AnObservationFromBeforeALeaseChangingPlanIsStale) {
  ScreenedCuts s;
  TeamDirector d = director();
  ASSERT_TRUE(d.plan(s.match, s.roster, s.objectives));
  // The match does not move between this observation and its use. What makes it stale is the lease
  // revision, which the second plan raises from 0 to 1.
  const auto before = d.observe_cut_damage(s.match, 8);
  ASSERT_TRUE(before);
  EXPECT_EQ(before->lease_revision, 0u);
  ASSERT_TRUE(d.plan(s.match, s.roster, s.objectives));  // the bots' cut on 8 becomes the lease
  EXPECT_EQ(d.current_lease().leased_socket, SocketIndex{8});
  EXPECT_EQ(d.current_lease().revision, 1u);
  EXPECT_EQ(message(d.apply_cut_damage(*before, 50).error()),
            "cut damage observation revision 0 is stale; current revision is 1");
  const auto now = d.observe_cut_damage(s.match, 8);
  // Applying a hit raises the revision as well, from 1 to 2, so each further hit needs an
  // observation of its own made after the previous one was applied.
  ASSERT_TRUE(d.apply_cut_damage(*now, 50));
  EXPECT_EQ(d.current_lease().progress, 50u) << "nothing stood damaged before: the lease starts from the hit";
  EXPECT_EQ(d.current_lease().revision, 2u);
  EXPECT_FALSE(d.last_plan_tick()) << "an applied observation forces a plan";
}

// Limits belong to targets, not to bots, and they outlast plans: expand 1, set to 0 through bot 0,
// gets nobody in the next plan either. The director's capacity of two also bounds how many targets
// can carry a limit.
TEST(TeamDirector, ExecutionCapacityOnlyEverShrinks) {
  const PowerGridMatch match = ts::new_match();
  TeamDirector d = director(2);
  const std::vector<BotRosterEntry> roster{bot(0, BotRole::Builder, 100, 10), bot(1, BotRole::Builder, 0, 90)};
  const std::vector<PowerGridObjective> list{rec(D::expand(1), 70), rec(D::expand(2), 70)};
  ASSERT_TRUE(d.plan(match, roster, list));
  ASSERT_EQ(targets(d)[0], expand_target(1));
  EXPECT_FALSE(*d.constrain_execution_capacity(0, expand_target(2), 0)) << "not the bot's target";
  // Lowering a limit also clears the last plan tick, so the next plan_due call asks for a plan.
  EXPECT_TRUE(*d.constrain_execution_capacity(0, expand_target(1), 0));
  EXPECT_EQ(d.execution_capacities()[0], (ExecutionCapacity{expand_target(1), 0}));
  EXPECT_FALSE(d.last_plan_tick());
  EXPECT_FALSE(*d.constrain_execution_capacity(0, expand_target(1), 5)) << "a larger limit changes nothing";
  EXPECT_EQ(d.execution_capacities()[0].limit, 0);
  // A first limit on a target is stored as a new entry, which fills the second and last place.
  EXPECT_TRUE(*d.constrain_execution_capacity(1, expand_target(2), 1));
  EXPECT_EQ(d.execution_capacities().size(), 2u);
  ASSERT_TRUE(d.plan(match, roster, list));
  EXPECT_EQ(count_on(d, expand_target(1)), 0u) << "capacity 0 from now on";
  EXPECT_EQ(targets(d)[1], expand_target(2));
  // A third target does not fit a capacity of two.
  ASSERT_TRUE(d.plan(match, roster, std::vector{rec(D::expand(3), 70)}));
  // Either bot may have won expand 3, so the call goes to the one that holds it; for the other it
  // would only return false.
  const auto full = d.constrain_execution_capacity(targets(d)[0] ? 0 : 1, expand_target(3), 0);
  EXPECT_EQ(message(full.error()), "team director received 3 candidates for capacity 2");
}

// A rejection lasts for exactly one plan. The bot moves from expand 1 to expand 2, and the plan
// that moved it also removes the mark, so expand 1 is a normal candidate again afterwards.
TEST(TeamDirector, AReplanRequestRejectsTheTargetForOnePlan) {
  const PowerGridMatch match = ts::new_match();
  TeamDirector d = director();
  const std::vector<BotRosterEntry> roster{bot(0, BotRole::Builder, 100, 10)};
  const std::vector<PowerGridObjective> list{rec(D::expand(1), 70), rec(D::expand(2), 70)};
  ASSERT_TRUE(d.plan(match, roster, list));
  ASSERT_EQ(targets(d)[0], expand_target(1));
  EXPECT_FALSE(d.plan_due(0, roster, list));
  // A request for a target the bot does not hold is turned down, so a late request cannot reject
  // work assigned since.
  EXPECT_FALSE(d.request_execution_replan(0, expand_target(2)));
  EXPECT_TRUE(d.request_execution_replan(0, expand_target(1)));
  EXPECT_TRUE(d.recovery_rejected(0, list[0]));
  // Tick, roster and objectives are the same as in the check above that returned false, so the
  // request alone makes the plan due.
  EXPECT_TRUE(d.plan_due(0, roster, list));
  ASSERT_TRUE(d.plan(match, roster, list));
  EXPECT_EQ(targets(d)[0], expand_target(2));
  EXPECT_FALSE(d.recovery_rejected(0, list[0])) << "cleared by the plan";
}

// After the plan at tick 20 each check changes one thing, so each trigger is seen by itself. The
// time limit is inclusive: 34 is 14 ticks later and not due, 35 is 15 ticks later and due.
TEST(TeamDirector, PlansAreDueOnAnyChangeOrAfterFifteenTicks) {
  PowerGridMatch match = ts::new_match();
  TeamDirector d = director();
  std::vector<BotRosterEntry> roster{bot(0, BotRole::Builder, 100, 10), bot(3, BotRole::Raider, 10, 10)};
  const std::vector<PowerGridObjective> list{rec(D::expand(1), 70)};
  EXPECT_TRUE(d.plan_due(0, roster, list)) << "no plan yet";
  // Starts at tick 20 instead of 0 so that an earlier tick, 19, can be tried as well.
  ASSERT_TRUE(ts::run_ticks(match, 20));
  ASSERT_TRUE(d.plan(match, roster, list));
  EXPECT_FALSE(d.plan_due(20, roster, list));
  EXPECT_FALSE(d.plan_due(34, roster, list));
  EXPECT_TRUE(d.plan_due(35, roster, list));
  EXPECT_TRUE(d.plan_due(19, roster, list)) << "the tick went back";
  EXPECT_TRUE(d.plan_due(20, roster, std::vector{rec(D::expand(1), 71)}));
  EXPECT_TRUE(d.plan_due(20, std::vector{roster[0]}, list));
  std::vector<BotRosterEntry> moved = roster;
  moved[1].y = 11;
  EXPECT_TRUE(d.plan_due(20, moved, list));
  std::vector<BotRosterEntry> recast = roster;
  recast[1].role = BotRole::Guardian;
  EXPECT_TRUE(d.plan_due(20, recast, list));
  // The roster still has two entries, both of them known, but slot 3 is missing. Comparing sizes
  // or looking up each entry would not be enough to notice it.
  EXPECT_TRUE(d.plan_due(20, std::vector{roster[0], roster[0]}, list));
  std::reverse(roster.begin(), roster.end());
  EXPECT_FALSE(d.plan_due(20, roster, list)) << "entries are matched by slot";
}

// An engagement takes two steps: a request stays pending until engagements().advance turns it into
// a reservation. release_engagement returns true when the bot held nothing and false when it had
// something to give up, so a false here is not a failure.
TEST(TeamDirector, EngagementRequestsBecomeReservationsAndAreReleased) {
  TeamDirector d = director();
  const std::vector<CombatantSnapshot> combatants{{true, Team::A, 0}, {true, Team::B, 10}, {true, Team::B, 11}};
  EXPECT_TRUE(d.release_engagement(0)) << "nothing held";
  EXPECT_TRUE(d.request_engagement(10, 0, 0));
  EXPECT_FALSE(d.release_engagement(0)) << "a pending request";
  // The release above removed the pending request, so it has to be made again before advance can
  // reserve the target.
  EXPECT_TRUE(d.request_engagement(10, 0, 0));
  ASSERT_TRUE(d.engagements().advance(Team::A, combatants));
  EXPECT_TRUE(d.engagements().reservations()[0].active);
  EXPECT_FALSE(d.request_engagement(10, 0, 0)) << "already reserved on that target";
  ASSERT_TRUE(d.engagements().advance(Team::A, combatants));
  EXPECT_TRUE(d.request_engagement(11, 0, 0)) << "another target drops the reservation";
  // Between the switch to target 11 and the next advance the bot has a pending request but no
  // active reservation.
  EXPECT_FALSE(d.engagements().reservations()[0].active);
  EXPECT_EQ(d.engagements().requests()[0], (EngagementRequest{0, 11, 0}));
  EXPECT_FALSE(d.release_engagement(0));
  EXPECT_EQ(d.engagements().state().pending_requests, 0);
}

// All six bots share one spot, so distance cancels out and roles decide. Members are listed with
// both raiders first, then the guardian, then the builder, which is not the order in which they
// were picked. The first three of that list, 1, 3 and 2, are the anchors.
TEST(TeamDirector, TheFirstThreeSquadMembersAnchorTheCutPressure) {
  const PowerGridMatch match = ts::new_match();
  TeamDirector d = director();
  // Six bots at one spot and one cut of capacity four: raider 1 first, then
  // guardian 2 and builder 0 for their role bonus, then raider 3.
  const std::vector<BotRosterEntry> roster{bot(0, BotRole::Builder), bot(1, BotRole::Raider), bot(2, BotRole::Guardian),
                                           bot(3, BotRole::Raider),  bot(4, BotRole::Builder), bot(5, BotRole::Builder)};
  ASSERT_TRUE(d.plan(match, roster, std::vector{cut(4, 93)}));
  // Six bots allow n - 2 = 4 on a non-urgent cut, which leaves builders 4 and 5 without a target.
  ASSERT_EQ(count_on(d, cut_target(4)), 4u);
  ASSERT_FALSE(targets(d)[4]);
  const auto squad = d.attack_squad(0);
  ASSERT_TRUE(squad);
  EXPECT_EQ(squad->target(), cut_target(4));
  // Held in a named variable because the view points into it. Calling members() once for begin and
  // once for end could pair iterators from two different temporaries.
  const SquadMembers squad_members = squad->members();
  const std::vector<SquadMember> members(squad_members.view().begin(), squad_members.view().end());
  EXPECT_EQ(members, (std::vector<SquadMember>{{1, BotRole::Raider}, {3, BotRole::Raider}, {2, BotRole::Guardian},
                                               {0, BotRole::Builder}}));
  std::vector<std::uint8_t> assigned;
  for (const SlotAssignment a : d.assignments()) assigned.push_back(a.bot);
  EXPECT_EQ(assigned, (std::vector<std::uint8_t>{0, 1, 2, 3})) << "by slot, the empty ones passed over";
  EXPECT_TRUE(d.experienced_cut_pressure_anchor(1));
  EXPECT_TRUE(d.experienced_cut_pressure_anchor(3));
  EXPECT_TRUE(d.experienced_cut_pressure_anchor(2));
  // Bot 0 belongs to the squad but comes fourth in it; bot 4 has no assignment at all. Neither is
  // an anchor.
  EXPECT_FALSE(d.experienced_cut_pressure_anchor(0));
  EXPECT_FALSE(d.experienced_cut_pressure_anchor(4));
  EXPECT_FALSE(d.attack_squad(4));

  TeamDirector alone = director();
  // The same raider that anchors the squad of four is alone on the cut here, so the result depends
  // on the size of the squad and not on the bot.
  ASSERT_TRUE(alone.plan(match, std::vector{roster[1]}, std::vector{cut(4, 93)}));
  EXPECT_FALSE(alone.experienced_cut_pressure_anchor(1)) << "one bot makes no pressure";
  TeamDirector builders = director();
  ASSERT_TRUE(builders.plan(match, std::vector{roster[0]}, std::vector{rec(D::expand(4), 70)}));
  EXPECT_FALSE(builders.attack_squad(0)) << "only cuts and hangar attacks form squads";
}

}  // namespace
}  // namespace team_director_test
}  // namespace qorv_simulation_ai
