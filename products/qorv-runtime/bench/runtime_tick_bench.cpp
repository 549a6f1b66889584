// One fixed tick of a full authority (12 per team on rift-crucible, the real
// host world), every ship a remote pilot flying and turning; and the
// replication capture of that runtime. The remote frames of the tick are
// applied inside the timed loop, as a server applies its input between
// ticks.
#include <benchmark/benchmark.h>

#include "qorv_runtime/qorv_runtime.h"
#include "qorv_runtime_testing/fixtures.h"
#include "qorv_runtime_testing/halvex_host.h"
#include "qorv_runtime_testing/runtime_access.h"

namespace {

using namespace qorv_runtime;

struct Authority {
  Authority() {
    AuthoritySetup setup;
    setup.players_per_team = 12;
    runtime = std::move(*QorvRuntime::create_authority(testing::rift_crucible(), testing::default_ship(), setup));
    (void)runtime->start_physical_ship_world(host.physics());
    for (int t = 0; t < 300; ++t) tick();  // past the materialisation hold
  }
  bool tick() {
    ++input_tick;
    for (std::uint8_t s = 0; s < 24; ++s) {
      qorv_protocol::ControlState c;
      c.flight.forward = qorv_simulation::ControlAxis::Positive;
      c.flight.yaw = s % 2 == 0 ? qorv_simulation::ControlAxis::Positive : qorv_simulation::ControlAxis::Negative;
      c.flight.boost = s < 2;
      if (!runtime->apply_player_control(RemoteControlFrame{1u + s, input_tick, c, s})) return false;
    }
    for (auto& ship : testing::RuntimeAccess::match(*runtime).fleet_mut().ships_mut()) ship.energy = 100000;
    DirectServerLobbyHook direct;
    return runtime->update_internal(host.physics(), 0.016666668f, LobbyHook(direct)).has_value();
  }
  testing::HalvexHost host;
  std::unique_ptr<QorvRuntime> runtime;
  std::uint64_t input_tick = 0;
};

void BM_AuthorityTick24Ships(benchmark::State& state) {
  Authority authority;
  for (auto _ : state) {
    if (!authority.tick()) {
      state.SkipWithError("the tick failed");
      return;
    }
    benchmark::DoNotOptimize(authority.runtime->tick());
  }
}
BENCHMARK(BM_AuthorityTick24Ships)->Unit(benchmark::kMicrosecond);

void BM_ReplicationCapture24Ships(benchmark::State& state) {
  Authority authority;
  for (auto _ : state) {
    auto snapshot = authority.runtime->capture_replication_snapshot();
    benchmark::DoNotOptimize(snapshot);
  }
}
BENCHMARK(BM_ReplicationCapture24Ships)->Unit(benchmark::kMicrosecond);

}  // namespace
