// One team director plan for twelve bots on the default arena's objectives
// once both teams have grown their grids (expansions, defences and cuts of
// every class to choose from), and one whole fixed tick of the planning
// world (both teams' observations, reservations, projections, plans when
// due and twelve mission coordinators). Keep the plan under 50
// microseconds.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "match_builders.h"
#include "planning_world.h"
#include "qorv_arena_data/arena.h"
#include "qorv_runtime/power_grid_arena.h"
#include "qorv_simulation/power_grid_match.h"
#include "qorv_testing/files.h"
#include "veva_varu/panic.h"

namespace {

using namespace qorv_simulation;
using namespace qorv_simulation_ai;
namespace grid = qorv_simulation::test_support;

struct Grown {
  PowerGridMatch match;
  std::vector<BotRosterEntry> roster;  // team A's twelve bots
  std::vector<PowerGridObjective> objectives;
};

// Twelve ships a side build relays and power cores outward from their
// hangars in two rounds of 200 ticks; then team A's objectives.
const Grown& grown() {
  static const Grown state = [] {
    const std::string bytes =
        qorv_testing::read_text(std::string(QORV_SOURCE_DIR) + "/assets/maps/rift-crucible.runtime-arena.json");
    const auto arena = qorv_arena_data::arena::prepare(bytes);
    auto topology = qorv_runtime::power_grid_arena::prepare_power_grid_topology(*arena, kDefaultMatchRules);
    auto match = PowerGridMatch::create(std::move(*topology), kDefaultMatchRules, SideAssignment::Normal, 24);
    if (!match) veva_varu::panic("benchmark match refused");
    const auto& hangars = match->network().topology().hangars();
    std::vector<std::string> ids;
    for (int i = 0; i < 24; ++i) {
      const Team team = i < 12 ? Team::A : Team::B;
      ids.push_back((team == Team::A ? "a" : "b") + std::to_string(i % 12));
      const PlanarPosition pad = hangars[static_cast<std::size_t>(team)].staging_pads[static_cast<std::size_t>(i % 12)].position;
      if (!grid::apply(*match, grid::register_ship(ids.back(), team, pad))) {
        veva_varu::panic("benchmark registration refused");
      }
    }
    const auto sockets = match->network().topology().sockets();
    for (int round = 0; round < 2; ++round) {
      for (std::size_t s = 0; s < sockets.size(); ++s) {
        const PowerGridStructureKind kind = sockets[s].kind == PowerGridSocketKind::Relay ? PowerGridStructureKind::Relay
                                                                                          : PowerGridStructureKind::PowerCore;
        for (int i = 0; i < 24; ++i) {
          const Team team = i < 12 ? Team::A : Team::B;
          // Each side builds on its own half of the arena.
          if ((sockets[s].position.x < 192) != (team == Team::A)) continue;
          const PlanarPosition near{sockets[s].position.x + 6, sockets[s].position.y + 6};
          (void)grid::apply(*match, grid::move_ship(ids[i], team, near));
          if (grid::apply(*match, grid::build(ids[i], team, static_cast<SocketIndex>(s), kind))) break;
        }
      }
      if (!grid::run_ticks(*match, 200)) veva_varu::panic("benchmark match tick failed");
    }
    Grown g{std::move(*match), {}, {}};
    for (std::uint8_t i = 0; i < 12; ++i) {
      const ShipSnapshot ship = *g.match.fleet().ship(ids[i]);
      g.roster.push_back(BotRosterEntry{ship.position.x, ship.position.y, ship.handle, static_cast<BotRole>(i % 3)});
    }
    auto buffer = *PowerGridObjectiveBuffer::create(sockets.size() + 4);
    const auto listed = g.match.project_objectives(Team::A, buffer);
    g.objectives.assign(listed->begin(), listed->end());
    return g;
  }();
  return state;
}

void PlanTwelveBotsRiftCrucible(benchmark::State& state) {
  const Grown& g = grown();
  TeamDirector director = *TeamDirector::create(Team::A, g.objectives.size() + 4);
  std::size_t cuts = 0;
  for (const PowerGridObjective& o : g.objectives) cuts += o.is_cut();
  for (auto _ : state) {
    const auto planned = director.plan(g.match, g.roster, g.objectives);
    benchmark::DoNotOptimize(planned);
  }
  state.counters["bots"] = static_cast<double>(g.roster.size());
  state.counters["objectives"] = static_cast<double>(g.objectives.size());
  state.counters["cuts"] = static_cast<double>(cuts);
  state.counters["assigned"] = static_cast<double>(director.assignment_count());
}
BENCHMARK(PlanTwelveBotsRiftCrucible);

void PlanningWorldFixedTick(benchmark::State& state) {
  qorv_simulation_ai::test_support::PlanningWorld world;
  std::uint64_t ticks = 0;
  for (auto _ : state) {
    if (++ticks == 8000) {  // well before the match's timeout
      state.PauseTiming();
      world = qorv_simulation_ai::test_support::PlanningWorld();
      ticks = 0;
      state.ResumeTiming();
    }
    const auto advanced = world.advance();
    benchmark::DoNotOptimize(advanced);
  }
}
BENCHMARK(PlanningWorldFixedTick);

}  // namespace
