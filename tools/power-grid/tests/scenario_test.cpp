// The capture scenario run through the tool's own library code: its
// document, the default arena's topology, the match and the printed lines.
#include <gtest/gtest.h>

#include <string>

#include "qorv_testing/files.h"
#include "scenario_document.h"
#include "scenario_play.h"
#include "topology_source.h"

namespace power_grid_tool {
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
  // The two B pads inside the capture radius were vacated; from tick 901 to
  // 905 b3 stood in range with a1, so the capture started on tick 906 and
  // completed on its 150th tick.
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

}  // namespace
}  // namespace power_grid_tool
