// A fixed tick with sixteen ship wrecks and their components in flight over
// rift-crucible on the real host world: the debris lifetime stage (countdown
// and settling) alone, with the host step whose body reports the debris
// takes, and the runtime's whole tick (one ship a team) with the debris in its
// physical step, beside the same tick without debris. The wrecks are thrown
// again whenever their lifetime runs low, so every measured tick settles
// sixteen launched wrecks.
#include <benchmark/benchmark.h>

#include "qorv_runtime/physical_ship_world/hero_debris.h"
#include "qorv_runtime/physical_step.h"
#include "qorv_runtime_testing/fixtures.h"
#include "qorv_runtime_testing/halvex_host.h"
#include "qorv_runtime_testing/runtime_match.h"

namespace {

using namespace qorv_runtime;
using namespace qorv_runtime::testing;

// The debris pools of a started world and sixteen dead ships spread over the
// deck.
struct SixteenWrecks {
  HalvexHost host;
  std::unique_ptr<RuntimeMatch> driver;
  physical_ship_debris::ShipSlotTable ships{};

  bool start() {
    MatchSetup setup;
    setup.players_per_team = 1;
    setup.hero_debris = true;
    auto started = RuntimeMatch::start(rift_crucible(), default_ship(), host.physics(), setup);
    if (!started) return false;
    driver = std::move(*started);
    for (std::uint8_t s = 0; s < 16; ++s) {
      physical_ship_world::PhysicalPlayerShip ship;
      ship.player_id = s;
      ship.armor = 0.0f;
      ship.transform.position = {60.0f + 12.0f * (s % 4), 8.0f, 40.0f + 12.0f * (s / 4)};
      ship.transform.linear_velocity = {9.0f, 1.0f, -4.0f};
      ships[s] = ship;
    }
    return relaunch();
  }
  physical_ship_world::HeroDebrisPools& debris() { return driver->worlds().physical->debris; }
  // Frees every wreck slot and throws all sixteen again.
  bool relaunch() {
    auto& pools = debris();
    while (pools.ship.wreck_slots[0] != 0) {
      if (!pools.step_lifetimes(host.physics())) return false;
    }
    for (std::uint8_t s = 0; s < 16; ++s) pools.ship.spawned[s] = false;
    if (!pools.ship.synchronize(host.physics(), &default_ship(), ships, nullptr)) return false;
    return physical_ship_debris::wreck_slot_in_use(pools.ship.wreck_slots[15]);
  }
};

// The world's event sink as far as debris goes.
struct DebrisEvents final : qorv_host_api::PhysicsEventSink {
  physical_ship_world::HeroDebrisPools& pools;
  explicit DebrisEvents(physical_ship_world::HeroDebrisPools& p) : pools(p) {}
  void body_updated(const qorv_host_api::PhysicsBodyUpdate& u) override { (void)pools.body_updated(u); }
  void collision(const qorv_host_api::PhysicsCollision&) override {}
};

enum class Measured { DebrisStage, DebrisStageAndHostStep, RuntimeTick };

void run(benchmark::State& state, Measured measured) {
  SixteenWrecks w;
  if (!w.start()) {
    state.SkipWithError("the wrecks could not be thrown");
    return;
  }
  DebrisEvents sink(w.debris());
  for (auto _ : state) {
    if (physical_ship_debris::wreck_slot_lifetime(w.debris().ship.wreck_slots[0]) <= 2) {
      state.PauseTiming();
      if (!w.relaunch()) {
        state.SkipWithError("the wrecks could not be thrown again");
        return;
      }
      state.ResumeTiming();
    }
    if (measured == Measured::RuntimeTick) {
      if (!w.driver->tick()) {
        state.SkipWithError("the tick failed");
        return;
      }
      benchmark::DoNotOptimize(w.debris().ship.wrecks[0].transform.position.y);
      continue;
    }
    if (!w.debris().step_lifetimes(w.host.physics())) {
      state.SkipWithError("the lifetime stage failed");
      return;
    }
    if (measured == Measured::DebrisStageAndHostStep &&
        !w.host.physics().step_physics_world(kPhysicalTimeStep, sink)) {
      state.SkipWithError("the host step failed");
      return;
    }
    benchmark::DoNotOptimize(w.debris().ship.wrecks[0].transform.position.y);
  }
}

// The same world's host step with no debris in flight, for comparison.
void BM_HostStepWithoutDebris(benchmark::State& state) {
  HalvexHost host;
  MatchSetup setup;
  setup.players_per_team = 1;
  setup.hero_debris = true;
  auto driver = RuntimeMatch::start(rift_crucible(), default_ship(), host.physics(), setup);
  if (!driver) {
    state.SkipWithError(driver.error().c_str());
    return;
  }
  DebrisEvents sink((*driver)->worlds().physical->debris);
  for (auto _ : state) {
    if (!host.physics().step_physics_world(kPhysicalTimeStep, sink)) {
      state.SkipWithError("the host step failed");
      return;
    }
  }
}
BENCHMARK(BM_HostStepWithoutDebris)->Unit(benchmark::kMicrosecond);

void BM_DebrisStageSixteenWrecks(benchmark::State& state) { run(state, Measured::DebrisStage); }
void BM_DebrisTickSixteenWrecksWithHostStep(benchmark::State& state) { run(state, Measured::DebrisStageAndHostStep); }
void BM_RuntimeTickSixteenWrecks(benchmark::State& state) { run(state, Measured::RuntimeTick); }
BENCHMARK(BM_DebrisStageSixteenWrecks)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DebrisTickSixteenWrecksWithHostStep)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RuntimeTickSixteenWrecks)->Unit(benchmark::kMicrosecond);

// The runtime's whole tick of the same world with no debris in flight.
void BM_RuntimeTickWithoutDebris(benchmark::State& state) {
  SixteenWrecks w;
  if (!w.start()) {
    state.SkipWithError("the world could not be started");
    return;
  }
  while (w.debris().ship.wreck_slots[0] != 0) {
    if (!w.debris().step_lifetimes(w.host.physics())) {
      state.SkipWithError("the lifetime stage failed");
      return;
    }
  }
  for (auto _ : state) {
    if (!w.driver->tick()) {
      state.SkipWithError("the tick failed");
      return;
    }
  }
}
BENCHMARK(BM_RuntimeTickWithoutDebris)->Unit(benchmark::kMicrosecond);

}  // namespace
