#pragma once
// A runtime's match on rift-crucible (or another arena) with its physical
// world started on the recording host, ships placed by hand, and the fixed
// tick reduced to what the guided, decoy-flare and explosion tests need: the
// runtime's strategic tick when it is due, then the decoy flare stage and the
// guided stage, which read a copy of the runtime's roster the test steers.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>

#include "match_builders.h"
#include "qorv_runtime/combat_world.h"
#include "qorv_runtime/explosion_chain.h"
#include "qorv_runtime/physical_ship_world/world.h"
#include "qorv_runtime/weapon_worlds/decoy_flare_world.h"
#include "qorv_runtime/weapon_worlds/guided_weapon_world.h"
#include "qorv_runtime_testing/fake_physics_host.h"
#include "qorv_runtime_testing/fixtures.h"
#include "qorv_runtime_testing/halvex_host.h"
#include "qorv_runtime/runtime_update.h"
#include "qorv_runtime_testing/runtime_access.h"
#include "qorv_runtime_testing/runtime_match.h"
#include "qorv_simulation/power_grid_match.h"

namespace qorv_runtime::testing {

using Vector3 = std::array<float, 3>;

class WeaponStages : public ::testing::Test {
 public:
  // Team A holds slots 0 .. n - 1, team B the rest.
  void start(std::uint8_t players_per_team = 1, qorv_simulation::MatchRules rules = qorv_simulation::kDefaultMatchRules,
             qorv_simulation::SideAssignment side = qorv_simulation::SideAssignment::Normal,
             const qorv_arena_data::PreparedArena& arena = rift_crucible()) {
    MatchSetup setup;
    setup.players_per_team = players_per_team;
    setup.rules = rules;
    setup.side = side;
    setup.hero_debris = hero_debris_;
    if (driver_) {
      driver_.reset();
      physics().destroy_physics_world();
    }
    arena_ = &arena;
    auto started = RuntimeMatch::start(arena, default_ship(), physics(), setup);
    ASSERT_TRUE(started) << started.error();
    driver_ = std::move(*started);
    roster_ = driver_->runtime().player_control()->roster();
  }

  physical_ship_world::PhysicalPlayerShip& ship(std::size_t slot) { return *driver_->worlds().physical->ships[slot]; }
  PlayerControlSlot& controls(std::size_t slot) { return roster_.slots[slot]; }
  qorv_simulation::PowerGridMatch& match() { return driver_->match(); }
  physical_ship_world::AuthoritativePhysicalShipWorld& world() { return *driver_->worlds().physical; }
  AuthoritativeGuidedWeaponWorld& guided() { return *driver_->worlds().guided; }
  AuthoritativeDecoyFlareWorld& flares() { return *driver_->worlds().decoy_flares; }
  AuthoritativeCombatWorld& combat() { return *driver_->worlds().combat; }
  qorv_simulation::ShipSnapshot fleet_ship(std::size_t slot) {
    return *match().fleet().ship_by_handle(ship(slot).fleet_handle);
  }

  // An active ship done materializing at `position`, at rest, facing `yaw`
  // degrees about +Y (0 along +Z).
  void place(std::size_t slot, Vector3 position, float yaw_degrees = 0.0f) {
    auto& s = ship(slot);
    s.active = true;
    s.materialization_elapsed_ticks = 300;
    s.shield = 100.0f;
    s.armor = 100.0f;
    const float half = yaw_degrees * 0.5f * 3.14159265f / 180.0f;
    s.transform.orientation = {std::cos(half), 0.0f, std::sin(half), 0.0f};
    s.transform.position = {position[0], position[1], position[2]};
    s.transform.linear_velocity = {};
  }
  Vector3 position(std::size_t slot) {
    const auto& p = ship(slot).transform.position;
    return {p.x, p.y, p.z};
  }

  GuidedStepContext guided_context() {
    return GuidedStepContext{physics(), roster_,  world(),  match(), &default_ship(), arena_->data,
                             flares(),  combat(), server_tick_};
  }
  PhysicalContactContext contacts() { return PhysicalContactContext{world(), match(), arena_->data, combat()}; }

