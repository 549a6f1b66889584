#pragma once
// Ship motion per fixed tick: the pilot's controls through the planar flight
// step, the displacement along the ship's heading, a sweep of fast moves
// against the arena's static solids, the hover height over the support, the
// surface attitude inside attitude regions, the new orientation, the flight's
// energy and the bodies' new poses. Single precision in a fixed order;
// allocates nothing.
#include <array>
#include <cstdint>
#include <expected>
#include <span>

#include "qorv_arena_data/arena.h"
#include "qorv_arena_data/collision_query/scratch.h"
#include "qorv_host_api/physics_values.h"
#include "qorv_runtime/physical_ship_sweep/compound_contact.h"
#include "qorv_runtime/physical_ship_world/world.h"
#include "qorv_runtime/physical_world_errors.h"
#include "qorv_runtime/player_roster.h"
#include "qorv_simulation/hover_suspension.h"
#include "qorv_simulation/ship_flight.h"
#include "qorv_simulation/ship_flight_control.h"
#include "qorv_simulation/surface_attitude.h"

namespace qorv_host_api {
class PhysicsWorld;
}
namespace qorv_simulation {
class PowerGridFleet;
class PowerGridMatch;
}  // namespace qorv_simulation

namespace qorv_runtime::physical_ship_motion {

// Planar steps at least this long (metres) are swept against the arena.
inline constexpr float kSweepThreshold = 4.0f;
// How far past the contact fraction a swept ship still advances (metres).
inline constexpr float kSweepAdvanceSkin = 0.05f;
// Energy the manual lift costs per tick, milli-units.
inline constexpr std::uint32_t kManualLiftCostMilli = 250;

// This tick's flight after the flight step.
struct MotionRequest {
  qorv_simulation::ShipFlightState* flight = nullptr;  // updated in place (a blocked sweep stops it)
  qorv_simulation::HoverSuspensionState* hover = nullptr;
  bool planar_motion = true;
  bool manual_lift = false;  // granted and paid
};

struct MotionResult {
  qorv_host_api::PhysicsTransform transform;
  qorv_simulation::SurfaceAttitudeState attitude;
};

// The boost button and the three axes as the flight step takes them.
qorv_simulation::ShipFlightAxes flight_control(const qorv_simulation::ShipFlightControl& control);

// One ship's motion over one tick.
std::expected<MotionResult, PhysicalShipWorldUpdateError> stage_motion(
    const physical_ship_world::PhysicalPlayerShip& ship, const MotionRequest& request,
    const qorv_arena_data::PreparedArenaData& arena,
    qorv_arena_data::collision_query::ArenaCollisionQueryScratch& scratch,
    const std::array<float, 3>& hull_half_extents,
    std::span<const physical_ship_sweep::compound_contact::CollisionBox> hull_boxes);

// Spends the boost and lift energy of the fleet ship `handle`.
std::expected<void, PhysicalShipWorldUpdateError> commit_flight_energy(qorv_simulation::PowerGridFleet& fleet,
                                                                       std::uint8_t handle,
                                                                       std::uint32_t boost_energy_milli,
                                                                       std::uint32_t lift_energy_milli);

// A world planar vector (x, z) as (lateral, forward) in the ship's heading.
std::array<float, 2> world_planar_to_local(const qorv_host_api::PhysicsOrientation& orientation, float x, float z);

// The ship motion stage of the physical step: every present slot, 0..23,
// holds, flies, switches off or respawns its ship.
std::expected<void, PhysicalShipWorldUpdateError> advance_ship_motion(
    physical_ship_world::AuthoritativePhysicalShipWorld& world, qorv_host_api::PhysicsWorld& host,
    const PlayerRoster& roster, qorv_simulation::PowerGridMatch& match,
    const qorv_arena_data::PreparedArenaData& arena);

// Every active ship's world (x, z), rounded, into its fleet entry.
std::expected<void, PhysicalShipWorldUpdateError> synchronize_physical_ship_positions(
    const physical_ship_world::AuthoritativePhysicalShipWorld& world, qorv_simulation::PowerGridFleet& fleet);

}  // namespace qorv_runtime::physical_ship_motion
