// Firing cells of a structure attack on small purpose-built arenas: the
// standing cannon's support and its slope, the cell centre and the exact
// point of a lane, the tie between cells of equal route cost, and the largest
// squad whose every member finds a cell of its own.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "qorv_runtime/bot_world/structure_attack/lane.h"
#include "qorv_runtime_testing/fixtures.h"
#include "qorv_simulation_ai/attack_lane_policy.h"
#include "qorv_simulation_ai/navigation_view.h"
#include "qorv_simulation_ai/navigator.h"
#include "query_arena_builder.h"

namespace qorv_runtime {
namespace bot_attack_lane_test {
namespace {

namespace ai = qorv_simulation_ai;
namespace lane = structure_attack::lane;
using ai::NavigationPoint;
using query_test::ArenaPlan;
using query_test::PrimitiveSpec;
using query_test::TerrainSpec;
using structure_attack::LaneRequest;

// A built arena with its navigation, a navigator on it and the query scratch.
struct LaneArena {
  explicit LaneArena(const ArenaPlan& plan)
      : arena(query_test::build_arena(plan)),
        scratch(query_test::scratch_for(arena)),
        view(*ai::NavigationView::try_new(ai::NavigationGrid::of(arena.data), arena.data.navigation, 7)) {
    if (!navigator.prepare(view)) throw std::runtime_error("navigator refused the test arena");
  }
  // Route costs measured from `goal`, as toward a return anchor.
  void costs_from(NavigationPoint goal) {
    const auto prepared = navigator.prepare_route_costs(view, goal);
    if (!prepared || !*prepared) throw std::runtime_error("no route costs from the goal");
  }
  LaneRequest request(NavigationPoint bot, std::array<float, 3> target, std::uint32_t lane_distance,
                      std::uint8_t squad = 1, std::uint8_t member = 0) const {
    LaneRequest r;
    r.route = RouteContext{&view, bot};
    r.target = target;
    r.squad_size = squad;
    r.member = member;
    r.side = (member & 1) != 0;
    r.lane_distance = lane_distance;
    return r;
  }

