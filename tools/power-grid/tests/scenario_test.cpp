// The capture and objective scenarios run through the tool's own library
// code: their documents, the default arena's topology, the match and the
// printed lines.
#include <gtest/gtest.h>

#include <string>

#include "qorv_testing/files.h"
#include "scenario_document.h"
#include "scenario_play.h"
#include "topology_source.h"

namespace power_grid_tool {
namespace scenario_test {
namespace {

using namespace qorv_simulation;

const std::string kData = std::string(QORV_SOURCE_DIR) + "/tools/power-grid/tests/data";

TEST(CaptureScenario, TeamATakesTheUndefendedHangar) {
  const auto scenario = read_scenario_document(qorv_testing::read_text(kData + "/capture-match.json"));
  ASSERT_TRUE(scenario) << scenario.error();
  EXPECT_EQ(scenario->ticks, 1200u);
  ASSERT_EQ(scenario->commands.size(), 14u);
  auto topology = load_topology(kData + "/" + scenario->topology);
  ASSERT_TRUE(topology) << topology.error().refusal;
  auto match = PowerGridMatch::create(std::move(*topology), kDefaultMatchRules, SideAssignment::Normal, 24);
  ASSERT_TRUE(match);
  const auto printed = play_scenario(*match, *scenario);
  ASSERT_TRUE(printed) << printed.error();

  EXPECT_EQ(match->outcome(), (MatchOutcome{true, Team::A, MatchEndReason::HangarCaptured, Team::A}));
  // b1 and b3 start inside B's 90 m capture radius (86 m and 56 m from the
  // root); b1 leaves at once, and from tick 901 to 905 b3 stood in range with
  // a1 (64 m out), so the capture started on tick 906 and completed on its
  // 150th tick.
  const MatchEventRuns runs = match->events();
  std::vector<MatchEvent> events(runs.first.begin(), runs.first.end());
  events.insert(events.end(), runs.second.begin(), runs.second.end());
  ASSERT_GE(events.size(), 2u);
  const MatchEvent& started = events[events.size() - 2];
  const MatchEvent& complete = events.back();
  EXPECT_EQ(started.kind, MatchEventKind::CaptureStarted);
  EXPECT_EQ(started.tick, 906u);
  EXPECT_EQ(started.actor, *match->fleet().actor_handle("a1"));
  EXPECT_EQ(complete.kind, MatchEventKind::BattleComplete);
  EXPECT_EQ(complete.tick, 906u + 149u);
  EXPECT_EQ(complete.target, EventTarget::at_hangar(1));
  EXPECT_EQ(match->capture(PhysicalSide::B).ticks, 150u);
  EXPECT_NE(printed->find("command 13 rejected \"power-grid match is complete\"\n"), std::string::npos);

  // The tool prints exactly this (tools/power-grid/tests/data/capture-match.out).
  EXPECT_EQ(*printed, qorv_testing::read_text(kData + "/capture-match.out"));
}

TEST(CaptureScenario, EventLinesEscapeActorIds) {
  PowerGridFleet fleet(kDefaultMatchRules, 2);
  ASSERT_TRUE(fleet.register_admitted("q\"\\\x01\xc3\xa9", Team::B, {0, 0}, std::nullopt));
  const MatchEvent event{.tick = 3, .sequence = 2, .target = EventTarget::at_socket(7), .kind = MatchEventKind::SocketDestroyed,
                         .team = Team::B, .actor_present = true, .actor = 0};
  EXPECT_EQ(event_json(event, fleet),
            "{\"tick\":3,\"sequence\":2,\"absorbedDamage\":0,\"hangarIndex\":null,\"socketIndex\":7,"
            "\"kind\":\"socket-destroyed\",\"team\":\"team-b\",\"actorId\":\"q\\\"\\\\\\u0001\xc3\xa9\"}");
  EXPECT_EQ(outcome_line(MatchOutcome{}), "outcome complete=0 winner=neutral reason=not-ended captured_by=neutral");
}

// Both teams' sorted objective lists at chosen ticks of a scripted match on
// the default arena: relays and a power core going up on both sides, a hull
// brought into the damage warning, B's two hangar branches destroyed after
// the protection window. A relay is defended only while an enemy ship is
// within 600 m of it, so the relays far from the enemy (all four hangar
// branches at the start, a2's throughout) carry no defence objective
// (tools/power-grid/tests/data/objective-ticks.out).
TEST(ObjectiveScenario, SortedListsAtChosenTicks) {
  const auto scenario = read_scenario_document(qorv_testing::read_text(kData + "/objective-match.json"));
  ASSERT_TRUE(scenario) << scenario.error();
  std::string printed;
  for (const std::uint64_t tick : {0u, 200u, 400u, 1000u, 1200u}) {
    Scenario part = *scenario;
    part.ticks = tick;
    std::erase_if(part.commands, [tick](const ScenarioCommand& c) { return c.tick > tick; });
    auto topology = load_topology(kData + "/" + scenario->topology);
    ASSERT_TRUE(topology) << topology.error().refusal;
    auto match = PowerGridMatch::create(std::move(*topology), kDefaultMatchRules, SideAssignment::Normal, 24);
    ASSERT_TRUE(match);
    ASSERT_TRUE(play_scenario(*match, part));
    const auto lines = objective_lines(*match);
    ASSERT_TRUE(lines) << lines.error();
    printed += "after tick " + std::to_string(tick) + "\n" + *lines;
    if (tick == 1200) {
      // B lost both hangar branches: A attacks the exposed hangar, B defends
      // it and recovers both sockets; B's cut-off relay 8 is unpowered.
      EXPECT_NE(lines->find("objective team-a 100 1 0 0 6\n"), std::string::npos);
      EXPECT_NE(lines->find("objective team-a 80 8 2 1 0\n"), std::string::npos);
      EXPECT_NE(lines->find("objective team-b 105 1 0 0 7\n"), std::string::npos);
      EXPECT_NE(lines->find("objective team-b 90 10 1 0 5\n"), std::string::npos);
    }
  }
  EXPECT_EQ(printed, qorv_testing::read_text(kData + "/objective-ticks.out"));
}

}  // namespace
}  // namespace scenario_test
}  // namespace power_grid_tool
