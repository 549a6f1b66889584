// One strategic tick of a match on the default arena's topology with a full
// fleet (24 ships) and a full deployable field (36 turrets), after both teams
// have built relays out from their hangars. Keep it under 20 microseconds.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "match_builders.h"
#include "qorv_arena_data/arena.h"
#include "qorv_runtime/power_grid_arena.h"
#include "qorv_simulation/power_grid_match.h"
#include "qorv_testing/files.h"
#include "veva_varu/panic.h"

namespace {

using namespace qorv_simulation;

// Each team's ships fly to every socket they can build on and start relays,
// three rounds of building and 200 ticks each.
void grow_grid(PowerGridMatch& match) {
  const auto sockets = match.network().topology().sockets();
  std::vector<DeployableCollisionInput> inputs;
  for (int round = 0; round < 3; ++round) {
    for (std::size_t s = 0; s < sockets.size(); ++s) {
      for (const ShipState& ship : match.fleet().ships()) {
        if (!ship.active || available_energy(ship) < 85000) continue;
        const std::string id = ship.actor_id;
        const PlanarPosition near{sockets[s].position.x + 8, sockets[s].position.y + 8};
        (void)test_support::apply(match, test_support::move_ship(id, ship.team, near));
        if (test_support::apply(match, test_support::build(id, ship.team, static_cast<SocketIndex>(s)))) break;
      }
    }
    for (int tick = 0; tick < 200; ++tick) {
      if (!match.advance_tick_with_deployable_collisions(test_support::clear_inputs(match, inputs))) {
        veva_varu::panic("benchmark match tick failed");
      }
    }
  }
}

const PowerGridMatch& prepared_match() {
  static const PowerGridMatch match = [] {
    const std::string bytes =
        qorv_testing::read_text(std::string(QORV_SOURCE_DIR) + "/assets/maps/rift-crucible.runtime-arena.json");
    const auto arena = qorv_arena_data::arena::prepare(bytes);
    auto topology = qorv_runtime::power_grid_arena::prepare_power_grid_topology(*arena, kDefaultMatchRules);
    auto created = PowerGridMatch::create(std::move(*topology), kDefaultMatchRules, SideAssignment::Normal, 24);
    test_support::populate(*created, 24);
    grow_grid(*created);
    return std::move(*created);
  }();
  return match;
}

void StrategicTickRiftCrucible(benchmark::State& state) {
  PowerGridMatch match = prepared_match();
  std::vector<DeployableCollisionInput> inputs;
  test_support::clear_inputs(match, inputs);
  std::size_t structures = 0;
  for (const SocketState& s : match.network().sockets()) structures += s.structure != PowerGridStructureKind::None;
  std::int64_t since_reset = 0;
  for (auto _ : state) {
    if (++since_reset == 4000) {  // well before the timeout ends the match
      state.PauseTiming();
      match = prepared_match();
      since_reset = 0;
      state.ResumeTiming();
    }
    const auto ticked = match.advance_tick_with_deployable_collisions(inputs);
    benchmark::DoNotOptimize(ticked);
  }
  state.counters["ships"] = static_cast<double>(match.fleet().ships().size());
  state.counters["deployables"] = static_cast<double>(match.deployables().len());
  state.counters["structures"] = static_cast<double>(structures);
}

BENCHMARK(StrategicTickRiftCrucible);

}  // namespace
