// The whole bot match on rift-crucible (the real host world) at 12, 6 and 1
// players per team, so the growth with the roster shows: from tick 1,800,
// 3,600 fixed ticks, each timed on its own, reported as the mean, median and
// 99th percentile tick and the CPU seconds spent per simulated second.
// Beside it the two lane walks of a structure attack on
// the default arena: one breach search and one serviceable-capacity search
// for a squad of five.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <vector>

#include "qorv_arena_data/collision_query/scratch.h"
#include "qorv_runtime/bot_world/structure_attack/lane.h"
#include "qorv_runtime/physical_ship_world/strategic_bodies.h"
#include "qorv_runtime/qorv_runtime.h"
#include "qorv_runtime_testing/fixtures.h"
#include "qorv_runtime_testing/halvex_host.h"
#include "qorv_simulation/match_rules.h"
#include "qorv_simulation/deployable_tuning.h"
#include "qorv_simulation_ai/navigation_view.h"
#include "qorv_simulation_ai/navigator.h"

namespace {

using namespace qorv_runtime;

constexpr std::uint64_t kWarmTicks = 1800;
constexpr std::size_t kTimedTicks = 3600;

double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void BM_BotMatch(benchmark::State& state, std::uint8_t players_per_team) {
  std::vector<double> ticks(kTimedTicks);
  for (auto _ : state) {
    state.PauseTiming();
    testing::HalvexHost host;
    AuthoritySetup setup;
    setup.players_per_team = players_per_team;
    auto runtime = std::move(*QorvRuntime::create_authority(testing::rift_crucible(), testing::default_ship(), setup));
    (void)runtime->start_physical_ship_world(host.physics());
    DirectServerLobbyHook direct;
    for (std::uint64_t t = 0; t < kWarmTicks; ++t) {
      if (!runtime->update_internal(host.physics(), 1.0f / 60.0f, LobbyHook(direct))) {
        state.SkipWithError("a warm-up tick failed");
        return;
      }
    }
    state.ResumeTiming();
    const double cpu_before = cpu_seconds();
    for (std::size_t t = 0; t < kTimedTicks; ++t) {
      const auto start = std::chrono::steady_clock::now();
      const auto updated = runtime->update_internal(host.physics(), 1.0f / 60.0f, LobbyHook(direct));
      const auto stop = std::chrono::steady_clock::now();
      if (!updated) {
        state.SkipWithError("a tick failed");
        return;
      }
      ticks[t] = std::chrono::duration<double, std::milli>(stop - start).count();
    }
    const double cpu = cpu_seconds() - cpu_before;
    state.PauseTiming();
    double sum = 0.0;
    for (const double t : ticks) sum += t;
    std::sort(ticks.begin(), ticks.end());
    state.counters["mean_ms"] = sum / static_cast<double>(kTimedTicks);
    state.counters["p50_ms"] = ticks[kTimedTicks / 2];
    state.counters["p99_ms"] = ticks[kTimedTicks * 99 / 100];
    state.counters["cpu_s_per_sim_s"] = cpu / (static_cast<double>(kTimedTicks) / 60.0);
    runtime.reset();
    state.ResumeTiming();
  }
}
BENCHMARK_CAPTURE(BM_BotMatch, TwelveAgainstTwelve, std::uint8_t{12})->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_BotMatch, SixAgainstSix, std::uint8_t{6})->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_BotMatch, OneAgainstOne, std::uint8_t{1})->Unit(benchmark::kMillisecond)->Iterations(1);

// A squad of five cutting relay 6, the centre of rift-crucible, from team A's
// side: the bot stands by relay 3 and comes back to its own hangar's front.
struct LaneWalk {
  LaneWalk() {
    const auto& arena = testing::rift_crucible().data;
    view.emplace(*qorv_simulation_ai::NavigationView::try_new(qorv_simulation_ai::NavigationGrid::of(arena),
                                                             arena.navigation, 1));
    scratch = *qorv_arena_data::collision_query::ArenaCollisionQueryScratch::try_for(arena);
    const auto target = physical_ship_world::strategic_target_point(
        arena, qorv_simulation::kDefaultMatchRules, qorv_simulation::DeployableTuning{},
        {physical_ship_world::StrategicTarget::Tower{6}});
    request.route = RouteContext{&*view, {140.0f, 100.0f}};
    request.target = **target;
    request.squad_size = 5;
    request.member = 2;
    (void)navigator.prepare_route_costs(*view, {44.0f, 132.0f});
  }
  std::optional<qorv_simulation_ai::NavigationView> view;
  qorv_simulation_ai::Navigator navigator;
  qorv_arena_data::collision_query::ArenaCollisionQueryScratch scratch;
  structure_attack::LaneRequest request;
};

void BM_SearchBreach(benchmark::State& state) {
  LaneWalk walk;
  const auto& arena = testing::rift_crucible().data;
  for (auto _ : state) {
    const auto found = structure_attack::lane::search_breach(arena, testing::default_ship(), walk.navigator,
                                                             walk.scratch, walk.request);
    if (!found) {
      state.SkipWithError("the search failed");
      return;
    }
    benchmark::DoNotOptimize(found->route_cost);
  }
}
BENCHMARK(BM_SearchBreach)->Unit(benchmark::kMicrosecond);

void BM_MaximumServiceableCutCapacity(benchmark::State& state) {
  LaneWalk walk;
  const auto& arena = testing::rift_crucible().data;
  for (auto _ : state) {
    const auto capacity = structure_attack::lane::maximum_serviceable_cut_capacity(
        arena, testing::default_ship(), walk.navigator, walk.scratch, walk.request, walk.request.route.position);
    if (!capacity) {
      state.SkipWithError("the search failed");
      return;
    }
    benchmark::DoNotOptimize(*capacity);
  }
}
BENCHMARK(BM_MaximumServiceableCutCapacity)->Unit(benchmark::kMicrosecond);

}  // namespace
