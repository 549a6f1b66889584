// Plasma combat of one fixed tick with the pool full: 24 ships of the default
// ship in two facing lines 120 m apart high above rift-crucible, 100 rounds
// of the first line in flight between them, and every cannon charging. One
// iteration is the plasma stage (the rounds moved and written to the real
// host world, the 24 cannons), the projectile sweeps against every ship and
// the contact resolution; the world, ships and match are restored between
// iterations outside the timing.
#include <benchmark/benchmark.h>

#include <optional>

#include "qorv_runtime/physical_ship_world/projectile_contacts.h"
#include "qorv_runtime/physical_step.h"
#include "qorv_runtime/runtime_physics_events.h"
#include "qorv_runtime/weapon_worlds/plasma_weapon_world.h"
#include "qorv_runtime_testing/fixtures.h"
#include "qorv_runtime_testing/halvex_host.h"
#include "qorv_runtime_testing/runtime_match.h"

namespace {

using namespace qorv_runtime;
using namespace qorv_runtime::testing;

void stage_lines(RuntimeMatch& d, PlayerRoster& roster, qorv_host_api::PhysicsWorld& host) {
  for (std::size_t s = 0; s < 24; ++s) {
    auto& ship = *d.worlds().physical->ships[s];
    const bool b = s >= 12;
    ship.transform = {{static_cast<float>(s % 12) * 30.0f, 300.0f, b ? 120.0f : 0.0f},
                      b ? qorv_host_api::PhysicsOrientation{0.0f, 0.0f, 1.0f, 0.0f}
                        : qorv_host_api::PhysicsOrientation{1.0f, 0.0f, 0.0f, 0.0f},
                      {}};
    ship.position_held = true;
    ship.materialization_elapsed_ticks = physical_ship_world::kMaterializationHoldTicks;
    (void)ship.set_native_transform(host, ship.transform);
    roster.slots[s].weapons.primary_fire = true;
  }
}

void BM_PlasmaCombatTick100Rounds24Ships(benchmark::State& state) {
  HalvexHost host;
  auto started = RuntimeMatch::start(rift_crucible(), default_ship(), host.physics(), {12});
  if (!started) {
    state.SkipWithError(started.error().c_str());
    return;
  }
  auto& d = **started;
  PlayerRoster roster = d.roster();  // the stages' roster: the runtime's, steered here
  stage_lines(d, roster, host.physics());
  auto& plasma = *d.worlds().plasma;
  // The rounds: eight or nine per team-A ship, spread from 12 m to 118 m
  // down the lane, so every tick some cross team B's shields.
  for (std::uint8_t p = 0; p < 100; ++p) {
    const auto& ship = *d.worlds().physical->ships[p % 12];
    PendingPlasmaLaunch launch;
    launch.shot = qorv_simulation::PlasmaChargeShot::of_charge(static_cast<std::uint16_t>(p * 10));
    launch.muzzle = {{ship.transform.position.x, 300.0f, 12.0f + static_cast<float>(p / 12) * 12.0f + (p % 3)},
                     {0.0f, 0.0f, 1.0f},
                     {0.0f, 1.0f, 0.0f}};
    launch.actor = ship.fleet_handle;
    launch.player_id = ship.player_id;
    (void)activate_projectile_body(host.physics(), p, launch.muzzle, launch.inherited_velocity);
    (void)plasma.commit_launch(launch, 0, 0);
  }
  const AuthoritativePlasmaWeaponWorld pristine = plasma;
  const auto ships = d.worlds().physical->ships;
  const qorv_simulation::PowerGridMatch match = d.match();
  const auto& arena = rift_crucible().data;
  auto& world = *d.worlds().physical;

  std::uint64_t impacts = 0;
  for (auto _ : state) {
    state.PauseTiming();
    plasma = pristine;
    world.ships = ships;
    d.match() = match;
    state.ResumeTiming();
    PhysicalStepContext context{world, host.physics(), roster, d.match(), arena, d.worlds().combat.get(), 1, false};
    context.plasma = &plasma;
    context.ship = &default_ship();
    if (auto r = plasma.step(host.physics(), 1, roster, world, d.match(), &default_ship()); !r) {
      state.SkipWithError(message(r.error()).c_str());
      return;
    }
    if (auto r = physical_ship_world::record_projectile_sweeps(world, &plasma, nullptr); !r) {
      state.SkipWithError(message(r.error()).c_str());
      return;
    }
    RuntimePhysicsEvents events(context);
    if (auto r = events.resolve_plasma_contacts(); !r) {
      state.SkipWithError(message(r.error()).c_str());
      return;
    }
    impacts = plasma.acceptance_counts().impacts;
    benchmark::DoNotOptimize(impacts);
  }
  state.counters["impacts"] = static_cast<double>(impacts);
  state.counters["shield_tests"] =
      static_cast<double>(world.projectile_contacts.sweep_counters.shield_tests) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PlasmaCombatTick100Rounds24Ships)->Unit(benchmark::kMicrosecond);

}  // namespace
