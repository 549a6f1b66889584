// The energy budget of a structure sortie on the real match: where the sortie
// is weighed (the firing position or else the target), the way back measured
// between the firing position and the return anchor, the bot at full energy
// in its own supply setting out for a distant target, and the failures.
#include <gtest/gtest.h>

#include <cmath>

#include "bot_combat_fixture.h"
#include "qorv_runtime/bot_world/structure_attack/budget.h"
#include "qorv_runtime/bot_world/structure_attack/lane.h"
#include "qorv_simulation/power_grid_match.h"
#include "qorv_simulation_ai/navigator.h"

namespace qorv_runtime {
namespace bot_attack_budget_test {
namespace {

namespace ai = qorv_simulation_ai;
namespace sa = structure_attack;
using ai::NavigationPoint;
using testing::CombatField;

// Bot 0 of team A at (40, 132) beside its own hangar root (20, 132); its
// sortie aims at team B's root at (364, 132).
struct BudgetField : CombatField {
  BudgetField() {
    place(0, kHome.x, kHome.z);
    (void)navigator.prepare(*navigation);
    lane.route = route(0);
    lane.target = {364.0f, 4.0f, 132.0f};
    lane.damage_needed = 5000;
    request.bot = kHome;
  }
  qorv_simulation::ShipState& fleet_ship() {
    return *testing::RuntimeAccess::match(*runtime).fleet_mut().ship_by_handle_mut(ship(0).fleet_handle);
  }
  std::uint32_t capacity() const { return runtime->match()->rules().max_energy_milli; }

