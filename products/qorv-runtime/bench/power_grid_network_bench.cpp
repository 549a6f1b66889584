// One strategic network tick followed by a full recomputation, on the default
// arena (every relay and utility socket built, shields charging) and on a
// 65,536-socket chain with 1,024 relays built out from each root (every
// completion recomputes the whole chain, so building all of it would take
// minutes; the recomputation still walks every socket). Keep the default
// arena's figure under 5 microseconds.
#include <benchmark/benchmark.h>

#include <string>

#include "qorv_arena_data/arena.h"
#include "qorv_runtime/power_grid_arena.h"
#include "qorv_simulation/power_grid_network.h"
#include "qorv_testing/files.h"
#include "topology_builders.h"

namespace {

using namespace qorv_simulation;

// Builds a relay on every relay and utility socket either team can reach,
// team A first wherever both could.
void build_out(PowerGridNetwork& network) {
  for (bool progress = true; progress;) {
    progress = false;
    for (std::size_t s = 0; s < network.sockets().size(); ++s) {
      for (const Team team : {Team::A, Team::B}) {
        if (network.stage_commissioned_structure_for_acceptance(static_cast<SocketIndex>(s), team,
                                                                PowerGridStructureKind::Relay)) {
          progress = true;
        }
      }
    }
  }
}

PowerGridNetwork& rift_crucible_network() {
  static PowerGridNetwork network = [] {
    const std::string bytes =
        qorv_testing::read_text(std::string(QORV_SOURCE_DIR) + "/assets/maps/rift-crucible.runtime-arena.json");
    const auto arena = qorv_arena_data::arena::prepare(bytes);
    auto topology = qorv_runtime::power_grid_arena::prepare_power_grid_topology(*arena, kDefaultMatchRules);
    PowerGridNetwork built(std::move(*topology), kDefaultMatchRules, SideAssignment::Normal);
    build_out(built);
    return built;
  }();
  return network;
}

// Relays from each end towards the middle, one completion at a time.
PowerGridNetwork& chain_network() {
  constexpr std::size_t kBuiltPerSide = 1024;
  static PowerGridNetwork network = [] {
    constexpr std::size_t kSockets = 65536;
    PowerGridNetwork built(test_support::validated(test_support::chain_spec(kSockets)), kDefaultMatchRules,
                           SideAssignment::Normal);
    (void)built.stage_commissioned_structure_for_acceptance(1, Team::A, PowerGridStructureKind::Relay);
    (void)built.stage_commissioned_structure_for_acceptance(kSockets - 2, Team::B, PowerGridStructureKind::Relay);
    for (std::size_t i = 2, j = kSockets - 3; i < 2 + kBuiltPerSide; ++i, --j) {
      (void)built.stage_commissioned_structure_for_acceptance(static_cast<SocketIndex>(i), Team::A,
                                                             PowerGridStructureKind::Relay);
      (void)built.stage_commissioned_structure_for_acceptance(static_cast<SocketIndex>(j), Team::B,
                                                             PowerGridStructureKind::Relay);
    }
    return built;
  }();
  return network;
}

void tick_with_recompute(benchmark::State& state, PowerGridNetwork& network) {
  std::size_t powered = 0;
  for (const SocketState& s : network.sockets()) powered += s.powered;
  for (auto _ : state) {
    const NetworkTickResult result = network.advance_tick();
    network.recompute_network();
    benchmark::DoNotOptimize(result.transitions.data());
  }
  state.counters["sockets"] = static_cast<double>(network.sockets().size());
  state.counters["powered"] = static_cast<double>(powered);
}

void NetworkTickRiftCrucible(benchmark::State& state) { tick_with_recompute(state, rift_crucible_network()); }
void NetworkTickChain65536(benchmark::State& state) { tick_with_recompute(state, chain_network()); }

BENCHMARK(NetworkTickRiftCrucible);
BENCHMARK(NetworkTickChain65536)->Unit(benchmark::kMicrosecond);

}  // namespace
