// The objective record, the objective buffer and the projection of each
// team's objectives from a running match.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "match_builders.h"
#include "qorv_simulation/power_grid_match.h"
#include "qorv_simulation/power_grid_objective.h"
#include "topology_builders.h"

namespace qorv_simulation {
namespace objectives_test {
namespace {

using namespace test_support;
using D = ObjectiveDirective;
using R = ObjectiveRecordKind;

PowerGridObjective record(const ObjectiveDirective& d, std::uint16_t priority) {
  return PowerGridObjective::make(d, priority);
}

// Four entries beyond the socket count is the smallest capacity a projection accepts. create can
// fail, but a topology with sockets stays above its lower limit.
PowerGridObjectiveBuffer buffer_for(const PowerGridMatch& match) {
  return *PowerGridObjectiveBuffer::create(match.network().topology().sockets().size() + 4);
}

std::vector<PowerGridObjective> project(const PowerGridMatch& match, Team team) {
  PowerGridObjectiveBuffer buffer = buffer_for(match);
  const auto records = match.project_objectives(team, buffer);
  // The streamed message is evaluated only when the check fails, so error() is not called on a
  // successful result.
  EXPECT_TRUE(records) << message(records.error());
  // An empty list after a failed projection keeps the test running without touching a missing
  // value.
  if (!records) return {};
  // The records are copied into a vector of their own, because the buffer ends with this function.
  return {records->begin(), records->end()};
}

TEST(ObjectiveRecord, EncodesFieldByFieldAndDecodesOnlyWhatTheMatchWrites) {
  // Priority and target are written low byte first: 0x0304 becomes 4, 3 and 0x0102 becomes 2, 1.
  // The cut's weight 7 and class 3 follow, then the kind, which is 1 for an urgent cut, and a last
  // byte of 0.
  EXPECT_EQ(encode_objective(record(D::cut(0x0102, true, 7, 3), 0x0304)),
            (std::array<std::uint8_t, 8>{0x04, 0x03, 0x02, 0x01, 7, 3, 1, 0}));
  // Recover needs both a socket and a side. The socket takes the target field, so the side goes
  // into the byte that holds the weight in a cut.
  EXPECT_EQ(encode_objective(record(D::recover(9, PhysicalSide::B), 90)),
            (std::array<std::uint8_t, 8>{90, 0, 9, 0, 1, 0, 5, 0}));
  // A hangar directive names no socket, so its side takes the target field instead.
  EXPECT_EQ(encode_objective(record(D::defend_hangar(PhysicalSide::B), 105)),
            (std::array<std::uint8_t, 8>{105, 0, 1, 0, 0, 0, 7, 0}));
  EXPECT_EQ(encode_objective(PowerGridObjective{}), (std::array<std::uint8_t, 8>{0, 0, 0, 0, 0, 0, 0xFF, 0}));

  // One directive of each form makes the round trip, with limits among them: 65535 is the largest
  // target the two bytes can hold and 10 the largest weight that decodes.
  for (const ObjectiveDirective& d : {D::expand(3), D::defend_structure(65535), D::cut(4, false, 10, 2),
                                      D::recover(2, PhysicalSide::A), D::attack_hangar(PhysicalSide::B),
                                      D::defend_hangar(PhysicalSide::A), D::reserve_patrol(PhysicalSide::B)}) {
    const PowerGridObjective o = record(d, 77);
    EXPECT_EQ(o.directive(), d);
    const auto bytes = encode_objective(o);
    EXPECT_EQ(decode_objective(bytes), o);
  }
  struct Refused {
    const char* why;
    std::array<std::uint8_t, 8> bytes;
  };
  // Each row is a record the encoder does not produce: an unused kind, a value past its range, or
  // a field set that the kind has no use for. Expand with a weight is refused for the last reason,
  // although a weight of 1 is valid in a cut.
  const Refused refused[] = {
      {"kind 4 is not used", {0, 0, 0, 0, 0, 0, 4, 0}},
      {"kind 9", {0, 0, 0, 0, 0, 0, 9, 0}},
      {"byte 7", {0, 0, 0, 0, 0, 0, 2, 1}},
      {"cut weight 11", {0, 0, 0, 0, 11, 0, 0, 0}},
      {"cut class 4", {0, 0, 0, 0, 0, 4, 1, 0}},
      {"recover side 2", {0, 0, 0, 0, 2, 0, 5, 0}},
      {"hangar side 2", {0, 0, 2, 0, 0, 0, 6, 0}},
      {"expand with a weight", {0, 0, 1, 0, 1, 0, 2, 0}},
      {"empty with a priority", {1, 0, 0, 0, 0, 0, 0xFF, 0}},
  };
  for (const Refused& r : refused) EXPECT_FALSE(decode_objective(r.bytes)) << r.why;
  // An empty record encodes, but it has no directive to hand back.
  EXPECT_FALSE(PowerGridObjective{}.directive());
}

TEST(ObjectiveBuffer, CapacityIsOneTo65540) {
  EXPECT_EQ(message(PowerGridObjectiveBuffer::create(0).error()), "power-grid objective capacity must be positive");
  EXPECT_EQ(message(PowerGridObjectiveBuffer::create(65541).error()), "power-grid objective capacity exceeds 65540");
  EXPECT_EQ(PowerGridObjectiveBuffer::create(65540)->capacity(), 65540u);
  // The second push is refused with an error that names the capacity; the buffer does not grow.
  auto one = *PowerGridObjectiveBuffer::create(1);
  ASSERT_TRUE(one.push(record(D::expand(1), 70)));
  EXPECT_EQ(message(one.push(record(D::expand(2), 70)).error()),
            "power-grid objective projection exceeded its proven 1-entry bound");
}

TEST(ObjectiveProjection, ABufferOneEntryShortOfSocketsPlusFourIsRefused) {
  const PowerGridMatch match = new_match();  // 9 sockets
  auto short_buffer = *PowerGridObjectiveBuffer::create(12);
  // One record is put in beforehand so that a refused projection can be seen to leave it alone. An
  // empty buffer would look the same whether it had been cleared or not.
  ASSERT_TRUE(short_buffer.push(record(D::expand(1), 70)));
  const auto refused = match.project_objectives(Team::A, short_buffer);
  // Nine sockets and four more entries make 13. The size is checked up front, although a fresh
  // match lists only three records.
  EXPECT_EQ(message(refused.error()), "power-grid objective buffer needs 13 entries but owns 12");
  EXPECT_EQ(short_buffer.records().size(), 1u) << "a refused projection leaves the buffer as it was";
  auto exact = *PowerGridObjectiveBuffer::create(13);
  EXPECT_TRUE(match.project_objectives(Team::A, exact));
}

TEST(ObjectiveProjection, AFreshMatchExpandsBesideEachHangarAndHoldsAReserve) {
  PowerGridMatch match = new_match();
  // Only the sockets beside a team's own root are listed, at 70 each, and the reserve closes the
  // list at 10.
  EXPECT_EQ(project(match, Team::A), (std::vector<PowerGridObjective>{record(D::expand(1), 70), record(D::expand(2), 70),
                                                                      record(D::reserve_patrol(PhysicalSide::A), 10)}));
  EXPECT_EQ(project(match, Team::B), (std::vector<PowerGridObjective>{record(D::expand(6), 70), record(D::expand(7), 70),
                                                                      record(D::reserve_patrol(PhysicalSide::B), 10)}));

  // Swapped sides: team A holds the side-B hangar, and its records name side B.
  auto swapped = PowerGridMatch::create(validated(pad_grid()), kDefaultMatchRules, SideAssignment::Swapped, 24);
  ASSERT_TRUE(swapped);
  // Records name the physical side, not the team, so the reserve follows the hangar that the team
  // holds.
  EXPECT_EQ(project(*swapped, Team::A).back(), record(D::reserve_patrol(PhysicalSide::B), 10));
}

TEST(ObjectiveProjection, AfterTheProtectionWindowBareHangarsAreRecoveredAttackedAndDefended) {
  PowerGridMatch match = new_match();
  ASSERT_TRUE(apply(match, register_ship("b1", Team::B, {1050, 0})));
  // At tick 900 the protection has ended, and with no relay beside either root both hangars are
  // exposed.
  ASSERT_TRUE(run_ticks(match, 900));
  // Recover comes in the root's adjacency order (edge 0 reaches socket 1,
  // edge 1 socket 2) and takes the place of Expand; B's hangar lies open.
  const std::vector<PowerGridObjective> bare{record(D::recover(1, PhysicalSide::A), 90),
                                             record(D::recover(2, PhysicalSide::A), 90),
                                             record(D::attack_hangar(PhysicalSide::B), 100),
                                             record(D::reserve_patrol(PhysicalSide::A), 10)};
  // The list is not sorted by priority: the attack at 100 stands behind the two recoveries at 90.
  // A reader that wants the most urgent entry has to compare priorities.
  EXPECT_EQ(project(match, Team::A), bare);

  // An enemy within the alert radius of the exposed root: DefendHangar 105.
  ASSERT_TRUE(apply(match, move_ship("b1", Team::B, {500, 300})));
  std::vector<PowerGridObjective> threatened = bare;
  threatened.insert(threatened.begin(), record(D::defend_hangar(PhysicalSide::A), 105));
  EXPECT_EQ(project(match, Team::A), threatened) << "583 m away";
  ASSERT_TRUE(apply(match, move_ship("b1", Team::B, {500, 400})));
  EXPECT_EQ(project(match, Team::A), bare) << "640 m away";

  // One branch weakens the hangar: DefendHangar 85, the other neighbour
  // still recovered, the built one no longer.
  ASSERT_TRUE(apply(match, register_ship("a1", Team::A, {-50, 0})));
  ASSERT_TRUE(apply(match, move_ship("a1", Team::A, {0, 60})));
  ASSERT_TRUE(apply(match, build("a1", Team::A, 2)));
  // The relay counts toward the defence only when complete, after its 90 ticks.
  ASSERT_TRUE(run_ticks(match, 90));
  EXPECT_EQ(match.network().hangar_defence(0, match.tick()), HangarDefence::Weakened);
  // b1 has not moved since the last step, so the root is still outside its radius and the 85 comes
  // from the weakened defence alone. Socket 2 has left the recoveries and appears as a structure
  // to defend instead.
  EXPECT_EQ(project(match, Team::A),
            (std::vector<PowerGridObjective>{record(D::defend_structure(2), 95), record(D::defend_hangar(PhysicalSide::A), 85),
                                             record(D::recover(1, PhysicalSide::A), 90),
                                             record(D::attack_hangar(PhysicalSide::B), 100),
                                             record(D::reserve_patrol(PhysicalSide::A), 10)}));
}

TEST(ObjectiveProjection, ADisabledEnemyHangarIsAttackedEvenWhileItsDefenceReadsProtected) {
  // Without a protection window B's bare hangar can be disabled at once;
  // two relays then make its defence Protected, the verdict the window
  // gives, and the hangar stays a target at integrity 0.
  MatchRules rules = kDefaultMatchRules;
  rules.hangar_protection_ticks = 0;
  PowerGridMatch match = new_match(pad_grid(), rules);
  ASSERT_TRUE(apply(match, register_ship("a1", Team::A, {-50, 0})));
  ASSERT_TRUE(apply(match, register_ship("b1", Team::B, {1050, 0})));
  ASSERT_TRUE(apply(match, register_ship("b2", Team::B, {1050, 40})));
  // 3000 is the full integrity of a hangar, so one hit takes it to 0.
  ASSERT_TRUE(apply(match, damage_hangar("a1", Team::A, 1, 3000)));
  ASSERT_TRUE(apply(match, move_ship("b1", Team::B, {920, 0})));
  ASSERT_TRUE(apply(match, build("b1", Team::B, 6)));
  ASSERT_TRUE(apply(match, move_ship("b2", Team::B, {1000, 80})));
  ASSERT_TRUE(apply(match, build("b2", Team::B, 7)));
  // Both relays complete within these 90 ticks, which turns the defence of the disabled hangar to
  // Protected.
  ASSERT_TRUE(run_ticks(match, 90));
  ASSERT_EQ(match.network().hangar_defence(1, match.tick()), HangarDefence::Protected);
  // Both conditions are asserted before the projection, so the checks below cannot pass for
  // another reason, such as an exposed hangar.
  ASSERT_EQ(match.network().hangars()[1].integrity, 0u);
  const auto listed = project(match, Team::A);
  // Only the one record is looked for, because the rest of the list is not the point here.
  EXPECT_NE(std::find(listed.begin(), listed.end(), record(D::attack_hangar(PhysicalSide::B), 100)), listed.end());
  const auto defended = project(match, Team::B);
  EXPECT_NE(std::find(defended.begin(), defended.end(), record(D::defend_hangar(PhysicalSide::B), 105)), defended.end())
      << "a disabled own hangar is defended at 105 whatever its defence";

  // With integrity left, the protected hangar is no target.
  PowerGridMatch intact = new_match();
  // Tick 899 is the last one inside the protection window under the default rules.
  ASSERT_TRUE(run_ticks(intact, 899));
  const auto early = project(intact, Team::A);
  EXPECT_EQ(std::count_if(early.begin(), early.end(), [](const PowerGridObjective& o) { return o.kind == R::AttackHangar; }),
            0);
}

// B builds relay 6 beside its root, then relay 8 farther out, which screens
// 6; team A's cuts follow the class, the weight and a designation.
TEST(ObjectiveProjection, CutsWeighTheirLinksAndFollowClassAndDesignation) {
  PowerGridMatch match = new_match();
  ASSERT_TRUE(apply(match, register_ship("a1", Team::A, {-50, 0})));
  ASSERT_TRUE(apply(match, register_ship("b1", Team::B, {1050, 0})));
  ASSERT_TRUE(apply(match, register_ship("b2", Team::B, {1050, 40})));
  ASSERT_TRUE(apply(match, move_ship("b1", Team::B, {900, 30})));
  ASSERT_TRUE(apply(match, build("b1", Team::B, 6)));
  // Each call projects the match afresh, so it shows the current state. If no cut names the
  // socket, the empty record it returns equals none of the expected cuts.
  const auto cut_on = [&](SocketIndex socket) {
    for (const PowerGridObjective& o : project(match, Team::A)) {
      // The kind has to be tested as well as the target, because other directives can name the
      // same socket.
      if (o.is_cut() && o.target == socket) return o;
    }
    return PowerGridObjective{};
  };
  // Under construction: unpowered (class 1, 80); links: the relay itself and
  // the powered root.
  EXPECT_EQ(cut_on(6), record(D::cut(6, false, 4, kCutClassUnpoweredRelay), 80));
  ASSERT_TRUE(run_ticks(match, 90));
  // Completion changes the class and the priority, from 80 to 93, but not the weight: the relay
  // and its powered root still make 4.
  EXPECT_EQ(cut_on(6), record(D::cut(6, false, 4, kCutClassPoweredRelay), 93));
  ASSERT_TRUE(apply(match, move_ship("b2", Team::B, {650, 30})));
  ASSERT_TRUE(apply(match, build("b2", Team::B, 8)));
  ASSERT_TRUE(run_ticks(match, 90));
  // The screen is asserted first, so the class expected below is known to come from it.
  ASSERT_EQ(match.network().sockets()[6].screened_by, SocketIndex{8});
  // 6 is now under 8's screen: class 3, 82 + weight (root, 8, itself: 6).
  EXPECT_EQ(cut_on(6), record(D::cut(6, false, 6, kCutClassShieldedRelay), 88));
  // Relay 8 has nothing farther out to screen it, so it keeps the powered class. Its links are
  // itself and relay 6, weight 4, and it outranks the shielded relay at 88.
  EXPECT_EQ(cut_on(8), record(D::cut(8, false, 4, kCutClassPoweredRelay), 93));

  ASSERT_TRUE(apply(match, move_ship("a1", Team::A, {300, 0})));
  ASSERT_TRUE(match.request_tactical_designation("a1", Team::A, true, 6, 1));
  // The designation lifts the priority from 88 to 98 and changes the kind; class and weight stay
  // as they were.
  EXPECT_EQ(cut_on(6), record(D::cut(6, true, 6, kCutClassShieldedRelay), 98));
  EXPECT_EQ(cut_on(6).kind, R::UrgentCut);
  EXPECT_EQ(cut_on(8).priority, 93) << "only the designated socket is urgent";
  // The list must hold something, or the loop below would pass without checking a record.
  EXPECT_FALSE(project(match, Team::B).empty());
  // Team A has built nothing in this test, so B has no enemy relay to cut.
  for (const PowerGridObjective& o : project(match, Team::B)) EXPECT_FALSE(o.is_cut()) << "B's designation is unset";
}

TEST(ObjectiveProjection, StructuresNearAnEnemyAreDefendedMoreUrgentlyBelowTheDamageWarning) {
  PowerGridMatch match = new_match();
  ASSERT_TRUE(apply(match, register_ship("a1", Team::A, {-50, 0})));
  ASSERT_TRUE(apply(match, move_ship("a1", Team::A, {60, 0})));
  ASSERT_TRUE(apply(match, build("a1", Team::A, 1)));
  ASSERT_TRUE(run_ticks(match, 90));
  // The whole record is compared, so the two priorities are told apart and a structure listed at
  // another priority would not match.
  const auto defends = [&](std::uint16_t priority) {
    const auto listed = project(match, Team::A);
    return std::find(listed.begin(), listed.end(), record(D::defend_structure(1), priority)) != listed.end();
  };
  EXPECT_FALSE(defends(95) || defends(105)) << "no enemy ship in play";
  ASSERT_TRUE(apply(match, register_ship("b1", Team::B, {1050, 0})));
  // Exactly 600 m still counts as near, while 601 m further down does not: the limit is included.
  ASSERT_TRUE(apply(match, move_ship("b1", Team::B, {700, 0})));
  EXPECT_TRUE(defends(95)) << "600 m away";
  // 2500 - 1625 = 875, exactly 35 percent, and this already gives 105, so the warning limit is
  // included too.
  ASSERT_TRUE(apply(match, damage_socket("b1", Team::B, 1, 1625)));  // 875 of 2,500 left: 35 %
  EXPECT_TRUE(defends(105));
  ASSERT_TRUE(apply(match, move_ship("b1", Team::B, {701, 0})));
  // The relay is still damaged, yet it drops out of the list: without an enemy nearby, low hull
  // alone does not ask for defence.
  EXPECT_FALSE(defends(95) || defends(105)) << "601 m away";
}

// Chain: A root 0, relays 1 and 2 beside it, relays 3 and 4 toward B's
// root 5, relay 6 beside B's root: five sockets that are not roots.
PowerGridTopologySpec saturation_grid() {
  PowerGridTopologySpec grid;
  using K = PowerGridSocketKind;
  const auto socket = [](K kind, std::int32_t x, std::int32_t y) { return PowerGridSocketSpec{.position = {x, y}, .kind = kind}; };
  grid.sockets = {socket(K::HangarRoot, 0, 0), socket(K::Relay, 50, 0),   socket(K::Relay, 0, 50),
                  socket(K::Relay, 150, 0),    socket(K::Relay, 200, 0),  socket(K::HangarRoot, 250, 0),
                  socket(K::Relay, 250, 50)};
  // Root 5 touches sockets 4 and 6, and 3 and 1 follow inward from 4. The saturation test builds
  // in this order so that each relay has a powered neighbour.
  grid.edges = {{0, 1}, {0, 2}, {1, 3}, {3, 4}, {4, 5}, {5, 6}};
  grid.hangars = {PowerGridHangarSpec{.root = 0, .side = PhysicalSide::A},
                  PowerGridHangarSpec{.root = 5, .side = PhysicalSide::B}};
  return grid;
}

TEST(ObjectiveProjection, ATeamHoldingEightyPercentMarksEveryNonUrgentCut96) {
  PowerGridMatch match = new_match(saturation_grid());
  ASSERT_TRUE(apply(match, register_ship("a1", Team::A, {0, 40})));
  // Team A's relay on socket 2 is the one target B can cut. It completes during the first 90 ticks
  // of the loop, before the first projection.
  ASSERT_TRUE(apply(match, build("a1", Team::A, 2)));
  int ship = 0;
  // Each relay must be complete before the next begins, since only powered sockets extend the
  // reach: 6 and 4 from the root, 3 from 4, then 1 from 3.
  for (const SocketIndex socket : {6, 4, 3, 1}) {
    // The counter rises here, so further down ship equals the number of relays B holds, from 1 to
    // 4.
    const std::string id = "b" + std::to_string(ship++);
    ASSERT_TRUE(apply(match, register_ship(id, Team::B, match.network().topology().sockets()[socket].position)));
    ASSERT_TRUE(apply(match, build(id, Team::B, socket))) << socket;
    ASSERT_TRUE(run_ticks(match, 90));
    const auto cuts = project(match, Team::B);
    const auto cut = std::find_if(cuts.begin(), cuts.end(), [](const PowerGridObjective& o) { return o.is_cut(); });
    ASSERT_NE(cut, cuts.end());
    EXPECT_EQ(cut->target, 2);
    // Held of five: 1, 2 and 3 (60 %) leave the powered relay at 93; the
    // fourth makes 80 %.
    EXPECT_EQ(cut->priority, ship == 4 ? 96 : 93) << ship << " relays";
  }
  ASSERT_TRUE(apply(match, register_ship("b9", Team::B, {250, 0})));
  ASSERT_TRUE(match.request_tactical_designation("b9", Team::B, true, 2, 1));
  const auto designated = project(match, Team::B);
  const auto urgent = std::find_if(designated.begin(), designated.end(), [](const PowerGridObjective& o) { return o.is_cut(); });
  ASSERT_NE(urgent, designated.end());
  // Saturation still holds, but the designated cut gets 98 rather than 96, and its weight and
  // class are unchanged.
  EXPECT_EQ(*urgent, record(D::cut(2, true, 4, kCutClassPoweredRelay), 98)) << "urgency outranks saturation";
}

TEST(ObjectiveProjection, ACompleteMatchListsNothing) {
  PowerGridMatch match = new_match();
  // The duration is read from the topology, so the test follows the grid if its match length
  // changes.
  ASSERT_TRUE(run_ticks(match, static_cast<int>(match.network().topology().match_duration_ticks())));
  ASSERT_TRUE(match.outcome().complete);
  // Even the reserve patrol, which a running match lists from its first tick, is gone once the
  // match is complete.
  EXPECT_TRUE(project(match, Team::A).empty());
  EXPECT_TRUE(project(match, Team::B).empty());
}

}  // namespace
}  // namespace objectives_test
}  // namespace qorv_simulation
