/*
 * Builds a match and its roster straight from an arena, starts the physical world on them and
 * steps both without a runtime object. new_match registers the ships under generated names, and
 * roster_for finds their fleet handles again by the same names. The driver owns match, roster and
 * worlds, and tests may change them between ticks. In a tick the strategic part comes first, so
 * the physical step sees the match as that part and the operators' requests left it.
 */
#include "qorv_runtime_testing/stand_in_driver.h"

#include <cstdio>

#include "qorv_runtime/physical_ship_motion.h"
#include "qorv_runtime/physical_step.h"
#include "qorv_runtime/physical_ship_sweep/compound_contact.h"
#include "qorv_runtime/power_grid_arena.h"

namespace qorv_runtime::testing {
namespace {

using namespace qorv_simulation;
namespace cc = physical_ship_sweep::compound_contact;

// The one source of actor names: registration and the roster lookup must agree on them. Slot 3
// gives "pilot-03".
std::string actor_id(std::size_t slot) {
  char text[16];
  std::snprintf(text, sizeof text, "pilot-%02zu", slot);
  return text;
}

}  // namespace

std::expected<PowerGridMatch, std::string> new_match(const qorv_arena_data::PreparedArena& arena,
                                                     const DriverSetup& setup) {
  auto topology = power_grid_arena::prepare_power_grid_topology(arena, setup.rules);
  if (!topology) return std::unexpected(power_grid_arena::message(topology.error()));
  const std::uint64_t ships = 2u * setup.players_per_team;
  // The last argument is kept above zero: a setup without players passes 1, and the loop below
  // then registers nobody.
  auto match = PowerGridMatch::create(std::move(*topology), setup.rules, setup.side, ships == 0 ? 1 : ships);
  if (!match) return std::unexpected(message(match.error()));
  for (std::size_t slot = 0; slot < ships; ++slot) {
    const Team team = slot < setup.players_per_team ? Team::A : Team::B;
    // With 3 players a team, slot 4 is team B's second ship, so k is 1.
    const std::size_t k = slot % setup.players_per_team;
    // The team's hangar: side A holds team A unless the sides are swapped.
    const bool side_a = (team == Team::A) == (setup.side == SideAssignment::Normal);
    // With the sides swapped, team A gets side_a false and so the pads of hangar 1.
    const auto& pads = match->network().topology().hangars()[side_a ? 0 : 1].staging_pads;
    if (pads.empty()) return std::unexpected("hangar has no staging pads");
    const std::string id = actor_id(slot);
    MatchCommand command;
    command.actor = id;
    // Read anew for each ship, so every command carries the number right after the last one the
    // match holds.
    command.sequence = match->last_sequence() + 1;
    command.kind = MatchCommandKind::RegisterShip;
    // The index wraps when a team has more ships than pads: with 4 pads, k = 5 stands on pad 1
    // again.
    command.position = pads[k % pads.size()].position;
    command.team = team;
    if (auto r = match->apply(command); !r) return std::unexpected("registration of " + id + " refused");
  }
  return std::move(*match);
}

PlayerRoster roster_for(const PowerGridMatch& match, std::uint8_t players_per_team) {
  PlayerRoster roster;
  roster.players_per_team = players_per_team;
  // Bounded by the slot array as well as by the ship count, so a large team size cannot write past
  // the end.
  for (std::size_t slot = 0; slot < roster.ship_count() && slot < kRosterSlots; ++slot) {
    PlayerControlSlot& entry = roster.slots[slot];
    const auto handle = match.fleet().actor_handle(actor_id(slot));
    entry.player_id = static_cast<std::uint32_t>(slot);
    entry.team = slot < players_per_team ? Team::A : Team::B;
    // A name the fleet does not know leaves the handle unset, and apply_deployable_requests then
    // drops that slot's requests.
    if (handle) entry.fleet_handle = *handle;
  }
  return roster;
}

std::expected<std::unique_ptr<StandInDriver>, std::string> StandInDriver::start(
    const qorv_arena_data::PreparedArena& arena, const vevo_daza_dove::PreparedShip* ship,
    qorv_host_api::PhysicsWorld& host, const DriverSetup& setup) {
  auto match = new_match(arena, setup);
  if (!match) return std::unexpected(match.error());
  // The constructor is private, so make_unique cannot reach it. The driver keeps references to the
  // arena data and the host and a pointer to the ship, so all three must outlive it. The match
  // moves in before the inputs below are filled, because they point at the driver's own members.
  std::unique_ptr<StandInDriver> driver(new StandInDriver(arena.data, host, std::move(*match)));
  driver->roster = roster_for(driver->match, setup.players_per_team);
  const ShipProductView view{ship};
  PhysicalWorldStartInputs inputs;
  inputs.phase = RuntimePhase::Running;
  inputs.roster = &driver->roster;
  inputs.match = &driver->match;
  inputs.arena = &arena.data;
  inputs.ships = &view;
  inputs.hero_debris = setup.hero_debris;
  auto started = start_physical_ship_world(inputs, host);
  if (!started) return std::unexpected(std::string(message(started.error())));
  // A start without an error can still hold no worlds, which counts as a failure here.
  if (!*started) return std::unexpected("nothing to start");
  driver->worlds = std::move(**started);
  driver->ship_ = ship;
  auto control = AuthoritativeDeployableControlWorld::try_for(arena.data);
  if (!control) return std::unexpected("deployable control: " + std::string(qorv_arena_data::collision_query::message(control.error())));
  driver->deployables.emplace(std::move(*control));
  driver->deployables->reset();
  driver->collision_scratch_.reserve(kDeployableSlots);
  return driver;
}

std::vector<DeployableCollisionInput> StandInDriver::collision_inputs() const {
  std::vector<DeployableCollisionInput> inputs;
  collect_collision_inputs(inputs);
  return inputs;
}

// Tests each standing deployable's solid box against the hull boxes of every present ship, both
// placed in the world by their transforms.
void StandInDriver::collect_collision_inputs(std::vector<DeployableCollisionInput>& inputs) const {
  inputs.clear();
  const auto* world = worlds.physical.get();
  // Without a physical world the list stays empty; nothing is reported as clear.
  if (world == nullptr) return;
  const auto& field = match.deployables();
  const auto solid = physical_ship_world::strategic_geometry::deployable_solid_shape(field.tuning());
  for (const auto& slot : field.slots()) {
    if (!slot.occupied() || is_down(slot.phase)) continue;
    const auto snapshot = slot.snapshot(field.tuning());
    // Starts as not clear when the snapshot or the solid shape is missing, so a deployable that
    // cannot be tested counts as blocked.
    bool clear = snapshot.has_value() && solid.has_value();
    if (clear) {
      const auto pose = physical_ship_world::strategic_geometry::deployable_transform(*snapshot);
      const cc::CollisionBox box{solid->centre, solid->half_extents};
      const cc::PreparedCompound deployable = cc::oriented_compound(std::span(&box, 1), pose);
      for (const auto& ship : world->ships) {
        // Only an empty slot is skipped; a ship that is present but inactive still blocks.
        if (!ship) continue;
        const cc::PreparedCompound hull = cc::oriented_compound(world->profile.hull_boxes, ship->transform);
        if (hull.overlaps(deployable)) {
          clear = false;
          break;
        }
      }
    }
    inputs.push_back({slot.id, clear});
  }
}

// Spreads the strategic rate over 60 fixed ticks a second by adding the rate each tick and taking
// 60 off when a strategic tick runs. At a rate of 24 the sum goes 24, 48, 72: the third tick runs
// one and keeps 12. At most one strategic tick runs per call.
std::expected<void, std::string> StandInDriver::advance_strategic_tick() {
  // Added in 64 bits, so the check below sees an overflow before the sum is narrowed to 32.
  const std::uint64_t sum = std::uint64_t{strategic_accumulator} + match.rules().strategic_ticks_per_second;
  if (sum > 0xFFFFFFFFu) return std::unexpected(std::string(message(MatchTickError::TimelineOverflow)));
  if (sum < 60) {
    strategic_accumulator = static_cast<std::uint32_t>(sum);
    return {};
  }
  collect_collision_inputs(collision_scratch_);
  if (auto r = match.advance_tick_with_deployable_collisions(collision_scratch_); !r) {
    return std::unexpected(std::string(message(r.error())));
  }
  // Stored only after the match has advanced, so a failed advance leaves the accumulator as it
  // was.
  strategic_accumulator = static_cast<std::uint32_t>(sum - 60);
  return {};
}

void StandInDriver::apply_deployable_requests() {
  for (std::size_t slot = 0; slot < deployable_requests.size(); ++slot) {
    auto& request = deployable_requests[slot];
    if (!request) continue;
    const PlayerControlSlot& player = roster.slots[slot];
    if (deployables && player.fleet_handle && player.team) {
      deployables->apply_operator_request(match, arena_, slot, *player.fleet_handle, *request);
    }
    // Cleared even when the slot has no ship or team, so a request is tried once and never waits
    // for a later tick.
    request.reset();
  }
}

std::expected<void, std::string> StandInDriver::tick() {
  // Checked before anything moves, so this failure leaves match and accumulator untouched.
  // Suspended ticks may run without the beam world.
  if (worlds.physical && !worlds.beam && !suspended) return std::unexpected(std::string(kBeamCompositionFailure));
  // The match stands still while the simulation is suspended.
  if (!suspended) {
    if (auto r = advance_strategic_tick(); !r) return r;
    apply_deployable_requests();
  }
  PhysicalStepContext context{*worlds.physical, host_, roster, match, arena_, worlds.combat.get(), fixed_tick + 1,
                              suspended};
  // A weapon world that was not started goes in as null.
  context.plasma = worlds.plasma.get();
  context.guided = worlds.guided.get();
  context.ship = ship_;
  context.flares = worlds.decoy_flares.get();
  context.beam = worlds.beam.get();
  if (auto r = step_physical_world(context); !r) return std::unexpected(message(r.error()));
  // Counts only completed steps: after a failed one the number stays, though the strategic part
  // may already have run.
  ++fixed_tick;
  return {};
}

}  // namespace qorv_runtime::testing
