// The ship motion stage of one fixed tick for 24 ships of the default ship on
// rift-crucible, writing their poses to the real host world. Every ship
// flies forward and turns, two of them boosting, so the sweep and the
// support queries run as in play.
#include <benchmark/benchmark.h>

#include "qorv_runtime/physical_ship_motion.h"
#include "qorv_runtime_testing/fixtures.h"
#include "qorv_runtime_testing/halvex_host.h"
#include "qorv_runtime_testing/stand_in_driver.h"

namespace {

using namespace qorv_runtime;
using namespace qorv_runtime::testing;

void BM_MotionStage24Ships(benchmark::State& state) {
  HalvexHost host;
  auto driver = StandInDriver::start(rift_crucible(), &default_ship(), host.physics(), {12});
  if (!driver) {
    state.SkipWithError(driver.error().c_str());
    return;
  }
  auto& d = **driver;
  for (int t = 0; t < 300; ++t) (void)d.tick();
  for (std::size_t s = 0; s < 24; ++s) {
    auto& flight = d.roster.slots[s].flight;
    flight.forward = qorv_simulation::ControlAxis::Positive;
    flight.yaw = s % 2 == 0 ? qorv_simulation::ControlAxis::Positive : qorv_simulation::ControlAxis::Negative;
    flight.boost = s < 2;
  }
  auto& world = *d.worlds.physical;
  const auto& arena = rift_crucible().data;
  for (auto _ : state) {
    for (auto& ship : d.match.fleet_mut().ships_mut()) ship.energy = 100000;
    auto result = physical_ship_motion::advance_ship_motion(world, host.physics(), d.roster, d.match, arena);
    if (!result) {
      state.SkipWithError(message(result.error()).c_str());
      return;
    }
    benchmark::DoNotOptimize(world.ships[0]->transform.position.x);
  }
}
BENCHMARK(BM_MotionStage24Ships)->Unit(benchmark::kMicrosecond);

}  // namespace
