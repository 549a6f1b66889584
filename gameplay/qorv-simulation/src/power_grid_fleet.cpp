/*
 * Keeps the ships of a match with their energy, ordnance cells and launch timing, all measured
 * against clock_. The roster is sorted by actor id for binary search, while handles follow
 * registration order, so a handle is not a roster position. A guided launch takes two calls, a
 * reservation that sets energy and a cell aside and a later commit that spends them; a decoy flare
 * is paid for in one. advance_clock() clears reservations and flares whose time has run out.
 * Refusals come back as error values, and a commit that finds its reservation expired or
 * inconsistent also drops it.
 */
#include "qorv_simulation/power_grid_fleet.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>

#include "veva_varu/panic.h"

namespace qorv_simulation {
namespace {

// Sequences run 1 .. 2^63 - 1 and start again at 1.
std::uint64_t next_sequence(std::uint64_t current) {
  // 0 is never handed out, which lets reserve_guided_launch() treat a stored launch with sequence
  // 0 as a state conflict.
  return current >= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? 1 : current + 1;
}

bool checked_add(std::uint64_t a, std::uint64_t b, std::uint64_t& out) { return !__builtin_add_overflow(a, b, &out); }

// Ticks left of a recovery of `period` ticks since `last` (0 when none or
// when the elapsed time does not fit 32 bits).
std::uint32_t remaining(std::optional<std::uint64_t> last, std::uint64_t clock, std::uint32_t period) {
  if (!last) return 0;
  // With last = 100, clock = 130 and period = 50 the elapsed time is 30 and 20 ticks are left. A
  // last tick ahead of the clock wraps to a huge unsigned value and normally ends as 0 through the
  // 32-bit test.
  const std::uint64_t elapsed = clock - *last;
  if (elapsed > std::numeric_limits<std::uint32_t>::max() || elapsed >= period) return 0;
  return period - static_cast<std::uint32_t>(elapsed);
}

// The common lookup refusals of the launch operations, in their order.
template <typename Rejection>
std::optional<Rejection> lookup_refusal(std::expected<ShipState*, ShipLookupFailure> found) {
  if (!found) {
    return found.error() == ShipLookupFailure::Missing ? Rejection::ActorMissing : Rejection::ActorTeamMismatch;
  }
  if (!(*found)->active) return Rejection::ActorInactive;
  return std::nullopt;
}

// Where the ship of each handle was last found in a roster, per thread: a
// hint only, checked against the roster before it is used, so a stale one
// (another fleet, a roster grown since) costs one comparison and the walk.
thread_local std::uint8_t remembered_index[256];

template <class Roster>
auto* by_handle(Roster& roster, ActorHandle handle) {
  using Ship = std::remove_reference_t<decltype(roster[0])>;
  // Handles index a table of 256 entries and roster positions are stored in one byte, so both have
  // to stay below 256.
  const std::size_t hint = remembered_index[handle];
  if (hint < roster.size() && roster[hint].handle == handle) return &roster[hint];
  for (std::size_t i = 0; i < roster.size(); ++i) {
    if (roster[i].handle == handle) {
      remembered_index[handle] = static_cast<std::uint8_t>(i);
      return &roster[i];
    }
  }
  return static_cast<Ship*>(nullptr);
}

}  // namespace

PowerGridFleet::PowerGridFleet(const MatchRules& rules, std::size_t capacity) : rules_(rules), capacity_(capacity) {
  // A bad capacity is a programming error here and stops the program; PowerGridMatch::create()
  // checks the same limits first and returns an error instead.
  if (capacity == 0 || capacity > kMaxFleetCapacity) veva_varu::panic("fleet capacity must be 1..24");
  roster_.reserve(capacity);
}

const ShipState* PowerGridFleet::find(std::string_view actor_id) const {
  const auto it = std::lower_bound(roster_.begin(), roster_.end(), actor_id,
                                   [](const ShipState& ship, std::string_view id) { return ship.actor_id < id; });
  return it != roster_.end() && it->actor_id == actor_id ? &*it : nullptr;
}

std::expected<Registration, FleetMutationError> PowerGridFleet::register_admitted(std::string actor_id, Team team,
                                                                                  PlanarPosition registration,
                                                                                  std::optional<PlanarPosition> spawn) {
  // The result serves twice: it finds an actor that is already registered, and otherwise it is the
  // place where inserting keeps the roster sorted.
  const auto it = std::lower_bound(roster_.begin(), roster_.end(), actor_id,
                                   [](const ShipState& ship, const std::string& id) { return ship.actor_id < id; });
  if (it != roster_.end() && it->actor_id == actor_id) {
    if (it->team != team) return std::unexpected(FleetMutationError{FleetMutationErrorKind::ActorTeamMismatch});
    // Registering again moves the ship but leaves its home position, energy, cells, handle and
    // active state alone.
    it->position = registration;
    return Registration::Refreshed;
  }
  if (roster_.size() >= capacity_) {
    return std::unexpected(FleetMutationError{FleetMutationErrorKind::CapacityReached, capacity_});
  }
  if (roster_.size() >= 256) return std::unexpected(FleetMutationError{FleetMutationErrorKind::StateConflict});
  ShipState ship;
  ship.actor_id = std::move(actor_id);
  // Without a spawn point the ship waits, inactive, at its registration position. The home
  // position is the registration point in either case.
  ship.position = spawn.value_or(registration);
  ship.home_position = registration;
  ship.energy = rules_.max_energy_milli;
  ship.cells.fill(rules_.cell_charge_milli);
  ship.team = team;
  ship.active = spawn.has_value();
  // Taken before the insert, so the first ship gets 0. If "b" registers before "a", the roster
  // reads a, b while their handles are 1 and 0.
  ship.handle = static_cast<ActorHandle>(roster_.size());
  // Inserting shifts the later entries, so a ShipState pointer obtained earlier may now point at
  // another ship.
  roster_.insert(it, std::move(ship));
  return Registration::Added;
}

// Sets energy and a cell aside without spending them: ship.energy and the cell keep their values
// until commit_guided_launch(). A ship has at most one reservation at a time.
std::expected<GuidedLaunchTransaction, GuidedLaunchRejection> PowerGridFleet::reserve_guided_launch(
    std::string_view actor_id, Team team, GuidedPayload payload) {
  const auto found = ship_for_team_mut(actor_id, team);
  if (const auto refusal = lookup_refusal<GuidedLaunchRejection>(found)) return std::unexpected(*refusal);
  ShipState& ship = **found;
  if (ship.guided_launch) {
    return std::unexpected(ship.guided_launch->sequence != 0 ? GuidedLaunchRejection::PendingTransaction
                                                              : GuidedLaunchRejection::StateConflict);
  }
  if (ship.last_guided_launch_tick) {
    // The same test as in remaining(), so a launch is blocked by cadence exactly while the
    // snapshot shows a cadence remainder above 0.
    const std::uint64_t elapsed = clock_ - *ship.last_guided_launch_tick;
    if (elapsed <= std::numeric_limits<std::uint32_t>::max() && elapsed < rules_.guided_cadence_ticks) {
      return std::unexpected(GuidedLaunchRejection::CadenceBlocked);
    }
  }
  const std::uint32_t cost = rules_.guided_launch_cost_milli;
  if (available_energy(ship) < cost) return std::unexpected(GuidedLaunchRejection::InsufficientEnergy);
  // Takes the first cell that holds exactly the full charge; a partly charged one does not count.
  const auto cell = std::find(ship.cells.begin(), ship.cells.end(), rules_.cell_charge_milli);
  if (cell == ship.cells.end()) return std::unexpected(GuidedLaunchRejection::NoChargedCell);
  // Both ticks are worked out before anything on the ship changes, so an overflow leaves no
  // half-made reservation and uses up no sequence.
  std::uint64_t commit_tick = 0, expiry_tick = 0;
  if (!checked_add(clock_, rules_.guided_commit_delay_ticks, commit_tick) ||
      !checked_add(clock_, rules_.guided_expiry_ticks, expiry_tick)) {
    return std::unexpected(GuidedLaunchRejection::TimelineOverflow);
  }
  ship.guided_sequence = next_sequence(ship.guided_sequence);
  ship.reserved_energy = cost;
  ship.guided_launch = GuidedLaunchTransaction{
      .sequence = ship.guided_sequence,
      .payload = payload,
      .cell_index = static_cast<std::uint8_t>(cell - ship.cells.begin()),
      .reserved_energy_milli = cost,
      .requested_tick = clock_,
      .commit_tick = commit_tick,
      .expiry_tick = expiry_tick,
  };
  return *ship.guided_launch;
}

std::expected<GuidedLaunchTransaction, GuidedLaunchRejection> PowerGridFleet::commit_guided_launch(
    std::string_view actor_id, Team team, std::uint64_t sequence) {
  const auto found = ship_for_team_mut(actor_id, team);
  if (const auto refusal = lookup_refusal<GuidedLaunchRejection>(found)) return std::unexpected(*refusal);
  ShipState& ship = **found;
  if (!ship.guided_launch || ship.guided_launch->sequence != sequence) {
    return std::unexpected(GuidedLaunchRejection::TransactionMismatch);
  }
  // A copy, because drop() clears the ship's own record before the transaction is returned.
  const GuidedLaunchTransaction transaction = *ship.guided_launch;
  const auto drop = [&ship] {
    ship.guided_launch.reset();
    ship.reserved_energy = 0;
  };
  // The commit window includes commit_tick and excludes expiry_tick. Requested at tick 100 with a
  // delay of 5 and an expiry of 20, the launch can be committed at ticks 105 to 119.
  if (clock_ >= transaction.expiry_tick) {
    drop();
    return std::unexpected(GuidedLaunchRejection::Expired);
  }
  // Too early is the one refusal after the sequence check that keeps the reservation, so the
  // caller can try again later.
  if (clock_ < transaction.commit_tick) return std::unexpected(GuidedLaunchRejection::NotReady);
  // Checks that what was reserved is still there. Without the energy comparison the unsigned
  // subtraction below could wrap.
  if (transaction.reserved_energy_milli != ship.reserved_energy || ship.energy < transaction.reserved_energy_milli ||
      transaction.cell_index >= kOrdnanceCells || ship.cells[transaction.cell_index] != rules_.cell_charge_milli) {
    drop();
    return std::unexpected(GuidedLaunchRejection::StateConflict);
  }
  ship.energy -= transaction.reserved_energy_milli;
  ship.cells[transaction.cell_index] = 0;
  // The cadence counts from the commit, not from the request, so a reservation that expires costs
  // no waiting time.
  ship.last_guided_launch_tick = clock_;
  drop();
  return transaction;
}

std::expected<DecoyFlareLaunch, DecoyFlareRejection> PowerGridFleet::commit_decoy_flare(std::string_view actor_id,
                                                                                      Team team) {
  const auto found = ship_for_team_mut(actor_id, team);
  if (const auto refusal = lookup_refusal<DecoyFlareRejection>(found)) return std::unexpected(*refusal);
  ShipState& ship = **found;
  if (ship.last_decoy_flare_tick && clock_ - *ship.last_decoy_flare_tick < rules_.decoy_flare_recovery_ticks) {
    return std::unexpected(DecoyFlareRejection::RecoveryBlocked);
  }
  const std::uint32_t cost = rules_.decoy_flare_cost_milli;
  if (available_energy(ship) < cost) return std::unexpected(DecoyFlareRejection::InsufficientEnergy);
  std::optional<std::uint8_t> cell;
  for (std::uint8_t i = 0; i < kOrdnanceCells && !cell; ++i) {
    // The cell of a pending guided launch still looks charged, so it is skipped by index. Taking
    // it would make the later commit fail with a state conflict.
    const bool reserved = ship.guided_launch && ship.guided_launch->cell_index == i;
    if (!reserved && ship.cells[i] == rules_.cell_charge_milli) cell = i;
  }
  if (!cell) return std::unexpected(DecoyFlareRejection::NoChargedCell);
  // The last check that can refuse; from here on energy, cell, sequence and timing change
  // together.
  std::uint64_t end_tick = 0;
  if (!checked_add(clock_, rules_.decoy_flare_duration_ticks, end_tick)) {
    return std::unexpected(DecoyFlareRejection::TimelineOverflow);
  }
  ship.energy -= cost;
  ship.cells[*cell] = 0;
  ship.flare_sequence = next_sequence(ship.flare_sequence);
  ship.last_decoy_flare_tick = clock_;
  ship.active_flare = ActiveDecoyFlare{ship.flare_sequence, clock_, end_tick};
  return DecoyFlareLaunch{ship.flare_sequence, clock_, end_tick, cost, *cell};
}

bool PowerGridFleet::advance_clock() {
  if (clock_ == std::numeric_limits<std::uint64_t>::max()) return false;
  ++clock_;
  for (ShipState& ship : roster_) {
    // A launch is cleared on the tick where the clock reaches its expiry, so a commit after that
    // finds no record and is refused with TransactionMismatch rather than Expired.
    if (ship.guided_launch && ship.guided_launch->expiry_tick <= clock_) {
      ship.guided_launch.reset();
      ship.reserved_energy = 0;
    }
    if (ship.active_flare && ship.active_flare->end_tick <= clock_) ship.active_flare.reset();
  }
  return true;
}

ShipSnapshot PowerGridFleet::snapshot_for(const ShipState& ship) const {
  ShipSnapshot snapshot;
  // Copies the part shared with ShipState in one step; the fields set below are the actor id and
  // the values that depend on the clock or the rules.
  static_cast<ShipValues&>(snapshot) = ship;
  snapshot.actor_id = ship.actor_id;
  snapshot.available_energy = available_energy(ship);
  snapshot.guided_cadence_remaining = remaining(ship.last_guided_launch_tick, clock_, rules_.guided_cadence_ticks);
  snapshot.flare_recovery_remaining = remaining(ship.last_decoy_flare_tick, clock_, rules_.decoy_flare_recovery_ticks);
  return snapshot;
}

std::optional<ShipSnapshot> PowerGridFleet::ship(std::string_view actor_id) const {
  const ShipState* found = find(actor_id);
  if (found == nullptr) return std::nullopt;
  return snapshot_for(*found);
}

std::optional<ActorHandle> PowerGridFleet::actor_handle(std::string_view actor_id) const {
  const ShipState* found = find(actor_id);
  if (found == nullptr) return std::nullopt;
  return found->handle;
}

std::optional<ShipSnapshot> PowerGridFleet::ship_by_handle(ActorHandle handle) const {
  if (const ShipState* ship = by_handle(roster_, handle)) return snapshot_for(*ship);
  return std::nullopt;
}

std::expected<ShipState*, ShipLookupFailure> PowerGridFleet::ship_for_team_mut(std::string_view actor_id, Team team) {
  // Casting const away is allowed because this method is not const and roster_ therefore belongs
  // to a mutable fleet. It lets find() serve both kinds of access.
  ShipState* ship = const_cast<ShipState*>(find(actor_id));
  if (ship == nullptr) return std::unexpected(ShipLookupFailure::Missing);
  if (ship->team != team) return std::unexpected(ShipLookupFailure::TeamMismatch);
  return ship;
}

ShipState* PowerGridFleet::ship_by_handle_mut(ActorHandle handle) { return by_handle(roster_, handle); }

// Handles are handed out in registration order, so the ships hold exactly
// the handles below the roster's length.
const FleetShipCounters* PowerGridFleet::counters(ActorHandle handle) const {
  // counters_ is indexed by handle, not by roster position, so an insert into the sorted roster
  // does not move a ship's counters.
  return handle < roster_.size() ? &counters_[handle] : nullptr;
}

FleetShipCounters* PowerGridFleet::counters_mut(ActorHandle handle) {
  return handle < roster_.size() ? &counters_[handle] : nullptr;
}

}  // namespace qorv_simulation
