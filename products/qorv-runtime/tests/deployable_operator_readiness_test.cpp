// When a guarding bot counts as ready to operate a deployable: its mission
// coordinator, fed real observations, decides, not a flag set by hand.
#include <gtest/gtest.h>

#include "match_builders.h"
#include "qorv_runtime/bot_world/bot_world.h"
#include "qorv_runtime/physical_ship_world/physical_player_ship.h"
#include "qorv_simulation/power_grid_match.h"
#include "qorv_simulation/power_grid_objective.h"

namespace qorv_runtime {
namespace deployable_operator_readiness_test {
namespace {

using qorv_simulation::ObjectiveDirective;
using qorv_simulation::PhysicalSide;
using qorv_simulation::Team;
namespace ai = qorv_simulation_ai;
namespace ts = qorv_simulation::test_support;

// A team-A relay on socket 1 of the small test grid, its builder "a-1" beside
// it: a sound friendly structure to place a turret by.
qorv_simulation::PowerGridMatch grid_with_relay() {
  auto match = ts::new_match();
  if (!ts::apply(match, ts::register_ship("a-1", Team::A, {100, 20})) ||
      !ts::apply(match, ts::move_ship("a-1", Team::A, {100, 20})) || !ts::apply(match, ts::build("a-1", Team::A, 1)) ||
      !ts::run_ticks(match, 200)) {
    throw std::runtime_error("no relay");
  }
  return match;
}

struct Guard {
  explicit Guard(const ObjectiveDirective& directive) : match(grid_with_relay()), directive(directive), pilot(0) {
    ship.active = true;
    ship.transform.position = {100.0f, 6.0f, 20.0f};
    view.ship = &ship;
    view.bound = true;
    view.fleet_handle = *match.fleet().actor_handle("a-1");
    view.team = Team::A;
    view.match = &match;
    view.assignment = BotAssignment{directive, ai::ObjectiveTarget::from(directive), std::nullopt, 0, 0};
    ai::AssignmentView published;
    published.revision = 1;
    published.candidate = qorv_simulation::PowerGridObjective::make(directive, 10);
    published.capacity = 1;
    published.mode = 0;
    if (!pilot.mission.sync_assignment(published)) throw std::runtime_error("no mission");
  }
  // One tick at `distance` from the post (radius 100, as the bot world
  // observes the guard kinds), then the operator's answer at a standstill.
  bool tick_at(std::uint64_t distance) {
    const ai::MissionObservation seen{distance * distance, 17, 100, true};
    const auto observed = pilot.mission.observe(seen);
    if (!observed) throw std::runtime_error("no observation");
    arrived = observed->arrived;
    return pilot.prepare_deployable_operator(view, false, false, false, false);
  }

  qorv_simulation::PowerGridMatch match;
  ObjectiveDirective directive;
  physical_ship_world::PhysicalPlayerShip ship;
  BotTickView view;
  BotPilot pilot;
  bool arrived = false;
};

TEST(GuardDeployableReadiness, AGuardInsideItsPostOperatesThoughItNeverArrives) {
  for (const auto& directive : {ObjectiveDirective::defend_structure(1), ObjectiveDirective::defend_hangar(PhysicalSide::A),
                                ObjectiveDirective::reserve_patrol(PhysicalSide::A)}) {
    SCOPED_TRACE(static_cast<int>(directive.kind));
    Guard guard(directive);
    EXPECT_FALSE(guard.tick_at(160)) << "still on the way";
    EXPECT_FALSE(guard.pilot.deployable_operator.intent);

    EXPECT_TRUE(guard.tick_at(80)) << "at the post";
    EXPECT_FALSE(guard.arrived) << "a guard post is never arrived at";
    EXPECT_EQ(guard.pilot.deployable_operator.intent, ai::ObjectiveTarget::from(directive));
    EXPECT_TRUE(guard.tick_at(110)) << "the post's hysteresis keeps it inside";
    EXPECT_EQ(guard.pilot.deployable_operator.still_ticks, 2u);
  }
}

TEST(GuardDeployableReadiness, AGuardAtItsPostWithoutASoundFriendlyStructureDoesNotOperate) {
  Guard guard(ObjectiveDirective::defend_structure(1));
  guard.view.team = Team::B;  // the relay belongs to the other team
  EXPECT_FALSE(guard.tick_at(50));
  EXPECT_FALSE(guard.pilot.deployable_operator.intent);
}

}  // namespace
}  // namespace deployable_operator_readiness_test
}  // namespace qorv_runtime
