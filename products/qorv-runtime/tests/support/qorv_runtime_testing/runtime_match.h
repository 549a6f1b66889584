#pragma once
// A match of the physical and combat tests, run by the runtime itself: an
// authority built through the runtime's own start steps (arena, control
// world, match bound to it, bots, Running) with its physical world started
// on the test's host. The test flies every ship: the controls it holds for
// each slot reach the player-control world as remote input frames before
// each tick (each slot's pilot takes it over as the match starts, before any
// control is held), the bots stay suspended, and each tick is one update of exactly
// 1/60 s, active or (while `suspended`) halted by the lobby hook.
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "qorv_arena_data/arena.h"
#include "qorv_protocol/control_state.h"
#include "qorv_runtime/qorv_runtime.h"
#include "qorv_simulation/match_rules.h"
#include "qorv_simulation/power_grid_match.h"
#include "qorv_simulation/team.h"
#include "vevo_daza_dove/prepared_ship.h"

namespace qorv_runtime::testing {

struct MatchSetup {
  std::uint8_t players_per_team = 3;
  qorv_simulation::MatchRules rules = qorv_simulation::kDefaultMatchRules;
  qorv_simulation::SideAssignment side = qorv_simulation::SideAssignment::Normal;
  bool hero_debris = false;  // the materialisation flag: the world builds its debris pools
};

// The update delta that runs exactly one tick every time: the float just
// below 1/60 s, which the tick tolerance covers, so nothing accumulates.
inline constexpr float kOneTickDelta = 0.016666666f;

// An authority for `arena` with `ship` through the runtime's start steps,
// with the setup's rules and sides, in phase Running, bots suspended; no
// physical world yet. Slots 0..n-1 are team A ("player-00" ...), n..2n-1
// team B, slot k of a team on its hangar's pad k.
std::expected<std::unique_ptr<QorvRuntime>, std::string> start_runtime(const qorv_arena_data::PreparedArena& arena,
                                                                      const vevo_daza_dove::PreparedShip& ship,
                                                                      const MatchSetup& setup = {});

// Copies of the match such an authority starts with and of the roster bound
// to it, for the tests that start or step the physical world by hand.
struct StartedMatch {
  qorv_simulation::PowerGridMatch match;
  PlayerRoster roster;
};
std::expected<StartedMatch, std::string> started_match(const qorv_arena_data::PreparedArena& arena,
                                                       const MatchSetup& setup = {});

class RuntimeMatch {
 public:
  // The authority of `start_runtime` with its physical world on `host`.
  static std::expected<std::unique_ptr<RuntimeMatch>, std::string> start(const qorv_arena_data::PreparedArena& arena,
                                                                        const vevo_daza_dove::PreparedShip& ship,
                                                                        qorv_host_api::PhysicsWorld& host,
                                                                        const MatchSetup& setup = {});

  // One fixed tick: the held controls are sent, then one update; the first
  // failure's text.
  std::expected<void, std::string> tick();

  // The controls slot `slot` holds from the next tick on, until changed.
  qorv_protocol::ControlState& controls(std::size_t slot) { return controls_.at(slot); }
  // Sends the held controls of every slot as one remote frame each, so the
  // control world (and its roster) holds them now.
  void send_controls();
  // Carries `action` in slot `slot`'s next frame only, with the next request
  // revision (1, 2, ... over all slots); returns that revision. The runtime's
  // operator controls apply it in that tick.
  std::uint32_t request_deployable(std::size_t slot, const qorv_simulation::DeployableControlAction& action);

  QorvRuntime& runtime() { return *runtime_; }
  qorv_host_api::PhysicsWorld& host() { return host_; }
  qorv_simulation::PowerGridMatch& match();
  StartedPhysicalWorlds& worlds();
  physical_ship_world::AuthoritativePhysicalShipWorld& physical() { return *worlds().physical; }
  AuthoritativeDeployableControlWorld& deployables();
  // The roster the physical and weapon worlds read, the held controls sent.
  const PlayerRoster& roster();
  // Ticks run; the physical step of tick n sees the runtime counter n + 1.
  std::uint64_t fixed_tick() const { return runtime_->tick(); }
  // The next ticks park the ships and leave the match alone (tick mode 0).
  bool suspended = false;

 private:
  RuntimeMatch(std::unique_ptr<QorvRuntime> runtime, qorv_host_api::PhysicsWorld& host)
      : runtime_(std::move(runtime)), host_(host) {}

  std::unique_ptr<QorvRuntime> runtime_;
  qorv_host_api::PhysicsWorld& host_;
  std::array<qorv_protocol::ControlState, kRosterSlots> controls_{};
  std::array<std::optional<qorv_protocol::DeployableRequest>, kRosterSlots> requests_{};
  std::uint64_t input_tick_ = 0;
  std::uint32_t revision_ = 0;
};

}  // namespace qorv_runtime::testing
