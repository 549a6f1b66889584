#pragma once
// The staging plan of the weapon scenarios (weapon launch origin, sustained
// beam): the shooter lifted over its team's first staging pad, the target
// placed from the weapon's world frame, and every other ship parked in a row
// well away from the pair. Planning only reads the runtime; the caller moves
// the host bodies and writes the poses. Errors are the staging kinds of
// PhysicalShipWorldUpdateError: MissingPlayer (no physical world or fleet),
// InvalidAcceptancePair (a bad pair) and InvalidAcceptancePosition (no pad,
// frame or finite pose). Acceptance only: allocates freely.
#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "qorv_host_api/physics_values.h"
#include "qorv_runtime/physical_ship_world/physical_player_ship.h"
#include "qorv_runtime/physical_world_errors.h"
#include "qorv_runtime/physics_frame.h"

namespace qorv_runtime {

class QorvRuntime;

// A planned placement: metres, identity orientation unless said otherwise.
struct StagedPose {
  qorv_host_api::PhysicsVector3 position;
  qorv_host_api::PhysicsOrientation orientation;
  friend bool operator==(const StagedPose&, const StagedPose&) = default;
};

struct WeaponStagingPlan {
  std::uint8_t shooter_slot = 0;
  StagedPose shooter;
  std::uint8_t target_slot = 0;
  StagedPose target;
  // The muzzle (or rocket cell) in world space with the shooter at its
  // planned pose: position, direction and up.
  physics_frame::WorldFrame weapon;
  std::uint8_t ship_slots = 0;  // twice the players per team
};

// One ship of the staging: a copy of its physical record as it stood at
// collection (body ids, team, vitality), where it goes, and its slot.
struct StagedShip {
  physical_ship_world::PhysicalPlayerShip ship;
  StagedPose pose;
  std::uint8_t slot = 0;
};

namespace weapon_staging {

inline constexpr float kShooterLift = 120.0f;     // above the staging pad's height
inline constexpr float kParkingOffset = 400.0f;   // +x and -z from the shooter
inline constexpr float kParkingSpacing = 15.0f;   // along +x between parked ships

// The plan's common part: both slots hold ships of different slots and
// teams, both active with armour (else InvalidAcceptancePair; MissingPlayer
// without a physical world, control world or match), and the shooter's pose
// (pad x, pad height + 120, pad z) on the first staging pad of the first
// hangar on its team's side (InvalidAcceptancePosition without one, without
// a pad height, or not finite). The weapon frame and the target are left
// for the scenario.
std::expected<WeaponStagingPlan, PhysicalShipWorldUpdateError> plan_pair(const QorvRuntime& runtime,
                                                                         std::uint8_t shooter, std::uint8_t target);

// The plan's weapon frame: `local` (a ship-local frame of the admitted
// ship) placed by the planned shooter pose. InvalidAcceptancePosition when
// the shooter's slot is not bound to a fleet ship, without a frame, or for
// a frame that does not place finitely.
std::expected<void, PhysicalShipWorldUpdateError> place_weapon(const QorvRuntime& runtime, WeaponStagingPlan& plan,
                                                               const std::optional<vevo_daza_dove::ShipFrame>& local);

// Whether the slot's player is bound to a ship of the match's fleet.
bool shooter_in_fleet(const QorvRuntime& runtime, std::uint8_t slot);

// Every slot holding a physical ship, in slot order: the shooter at the
// plan's shooter pose, the target at its target pose, each other ship k
// (counting from 0) at (shooter x + 400 + 15 k, shooter height,
// shooter z - 400). MissingPlayer without a physical world;
// InvalidAcceptancePosition for a parking place that is not finite.
std::expected<std::vector<StagedShip>, PhysicalShipWorldUpdateError> collect_staged_ships(
    const QorvRuntime& runtime, const WeaponStagingPlan& plan);

}  // namespace weapon_staging

}  // namespace qorv_runtime
