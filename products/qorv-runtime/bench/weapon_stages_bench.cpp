// The decoy flare and guided stages of one fixed tick with 72 rockets and 24
// flares in flight over rift-crucible, on the real host world. Team A's
// twelve ships have six rockets each on team B's twelve, which have two
// flares each in the air. The flares are no longer their owners' active ones,
// so every tick each of them weighs every rocket closing on its owner (arena
// sweeps included) without spending itself: the diversion's worst case.
// The ships fly at 120 units, above the arena's walls and towers, so every
// launch has a clear line to its target.
#include <benchmark/benchmark.h>

#include "qorv_runtime/weapon_worlds/decoy_flare_world.h"
#include "qorv_runtime/weapon_worlds/guided_weapon_world.h"
#include "qorv_runtime_testing/fixtures.h"
#include "qorv_runtime_testing/halvex_host.h"
#include "qorv_runtime_testing/runtime_match.h"

namespace {

using namespace qorv_runtime;
using namespace qorv_runtime::testing;

void BM_FlareAndGuidedStages72Rockets24Flares(benchmark::State& state) {
  HalvexHost host;
  auto rules = qorv_simulation::kDefaultMatchRules;
  rules.guided_commit_delay_ticks = 0;
  rules.guided_cadence_ticks = 0;
  rules.guided_lifetime_ticks = 1'000'000;
  rules.maximum_range_world = 100'000'000;
  rules.decoy_flare_recovery_ticks = 0;
  rules.decoy_flare_duration_ticks = 1'000'000;
  auto started = RuntimeMatch::start(rift_crucible(), default_ship(), host.physics(), {12, rules});
  if (!started) {
    state.SkipWithError(started.error().c_str());
    return;
  }
  auto& d = **started;
  PlayerRoster roster = d.roster();  // the stages' roster: the runtime's, steered here
  auto& world = *d.worlds().physical;
  for (std::size_t s = 0; s < 24; ++s) {
    auto& ship = *world.ships[s];
    const bool a = s < 12;
    ship.active = true;
    ship.materialization_elapsed_ticks = 300;
    ship.transform.position = {60.0f + 24.0f * static_cast<float>(s % 12), 120.0f, a ? -200.0f : 150.0f};
    ship.transform.orientation = a ? qorv_host_api::PhysicsOrientation{1.0f, 0.0f, 0.0f, 0.0f}
                                   : qorv_host_api::PhysicsOrientation{0.0f, 0.0f, 1.0f, 0.0f};
    ship.transform.linear_velocity = {};
    roster.slots[s].guided_target = static_cast<std::uint8_t>(a ? s + 12 : s - 12);
  }
  std::uint64_t tick = 1;
  const auto run = [&]() -> bool {
    auto flared = d.worlds().decoy_flares->step(roster, world, d.match());
    if (!flared) {
      state.SkipWithError(message(flared.error()).c_str());
      return false;
    }
    GuidedStepContext context{host.physics(),      roster, world, d.match(), &default_ship(), rift_crucible().data,
                              *d.worlds().decoy_flares, *d.worlds().combat, tick++};
    auto guided = d.worlds().guided->step(context);
    if (!guided) {
      state.SkipWithError(message(guided.error()).c_str());
      return false;
    }
    return true;
  };
  const auto refill = [&] {
    for (auto& ship : d.match().fleet_mut().ships_mut()) {
      ship.cells.fill(d.match().rules().cell_charge_milli);
      ship.energy = d.match().rules().max_energy_milli;
    }
  };
  // Six presses for team A, two for team B, a tick apart.
  for (int press = 0; press < 6; ++press) {
    refill();
    for (std::size_t s = 0; s < 24; ++s) {
      roster.slots[s].weapons.guided_ordnance = s < 12;
      roster.slots[s].weapons.countermeasure = s >= 12 && press < 2;
    }
    if (!run()) return;
    for (auto& slot : roster.slots) slot.weapons = {};
    if (!run()) return;
  }
  for (auto& ship : d.match().fleet_mut().ships_mut()) ship.active_flare.reset();
  for (int t = 0; t < 60; ++t) {
    if (!run()) return;
  }
  if (d.worlds().guided->pool().live_count() != 72 || d.worlds().decoy_flares->pool().live_count() != 24) {
    state.SkipWithError("the scenario did not put 72 rockets and 24 flares in flight");
    return;
  }
  for (auto _ : state) {
    if (!run()) return;
  }
  state.counters["rockets"] = static_cast<double>(d.worlds().guided->pool().live_count());
  state.counters["flares"] = static_cast<double>(d.worlds().decoy_flares->pool().live_count());
}
BENCHMARK(BM_FlareAndGuidedStages72Rockets24Flares)->Unit(benchmark::kMicrosecond);

}  // namespace