  qorv_arena_data::PreparedArena arena;
  qorv_arena_data::collision_query::ArenaCollisionQueryScratch scratch;
  ai::NavigationView view;
  ai::Navigator navigator;
};

// A 32 x 32 grid of 8-unit cells.
ArenaPlan grid_of_eights(std::vector<PrimitiveSpec> primitives) {
  ArenaPlan plan;
  plan.width = 32;
  plan.height = 32;
  plan.tile = 8;
  plan.primitives = std::move(primitives);
  return plan;
}

// A slab whose top (y = 0) covers the cell (column, row) of an 8-unit grid.
PrimitiveSpec cell_floor(std::int64_t column, std::int64_t row) {
  return {"floor-" + std::to_string(column) + "-" + std::to_string(row), false, {column * 8 + 4, -1, row * 8 + 4},
          {4, 1, 4}};
}

NavigationPoint centre_of(std::int64_t column, std::int64_t row) {
  return {static_cast<float>(column * 8 + 4), static_cast<float>(row * 8 + 4)};
}

// A ramp rising 8 units toward +x over x 80..120 (its top is 4 at x = 100),
// and terrain at `terrain_top` millimetres around (100, 100). The cannon
// stands at (100, 100) and aims 20 degrees above the horizon along +x: on the
// ramp's slope that is 9 degrees above its plane, inside the ±0.25 rad
// envelope; on level ground it is outside.
TEST(BotAttackLane, TheCannonTakesTheSlopeOnlyOfASurfaceAtTheSupportTop) {
  struct Row {
    const char* label;
    std::optional<std::int32_t> terrain_top;  // millimetres
    bool viable;
  };
  const Row rows[] = {
      {"the ramp alone", {}, true},
      {"terrain 0.04 above the ramp", 4040, true},
      {"terrain 0.06 above the ramp", 4060, false},
  };
  for (const Row& row : rows) {
    ArenaPlan plan = grid_of_eights({{"ramp", true, {100, 4, 100}, {20, 4, 20}, {1, 0}}});
    if (row.terrain_top) {
      plan.terrain.push_back(TerrainSpec{90000, 90000, 10000, 3, 3, std::vector<std::int32_t>(9, *row.terrain_top)});
    }
    LaneArena a(plan);
    const float muzzle_y = (row.terrain_top ? static_cast<float>(*row.terrain_top) / 1000.0f : 4.0f) + 1.5f;
    const LaneRequest request =
        a.request({20.0f, 100.0f}, {130.0f, muzzle_y + 10.92f, 100.0f}, structure_attack::kLaneDistance);
    const auto viable = lane::planned_cannon_solution(a.arena.data, testing::default_ship(), request, a.scratch,
                                                      NavigationPoint{100.0f, 100.0f});
    ASSERT_TRUE(viable) << row.label << ": " << message(viable.error());
    EXPECT_EQ(*viable, row.viable) << row.label;
  }
  // No support under the point: no cannon stands there.
  LaneArena bare(grid_of_eights({{"ramp", true, {100, 4, 100}, {20, 4, 20}, {1, 0}}}));
  const auto viable = lane::planned_cannon_solution(bare.arena.data, testing::default_ship(),
                                                    bare.request({20.0f, 100.0f}, {130.0f, 16.0f, 100.0f}, 240),
                                                    bare.scratch, NavigationPoint{60.0f, 100.0f});
  ASSERT_TRUE(viable);
  EXPECT_FALSE(*viable);
}

// The lane point (84, 103) lies in the cell centred on (84, 100); the target
// is 116 units away along +x at the muzzle's height. A post just beyond the
// cell cuts either the centre's line (z = 100) or the point's line
// (z = 103 falling to 100), not both.
TEST(BotAttackLane, BothTheCellCentreAndTheExactPointMustSeeTheTarget) {
  struct Row {
    const char* label;
    std::optional<PrimitiveSpec> post;
    bool centre_sees;
    bool point_sees;
  };
  const Row rows[] = {
      {"an open deck", {}, true, true},
      {"a post in the centre's line", PrimitiveSpec{"post", false, {92, 5, 99}, {1, 5, 2}}, false, true},
      {"a post in the point's line", PrimitiveSpec{"post", false, {92, 5, 104}, {1, 5, 1}}, true, false},
  };
  const NavigationPoint centre{84.0f, 100.0f};
  const NavigationPoint point{84.0f, 103.0f};
  for (const Row& row : rows) {
    std::vector<PrimitiveSpec> primitives{{"deck", false, {128, -1, 128}, {128, 1, 128}}};
    if (row.post) primitives.push_back(*row.post);
    LaneArena a(grid_of_eights(primitives));
    const LaneRequest request = a.request({20.0f, 100.0f}, {200.0f, 1.5f, 100.0f}, structure_attack::kLaneDistance);
    const auto& ship = testing::default_ship();
    const auto at_centre = lane::planned_cannon_solution(a.arena.data, ship, request, a.scratch, centre);
    const auto at_point = lane::planned_cannon_solution(a.arena.data, ship, request, a.scratch, point);
    ASSERT_TRUE(at_centre && at_point) << row.label;
    ASSERT_EQ(*at_centre, row.centre_sees) << row.label;
    ASSERT_EQ(*at_point, row.point_sees) << row.label;
    const auto valid = lane::valid_lane(a.arena.data, ship, request, a.navigator, point, a.scratch);
    ASSERT_TRUE(valid) << row.label << ": " << message(valid.error());
    EXPECT_EQ(*valid, row.centre_sees && row.point_sees) << row.label;
  }
  // Off the navigation grid nothing is a lane.
  LaneArena a(grid_of_eights({{"deck", false, {128, -1, 128}, {128, 1, 128}}}));
  const auto outside = lane::valid_lane(a.arena.data, testing::default_ship(),
                                        a.request({20.0f, 100.0f}, {200.0f, 1.5f, 100.0f}, 240), a.navigator,
                                        NavigationPoint{-4.0f, 100.0f}, a.scratch);
  ASSERT_TRUE(outside);
  EXPECT_FALSE(*outside);
}

// The bot at (20, 128) attacks (200, 3, 128) with a lane distance of 96: the
// cell walk starts at the seed cell (16, 16), 72 units short of the target,
// and visits (14, 14) (two cells off on both axes) before (16, 14) (two off
// on one). Only those two cells have ground under them. Route costs run from
// a goal cell: one on the line x = 15 gives both the same cost.
TEST(BotAttackLane, EqualRouteCostsGoToTheCellNearerTheSeed) {
  const NavigationPoint bot{20.0f, 128.0f};
  const std::array<float, 3> target{200.0f, 3.0f, 128.0f};
  const NavigationPoint far_cell = centre_of(14, 14);
  const NavigationPoint near_cell = centre_of(16, 14);
  struct Row {
    const char* label;
    NavigationPoint goal;
    NavigationPoint chosen;
    std::uint32_t cost;
  };
  const Row rows[] = {
      {"equal costs", centre_of(15, 9), near_cell, 6},
      {"the farther cell is cheaper", centre_of(14, 9), far_cell, 5},
      {"the nearer cell is cheaper", centre_of(16, 9), near_cell, 5},
  };
  for (const Row& row : rows) {
    LaneArena a(grid_of_eights({cell_floor(14, 14), cell_floor(16, 14)}));
    a.costs_from(row.goal);
    const LaneRequest request = a.request(bot, target, 96);
    // The walk meets the farther cell first.
    std::optional<std::uint32_t> far_index;
    std::optional<std::uint32_t> near_index;
    for (std::uint32_t i = 0; i < 625; ++i) {
      const auto c = ai::AttackLanePolicy::breach_cell_candidate(8, 96, 0, i, request.target_point(), bot);
      ASSERT_TRUE(c);
      if (*c == far_cell && !far_index) far_index = i;
      if (*c == near_cell && !near_index) near_index = i;
    }
    ASSERT_TRUE(far_index && near_index);
    ASSERT_LT(*far_index, *near_index);
    ASSERT_EQ(ai::AttackLanePolicy::breach_cell_candidate(8, 96, 0, 0, request.target_point(), bot),
              centre_of(16, 16));

    const auto found = lane::search_breach(a.arena.data, testing::default_ship(), a.navigator, a.scratch, request);
    ASSERT_TRUE(found) << row.label << ": " << message(found.error());
    EXPECT_EQ(*found, (structure_attack::BreachResult{true, row.chosen, row.cost})) << row.label;
  }
}

// Cells (15, 14) and (16, 14) are the only ground in reach of the target at
// (200, 3, 128). Member k of a squad of n owns a cell whose offset (dx, dz)
// from the target's cell (25, 16) gives dx + 7 dz = k mod n: -24 and -23, so
// in a squad of three member 2 owns neither, while a squad of two has one
// each.
TEST(BotAttackLane, TheServiceableCapacityIsTheLargestSquadEveryMemberCanServe) {
  const NavigationPoint bot{20.0f, 128.0f};
  const std::array<float, 3> target{200.0f, 3.0f, 128.0f};
  struct Row {
    const char* label;
    std::vector<PrimitiveSpec> ground;
    std::uint8_t squad;
    std::uint8_t capacity;
  };
  const Row rows[] = {
      {"two cells for a squad of three", {cell_floor(15, 14), cell_floor(16, 14)}, 3, 2},
      {"one cell for a squad of three", {cell_floor(15, 14)}, 3, 1},
      {"no ground", {}, 3, 0},
      {"a squad of one", {cell_floor(15, 14), cell_floor(16, 14)}, 1, 0},
  };
  for (const Row& row : rows) {
    LaneArena a(grid_of_eights(row.ground));
    a.costs_from(bot);
    const auto& ship = testing::default_ship();
    const auto capacity = lane::maximum_serviceable_cut_capacity(
        a.arena.data, ship, a.navigator, a.scratch, a.request(bot, target, 96, row.squad, 0), bot);
    ASSERT_TRUE(capacity) << row.label << ": " << message(capacity.error());
    EXPECT_EQ(*capacity, row.capacity) << row.label;
  }
  // What the capacity rests on: the third member of three finds nothing,
  // the two members of two each find their own cell.
  LaneArena a(grid_of_eights({cell_floor(15, 14), cell_floor(16, 14)}));
  a.costs_from(bot);
  const auto& ship = testing::default_ship();
  struct Member {
    std::uint8_t squad;
    std::uint8_t member;
    std::optional<NavigationPoint> cell;
  };
  for (const Member m : {Member{3, 0, centre_of(15, 14)}, Member{3, 1, centre_of(16, 14)}, Member{3, 2, {}},
                         Member{2, 0, centre_of(15, 14)}, Member{2, 1, centre_of(16, 14)}}) {
    const auto found =
        lane::search_breach(a.arena.data, ship, a.navigator, a.scratch, a.request(bot, target, 96, m.squad, m.member));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->found, m.cell.has_value()) << int{m.squad} << " " << int{m.member};
    if (m.cell && found->found) {
      EXPECT_EQ(found->cell, *m.cell) << int{m.squad} << " " << int{m.member};
    }
  }
}

}  // namespace
}  // namespace bot_attack_lane_test
}  // namespace qorv_runtime
