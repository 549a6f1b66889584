// The ship motion stage, and the whole physical step, of one fixed tick for
// 24 ships of the default ship on rift-crucible on the real host world.
#include <benchmark/benchmark.h>

#include "qorv_runtime/physical_ship_motion.h"
#include "qorv_runtime/physical_step.h"
#include "qorv_runtime_testing/fixtures.h"
#include "qorv_runtime_testing/halvex_host.h"
#include "qorv_runtime_testing/runtime_match.h"

namespace {

using namespace qorv_runtime;
using namespace qorv_runtime::testing;

// The motion stage alone, writing the ships' poses to the host world. Every
// ship flies forward and turns, two of them boosting, so the sweep and the
// support queries run as in play.
void BM_MotionStage24Ships(benchmark::State& state) {
  HalvexHost host;
  auto driver = RuntimeMatch::start(rift_crucible(), default_ship(), host.physics(), {12});
  if (!driver) {
    state.SkipWithError(driver.error().c_str());
    return;
  }
  auto& d = **driver;
  for (int t = 0; t < 300; ++t) (void)d.tick();
  PlayerRoster roster = d.roster();  // the stage's roster: the runtime's, steered here
  for (std::size_t s = 0; s < 24; ++s) {
    auto& flight = roster.slots[s].flight;
    flight.forward = qorv_simulation::ControlAxis::Positive;
    flight.yaw = s % 2 == 0 ? qorv_simulation::ControlAxis::Positive : qorv_simulation::ControlAxis::Negative;
    flight.boost = s < 2;
  }
  auto& world = *d.worlds().physical;
  const auto& arena = rift_crucible().data;
  for (auto _ : state) {
    for (auto& ship : d.match().fleet_mut().ships_mut()) ship.energy = 100000;
    auto result = physical_ship_motion::advance_ship_motion(world, host.physics(), roster, d.match(), arena);
    if (!result) {
      state.SkipWithError(message(result.error()).c_str());
      return;
    }
    benchmark::DoNotOptimize(world.ships[0]->transform.position.x);
  }
}
BENCHMARK(BM_MotionStage24Ships)->Unit(benchmark::kMicrosecond);

}  // namespace

// The whole physical step of one fixed tick for 24 ships on rift-crucible on
// the real host world: twelve against twelve lined up on the open deck
// between the hangars and charging each other, so the motion stage, both
// ship pair passes, the host step with its contacts and the shields all
// work. The lines are set up again (outside the timing) every 300 ticks.
void BM_PhysicalStep24Ships(benchmark::State& state) {
  HalvexHost host;
  auto driver = RuntimeMatch::start(rift_crucible(), default_ship(), host.physics(), {12});
  if (!driver) {
    state.SkipWithError(driver.error().c_str());
    return;
  }
  auto& d = **driver;
  for (int t = 0; t < 300; ++t) (void)d.tick();
  PlayerRoster roster = d.roster();  // the stage's roster: the runtime's, steered here
  auto& world = *d.worlds().physical;
  const auto line_up = [&] {
    for (std::size_t s = 0; s < 24; ++s) {
      const bool east = s < 12;
      const std::size_t k = s % 12;
      auto& ship = *world.ships[s];
      const float column = static_cast<float>(k / 6) * 20.0f;
      ship.transform.position = {east ? 100.0f + column : 280.0f - column, 6.0f,
                                 165.0f + 8.0f * static_cast<float>(k % 6)};
      ship.transform.linear_velocity = {};
      ship.transform.orientation = {0.70710677f, 0.0f, east ? 0.70710677f : -0.70710677f, 0.0f};
      ship.flight = {};
      ship.flight.yaw_degrees = east ? 90.0f : -90.0f;
      ship.hover = {};
      ship.ramming_immunity_remaining = 0.0f;
      auto& flight = roster.slots[s].flight;
      flight.forward = qorv_simulation::ControlAxis::Positive;
      flight.yaw = k % 3 == 0 ? qorv_simulation::ControlAxis::Positive : qorv_simulation::ControlAxis::Neutral;
      flight.boost = k % 4 == 0;
    }
    for (auto& ship : d.match().fleet_mut().ships_mut()) ship.energy = 100000;
  };
  line_up();
  PhysicalStepContext context{world, host.physics(), roster, d.match(), rift_crucible().data, d.worlds().combat.get(),
                              d.fixed_tick() + 1, false};
  std::uint64_t steps = 0;
  for (auto _ : state) {
    if (++steps % 300 == 0) {
      state.PauseTiming();
      line_up();
      state.ResumeTiming();
    }
    auto result = step_physical_world(context);
    if (!result) {
      state.SkipWithError(message(result.error()).c_str());
      return;
    }
    ++context.tick_counter;
    benchmark::DoNotOptimize(world.ships[0]->transform.position.x);
  }
}
BENCHMARK(BM_PhysicalStep24Ships)->Unit(benchmark::kMicrosecond);
