/*
 * Builds two read models of a running match for replication. The full snapshot is gathered in one
 * pass: ships are copied slot by slot from the control world, fleet, physical world and weapon
 * worlds, then live projectiles are appended with their owners resolved back to slots. A gap in
 * required ship data ends the capture with an error naming the slot, so the caller gets a complete
 * snapshot or an error. The strategic view instead answers indexed queries against the match,
 * returning nothing when there is no entry for the index.
 */
#include "qorv_runtime/replication_snapshot.h"

#include <algorithm>

#include "qorv_runtime/qorv_runtime.h"
#include "qorv_simulation/power_grid_match.h"

namespace qorv_runtime {
namespace {

using Error = RuntimeReplicationSnapshotError;

std::unexpected<Error> missing(Error::Kind kind, std::size_t player) {
  return std::unexpected(Error{kind, static_cast<std::uint8_t>(player)});
}

// The player slot (0..ship count - 1, existing and bound) flying fleet ship
// `handle`, in slot order.
std::optional<std::uint8_t> owner_of(const AuthoritativePlayerControlWorld& controls, std::size_t ship_count,
                                     std::uint8_t handle) {
  // The scan stops at whichever bound is lower, so a ship count above the roster size cannot read
  // past the slots. If two bound slots held the same handle, the lower one would win.
  for (std::size_t k = 0; k < ship_count && k < kRosterSlots; ++k) {
    const auto& slot = controls.slot(k);
    if (slot && slot->bound && slot->fleet_handle == handle) return static_cast<std::uint8_t>(k);
  }
  return std::nullopt;
}

}  // namespace

std::string message(const RuntimeReplicationSnapshotError& error) {
  const std::string player = std::to_string(error.player);
  switch (error.kind) {
    case Error::Kind::NoControlWorld:
      return "runtime replication requires a player-control world";
    case Error::Kind::NoMatch:
      return "runtime replication requires a power-grid match";
    case Error::Kind::MissingPhysicalPlayer:
      return "runtime replication is missing physical player " + player;
    case Error::Kind::MissingActor:
      return "runtime replication is missing actor for player " + player;
    case Error::Kind::MissingStrategicPlayer:
      return "runtime replication is missing strategic player " + player;
    case Error::Kind::MissingPlasmaState:
      return "runtime replication is missing Plasma state for player " + player;
    case Error::Kind::MissingBeamState:
      return "runtime replication is missing Beam state for player " + player;
    case Error::Kind::MissingCombatState:
      return "runtime replication is missing combat state for player " + player;
    case Error::Kind::ProjectileCapacity:
      return "runtime replication exceeded its bounded projectile capacity";
  }
  return "runtime replication requires a player-control world";
}

// Appends plasma shots, guided rockets and flares in that order, skipping free pool places. The
// caller must have set out.ship_count first, because it limits the owner search; with a count of 0
// no projectile would get an owner. On a capacity error the entries added so far remain in out.
std::expected<void, RuntimeReplicationSnapshotError> capture_projectiles(
    const qorv_simulation::PlasmaProjectilePool* plasma, const qorv_simulation::GuidedProjectilePool* guided,
    std::span<const CapturedDecoyFlare> flares, const AuthoritativePlayerControlWorld& controls,
    RuntimeReplicationSnapshot& out) {
  const auto append = [&](RuntimeProjectileEntry entry, std::uint8_t handle) -> bool {
    // Tested before the write, so the array is never indexed at kMaxProjectiles.
    if (out.projectile_count >= RuntimeReplicationSnapshot::kMaxProjectiles) return false;
    const auto owner = owner_of(controls, out.ship_count, handle);
    entry.owner_known = owner.has_value();
    // An unknown owner is also stored as 0, which is a valid slot, so readers must look at
    // owner_known first.
    entry.owner = owner.value_or(0);
    out.projectiles[out.projectile_count++] = entry;
    return true;
  };
  const auto full = [] { return std::unexpected(Error{Error::Kind::ProjectileCapacity}); };
  if (plasma != nullptr) {
    for (std::size_t i = 0; i < qorv_simulation::kPlasmaProjectileCapacity; ++i) {
      const auto view = plasma->projectile(i);
      if (!view) continue;
      RuntimeProjectileEntry entry;
      entry.position = view->projectile.position;
      entry.velocity = view->projectile.velocity;
      entry.charge_permille = view->projectile.shot.charge_permille;
      // The pool place is kept rather than the position in the output. Shots living in places 0
      // and 3 become neighbouring entries with pool_index 0 and 3, so an index is unique only
      // together with the pool it came from.
      entry.pool_index = static_cast<std::uint8_t>(i);
      entry.kind = RuntimeProjectileKind::Plasma;
      entry.state = view->projectile.team;
      if (!append(entry, view->projectile.actor)) return full();
    }
  }
  if (guided != nullptr) {
    for (std::size_t i = 0; i < qorv_simulation::kGuidedProjectileCapacity; ++i) {
      const auto view = guided->projectile(i);
      if (!view) continue;
      RuntimeProjectileEntry entry;
      entry.position = view->position;
      entry.velocity = view->velocity;
      entry.pool_index = static_cast<std::uint8_t>(i);
      // Payload 0 gives a kinetic rocket and any other value an EMP rocket, so a new payload would
      // need its own case here.
      entry.kind =
          view->identity.payload == 0 ? RuntimeProjectileKind::KineticRocket : RuntimeProjectileKind::EmpRocket;
      entry.state = view->identity.team;
      if (!append(entry, view->identity.shooter)) return full();
    }
  }
  for (const CapturedDecoyFlare& flare : flares) {
    RuntimeProjectileEntry entry;
    entry.position = flare.position;
    entry.velocity = flare.velocity;
    entry.pool_index = flare.index;
    entry.kind = RuntimeProjectileKind::DecoyFlare;
    entry.state = flare.owner_team;
    if (!append(entry, flare.owner)) return full();
  }
  return {};
}

// Checks the control world before the match, then validates a slot fully before filling its entry.
// The order of the checks decides which error is reported when several things are missing, and the
// lowest failing slot is the one named.
std::expected<RuntimeReplicationSnapshot, RuntimeReplicationSnapshotError> QorvRuntime::capture_replication_snapshot()
    const {
  if (!controls_) return std::unexpected(Error{Error::Kind::NoControlWorld});
  if (!match_) return std::unexpected(Error{Error::Kind::NoMatch});
  const AuthoritativePlayerControlWorld& controls = *controls_;
  const qorv_simulation::PowerGridMatch& match = *match_;
  const auto* world = worlds_.physical.get();

  RuntimeReplicationSnapshot out;
  out.tick = tick_;
  // Both teams are the same size, so 3 players per team give 6 ships in slots 0 to 5.
  out.ship_count = static_cast<std::uint8_t>(2u * controls.players_per_team());

  // Without a physical world the loop below cannot run, so slot 0 goes through the same early
  // checks in the same order. An unbound slot 0 therefore still reports MissingActor rather than
  // the absent world. With no ships at all, a missing world is no error.
  if (out.ship_count != 0 && world == nullptr) {
    const auto& slot = controls.slot(0);
    if (!slot) return missing(Error::Kind::MissingPhysicalPlayer, 0);
    if (!slot->bound) return missing(Error::Kind::MissingActor, 0);
    if (!match.fleet().ship_by_handle(slot->fleet_handle)) return missing(Error::Kind::MissingStrategicPlayer, 0);
    return missing(Error::Kind::MissingPhysicalPlayer, 0);
  }
  for (std::size_t k = 0; k < out.ship_count; ++k) {
    // A ship count larger than the roster yields an empty slot here and so ends as
    // MissingPhysicalPlayer instead of an out-of-range read.
    const auto& slot = k < kRosterSlots ? controls.slot(k) : std::nullopt;
    if (!slot) return missing(Error::Kind::MissingPhysicalPlayer, k);
    if (!slot->bound) return missing(Error::Kind::MissingActor, k);
    const auto ship = match.fleet().ship_by_handle(slot->fleet_handle);
    if (!ship) return missing(Error::Kind::MissingStrategicPlayer, k);
    const auto physical = physical_ship_world::snapshot(*world, static_cast<std::uint8_t>(k));
    if (!physical) return missing(Error::Kind::MissingPhysicalPlayer, k);
    // Two levels can be absent: the weapon world itself, giving a null pointer, and this player's
    // state inside it. Both end in the same error.
    const auto* plasma = worlds_.plasma ? &worlds_.plasma->player(k) : nullptr;
    if (plasma == nullptr || !*plasma) return missing(Error::Kind::MissingPlasmaState, k);
    const auto* beam = worlds_.beam ? &worlds_.beam->player(k) : nullptr;
    if (beam == nullptr || !*beam) return missing(Error::Kind::MissingBeamState, k);
    const auto combat = worlds_.combat ? worlds_.combat->player(k) : std::nullopt;
    if (!combat) return missing(Error::Kind::MissingCombatState, k);

    RuntimeShipEntry& entry = out.ships[k];
    // Tick 0 means no input has been recorded, so the entry keeps its default value.
    if (slot->last_input_tick != 0) entry.last_input_tick = slot->last_input_tick;
    entry.physical = *physical;
    entry.beam = **beam;
    // The cast copies just the ShipValues part of the fleet ship and leaves the rest behind.
    entry.fleet = static_cast<const qorv_simulation::ShipValues&>(*ship);
    entry.energy_capacity = match.rules().max_energy_milli;
    entry.ordnance_capacity = match.rules().cell_charge_milli;
    entry.plasma = **plasma;
    // Guided state is optional, unlike plasma, beam and combat: without it the entry keeps its
    // default and the capture goes on.
    if (worlds_.guided && worlds_.guided->player(k)) entry.guided = *worlds_.guided->player(k);
    entry.combat = *combat;
    entry.primary_weapon = slot->effective.weapon.primary_weapon;
    entry.player_index = static_cast<std::uint8_t>(k);
  }

  // The array has room for one flare per roster slot. Only the first flare_count elements are
  // handed on, as the others are merely default values.
  std::array<CapturedDecoyFlare, kRosterSlots> flares{};
  const std::size_t flare_count = worlds_.decoy_flares ? live_decoy_flares(*worlds_.decoy_flares, flares) : 0;
  if (auto r = capture_projectiles(worlds_.plasma ? &worlds_.plasma->pool() : nullptr,
                                   worlds_.guided ? &worlds_.guided->pool() : nullptr,
                                   std::span(flares.data(), flare_count), controls, out);
      !r) {
    return std::unexpected(r.error());
  }
  return out;
}

// Needs both an arena and a match. If no match is retained, the epoch and the swapped-sides value
// are passed as 0.
std::optional<RuntimeStrategicReplicationSnapshot> QorvRuntime::strategic_view() const {
  if (!arena_ || !match_) return std::nullopt;
  return RuntimeStrategicReplicationSnapshot(*match_, player_control(), deployable_control(), arena_->arena_id,
                                             arena_->source_gameplay_sha256, retained_ ? retained_->match_epoch : 0,
                                             retained_ ? retained_->sides_swapped : 0);
}

// Searches by handle, not by position in the fleet. The result borrows the ship's actor text, and
// an unknown handle gives an empty view.
std::string_view RuntimeStrategicReplicationSnapshot::actor_of(std::uint8_t handle) const {
  for (const auto& ship : match_.fleet().ships()) {
    if (ship.handle == handle) return ship.actor_id;
  }
  return {};
}

std::optional<StrategicShipView> RuntimeStrategicReplicationSnapshot::ship(std::size_t n) const {
  const auto ships = match_.fleet().ships();
  if (n >= ships.size()) return std::nullopt;
  const auto& state = ships[n];
  StrategicShipView view{match_.fleet().snapshot_for(state), state.actor_id, std::nullopt, std::nullopt};
  // Inactive ships are not looked up, so their friendly_field stays empty.
  if (state.active) view.friendly_field = match_.friendly_field(state.team, state.position.x, state.position.y);
  if (controls_ != nullptr && deployable_control_ != nullptr) {
    // Finds the control slot flying this ship. A matching slot without a request record does not
    // end the search; the first one with a record does.
    for (std::size_t k = 0; k < kRosterSlots; ++k) {
      const auto& slot = controls_->slot(k);
      if (!slot || !slot->bound || slot->fleet_handle != state.handle) continue;
      if (const auto& record = deployable_control_->request_record(k)) {
        view.deployable_request = *record;
        break;
      }
    }
  }
  return view;
}

// Here n counts occupied slots, not slot positions. With slots 0 and 3 occupied, n = 1 returns
// slot 3, and n = 2 returns nothing.
std::optional<StrategicDeployableView> RuntimeStrategicReplicationSnapshot::deployable(std::size_t n) const {
  const auto& field = match_.deployables();
  std::size_t seen = 0;
  for (const auto& slot : field.slots()) {
    if (!slot.occupied()) continue;
    // The counter goes up for each occupied slot passed, whether or not it matches, so free slots
    // must be skipped before this line.
    if (seen++ != n) continue;
    const auto snapshot = slot.snapshot(field.tuning());
    if (!snapshot) return std::nullopt;
    StrategicDeployableView view{*snapshot, actor_of(snapshot->operator_index), std::nullopt};
    // The operator's position is filled in for placed deployables alone. If the operator is no
    // longer in the fleet, a default position is given instead of an empty one.
    if (snapshot->occupancy == qorv_simulation::DeployableOccupancy::Placed) {
      const auto operator_ship = match_.fleet().ship_by_handle(snapshot->operator_index);
      view.operator_position = operator_ship ? operator_ship->position : qorv_simulation::PlanarPosition{};
    }
    return view;
  }
  return std::nullopt;
}

std::optional<StrategicDesignationView> RuntimeStrategicReplicationSnapshot::designation(std::size_t i) const {
  if (i >= match_.designations().size()) return std::nullopt;
  const auto& designation = match_.designations()[i];
  StrategicDesignationView view{designation, std::nullopt};
  // Without a designator the actor stays empty, which differs from a designator whose handle is
  // not in the fleet: that gives an empty name.
  if (designation.designator) view.designator_actor = actor_of(*designation.designator);
  return view;
}

std::optional<StrategicHangarView> RuntimeStrategicReplicationSnapshot::hangar(std::size_t i) const {
  const auto& network = match_.network();
  // The index has to exist in both the live hangar list and the topology. The captures read below
  // use the same index, so these lists must stay parallel.
  if (i >= network.hangars().size() || i >= network.topology().hangars().size()) return std::nullopt;
  StrategicHangarView view;
  view.integrity = network.hangars()[i].integrity;
  view.team = network.hangars()[i].team;
  view.defence = network.hangar_defence(i, match_.tick());
  view.capture = match_.captures()[i];
  const std::uint64_t duration = match_.rules().capture_duration_ticks;
  // Progress is in thousandths: 90 ticks of 600 give 90 * 1000 / 600 = 150. The ticks are widened
  // to 64 bits before multiplying, and a zero duration counts as complete, which also avoids
  // dividing by zero.
  const std::uint64_t progress = duration == 0 ? 1000 : std::uint64_t{view.capture.ticks} * 1000 / duration;
  // Ticks beyond the duration are capped, so 700 of 600 reports 1000 and not 1166. The cap also
  // guarantees that the value fits in 16 bits.
  view.capture_progress_permille = static_cast<std::uint16_t>(std::min<std::uint64_t>(progress, 1000));
  return view;
}

}  // namespace qorv_runtime
