// The navigator on small grids drawn as ASCII art: view checks, snapping,
// segment tests, route costs and their cache, planning and path following.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "ascii_grid.h"
#include "qorv_arena_data/arena.h"
#include "qorv_simulation_ai/navigator.h"
#include "qorv_testing/files.h"
#include "veva_varu/panic.h"

namespace qorv_simulation_ai {
namespace navigator_test {
namespace {

using test_support::ascii_grid;
using test_support::AsciiGrid;

constexpr std::uint32_t kReplan = 60;

std::uint32_t index_of(const NavigationView& view, std::uint32_t column, std::uint32_t row) {
  return row * view.width() + column;
}

NavigationPoint centre_of(const NavigationView& view, std::uint32_t column, std::uint32_t row) {
  return Navigator::cell_centre(view, index_of(view, column, row));
}

bool same(NavigationPoint a, NavigationPoint b) { return a.x == b.x && a.z == b.z; }

// A serpentine of three one-cell corridors joined at alternate ends.
AsciiGrid three_corridor_maze() {
  return ascii_grid({
      "#################",
      "#################",
      "##S............##",
      "#############.###",
      "##.............##",
      "###.#############",
      "##............G##",
      "#################",
      "#################",
  });
}

TEST(NavigationView, RefusesGridsAndPlanesThatDoNotAgree) {
  const auto planes = test_support::empty_planes(40, 30);
  struct Case {
    const char* what;
    NavigationGrid grid;
    NavigationError error;
  };
  const Case cases[] = {
      {"zero width", {0, 30, 8}, NavigationError::InvalidGrid},
      {"width 65,536", {65'536, 30, 8}, NavigationError::InvalidGrid},
      {"zero height", {40, 0, 8}, NavigationError::InvalidGrid},
      {"zero tile", {40, 30, 0}, NavigationError::InvalidGrid},
      {"tile 65,536", {40, 30, 65'536}, NavigationError::InvalidGrid},
      {"other width", {41, 30, 8}, NavigationError::PlaneMismatch},
      {"other height", {40, 31, 8}, NavigationError::PlaneMismatch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto view = NavigationView::try_new(c.grid, planes, 1);
    ASSERT_FALSE(view);
    EXPECT_EQ(view.error(), c.error);
  }

  auto wrong_words_per_row = planes;
  wrong_words_per_row.words_per_row = 1;
  EXPECT_EQ(NavigationView::try_new({40, 30, 8}, wrong_words_per_row, 1).error(), NavigationError::PlaneMismatch);
  for (auto member : {&qorv_arena_data::ArenaNavigation::platform_words,
                      &qorv_arena_data::ArenaNavigation::walkable_words,
                      &qorv_arena_data::ArenaNavigation::blocked_words}) {
    auto short_plane = planes;
    (short_plane.*member).pop_back();
    EXPECT_EQ(NavigationView::try_new({40, 30, 8}, short_plane, 1).error(), NavigationError::PlaneMismatch);
  }
  EXPECT_TRUE(NavigationView::try_new({40, 30, 65'535}, planes, 1));

  EXPECT_EQ(message(NavigationError::InvalidGrid),
            "navigation grid dimensions and tile size must be positive 16-bit values");
  EXPECT_EQ(message(NavigationError::PlaneMismatch), "navigation planes do not match the arena grid");
}

// Every navigator holds 16 bytes per cell: a grid above 2^20 cells would let
// one arena make each bot allocate without bound.
TEST(NavigationView, RefusesMoreCellsThanANavigatorMayHold) {
  const auto at_limit = test_support::empty_planes(1024, 1024);
  EXPECT_TRUE(NavigationView::try_new({1024, 1024, 1}, at_limit, 1));
  const auto above = test_support::empty_planes(1025, 1024);
  const auto view = NavigationView::try_new({1025, 1024, 1}, above, 1);
  ASSERT_FALSE(view);
  EXPECT_EQ(view.error(), NavigationError::CellCapacity);
  EXPECT_EQ(message(view.error()), "navigation cell capacity exceeds the safe range");
}

TEST(NavigationView, RevisionZeroIsAnInvariantViolation) {
  const auto planes = test_support::empty_planes(8, 8);
  EXPECT_THROW((void)NavigationView::try_new({8, 8, 1}, planes, 0), veva_varu::InvariantViolation);
}

TEST(Navigator, TheTwoCellBorderIsNeverNavigable) {
  const AsciiGrid open = ascii_grid({
      "........",
      "........",
      "........",
      "........",
      "........",
      "........",
      "........",
  });
  const NavigationView view = open.view();
  for (std::uint32_t r = 0; r < 7; ++r) {
    for (std::uint32_t c = 0; c < 8; ++c) {
      SCOPED_TRACE(testing::Message() << c << "," << r);
      EXPECT_EQ(view.navigable(c, r), c >= 2 && c < 6 && r >= 2 && r < 5);
    }
  }
  // Points on the border clamp into the interior (and far outside the grid too).
  EXPECT_TRUE(Navigator::world_point_is_navigable(view, {1.0f, 1.0f}));
  EXPECT_TRUE(Navigator::world_point_is_navigable(view, {-1e30f, 1e30f}));
  EXPECT_TRUE(Navigator::world_point_is_navigable(view, {std::nanf(""), 20.0f}));
  EXPECT_EQ(Navigator::grid_cell(view, {-5.0f, 1e30f}), (GridCell{0, 6}));
  EXPECT_EQ(Navigator::interior_cell(view, {-5.0f, 1e30f}), (GridCell{2, 4}));
}

// A 13 x 13 grid with every cell blocked except the ones listed.
AsciiGrid blocked_except(std::initializer_list<GridCell> open) {
  AsciiGrid g = ascii_grid({
      "#############", "#############", "#############", "#############", "#############",
      "#############", "#############", "#############", "#############", "#############",
      "#############", "#############", "#############",
  });
  for (const GridCell cell : open) g.set(cell.column, cell.row, true, false);
  return g;
}

TEST(Navigator, SnappingScansEachRingRowByRow) {
  const GridCell query{6, 6};
  struct Case {
    const char* what;
    std::initializer_list<GridCell> open;
    std::optional<GridCell> snapped;
  };
  const Case cases[] = {
      {"the cell itself", {{6, 6}, {6, 5}}, GridCell{6, 6}},
      {"ring 1: the row above before the same row", {{7, 5}, {5, 6}}, GridCell{7, 5}},
      {"ring 1: within a row the lower column", {{7, 6}, {5, 6}}, GridCell{5, 6}},
      {"ring 1: the row below last", {{5, 7}, {7, 6}}, GridCell{7, 6}},
      {"a nearer ring before an earlier row of a farther one", {{4, 4}, {7, 7}}, GridCell{7, 7}},
      {"ring 3, first row", {{9, 3}, {3, 9}, {3, 6}}, GridCell{9, 3}},
      {"ring 3, last row", {{3, 9}, {9, 9}}, GridCell{3, 9}},
      {"ring 4 is too far", {{10, 6}, {2, 2}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const AsciiGrid g = blocked_except(c.open);
    const NavigationView view = g.view();
    const auto snapped = Navigator::nearest_walkable(view, query);
    if (!c.snapped) {
      EXPECT_EQ(snapped, std::nullopt);
      continue;
    }
    EXPECT_EQ(snapped, index_of(view, c.snapped->column, c.snapped->row));
  }
}

TEST(Navigator, AGoalWithNoNavigableCellNearbyIsReturnedAsItIs) {
  const AsciiGrid g = blocked_except({{2, 2}, {3, 2}, {10, 10}});
  const NavigationView view = g.view();
  Navigator navigator;
  const NavigationPoint goal{6.5f * 8, 6.5f * 8};
  const auto w = navigator.waypoint(view, centre_of(view, 2, 2), goal, 0, kReplan);
  ASSERT_TRUE(w);
  EXPECT_TRUE(same(*w, goal));
  EXPECT_FALSE(navigator.plan_made());
  EXPECT_EQ(*navigator.route_cost_cells_between(view, centre_of(view, 2, 2), goal), std::nullopt);
  EXPECT_FALSE(Navigator::world_segment_clear(view, centre_of(view, 2, 2), goal));

  // Nor does it prepare route costs, and a field prepared before is dropped.
  ASSERT_TRUE(*navigator.prepare_route_costs(view, centre_of(view, 3, 2)));
  EXPECT_EQ(navigator.route_cost_cells_to(view, centre_of(view, 2, 2)), 1u);
  EXPECT_FALSE(*navigator.prepare_route_costs(view, goal));
  EXPECT_EQ(navigator.route_cost_cells_to(view, centre_of(view, 2, 2)), std::nullopt);
}

TEST(Navigator, ADiagonalThatCutsABlockedCornerIsNotClear) {
  const AsciiGrid g = ascii_grid({
      "########",
      "########",
      "##ab####",
      "##c.####",
      "########",
      "########",
  });
  const NavigationView view = g.view();
  const GridCell a{2, 2};
  const GridCell d{3, 3};
  EXPECT_TRUE(Navigator::navigation_segment_clear(view, a, d));

  AsciiGrid corner = g;
  corner.set(3, 2, true, true);  // b blocked: the diagonal a-d touches its corner
  EXPECT_FALSE(Navigator::navigation_segment_clear(corner.view(), a, d));
  EXPECT_FALSE(Navigator::navigation_segment_clear(corner.view(), d, a));
  EXPECT_FALSE(Navigator::world_segment_clear(corner.view(), centre_of(view, 2, 2), centre_of(view, 3, 3)));
  // The way round through c is still clear, step by step.
  EXPECT_TRUE(Navigator::navigation_segment_clear(corner.view(), a, GridCell{2, 3}));
  EXPECT_TRUE(Navigator::navigation_segment_clear(corner.view(), GridCell{2, 3}, d));
  // A blocked start is never clear, even for a segment of no length.
  EXPECT_FALSE(Navigator::navigation_segment_clear(corner.view(), GridCell{3, 2}, GridCell{3, 2}));
}

TEST(Navigator, ALongSegmentStepsThroughTheCellsItCrosses) {
  // From (2, 2) to (7, 4) the walk crosses row lines at x = 2.5 / 5 and
  // 7.5 / 5 tiles along, so it passes (3, 2), (4, 3), (5, 3), (6, 4).
  const AsciiGrid g = ascii_grid({
      "############",
      "############",
      "##aa########",
      "###.....####",
      "####..bb####",
      "############",
      "############",
  });
  const NavigationView view = g.view();
  EXPECT_TRUE(Navigator::navigation_segment_clear(view, {2, 2}, {7, 4}));
  EXPECT_TRUE(Navigator::navigation_segment_clear(view, {7, 4}, {2, 2}));
  AsciiGrid cut = g;
  cut.set(4, 3, true, true);
  EXPECT_FALSE(Navigator::navigation_segment_clear(cut.view(), {2, 2}, {7, 4}));
  AsciiGrid beside = g;
  beside.set(4, 4, true, true);  // not on the walk
  EXPECT_TRUE(Navigator::navigation_segment_clear(beside.view(), {2, 2}, {7, 4}));
}

TEST(Navigator, ARepeatedPairIsAnsweredFromTheCache) {
  const AsciiGrid g = three_corridor_maze();
  const NavigationView view = g.view();
  Navigator navigator;
  const NavigationPoint s = g.centre('S');
  const NavigationPoint goal = g.centre('G');
  EXPECT_EQ(*navigator.route_cost_cells_between(view, s, goal), 36u);
  EXPECT_EQ(navigator.cache_misses(), 1u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(*navigator.route_cost_cells_between(view, s, goal), 36u);
  // Another point in the same cells is the same pair.
  EXPECT_EQ(*navigator.route_cost_cells_between(view, {s.x + 3.0f, s.z - 3.0f}, goal), 36u);
  EXPECT_EQ(navigator.cache_misses(), 1u);

  // Four other pairs push it out of the four entries.
  for (std::uint32_t c = 3; c <= 6; ++c) (void)navigator.route_cost_cells_between(view, centre_of(view, c, 2), goal);
  EXPECT_EQ(navigator.cache_misses(), 5u);
  EXPECT_EQ(*navigator.route_cost_cells_between(view, s, goal), 36u);
  EXPECT_EQ(navigator.cache_misses(), 6u);

  navigator.reset_planning();
  EXPECT_EQ(navigator.cache_misses(), 0u);
}

TEST(Navigator, UnreachableAnswersAreCachedToo) {
  const AsciiGrid g = ascii_grid({
      "##########",
      "##########",
      "##a.#..b##",
      "##########",
      "##########",
  });
  const NavigationView view = g.view();
  Navigator navigator;
  EXPECT_EQ(*navigator.route_cost_cells_between(view, g.centre('a'), g.centre('b')), std::nullopt);
  EXPECT_EQ(*navigator.route_cost_cells_between(view, g.centre('a'), g.centre('b')), std::nullopt);
  EXPECT_EQ(navigator.cache_misses(), 1u);
  EXPECT_EQ(*navigator.route_cost_cells_between(view, g.centre('a'), centre_of(view, 3, 2)), 1u);
}

// route_cost_cells_to answers for the goal prepare_route_costs was given,
// even after route_cost_cells_between or a waypoint search reused the array.
TEST(Navigator, RouteCostsToThePreparedGoalSurviveOtherSearches) {
  const AsciiGrid g = three_corridor_maze();
  const NavigationView view = g.view();
  Navigator navigator;
  EXPECT_EQ(navigator.route_cost_cells_to(view, g.centre('S')), std::nullopt);  // nothing prepared
  ASSERT_TRUE(*navigator.prepare_route_costs(view, g.centre('G')));
  EXPECT_EQ(navigator.route_cost_cells_to(view, g.centre('S')), 36u);
  EXPECT_EQ(navigator.route_cost_cells_to(view, centre_of(view, 13, 3)), 24u);

  // A search from elsewhere: S is 0 hops from itself, yet the prepared goal's
  // answers stay.
  EXPECT_EQ(*navigator.route_cost_cells_between(view, g.centre('S'), centre_of(view, 13, 3)), 12u);
  EXPECT_EQ(navigator.route_cost_cells_to(view, g.centre('S')), 36u);
  EXPECT_EQ(navigator.route_cost_cells_to(view, g.centre('G')), 0u);

  ASSERT_TRUE(navigator.waypoint(view, g.centre('S'), centre_of(view, 2, 4), 0, kReplan));
  EXPECT_EQ(navigator.route_cost_cells_to(view, g.centre('S')), 36u);

  // A view of another revision is never answered from this one's field.
  const AsciiGrid other = three_corridor_maze();
  EXPECT_EQ(navigator.route_cost_cells_to(other.view(2), g.centre('S')), std::nullopt);

  // The rotated restart drops the prepared field.
  ASSERT_TRUE(*navigator.prepare_route_costs(view, g.centre('G')));
  navigator.restart_with_rotated_search();
  EXPECT_EQ(navigator.route_cost_cells_to(view, g.centre('S')), std::nullopt);
}

TEST(Navigator, ARevisionNamesOneGrid) {
  const AsciiGrid g = three_corridor_maze();
  Navigator navigator;
  ASSERT_TRUE(navigator.prepare(g.view(7)));
  ASSERT_TRUE(*navigator.route_cost_cells_between(g.view(7), g.centre('S'), g.centre('G')));
  AsciiGrid wider_tiles = g;
  wider_tiles.grid.tile_size = 9;
  const auto reused = navigator.prepare(wider_tiles.view(7));
  ASSERT_FALSE(reused);
  EXPECT_EQ(reused.error(), NavigationError::RevisionReused);
  EXPECT_EQ(message(reused.error()), "navigation revision was reused for different arena data");
  EXPECT_EQ(navigator.route_cost_cells_between(wider_tiles.view(7), g.centre('S'), g.centre('G')).error(),
            NavigationError::RevisionReused);
  EXPECT_EQ(navigator.cache_misses(), 1u);  // the state is kept

  // A new revision starts afresh, even on a grid of another size.
  const AsciiGrid small = ascii_grid({"......", "......", "......", "......", "......"});
  ASSERT_TRUE(navigator.prepare(small.view(8)));
  EXPECT_EQ(navigator.cache_misses(), 0u);
  EXPECT_EQ(*navigator.route_cost_cells_between(small.view(8), centre_of(small.view(8), 2, 2),
                                                centre_of(small.view(8), 3, 2)),
            1u);
}

struct Walk {
  std::vector<NavigationPoint> waypoints;
  std::uint64_t arrival_tick = 0;  // 0: never arrived
  bool stayed_navigable = true;
};

// A point bot that moves up to `step` metres toward the waypoint each tick.
Walk walk(const NavigationView& view, NavigationPoint from, NavigationPoint goal, float step, std::uint64_t ticks) {
  Navigator navigator;
  Walk out;
  NavigationPoint at = from;
  for (std::uint64_t tick = 0; tick < ticks; ++tick) {
    const auto w = navigator.waypoint(view, at, goal, tick, kReplan);
    if (!w) ADD_FAILURE() << message(w.error());
    out.waypoints.push_back(*w);
    const float dx = w->x - at.x;
    const float dz = w->z - at.z;
    const float d = std::sqrt(dx * dx + dz * dz);
    at = d <= step ? *w : NavigationPoint{at.x + dx * (step / d), at.z + dz * (step / d)};
    out.stayed_navigable = out.stayed_navigable && Navigator::world_point_is_navigable(view, at);
    if (same(at, goal)) {
      out.arrival_tick = tick + 1;
      break;
    }
  }
  return out;
}

TEST(Navigator, APointBotRunsTheThreeCorridorMazeInAFixedTime) {
  const AsciiGrid g = three_corridor_maze();
  const NavigationView view = g.view();
  const float step = 0.2f * 8;
  const Walk first = walk(view, g.centre('S'), g.centre('G'), step, 2000);
  const Walk second = walk(view, g.centre('S'), g.centre('G'), step, 2000);
  // 36 cells of 8 m at 1.6 m per tick take at least 180 ticks.
  EXPECT_EQ(first.arrival_tick, 181u);
  EXPECT_TRUE(first.stayed_navigable);
  ASSERT_EQ(first.waypoints.size(), second.waypoints.size());
  for (std::size_t i = 0; i < first.waypoints.size(); ++i) {
    ASSERT_TRUE(same(first.waypoints[i], second.waypoints[i])) << i;
  }
}

TEST(Navigator, StartAndGoalInOneCellGiveTheGoal) {
  const AsciiGrid g = three_corridor_maze();
  const NavigationView view = g.view();
  Navigator navigator;
  const NavigationPoint s = g.centre('S');
  const NavigationPoint goal{s.x + 2.0f, s.z - 1.0f};
  EXPECT_TRUE(same(*navigator.waypoint(view, s, goal, 5, kReplan), goal));
  EXPECT_TRUE(navigator.plan_made());
  EXPECT_FALSE(navigator.path_valid());
}

TEST(Navigator, AnUnreachableGoalIsNotSearchedAgainBeforeTheReplanTick) {
  // Two rooms. The goal cannot be reached from a; the bot then stands at c,
  // in the goal's room, where a search would find it: only the replan tick
  // or a new goal cell makes the navigator search. (A revision names its
  // planes for good, so the bot moves rather than the wall.)
  const AsciiGrid g = ascii_grid({
      "############",
      "############",
      "##a..#...b##",
      "##...#.c..##",
      "############",
      "############",
  });
  const NavigationPoint from = g.centre('a');
  const NavigationPoint there = g.centre('c');
  // Off the cell centres, so that a steering point is never the goal itself.
  const NavigationPoint goal{g.centre('b').x + 1.0f, g.centre('b').z};
  Navigator navigator;
  EXPECT_TRUE(same(*navigator.waypoint(g.view(), from, goal, 100, kReplan), goal));
  EXPECT_EQ(navigator.next_replan_tick(), 160u);
  EXPECT_TRUE(same(*navigator.waypoint(g.view(), there, goal, 159, kReplan), goal));
  EXPECT_FALSE(navigator.path_valid());
  const auto after = navigator.waypoint(g.view(), there, goal, 160, kReplan);
  EXPECT_FALSE(same(*after, goal));
  EXPECT_TRUE(navigator.path_valid());

  // A goal in another cell is searched at once.
  Navigator other;
  EXPECT_TRUE(same(*other.waypoint(g.view(), from, goal, 100, kReplan), goal));
  const NavigationPoint moved_goal{centre_of(g.view(), 8, 3).x + 1.0f, centre_of(g.view(), 8, 3).z};
  EXPECT_FALSE(same(*other.waypoint(g.view(), there, moved_goal, 101, kReplan), moved_goal));
  EXPECT_TRUE(other.path_valid());
}

TEST(Navigator, AReplanTickThatOverflowsIsAnErrorAndChangesNothing) {
  const AsciiGrid g = three_corridor_maze();
  const NavigationView view = g.view();
  Navigator navigator;
  const auto w = navigator.waypoint(view, g.centre('S'), g.centre('G'), std::numeric_limits<std::uint64_t>::max() - 59,
                                    kReplan);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error(), NavigationError::ReplanTickOverflow);
  EXPECT_EQ(message(w.error()), "navigation replan tick overflows");
  EXPECT_FALSE(navigator.plan_made());
  EXPECT_FALSE(navigator.goal_known());
  EXPECT_TRUE(navigator.waypoint(view, g.centre('S'), g.centre('G'), std::numeric_limits<std::uint64_t>::max() - 60,
                                 kReplan));
}

// Around a loop the two routes from corner to corner are equally short: the
// first direction in the search order decides, and a rotated restart may take
// the other.
TEST(Navigator, EqualRoutesFollowTheDirectionOrder) {
  const AsciiGrid g = ascii_grid({
      "#########",
      "#########",
      "##S..####",
      "##.#.####",
      "##..G####",
      "#########",
      "#########",
  });
  const NavigationView view = g.view();
  Navigator navigator;
  const NavigationPoint along_x = centre_of(view, 3, 2);
  const NavigationPoint along_z = centre_of(view, 2, 3);
  EXPECT_TRUE(same(*navigator.waypoint(view, g.centre('S'), g.centre('G'), 0, kReplan), along_x));
  navigator.restart_with_rotated_search();  // +z first
  EXPECT_EQ(navigator.direction_offset(), 1u);
  EXPECT_TRUE(same(*navigator.waypoint(view, g.centre('S'), g.centre('G'), 0, kReplan), along_z));
  navigator.restart_with_rotated_search();  // -x first, then -z, +x
  EXPECT_TRUE(same(*navigator.waypoint(view, g.centre('S'), g.centre('G'), 0, kReplan), along_x));
  navigator.reset_planning();
  EXPECT_EQ(navigator.direction_offset(), 0u);
  EXPECT_TRUE(same(*navigator.waypoint(view, g.centre('S'), g.centre('G'), 0, kReplan), along_x));
}

TEST(Navigator, ABotBesideACorridorLinesUpInItsCellFirst) {
  const AsciiGrid g = ascii_grid({
      "##############",
      "##############",
      "##...#########",
      "##.a.......G##",
      "##...#########",
      "##############",
      "##############",
  });
  const NavigationView view = g.view();
  const NavigationPoint approach = centre_of(view, 4, 3);  // the cell before the corridor
  const NavigationPoint corridor = centre_of(view, 5, 3);
  struct Case {
    float sideways;  // metres off the approach cell's middle across the corridor (tile 8)
    NavigationPoint expected;
  };
  const Case cases[] = {
      {0.4f, approach},    // 5 % of a tile: line up first
      {-0.25f, approach},  // 3.1 %
      {0.1f, corridor},    // 1.25 %: straight in
      {0.0f, corridor},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sideways);
    Navigator navigator;
    const NavigationPoint bot{approach.x, approach.z + c.sideways};
    EXPECT_TRUE(same(*navigator.waypoint(view, bot, g.centre('G'), 0, kReplan), c.expected));
  }
}

TEST(Navigator, RouteCostsOnTheDefaultArena) {
  const std::string bytes =
      qorv_testing::read_text(std::string(QORV_SOURCE_DIR) + "/assets/maps/rift-crucible.runtime-arena.json");
  const auto arena = qorv_arena_data::arena::prepare(bytes);
  ASSERT_TRUE(arena);
  const auto view = NavigationView::try_new(NavigationGrid::of(arena->data), arena->data.navigation, 1);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->cell_count(), 48u * 32u);
  // The two hangar roots are joined by a route.
  const auto& sockets = arena->data.sockets;
  const auto& hangars = arena->data.hangars;
  ASSERT_EQ(hangars.size(), 2u);
  const auto root = [&](std::size_t h) {
    const auto& socket = sockets[hangars[h].root_socket_index];
    return NavigationPoint{static_cast<float>(socket.world_x), static_cast<float>(socket.world_z)};
  };
  Navigator navigator;
  const auto hops = navigator.route_cost_cells_between(*view, root(0), root(1));
  ASSERT_TRUE(hops);
  ASSERT_TRUE(*hops);
  EXPECT_GT(**hops, 10u);
  ASSERT_TRUE(*navigator.prepare_route_costs(*view, root(1)));
  EXPECT_EQ(navigator.route_cost_cells_to(*view, root(0)), **hops);
}

}  // namespace
}  // namespace navigator_test
}  // namespace qorv_simulation_ai