  // The runtime's strategic tick of this fixed tick, when it is due.
  void strategic() {
    auto& runtime = driver_->runtime();
    const auto r = advance_strategic_tick(true, match().rules().strategic_ticks_per_second,
                                          RuntimeAccess::strategic_state(runtime), &match(), &world(),
                                          RuntimeAccess::deployable_collisions(runtime));
    ASSERT_TRUE(r) << message(r.error());
  }
  // The flight, weapon and guided-target controls the test set in the
  // stages' roster, held by the pilots for the runtime's next full ticks.
  void send_roster_controls() {
    for (std::size_t s = 0; s < roster_.ship_count(); ++s) {
      auto& held = driver_->controls(s);
      held.flight = roster_.slots[s].flight;
      held.weapon = roster_.slots[s].weapons;
      held.target_player = roster_.slots[s].guided_target;
    }
  }
  // The decoy flare stage, then the guided stage.
  void stages() {
    const auto flared = flares().step(roster_, world(), match());
    ASSERT_TRUE(flared) << message(flared.error());
    auto context = guided_context();
    const auto guided_step = guided().step(context);
    ASSERT_TRUE(guided_step) << message(guided_step.error());
    ++server_tick_;
  }
  void tick() {
    strategic();
    stages();
  }
  void ticks(int count) {
    for (int i = 0; i < count && !::testing::Test::HasFatalFailure(); ++i) tick();
  }

  // A relay of `team` on `socket`, built by `actor` and complete, its tower
  // body live; strategic ticks pass meanwhile.
  void build_relay(std::uint16_t socket, const char* actor, qorv_simulation::Team team) {
    namespace sim = qorv_simulation::test_support;
    auto at = match().network().topology().sockets()[socket].position;
    at.x += 20;
    const auto moved = sim::apply(match(), sim::move_ship(actor, team, at));
    ASSERT_TRUE(moved) << qorv_simulation::message(moved.error());
    const auto built = sim::apply(match(), sim::build(actor, team, socket));
    ASSERT_TRUE(built) << qorv_simulation::message(built.error());
    for (int i = 0; i < 400 && match().network().sockets()[socket].progress_permille < 1000; ++i) strategic();
    ASSERT_EQ(match().network().sockets()[socket].progress_permille, 1000);
    ASSERT_TRUE(world().strategic.synchronize(physics(), match(), arena_->data, world().debris));
  }
  // The aim point of a strategic target.
  Vector3 aim_point(physical_ship_world::StrategicTarget target) {
    return *physical_ship_world::strategic_target_point(arena_->data, match().rules(),
                                                        match().deployables().tuning(), target)
                .value();
  }

  // The walled corridor, generated once.
  static const qorv_arena_data::PreparedArena& corridor() {
    static const qorv_arena_data::PreparedArena arena = generated_arena("walled-corridor");
    return arena;
  }

  // The recording host, or the real one once `use_real_host` was called
  // (before `start`).
  void use_real_host() { halvex_ = std::make_unique<HalvexHost>(); }
  qorv_host_api::PhysicsWorld& physics() {
    if (halvex_) return halvex_->physics();
    return host_;
  }

  FakePhysicsHost host_;
  std::unique_ptr<HalvexHost> halvex_;
  const qorv_arena_data::PreparedArena* arena_ = &rift_crucible();
  bool hero_debris_ = false;  // `start` builds the world's debris pools
  std::unique_ptr<RuntimeMatch> driver_;
  PlayerRoster roster_;  // what the stages read: the runtime's roster as started, steered by the test
  std::uint64_t server_tick_ = 1;
};

// The events of the match's ring of `kind`.
inline std::size_t count_events(const qorv_simulation::PowerGridMatch& match, qorv_simulation::MatchEventKind kind) {
  std::size_t count = 0;
  const auto runs = match.events();
  for (const auto run : {runs.first, runs.second}) {
    for (const auto& event : run) count += event.kind == kind ? 1 : 0;
  }
  return count;
}

inline float length(const Vector3& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

}  // namespace qorv_runtime::testing
