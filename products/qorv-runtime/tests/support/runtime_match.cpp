/*
 * Drives a runtime through its own calls for tests: sets up a match, then steps it with control
 * frames sent as if by remote pilots. start_runtime does the setup that both entry points share,
 * and its first failure comes back as text. started_match takes only the match and roster from it,
 * while RuntimeMatch::start adds the physical world and keeps the runtime for ticking. Each tick
 * sends the stored controls and queued requests before it updates, so what a test sets between
 * ticks counts in the next one.
 */
#include "qorv_runtime_testing/runtime_match.h"

#include "qorv_runtime/physical_ship_world/start_error.h"
#include "qorv_runtime_testing/fixtures.h"
#include "qorv_runtime_testing/runtime_access.h"

namespace qorv_runtime::testing {

std::expected<std::unique_ptr<QorvRuntime>, std::string> start_runtime(const qorv_arena_data::PreparedArena& arena,
                                                                      const vevo_daza_dove::PreparedShip& ship,
                                                                      const MatchSetup& setup) {
  auto runtime = QorvRuntime::create_empty_authority(ship, setup.hero_debris ? 1 : 0);
  if (auto r = runtime->replace_arena(arena); !r) return std::unexpected(message(r.error()));
  if (auto r = runtime->start_player_control_world(setup.players_per_team); !r) {
    return std::unexpected(message(r.error()));
  }
  // The rules go in ahead of the match start, so they are already in place when
  // start_power_grid_match runs.
  RuntimeAccess::set_rules(*runtime, setup.rules);
  // The product is cast to eight bits, so at most 127 players a team fit; 3 a team give 6 ships.
  const auto ships = static_cast<std::uint8_t>(2u * setup.players_per_team);
  const std::uint8_t swapped = setup.side == qorv_simulation::SideAssignment::Normal ? 0 : 1;
  if (auto r = runtime->start_power_grid_match(ships, swapped); !r) return std::unexpected(message(r.error()));
  if (auto r = runtime->start_bot_world(); !r) return std::unexpected(message(r.error()));
  if (auto r = runtime->initialize(); !r) return std::unexpected(message(r.error()));
  runtime->set_bots_suspended(true);
  return runtime;
}

std::expected<StartedMatch, std::string> started_match(const qorv_arena_data::PreparedArena& arena,
                                                       const MatchSetup& setup) {
  auto runtime = start_runtime(arena, default_ship(), setup);
  if (!runtime) return std::unexpected(runtime.error());
  return StartedMatch{*(*runtime)->match(), (*runtime)->player_control()->roster()};
}

std::expected<std::unique_ptr<RuntimeMatch>, std::string> RuntimeMatch::start(
    const qorv_arena_data::PreparedArena& arena, const vevo_daza_dove::PreparedShip& ship,
    qorv_host_api::PhysicsWorld& host, const MatchSetup& setup) {
  auto runtime = start_runtime(arena, ship, setup);
  if (!runtime) return std::unexpected(runtime.error());
  if (auto r = (*runtime)->start_physical_ship_world(host); !r) return std::unexpected(std::string(message(r.error())));
  // The start can succeed without making a world, so success alone is not enough here.
  if ((*runtime)->physical_world() == nullptr) return std::unexpected("the physical world did not start");
  std::unique_ptr<RuntimeMatch> match(new RuntimeMatch(std::move(*runtime), host));
  // Every pilot takes its slot over now, with neutral controls: the control
  // reset of a new remote owner lies behind the test's first press.
  match->send_controls();
  return match;
}

// Sends one frame per ship, all with the same new input tick. The held controls stay for the next
// call, while a queued request goes into a single frame. A refused frame throws, so it leaves tick
// as an exception and not as its error text.
void RuntimeMatch::send_controls() {
  const auto* controls = runtime_->player_control();
  if (controls == nullptr) return;
  ++input_tick_;
  for (std::size_t s = 0; s < controls->ship_count(); ++s) {
    qorv_protocol::ControlState frame = controls_[s];
    if (requests_[s]) frame.deployable_request = requests_[s];
    requests_[s].reset();
    const auto slot = static_cast<std::uint8_t>(s);
    // Each slot's pilot is its own remote owner.
    if (auto r = runtime_->apply_player_control(RemoteControlFrame{s + 1u, input_tick_, frame, slot}); !r) {
      throw std::runtime_error("slot " + std::to_string(s) + ": " + std::string(message(r.error())));
    }
  }
}

// A second request for the same slot before the next send replaces the first, yet each call takes
// a new revision. A slot out of range throws from at().
std::uint32_t RuntimeMatch::request_deployable(std::size_t slot, const qorv_simulation::DeployableControlAction& action) {
  requests_.at(slot) = qorv_protocol::DeployableRequest{action, ++revision_};
  return revision_;
}

std::expected<void, std::string> RuntimeMatch::tick() {
  send_controls();
  auto hook = [this] { return suspended ? TickMode::Halted : TickMode::Active; };
  const std::uint64_t before = runtime_->tick();
  if (auto r = runtime_->update_internal(host_, kOneTickDelta, LobbyHook(hook)); !r) {
    return std::unexpected(message(r.error()));
  }
  // Guards the one-call, one-tick rule: from tick 7 the runtime must now stand at 8, and both 7
  // and 9 fail.
  if (runtime_->tick() != before + 1) return std::unexpected("the update did not run exactly one tick");
  return {};
}

qorv_simulation::PowerGridMatch& RuntimeMatch::match() { return RuntimeAccess::match(*runtime_); }

StartedPhysicalWorlds& RuntimeMatch::worlds() { return RuntimeAccess::worlds(*runtime_); }

AuthoritativeDeployableControlWorld& RuntimeMatch::deployables() { return RuntimeAccess::deployable_control(*runtime_); }

// Sends the controls first, so changes made since the last tick have reached the runtime before
// its roster is read. This also uses up an input tick and any queued requests.
const PlayerRoster& RuntimeMatch::roster() {
  send_controls();
  return runtime_->player_control()->roster();
}

}  // namespace qorv_runtime::testing
