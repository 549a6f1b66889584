#pragma once
// The two sub-steps of every fixed tick that connect the 60 Hz tick to the
// power-grid match: the strategic tick, which runs the match at its own
// lower rate and tells it which deployables a ship touches, and the
// operators' strategic controls, which turn the slots' effective controls
// into tactical designations, power-node constructions and deployable
// placements or cancellations. Also the tick mode a lobby hook chooses for
// each tick. Nothing here allocates.
#include <array>
#include <cstdint>
#include <expected>
#include <span>

#include "qorv_runtime/runtime_errors.h"
#include "qorv_simulation/power_grid_match.h"

namespace qorv_arena_data {
struct PreparedArenaData;
}

namespace qorv_runtime {

namespace physical_ship_world {
struct AuthoritativePhysicalShipWorld;
}
class AuthoritativePlayerControlWorld;
class AuthoritativeDeployableControlWorld;
struct AuthoritativeRelayConstructionWorld;

// What a tick does, chosen by the lobby hook before anything else runs.
enum class TickMode : std::uint8_t {
  Halted = 0,        // ships are parked, nothing strategic happens
  PhysicalOnly = 1,  // the physical step runs; strategy, bots and operator controls rest
  Active = 2,        // everything runs
};

// A borrowed callable that answers the tick mode, called once per tick.
class LobbyHook {
 public:
  template <typename F>
  explicit LobbyHook(F& hook) : context_(&hook), call_([](void* context) { return (*static_cast<F*>(context))(); }) {}
  TickMode operator()() const { return call_(context_); }

 private:
  void* context_;
  TickMode (*call_)(void*);
};

// A borrowed callable run after each fixed tick of an update: true lets the
// update run its next due tick, false ends the update after this one.
class TickObserver {
 public:
  template <typename F>
  explicit TickObserver(F& observer)
      : context_(&observer), call_([](void* context) { return (*static_cast<F*>(context))(); }) {}
  bool operator()() const { return call_(context_); }

 private:
  void* context_;
  bool (*call_)(void*);
};

// The hook of the dedicated server's direct runtime mode: always Active.
struct DirectServerLobbyHook {
  TickMode operator()() const { return TickMode::Active; }
};

// The deployables the strategic tick hands to the match: one entry per live
// deployable slot, in slot order.
struct DeployableCollisionList {
  std::array<qorv_simulation::DeployableCollisionInput, qorv_simulation::kDeployableSlots> entries{};
  std::size_t count = 0;

  std::span<const qorv_simulation::DeployableCollisionInput> view() const { return {entries.data(), count}; }
  void clear() {
    entries.fill({});
    count = 0;
  }
};

// Adds `rate` to `state`; once the sum reaches 60 it builds the collision
// list and advances the match one strategic tick, keeping the sum - 60.
// Does nothing while inactive or without a match.
std::expected<void, RuntimeError> advance_strategic_tick(
    bool active, std::uint32_t rate, std::uint32_t& state, qorv_simulation::PowerGridMatch* match,
    const physical_ship_world::AuthoritativePhysicalShipWorld* world, DeployableCollisionList& collisions);

// For each live deployable slot (not destroyed or retired): clear unless the
// compound of a settled, active, intact ship overlaps the deployable's box.
// Empty without a physical world or with a footprint that is no positive
// finite box.
void build_deployable_collisions(const qorv_simulation::PowerGridMatch& match,
                                 const physical_ship_world::AuthoritativePhysicalShipWorld* world,
                                 DeployableCollisionList& collisions);

// The operators' strategic controls of the existing slots 0..2n-1, in slot
// order. Refusals become codes in the per-player records; nothing fails.
void advance_operator_strategic_controls(bool active, const AuthoritativePlayerControlWorld* controls,
                                         qorv_simulation::PowerGridMatch* match,
                                         AuthoritativeRelayConstructionWorld& relay,
                                         AuthoritativeDeployableControlWorld* deployable_control,
                                         const qorv_arena_data::PreparedArenaData* arena);

}  // namespace qorv_runtime
