#pragma once
// Ship-to-ship ram resolution: separates two touching ships along the
// contact normal, exchanges their planar velocities with the ram law,
// rewrites their flight velocity in the ship's own frame, deals ram damage
// under per-pair cooldowns and the team and immunity rules, and destroys
// ships whose armour is gone through the match. A failure in a later step
// leaves the earlier writes in place. Allocates nothing.
#include <array>
#include <cstddef>
#include <expected>
#include <optional>

#include "qorv_runtime/physical_ship_world/physical_player_ship.h"
#include "qorv_runtime/physical_world_errors.h"
#include "qorv_runtime/player_roster.h"
#include "qorv_simulation/ship_impact.h"

namespace qorv_simulation {
class PowerGridMatch;
}

namespace qorv_runtime::physical_ship_world {

using ShipSlots = std::array<std::optional<PhysicalPlayerShip>, kRosterSlots>;
using UpdateResult = std::expected<void, PhysicalShipWorldUpdateError>;

// Fixed ticks after a damaging ram before the same ordered pair deals ram
// damage again.
inline constexpr std::uint8_t kRamDamageCooldownTicks = 39;

// Which ships of a resolved ram the match destroyed (first slot first).
struct RamResolution {
  bool a_destroyed = false;
  bool b_destroyed = false;
};

// Resolves the contact of slots `a` and `b` (distinct, both occupied);
// `normal` is unit length and points from b toward a; `depth` is the total
// separation wanted (metres; not finite or negative counts as 0). Inactive
// ships are left alone.
std::expected<RamResolution, PhysicalShipWorldUpdateError> resolve_ram_pair(ShipSlots& ships, std::size_t a,
                                                                            std::size_t b,
                                                                            const std::array<float, 3>& normal,
                                                                            qorv_simulation::PowerGridMatch& match,
                                                                            float depth);

// Sets a ship's planar velocity (vx, vz) after a ram. When `closing`, the
// flight's local velocity is rewritten in the ship's frame and a running
// boost ends. A vertical speed against `normal_y` stops.
UpdateResult apply_ram_velocity(PhysicalPlayerShip& ship, qorv_simulation::PlanarVector velocity, bool closing,
                                float normal_y);

// A vertical contact: each ship's vertical speed toward the other stops
// (ship a against `normal_y`, ship b against -`normal_y`).
UpdateResult remove_vertical_pair(PhysicalPlayerShip& a, PhysicalPlayerShip& b, float normal_y);

// Plain damage to the shield first, then the armour. Whether the ship was
// destroyed by it (its `active` is then cleared). Errors: damage not finite
// or negative ("ship damage").
std::expected<bool, PhysicalShipWorldUpdateError> apply_damage_only(PhysicalPlayerShip& ship, float damage);

// Stores a contact's position and velocity; both must be finite
// ("contact position", "contact velocity").
UpdateResult set_ship_transform(PhysicalPlayerShip& ship, const qorv_host_api::PhysicsVector3& position,
                                const qorv_host_api::PhysicsVector3& velocity);

}  // namespace qorv_runtime::physical_ship_world