  static constexpr NavigationPoint kHome{40.0f, 132.0f};
  ai::Navigator navigator;
  sa::LaneRequest lane;
  sa::BudgetRequest request;
};

// The sortie is weighed at the firing position, or at the target while no
// firing position is known: the planned standoff is the bot's distance to
// that point (capped at 240, and 1 at the least), and a closer standoff
// plans a stronger drain.
TEST(BotAttackBudget, TheFiringPositionOrElseTheTargetIsWhereTheSortieIsWeighed) {
  BudgetField f;
  const auto weigh = [&f](std::optional<NavigationPoint> firing) {
    f.request.firing_position = firing;
    const auto planned = sa::budget::plan_for_return_distance(f.view(0), f.lane, f.request, 0);
    if (!planned) throw std::runtime_error(message(planned.error()));
    return *planned;
  };
  const auto at_target = weigh(std::nullopt);
  const auto firing_at_target = weigh(f.lane.target_point());
  const auto firing_nearby = weigh(NavigationPoint{60.0f, 132.0f});
  const auto firing_here = weigh(BudgetField::kHome);
  EXPECT_EQ(firing_at_target.planned_drain_per_tick_milli, at_target.planned_drain_per_tick_milli);
  EXPECT_EQ(firing_at_target.outbound_energy_milli, at_target.outbound_energy_milli);
  EXPECT_GT(firing_nearby.planned_drain_per_tick_milli, at_target.planned_drain_per_tick_milli);
  EXPECT_GT(firing_here.planned_drain_per_tick_milli, firing_nearby.planned_drain_per_tick_milli);
  // The distance to the target is the bot's own, wherever it fires from.
  EXPECT_EQ(firing_nearby.target_distance_world, 324u);
  // A longer way back costs more to fly home.
  f.request.firing_position.reset();
  const auto far_home = sa::budget::plan_for_return_distance(f.view(0), f.lane, f.request, 600);
  ASSERT_TRUE(far_home);
  EXPECT_EQ(far_home->fallback_distance_world, 600u);
  EXPECT_GT(far_home->return_energy_milli, at_target.return_energy_milli);
}

TEST(BotAttackBudget, TheWayBackIsTheLongerOfTheRouteAndTheStraightLine) {
  BudgetField f;
  const std::uint32_t tile = f.navigation->tile_size();
  // 100 units apart on a diagonal: the grid route is longer.
  const NavigationPoint anchor{100.0f, 100.0f};
  const NavigationPoint firing{160.0f, 180.0f};
  const auto cells = f.navigator.route_cost_cells_between(*f.navigation, anchor, firing);
  ASSERT_TRUE(cells && *cells);
  ASSERT_GT(**cells * tile, 100u);
  struct Row {
    const char* label;
    std::optional<NavigationPoint> anchor;
    std::optional<NavigationPoint> firing;
    std::uint32_t back;
  };
  const Row rows[] = {
      {"the route around the grid", anchor, firing, **cells * tile},
      {"six units inside one cell", NavigationPoint{97.0f, 97.0f}, NavigationPoint{97.0f, 103.0f}, 6},
      {"no anchor", std::nullopt, firing, 0},
      {"no firing position", anchor, std::nullopt, 0},
  };
  for (const Row& row : rows) {
    f.request.return_anchor = row.anchor;
    f.request.firing_position = row.firing;
    const auto planned = sa::budget::plan(f.view(0), f.lane, f.request, f.navigator, f.lane.route);
    ASSERT_TRUE(planned) << row.label << ": " << message(planned.error());
    EXPECT_EQ(planned->fallback_distance_world, row.back) << row.label;
  }
}

// Beside its own root the bot is supplied; the target lies beyond the
// 240-unit reach. A bot not yet full waits there; a full one sets out.
TEST(BotAttackBudget, AFullBotInItsOwnSupplySetsOutForADistantTarget) {
  BudgetField f;
  const auto& match = *f.runtime->match();
  // The power grid's points are whole world units.
  const auto x = static_cast<std::int32_t>(BudgetField::kHome.x);
  const auto z = static_cast<std::int32_t>(BudgetField::kHome.z);
  ASSERT_TRUE(match.friendly_field(qorv_simulation::Team::A, x, z).has_value());
  ASSERT_GT(match.energy_flow_at(qorv_simulation::Team::A, x, z), 0);
  struct Row {
    std::uint32_t short_of_full;
    ai::AttackDecision decision;
  };
  for (const Row row : {Row{0, ai::AttackDecision::Approach}, Row{1, ai::AttackDecision::Stage}}) {
    f.fleet_ship().energy = f.capacity() - row.short_of_full;
    const auto planned = sa::budget::plan_for_return_distance(f.view(0), f.lane, f.request, 0);
    ASSERT_TRUE(planned) << message(planned.error());
    ASSERT_TRUE(planned->feasible);
    EXPECT_EQ(planned->decision, row.decision) << row.short_of_full;
  }
}

TEST(BotAttackBudget, FailuresAreReportedNotWeighed) {
  BudgetField f;
  {  // more energy than the capacity: the policy's refusal
    f.fleet_ship().energy = f.capacity() + 1;
    const auto planned = sa::budget::plan_for_return_distance(f.view(0), f.lane, f.request, 0);
    ASSERT_FALSE(planned);
    EXPECT_EQ(planned.error().kind, BotWorldUpdateError::Kind::AttackBudget);
    EXPECT_EQ(message(planned.error()),
              message(BotWorldUpdateError::of(ai::AttackBudgetError{ai::AttackBudgetErrorKind::SortieExceedsCapacity,
                                                                     f.capacity() + 1, f.capacity()})));
    f.fleet_ship().energy = f.capacity();
  }
  {  // a distance cap of 0: the standoff of 1 exceeds it
    sa::BudgetRequest capped = f.request;
    capped.distance_cap = 0;
    const auto planned = sa::budget::plan_for_return_distance(f.view(0), f.lane, capped, 0);
    ASSERT_FALSE(planned);
    EXPECT_EQ(planned.error().kind, BotWorldUpdateError::Kind::AttackBudget);
  }
  {  // a bot without a fleet ship
    auto view = f.view(0);
    view.bound = false;
    const auto planned = sa::budget::plan_for_return_distance(view, f.lane, f.request, 0);
    ASSERT_FALSE(planned);
    EXPECT_EQ(message(planned.error()), message(BotWorldUpdateError::composition()));
    f.request.return_anchor = NavigationPoint{100.0f, 100.0f};
    f.request.firing_position = NavigationPoint{160.0f, 180.0f};
    const auto measured = sa::budget::plan(view, f.lane, f.request, f.navigator, f.lane.route);
    ASSERT_FALSE(measured);
    EXPECT_EQ(message(measured.error()), message(BotWorldUpdateError::composition()));
  }
}

}  // namespace
}  // namespace bot_attack_budget_test
}  // namespace qorv_runtime
