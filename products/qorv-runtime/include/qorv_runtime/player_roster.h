#pragma once
// The player roster of a match as the physical and combat worlds read it: 24
// control slots, each either vacant or holding one player's identity, the
// fleet ship it flies and the last control record applied to it. Slots 0 to
// n - 1 are team A and n to 2n - 1 team B (n = players per team); the runtime
// driver owns the roster and writes the controls before each fixed tick.
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>

#include "qorv_simulation/ship_flight_control.h"
#include "qorv_simulation/ship_weapon_control.h"
#include "qorv_simulation/team.h"

namespace qorv_runtime {

// Roster slots; also the largest ship count of a match.
inline constexpr std::size_t kRosterSlots = 24;
// The player identifier of a vacant slot.
inline constexpr std::uint32_t kVacantPlayerId = std::numeric_limits<std::uint32_t>::max();

struct PlayerControlSlot {
  std::uint32_t player_id = kVacantPlayerId;             // the player's identifier; kVacantPlayerId: no player
  std::optional<qorv_simulation::Team> team;             // A or B; with the identifier, the player's identity
  std::optional<std::uint8_t> fleet_handle;  // the strategic actor binding: the fleet ship's handle
  qorv_simulation::ShipFlightControl flight{};           // axes, boost and the manual lift request
  qorv_simulation::ShipWeaponControl weapons{};
  std::optional<std::uint8_t> guided_target;             // the roster slot a guided rocket is aimed at
  std::uint32_t control_epoch = 0;                       // renewed whenever the runtime resets this record

  bool vacant() const { return player_id == kVacantPlayerId; }
  // Both identity fields present.
  bool has_identity() const { return !vacant() && team.has_value(); }
};

struct PlayerRoster {
  std::uint8_t players_per_team = 0;  // the ship count is twice it
  std::array<PlayerControlSlot, kRosterSlots> slots{};

  // 2 x players per team, computed in eight bits as the worlds count it.
  std::uint8_t ship_count() const { return static_cast<std::uint8_t>(players_per_team * 2u); }
};

}  // namespace qorv_runtime
