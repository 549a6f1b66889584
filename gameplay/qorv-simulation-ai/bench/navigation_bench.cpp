// Navigator queries on the default arena (48 x 32 cells) and on an open
// 256 x 256 grid with scattered walls: a route-cost miss (a full search from
// a new cell), a hit (answered by the cache), and a waypoint with a new goal
// each time (a path search and the follower). Keep the default arena's miss
// under 20 microseconds.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "qorv_arena_data/arena.h"
#include "qorv_simulation_ai/navigator.h"
#include "qorv_testing/files.h"
#include "ascii_grid.h"

namespace {

using namespace qorv_simulation_ai;

struct Arena {
  qorv_arena_data::ArenaNavigation planes;
  NavigationGrid grid;
  std::vector<NavigationPoint> points;  // centres of navigable cells
};

Arena& rift_crucible() {
  static Arena arena = [] {
    const std::string bytes =
        qorv_testing::read_text(std::string(QORV_SOURCE_DIR) + "/assets/maps/rift-crucible.runtime-arena.json");
    auto prepared = qorv_arena_data::arena::prepare(bytes);
    return Arena{std::move(prepared->data.navigation), NavigationGrid::of(prepared->data), {}};
  }();
  return arena;
}

// Open ground with a wall segment every 16 cells, gaps in it.
Arena& wide_grid() {
  static Arena arena = [] {
    constexpr std::uint32_t kSide = 256;
    Arena built{test_support::empty_planes(kSide, kSide), {kSide, kSide, 8}, {}};
    for (std::uint32_t r = 0; r < kSide; ++r) {
      for (std::uint32_t c = 0; c < kSide; ++c) {
        const bool wall = (r % 16 == 8 && c % 32 > 4) || (c % 16 == 8 && r % 32 > 6);
        const std::size_t word = std::size_t{r} * built.planes.words_per_row + c / 32;
        built.planes.walkable_words[word] |= std::uint64_t{1} << (c % 32);
        if (wall) built.planes.blocked_words[word] |= std::uint64_t{1} << (c % 32);
      }
    }
    return built;
  }();
  return arena;
}

NavigationView view_of(Arena& arena) {
  const NavigationView view = *NavigationView::try_new(arena.grid, arena.planes, 1);
  if (arena.points.empty()) {
    for (std::uint32_t cell = 0; cell < view.cell_count(); ++cell) {
      if (view.navigable_cell(cell)) arena.points.push_back(Navigator::cell_centre(view, cell));
    }
  }
  return view;
}

// Every call searches: the from cell changes each time and the cache holds
// only four pairs.
void route_cost_miss(benchmark::State& state, Arena& arena) {
  const NavigationView view = view_of(arena);
  Navigator navigator;
  (void)navigator.prepare(view);
  const NavigationPoint goal = arena.points[arena.points.size() / 2];
  std::size_t i = 0;
  for (auto _ : state) {
    const auto hops = navigator.route_cost_cells_between(view, arena.points[i], goal);
    benchmark::DoNotOptimize(hops);
    i = (i + 97) % arena.points.size();
  }
}

void route_cost_hit(benchmark::State& state, Arena& arena) {
  const NavigationView view = view_of(arena);
  Navigator navigator;
  const NavigationPoint from = arena.points.front();
  const NavigationPoint to = arena.points.back();
  (void)navigator.route_cost_cells_between(view, from, to);
  for (auto _ : state) {
    const auto hops = navigator.route_cost_cells_between(view, from, to);
    benchmark::DoNotOptimize(hops);
  }
}

// A new goal cell each call: a path search from the bot's cell, then the
// follower's first step.
void waypoint_replan(benchmark::State& state, Arena& arena) {
  const NavigationView view = view_of(arena);
  Navigator navigator;
  const NavigationPoint from = arena.points.front();
  std::size_t i = arena.points.size() / 3;
  std::uint64_t tick = 0;
  for (auto _ : state) {
    const auto w = navigator.waypoint(view, from, arena.points[i], ++tick, 60);
    benchmark::DoNotOptimize(w);
    i = (i + 89) % arena.points.size();
  }
}

// The same goal every call: the follower alone.
void waypoint_follow(benchmark::State& state, Arena& arena) {
  const NavigationView view = view_of(arena);
  Navigator navigator;
  const NavigationPoint from = arena.points.front();
  const NavigationPoint goal = arena.points.back();
  std::uint64_t tick = 0;
  for (auto _ : state) {
    const auto w = navigator.waypoint(view, from, goal, ++tick, 60);
    benchmark::DoNotOptimize(w);
  }
}

BENCHMARK_CAPTURE(route_cost_miss, rift_crucible, rift_crucible());
BENCHMARK_CAPTURE(route_cost_hit, rift_crucible, rift_crucible());
BENCHMARK_CAPTURE(waypoint_replan, rift_crucible, rift_crucible());
BENCHMARK_CAPTURE(waypoint_follow, rift_crucible, rift_crucible());
BENCHMARK_CAPTURE(route_cost_miss, grid_256, wide_grid());
BENCHMARK_CAPTURE(route_cost_hit, grid_256, wide_grid());
BENCHMARK_CAPTURE(waypoint_replan, grid_256, wide_grid());
BENCHMARK_CAPTURE(waypoint_follow, grid_256, wide_grid());

}  // namespace
