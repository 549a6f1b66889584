#pragma once
// What the runtime's tests set directly: states its public operations reach
// only after very long runs (epochs near their limits) or never in a shipped
// build (another rules record, a runtime without its control world), and the
// worlds the physical and combat tests stage by hand between ticks.
#include <cstdint>

#include "qorv_runtime/qorv_runtime.h"

namespace qorv_runtime::testing {

struct RuntimeAccess {
  static void set_rules(QorvRuntime& runtime, const qorv_simulation::MatchRules& rules) { runtime.rules_ = rules; }
  static void set_arena_epoch(QorvRuntime& runtime, std::uint64_t epoch) { runtime.arena_epoch_ = epoch; }
  static void set_match_epoch(QorvRuntime& runtime, std::uint64_t epoch) { runtime.match_epoch_ = epoch; }
  static void set_tick(QorvRuntime& runtime, std::uint64_t tick) { runtime.tick_ = tick; }
  static void drop_player_control(QorvRuntime& runtime) { runtime.controls_.reset(); }
  static qorv_simulation::PowerGridMatch& match(QorvRuntime& runtime) { return *runtime.match_; }
  // A bound roster without its match: the staging's "no match" refusals.
  static void drop_match(QorvRuntime& runtime) { runtime.match_.reset(); }
  static AuthoritativePlayerControlWorld& controls(QorvRuntime& runtime) { return *runtime.controls_; }
  static physical_ship_world::AuthoritativePhysicalShipWorld& physical(QorvRuntime& runtime) {
    return *runtime.worlds_.physical;
  }
  // The physical world with its weapon and combat worlds.
  static StartedPhysicalWorlds& worlds(QorvRuntime& runtime) { return runtime.worlds_; }
  static std::uint32_t& strategic_state(QorvRuntime& runtime) { return runtime.strategic_state_; }
  static DeployableCollisionList& deployable_collisions(QorvRuntime& runtime) { return runtime.collisions_; }
  static AuthoritativeBotWorld& bots(QorvRuntime& runtime) { return *runtime.bots_; }
  static BotPilot& pilot(QorvRuntime& runtime, std::size_t slot) { return *runtime.bots_->pilots_.at(slot); }
  static BotTeam& bot_team(QorvRuntime& runtime, std::size_t team) { return runtime.bots_->teams_.at(team); }
  static AuthoritativeDeployableControlWorld& deployable_control(QorvRuntime& runtime) {
    return *runtime.deployable_control_;
  }
  // The worlds the runtime's tick hands its bots.
  static BotWorldTickInputs bot_inputs(QorvRuntime& runtime) {
    return BotWorldTickInputs{runtime.arena_->data,
                              *runtime.match_,
                              *runtime.worlds_.physical,
                              *runtime.initial_ship_,
                              *runtime.controls_,
                              runtime.worlds_.plasma.get(),
                              runtime.worlds_.guided.get(),
                              runtime.deployable_control_ ? &*runtime.deployable_control_ : nullptr,
                              runtime.arena_epoch_};
  }
};

}  // namespace qorv_runtime::testing
