// The bot parity harness's world on a `QorvRuntime`: its readings copied out
// of the runtime's worlds, its changes through the runtime's control and
// acceptance staging operations, its lines through the host's log.
#include "qorv_arena_data/prepared_arena.h"
#include "qorv_host_api/product_host.h"
#include "qorv_runtime/qorv_runtime.h"
#include "qorv_server/bot_parity_acceptance.h"

namespace qorv_server::bot_parity_acceptance {

// The result says only whether the host took the line; the host's own error is dropped here.
bool RuntimeParityWorld::write_line(std::uint32_t level, std::string_view message) {
  return qorv_host_api::log(host_, level, kCategory, message).has_value();
}

// Zero stands for a runtime without player control, so a caller can read it without testing
// has_player_control first.
std::uint8_t RuntimeParityWorld::players_per_team() const {
  const auto* controls = runtime_.player_control();
  return controls != nullptr ? controls->players_per_team() : 0;
}

bool RuntimeParityWorld::has_player_control() const { return runtime_.player_control() != nullptr; }
bool RuntimeParityWorld::has_bot_world() const { return runtime_.bot_world() != nullptr; }
// The bot world's summary is always at hand once the world exists.
bool RuntimeParityWorld::bot_world_ready() const { return runtime_.bot_world() != nullptr; }
bool RuntimeParityWorld::has_physical_world() const { return runtime_.physical_world() != nullptr; }

// Stops at the first occupied ship slot. A ship counts as soon as its slot is filled, even when
// its active flag is false, which the ship reading reports separately.
bool RuntimeParityWorld::any_physical_ship() const {
  const auto* world = runtime_.physical_world();
  if (world == nullptr) return false;
  for (const auto& ship : world->ships) {
    if (ship) return true;
  }
  return false;
}

// Empty in two cases that the caller cannot tell apart: there is no bot world, or the bot world
// has no snapshot for this slot. has_bot_world separates them.
std::optional<PilotReading> RuntimeParityWorld::pilot(std::uint8_t slot) const {
  const auto* bots = runtime_.bot_world();
  if (bots == nullptr) return std::nullopt;
  const auto snapshot = bots->pilot_snapshot(slot);
  if (!snapshot) return std::nullopt;
  return PilotReading::of(*snapshot);
}

std::optional<ControlReading> RuntimeParityWorld::control(std::uint8_t slot) const {
  const auto* controls = runtime_.player_control();
  // The slot must be below kSlots before it is used as an index; a slot past the end reads as
  // empty, just like a slot without a player.
  if (controls == nullptr || slot >= kSlots) return std::nullopt;
  const auto& state = controls->slot(slot);
  if (!state) return std::nullopt;
  ControlReading out;
  out.authority = state->authority;
  // An unbound slot still gives a reading, but without a fleet handle. available_energy relies on
  // that gap to stop before it looks up a ship.
  if (state->bound) out.fleet_handle = state->fleet_handle;
  out.team = state->team_bit;
  out.frame = state->effective;
  return out;
}

std::optional<ShipReading> RuntimeParityWorld::ship(std::uint8_t slot) const {
  const auto* world = runtime_.physical_world();
  // The order matters: the world pointer is tested first, then the range of the slot, and only
  // then is the slot itself read. The dereference below needs all three.
  if (world == nullptr || slot >= kSlots || !world->ships[slot]) return std::nullopt;
  const auto& ship = *world->ships[slot];
  return ShipReading{ship.transform, ship.flight.yaw_degrees, ship.shield, ship.armor,
                     ship.materialization_elapsed_ticks, ship.active};
}

// Energy is kept by the match's fleet, not by the physical ship, so the lookup goes from the slot
// to its control reading, from there to the bound fleet handle, and from the handle to the fleet
// ship. If one link is missing the result is empty, which differs from a ship with zero energy.
std::optional<std::uint32_t> RuntimeParityWorld::available_energy(std::uint8_t slot) const {
  const auto* match = runtime_.match();
  const auto reading = control(slot);
  if (match == nullptr || !reading || !reading->fleet_handle) return std::nullopt;
  const auto ship = match->fleet().ship_by_handle(*reading->fleet_handle);
  if (!ship) return std::nullopt;
  return ship->available_energy;
}

// Keeps "no match" apart from tick 0. Run::tick folds the two into 0, so code that must know
// whether a match exists has to ask here.
std::optional<std::uint64_t> RuntimeParityWorld::match_tick() const {
  const auto* match = runtime_.match();
  return match != nullptr ? std::optional<std::uint64_t>(match->tick()) : std::nullopt;
}

std::optional<MatchEventsReading> RuntimeParityWorld::match_events() const {
  const auto* match = runtime_.match();
  if (match == nullptr) return std::nullopt;
  // Events and their count are taken in the same call, so the two belong to the same moment of the
  // match.
  return MatchEventsReading{match->events(), match->event_count()};
}

std::optional<std::int32_t> RuntimeParityWorld::energy_flow_at(std::uint8_t team, std::int32_t x,
                                                               std::int32_t z) const {
  const auto* match = runtime_.match();
  if (match == nullptr) return std::nullopt;
  // Team 0 maps to side A and every other value to side B; the number is not range checked. This
  // is the zero-based team bit, not the team number 1 or 2.
  return match->energy_flow_at(team == 0 ? qorv_simulation::Team::A : qorv_simulation::Team::B, x, z);
}

// Hands out a pointer into the runtime's own arena, not a copy, so it must not be kept across a
// change of arena.
const qorv_arena_data::PreparedArenaData* RuntimeParityWorld::arena() const {
  const auto* arena = runtime_.arena();
  return arena != nullptr ? &arena->data : nullptr;
}

// Empty means there is no plasma world, which a journal reader must not confuse with a sequence of
// zero.
std::optional<std::uint64_t> RuntimeParityWorld::plasma_next_sequence() const {
  const auto* world = runtime_.plasma_world();
  return world != nullptr ? std::optional<std::uint64_t>(world->next_launch_sequence()) : std::nullopt;
}

// An empty result covers both a missing plasma world and a sequence for which the world returns no
// launch.
std::optional<qorv_runtime::PlasmaLaunchEvent> RuntimeParityWorld::plasma_launch(std::uint64_t sequence) const {
  const auto* world = runtime_.plasma_world();
  return world != nullptr ? world->launch(sequence) : std::nullopt;
}

std::optional<std::uint64_t> RuntimeParityWorld::flare_next_sequence() const {
  const auto* world = runtime_.decoy_flare_world();
  return world != nullptr ? std::optional<std::uint64_t>(world->next_launch_sequence()) : std::nullopt;
}

std::optional<qorv_runtime::DecoyFlareLaunchEvent> RuntimeParityWorld::flare_launch(std::uint64_t sequence) const {
  const auto* world = runtime_.decoy_flare_world();
  return world != nullptr ? world->launch(sequence) : std::nullopt;
}

// Follows the same rule as the plasma and flare journals: no guided world gives an empty value
// instead of a zero sequence.
std::optional<std::uint64_t> RuntimeParityWorld::guided_next_sequence() const {
  const auto* world = runtime_.guided_world();
  return world != nullptr ? std::optional<std::uint64_t>(world->next_launch_sequence()) : std::nullopt;
}

std::optional<qorv_runtime::GuidedLaunchEvent> RuntimeParityWorld::guided_launch(std::uint64_t sequence) const {
  const auto* world = runtime_.guided_world();
  return world != nullptr ? world->launch(sequence) : std::nullopt;
}

std::optional<qorv_runtime::PlasmaWeaponPlayerState> RuntimeParityWorld::plasma_player(std::uint8_t slot) const {
  const auto* world = runtime_.plasma_world();
  // Slots from kSlots upward are turned away here, before the weapon world is asked.
  if (world == nullptr || slot >= kSlots) return std::nullopt;
  return world->player(slot);
}

std::optional<qorv_runtime::GuidedWeaponPlayerState> RuntimeParityWorld::guided_player(std::uint8_t slot) const {
  const auto* world = runtime_.guided_world();
  if (world == nullptr || slot >= kSlots) return std::nullopt;
  return world->player(slot);
}

// Sets heading and orientation together with the position. The two describe the same facing, so
// the caller must pass values that agree. A refusal comes back as false, without the runtime's
// reason.
bool RuntimeParityWorld::relocate(std::uint8_t slot, const qorv_host_api::PhysicsVector3& position, float heading,
                                  const qorv_host_api::PhysicsOrientation& orientation) {
  return runtime_.relocate_acceptance_ship_with_pose(host_, slot, position, heading, orientation).has_value();
}

// Takes no heading or orientation; use relocate when the ship must also face a given way.
bool RuntimeParityWorld::relocate_keeping_pose(std::uint8_t slot, const qorv_host_api::PhysicsVector3& position) {
  return runtime_.relocate_acceptance_ship(host_, slot, position).has_value();
}

// Neither relocate method above calls this, so code that moves ships has to ask for it afterwards.
// It gives no result to check.
void RuntimeParityWorld::rebase_bots() { runtime_.rebase_bots_after_acceptance_relocation(); }

// Both arguments are plain slot numbers, so swapping attacker and target would compile without a
// warning.
bool RuntimeParityWorld::stage_guided_pair(std::uint8_t attacker, std::uint8_t target) {
  return runtime_.stage_guided_acceptance_pair(host_, attacker, target).has_value();
}

bool RuntimeParityWorld::stage_plasma_pair(std::uint8_t attacker, std::uint8_t target) {
  return runtime_.stage_plasma_acceptance_pair(host_, attacker, target).has_value();
}

// Needs only the target's slot and, unlike the staging calls, no host.
bool RuntimeParityWorld::refresh_plasma_target(std::uint8_t target) {
  return runtime_.refresh_plasma_acceptance_target_vitality(target).has_value();
}

// False means the runtime refused the input, so a caller that goes on regardless would wait for an
// effect that may not come.
bool RuntimeParityWorld::apply_control(const qorv_runtime::ControlInput& input) {
  return runtime_.apply_player_control(input).has_value();
}

}  // namespace qorv_server::bot_parity_acceptance
