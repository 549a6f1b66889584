#pragma once
// Ship energy over the fleet: the per-tick energy service of every active ship
// and the weapon worlds' energy spending. Energy is in milli-units.
#include <cstdint>
#include <expected>
#include <string_view>

#include "qorv_simulation/fleet_errors.h"
#include "qorv_simulation/match_rules.h"
#include "qorv_simulation/power_grid_fleet.h"
#include "qorv_simulation/power_grid_network.h"

namespace qorv_simulation {

// The one failure of the energy service: more charge for the cells than they
// hold (an invariant; the match fails its tick with it).
enum class EnergyServiceError : std::uint8_t { CellsOverfilled = 0 };

std::string_view message(EnergyServiceError error);

// One strategic tick of energy for every active ship in fleet order: a
// draining flow takes energy down to the reserved amount at the lowest; a
// charging flow fills the core first, then shares the rest between energy
// and the three cells. Sets each ship's service state. Allocates nothing.
std::expected<void, EnergyServiceError> service_ship_energy(const PowerGridNetwork& network, PowerGridFleet& fleet,
                                                            const MatchRules& rules);

// Spends `amount` of the ship's available (unreserved) energy and adds it,
// saturating, to the ship's energy-spent counter; a refusal spends and
// counts nothing. The weapons' spend: plasma shots, beam pulses and shield
// recharge come through here, flight, flares, rockets and constructions do
// not. Errors: ActorMissing, ActorInactive, InsufficientEnergy.
std::expected<void, FleetMutationError> spend_weapon_energy(PowerGridFleet& fleet, ActorHandle handle,
                                                            std::uint32_t amount);

}  // namespace qorv_simulation
