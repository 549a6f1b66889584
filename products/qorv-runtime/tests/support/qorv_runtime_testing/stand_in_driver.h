#pragma once
// A stand-in for the runtime driver while it does not exist: it registers a
// match's ships, keeps the roster, starts the physical world and runs the
// fixed tick in the driver's order: the strategic tick through its
// accumulator with the deployables' collision inputs, the operators' queued
// deployable requests, then the physical step with every weapon world.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qorv_arena_data/arena.h"
#include "qorv_runtime/deployable_control_world.h"
#include "qorv_runtime/physical_ship_world/start.h"
#include "qorv_runtime/player_roster.h"
#include "qorv_simulation/match_rules.h"
#include "qorv_simulation/power_grid_match.h"
#include "qorv_simulation/team.h"

namespace qorv_runtime::testing {

struct DriverSetup {
  std::uint8_t players_per_team = 3;
  qorv_simulation::MatchRules rules = qorv_simulation::kDefaultMatchRules;
  qorv_simulation::SideAssignment side = qorv_simulation::SideAssignment::Normal;
  bool hero_debris = false;
};

// The match of `arena` with 2 x players-per-team ships registered in roster
// order: slots 0..n-1 team A, n..2n-1 team B, slot k of a team on its
// hangar's pad k ("player-00", "player-01", ... by slot).
std::expected<qorv_simulation::PowerGridMatch, std::string> new_match(const qorv_arena_data::PreparedArena& arena,
                                                                     const DriverSetup& setup);
// The roster of that match: one player per slot with its team and fleet
// handle, controls neutral.
PlayerRoster roster_for(const qorv_simulation::PowerGridMatch& match, std::uint8_t players_per_team);

class StandInDriver {
 public:
  // A match and roster for `setup`, and the physical world started on `host`.
  static std::expected<std::unique_ptr<StandInDriver>, std::string> start(
      const qorv_arena_data::PreparedArena& arena, const vevo_daza_dove::PreparedShip* ship,
      qorv_host_api::PhysicsWorld& host, const DriverSetup& setup = {});

  // One fixed tick of 1/60 s; the first failure's text.
  std::expected<void, std::string> tick();

  // For each occupied deployable that is not destroyed or retired: clear
  // unless a present ship's collision boxes overlap its solid box.
  std::vector<qorv_simulation::DeployableCollisionInput> collision_inputs() const;

  PlayerRoster roster;
  qorv_simulation::PowerGridMatch match;
  StartedPhysicalWorlds worlds;
  // The operators' placement control, reset when the match starts, and each
  // roster slot's request queued for the next tick; a tick that is not
  // suspended applies them in slot order after its strategic tick and
  // clears them. The results stay in the control world.
  std::optional<AuthoritativeDeployableControlWorld> deployables;
  std::array<std::optional<qorv_protocol::DeployableRequest>, kRosterSlots> deployable_requests{};
  std::uint32_t strategic_accumulator = 0;
  std::uint64_t fixed_tick = 0;  // ticks run; the step of tick n sees the runtime counter n + 1
  bool suspended = false;        // the next ticks park the ships and leave the match alone

 private:
  StandInDriver(const qorv_arena_data::PreparedArenaData& arena, qorv_host_api::PhysicsWorld& host,
                qorv_simulation::PowerGridMatch match)
      : match(std::move(match)), arena_(arena), host_(host) {}

  std::expected<void, std::string> advance_strategic_tick();
  void apply_deployable_requests();
  // Fills `inputs`, cleared first, as `collision_inputs` answers.
  void collect_collision_inputs(std::vector<qorv_simulation::DeployableCollisionInput>& inputs) const;

  const qorv_arena_data::PreparedArenaData& arena_;
  qorv_host_api::PhysicsWorld& host_;
  const vevo_daza_dove::PreparedShip* ship_ = nullptr;  // the cannons fire from it
  // The strategic tick's collision inputs, room for every deployable slot
  // made at start: a tick allocates nothing.
  std::vector<qorv_simulation::DeployableCollisionInput> collision_scratch_;
};

}  // namespace qorv_runtime::testing
