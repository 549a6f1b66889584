// The sustained beam stage for 24 ships and the deployable weapon stage for
// 36 turrets, alone and together, in a full battle on the turret field: every
// ship holds its beam at an enemy 200 m away, every turret finds a target,
// and everything spent is put back each tick so every tick is a busy one.
#include <benchmark/benchmark.h>

#include "../tests/combat_staging.h"
#include "qorv_runtime_testing/fake_physics_host.h"

namespace {

using namespace qorv_runtime;
using namespace qorv_runtime::testing;

struct Battle {
  FakePhysicsHost host;
  std::unique_ptr<RuntimeMatch> driver;
  PlayerRoster roster;  // the runtime's roster as started, holding the beams
  CountingLaunches launches;
  std::uint64_t tick = 0;

  bool start(benchmark::State& state) {
    auto started = RuntimeMatch::start(turret_field(), default_ship(), host, {12});
    if (!started) {
      state.SkipWithError(started.error().c_str());
      return false;
    }
    driver = std::move(*started);
    roster = driver->roster();
    stage_battle(*driver, roster);
    return true;
  }
  bool beam(benchmark::State& state) {
    auto& d = *driver;
    SustainedBeamStepContext context{roster,           d.physical(),       d.match(),     turret_field().data,
                                     *d.worlds().plasma, *d.worlds().combat, &default_ship()};
    const auto result = d.worlds().beam->step(context);
    if (!result) state.SkipWithError(message(result.error()).c_str());
    return result.has_value();
  }
  bool turrets(benchmark::State& state) {
    auto& d = *driver;
    deployable_weapon_world::DeployableWeaponStepContext context{
        host, d.physical(), d.match(), turret_field().data, launches, *d.worlds().beam, *d.worlds().combat, tick};
    const auto result = deployable_weapon_world::step(context);
    if (!result) state.SkipWithError(message(result.error()).c_str());
    return result.has_value();
  }
};

void BM_SustainedBeamStage24Ships(benchmark::State& state) {
  Battle battle;
  if (!battle.start(state)) return;
  for (auto _ : state) {
    rearm_battle(*battle.driver, battle.roster, battle.tick++);
    if (!battle.beam(state)) return;
  }
}
BENCHMARK(BM_SustainedBeamStage24Ships)->Unit(benchmark::kMicrosecond);

void BM_DeployableWeaponStage36Turrets(benchmark::State& state) {
  Battle battle;
  if (!battle.start(state)) return;
  for (auto _ : state) {
    rearm_battle(*battle.driver, battle.roster, battle.tick++);
    if (!battle.turrets(state)) return;
  }
  state.counters["plasma"] = benchmark::Counter(static_cast<double>(battle.launches.plasma), benchmark::Counter::kAvgIterations);
  state.counters["guided"] = benchmark::Counter(static_cast<double>(battle.launches.guided), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_DeployableWeaponStage36Turrets)->Unit(benchmark::kMicrosecond);

void BM_BeamAndTurretStagesPerTick(benchmark::State& state) {
  Battle battle;
  if (!battle.start(state)) return;
  for (auto _ : state) {
    rearm_battle(*battle.driver, battle.roster, battle.tick++);
    if (!battle.beam(state) || !battle.turrets(state)) return;
  }
}
BENCHMARK(BM_BeamAndTurretStagesPerTick)->Unit(benchmark::kMicrosecond);

}  // namespace
