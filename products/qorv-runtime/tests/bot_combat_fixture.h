#pragma once
// A match of three per team on rift-crucible with its physical and weapon
// worlds on the real host (Bullet through Halvex), whose ships the cases
// place where they need them, and the per-bot view the bots' combat layers
// read. Slots 0..2 are team A, 3..5 team B.
#include <stdexcept>

#include "qorv_arena_data/collision_query/scratch.h"
#include "qorv_runtime/bot_world/tick_view.h"
#include "qorv_runtime/physical_ship_world/world.h"
#include "qorv_runtime/qorv_runtime.h"
#include "qorv_runtime_testing/fixtures.h"
#include "qorv_runtime_testing/halvex_host.h"
#include "qorv_runtime_testing/runtime_access.h"
#include "qorv_simulation_ai/navigation_view.h"

namespace qorv_runtime::testing {

struct CombatField {
  explicit CombatField(std::uint8_t players_per_team = 3) {
    AuthoritySetup setup;
    setup.players_per_team = players_per_team;
    auto created = QorvRuntime::create_authority(rift_crucible(), default_ship(), setup);
    if (!created) throw std::runtime_error(message(created.error()));
    runtime = std::move(*created);
    if (!runtime->start_physical_ship_world(host.physics())) throw std::runtime_error("no physical world");
    const auto& arena = runtime->arena()->data;
    scratch = *qorv_arena_data::collision_query::ArenaCollisionQueryScratch::try_for(arena);
    navigation.emplace(*qorv_simulation_ai::NavigationView::try_new(qorv_simulation_ai::NavigationGrid::of(arena),
                                                                   arena.navigation, runtime->arena_epoch()));
    // Every ship in play, facing +z, far from the others.
    for (std::size_t s = 0; s < 2u * players_per_team; ++s) {
      auto& ship = *physical().ships[s];
      ship.active = true;
      place(s, 20.0f + 50.0f * static_cast<float>(s), 240.0f);
    }
  }

  physical_ship_world::AuthoritativePhysicalShipWorld& physical() { return RuntimeAccess::physical(*runtime); }
  physical_ship_world::PhysicalPlayerShip& ship(std::size_t slot) { return *physical().ships[slot]; }
  // The ship of `slot` at (x, y, z), at rest, facing +z.
  void place(std::size_t slot, float x, float z, float y = 2.0f) {
    auto& t = ship(slot).transform;
    t.position = {x, y, z};
    t.orientation = {1.0f, 0.0f, 0.0f, 0.0f};
    t.linear_velocity = {0.0f, 0.0f, 0.0f};
  }

  BotTickView view(std::uint8_t slot) {
    BotTickView v;
    const auto& control = *runtime->player_control()->slot(slot);
    v.ship = &ship(slot);
    v.bound = control.bound;
    v.fleet_handle = control.fleet_handle;
    v.team = control.team_bit == 0 ? qorv_simulation::Team::A : qorv_simulation::Team::B;
    v.slot = slot;
    v.arena = &runtime->arena()->data;
    v.match = runtime->match();
    v.physical = &physical();
    v.initial_ship = runtime->initial_ship();
    v.player_control = runtime->player_control();
    v.plasma = runtime->plasma_world();
    v.guided = runtime->guided_world();
    v.now = runtime->match()->tick();
    v.control_tick = runtime->player_control()->control_tick();
    v.navigation_revision = runtime->arena_epoch();
    return v;
  }
  RouteContext route(std::uint8_t slot) {
    const auto& p = ship(slot).transform.position;
    return RouteContext{&*navigation, {p.x, p.z}};
  }

  HalvexHost host;
  std::unique_ptr<QorvRuntime> runtime;
  qorv_arena_data::collision_query::ArenaCollisionQueryScratch scratch;
  std::optional<qorv_simulation_ai::NavigationView> navigation;
};

}  // namespace qorv_runtime::testing
