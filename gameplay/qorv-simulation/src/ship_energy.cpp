/*
 * Moves energy in and out of ships, in milli-units. The service pass asks the network for the flow
 * at each active ship: a positive flow goes to charge, which fills the core, then splits the rest
 * between energy and cells, while a zero or negative flow drains the ship down to its reserve.
 * Weapon spending is a separate withdrawal that also feeds the fleet counters. Both work directly
 * on the ship records held by the fleet.
 */
#include "qorv_simulation/ship_energy.h"

#include <algorithm>
#include <limits>

#include "qorv_simulation/energy_field.h"
#include "veva_varu/int_math.h"

namespace qorv_simulation {
namespace {

// Records which stores actually rose, not what was offered: a ship that is full under a positive
// flow is kIdle, as is one that drains.
enum ServiceState : std::uint8_t { kIdle = 0, kChargingEnergy = 1, kChargingBoth = 2, kChargingCells = 3 };

// A positive flow: the core first, then the rest shared between energy and
// the cells. False when the cells would take more than they hold.
bool charge(ShipState& ship, const MatchRules& rules, std::uint64_t flow) {
  const std::uint64_t max_energy = rules.max_energy_milli;
  const std::uint64_t charge = rules.cell_charge_milli;
  std::uint64_t energy = ship.energy;
  bool energy_rose = false;
  if (energy < rules.core_energy_milli) {
    const std::uint64_t to_core = std::min<std::uint64_t>(flow, rules.core_energy_milli - energy);
    energy += to_core;
    flow -= to_core;
    energy_rose = to_core > 0;
    // The core took the whole flow, so the cells get nothing this time.
    if (flow == 0) {
      ship.energy = static_cast<std::uint32_t>(energy);
      ship.service_state = kChargingEnergy;
      return true;
    }
  }
  const std::uint64_t m = flow;
  std::uint64_t cell_sum = 0;
  for (const std::uint32_t cell : ship.cells) cell_sum += cell;
  const std::uint64_t cells_full = 3 * charge;
  std::uint64_t share = 0;
  // A full store passes its part to the other one. Otherwise the permille decides: 1000 left at
  // 600 permille gives 600 to energy and 400 to the cells.
  if (energy == max_energy) {
    share = 0;
  } else if (cell_sum == cells_full) {
    share = m;
  } else {
    share = m * rules.energy_share_permille / 1000;
  }
  // The comparisons come before the unsigned subtractions, which would wrap to a huge room if a
  // store were already above its maximum.
  const std::uint64_t room_energy = energy < max_energy ? max_energy - energy : 0;
  const std::uint64_t room_cells = cell_sum < cells_full ? cells_full - cell_sum : 0;
  // The share can exceed m only with a permille above 1000; the rest is then empty.
  const std::uint64_t rest = m > share ? m - share : 0;
  std::uint64_t to_cells = std::min(room_cells, rest);
  std::uint64_t to_energy = std::min(room_energy, share);
  std::uint64_t left = m - std::min(m, to_energy + to_cells);
  // What one side cannot hold is offered to the other. With 600 and 400 planned but room for just
  // 100 in the cells, 300 is left over and energy takes 900 if it has the room. The line for the
  // cells below mirrors this, and whatever neither can hold is dropped.
  if (share < room_energy && left > 0) {
    const std::uint64_t more = std::min(room_energy - to_energy, left);
    to_energy += more;
    left -= more;
  }
  if (rest < room_cells) to_cells += std::min(room_cells - to_cells, left);

  // Must be read before the loop, which counts to_cells down.
  const bool cells_rose = to_cells > 0;
  // Cells fill in order, each up to its own capacity before the next one gets anything.
  for (std::uint32_t& cell : ship.cells) {
    const std::uint64_t room = cell < charge ? charge - cell : 0;
    const std::uint64_t put = std::min(room, to_cells);
    cell = static_cast<std::uint32_t>(cell + put);
    to_cells -= put;
  }
  // On this return the cells are already written, while energy and service_state keep their old
  // values.
  if (to_cells > 0) return false;
  energy += to_energy;
  energy_rose = energy_rose || to_energy > 0;
  ship.energy = static_cast<std::uint32_t>(std::min<std::uint64_t>(energy, std::numeric_limits<std::uint32_t>::max()));
  ship.service_state = energy_rose && cells_rose ? kChargingBoth
                       : energy_rose             ? kChargingEnergy
                       : cells_rose              ? kChargingCells
                                                 : kIdle;
  return true;
}

}  // namespace

std::string_view message(EnergyServiceError error) {
  switch (error) {
    case EnergyServiceError::CellsOverfilled: return "ship energy service overfilled the ordnance cells";
  }
  return "ship energy service failed";
}

// Stops at the first ship that fails: ships before it stay serviced and later ones are untouched.
// Inactive ships are skipped with their service_state unchanged.
std::expected<void, EnergyServiceError> service_ship_energy(const PowerGridNetwork& network, PowerGridFleet& fleet,
                                                            const MatchRules& rules) {
  for (ShipState& ship : fleet.ships_mut()) {
    if (!ship.active) continue;
    const std::int64_t flow = energy_flow_at(network, rules, ship.team, ship.position);
    if (flow <= 0) {
      ship.service_state = kIdle;
      // Signed 64-bit arithmetic lets the sum go below zero without wrapping. Energy 900 with flow
      // -300 gives 600, which a reserve of 700 then lifts back to 700.
      const std::int64_t drained = std::max<std::int64_t>(0, std::int64_t{ship.energy} + flow);
      ship.energy = std::max(static_cast<std::uint32_t>(drained), ship.reserved_energy);
    } else if (!charge(ship, rules, static_cast<std::uint64_t>(flow))) {
      return std::unexpected(EnergyServiceError::CellsOverfilled);
    }
  }
  return {};
}

// All checks come before the first write, so a refused spend changes neither ship nor counters. An
// amount equal to the available energy is accepted.
std::expected<void, FleetMutationError> spend_weapon_energy(PowerGridFleet& fleet, ActorHandle handle,
                                                            std::uint32_t amount) {
  ShipState* ship = fleet.ship_by_handle_mut(handle);
  if (ship == nullptr) return std::unexpected(FleetMutationError{FleetMutationErrorKind::ActorMissing});
  if (!ship->active) return std::unexpected(FleetMutationError{FleetMutationErrorKind::ActorInactive});
  if (available_energy(*ship) < amount) return std::unexpected(FleetMutationError{FleetMutationErrorKind::InsufficientEnergy});
  ship->energy -= amount;
  FleetShipCounters& counters = *fleet.counters_mut(handle);
  // The running total stops at its maximum instead of wrapping to a small number.
  counters.energy_spent_milli = veva_varu::saturating_add<std::uint64_t>(counters.energy_spent_milli, amount);
  return {};
}

}  // namespace qorv_simulation
