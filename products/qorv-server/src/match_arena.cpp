/*
 * Tries out whether an arena can host a match with the given rules and ship count, by building the
 * control world, the topology and the match in turn, discarding them, and returning the first
 * failure as text.
 */
#include "qorv_server/match_arena.h"

#include "qorv_arena_data/arena.h"
#include "qorv_runtime/deployable_control_world.h"
#include "qorv_runtime/power_grid_arena.h"
#include "qorv_runtime/runtime_errors.h"
#include "qorv_simulation/power_grid_match.h"

namespace qorv_server::match_arena {

std::expected<void, std::string> check_hosts_match(const qorv_arena_data::PreparedArena& arena,
                                                   const qorv_simulation::MatchRules& rules,
                                                   const std::uint8_t ship_count) {
  using Start = qorv_runtime::PowerGridMatchStartError;
  // Only success or failure matters here; the control world is dropped when the if statement ends.
  if (auto control = qorv_runtime::AuthoritativeDeployableControlWorld::try_for(arena.data); !control) {
    return std::unexpected(qorv_runtime::message(qorv_runtime::RuntimeError::of(control.error())));
  }
  auto topology = qorv_runtime::power_grid_arena::prepare_power_grid_topology(arena, rules);
  if (!topology) {
    Start error{.kind = Start::Kind::Arena};
    error.arena = topology.error();
    return std::unexpected(qorv_runtime::message(error));
  }
  // The hangar index stands for the team, 0 for A and any other for B. One hangar without staging
  // pads is enough to refuse the arena.
  for (std::size_t hangar = 0; hangar < topology->hangars().size(); ++hangar) {
    if (!topology->hangars()[hangar].staging_pads.empty()) continue;
    Start error{.kind = Start::Kind::FleetBinding};
    error.binding.kind = qorv_runtime::PlayerFleetBindingError::Kind::NoStagingPads;
    error.binding.team = hangar == 0 ? qorv_simulation::Team::A : qorv_simulation::Team::B;
    return std::unexpected(qorv_runtime::message(error));
  }
  // The topology is moved into the match, so the pad check has to come before this and nothing may
  // read it afterwards.
  auto match = qorv_simulation::PowerGridMatch::create(std::move(*topology), rules,
                                                       qorv_simulation::SideAssignment::Normal, ship_count);
  if (!match) {
    Start error{.kind = Start::Kind::MatchCreation};
    error.creation = match.error();
    return std::unexpected(qorv_runtime::message(error));
  }
  return {};
}

}  // namespace qorv_server::match_arena
