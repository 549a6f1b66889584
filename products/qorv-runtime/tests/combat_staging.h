#pragma once
// Staging for the beam and turret tests: the turret-field arena (a 512 x 256 m
// deck between two hangars, a pillar at (324, 44) and a ledge at (176, 224)),
// ships put where a test wants them, and turrets put straight into service.
#include <cmath>
#include <cstdint>
#include <numbers>
#include <stdexcept>

#include "qorv_runtime/physical_ship_world/world.h"
#include "qorv_runtime/physics_frame.h"
#include "qorv_runtime_testing/fixtures.h"
#include "qorv_simulation/power_grid_match.h"
#include "vevo_daza_dove/prepared_ship.h"

namespace qorv_runtime::testing {

inline const qorv_arena_data::PreparedArena& turret_field() {
  static const qorv_arena_data::PreparedArena arena = generated_arena("turret-field");
  return arena;
}

// The orientation that turns +z to `yaw_degrees` about +y (90 faces +x).
inline qorv_host_api::PhysicsOrientation facing(float yaw_degrees) {
  const float half = yaw_degrees * std::numbers::pi_v<float> / 360.0f;
  return {std::cos(half), 0.0f, std::sin(half), 0.0f};
}

// Puts the ship of `slot` at `position` facing `yaw_degrees`, at rest, in
// play with full vitality and past its materialization hold.
inline void stage_ship(physical_ship_world::AuthoritativePhysicalShipWorld& world, std::size_t slot,
                       const std::array<float, 3>& position, float yaw_degrees = 90.0f) {
  auto& ship = world.ships.at(slot).value();
  ship.transform.position = {position[0], position[1], position[2]};
  ship.transform.orientation = facing(yaw_degrees);
  ship.transform.linear_velocity = {};
  ship.active = true;
  ship.shield = 100.0f;
  ship.armor = 100.0f;
  ship.materialization_elapsed_ticks = 300;
}

// The world frame of the ship's first plasma muzzle at `pitch`.
inline physics_frame::WorldFrame muzzle_of(const physical_ship_world::PhysicalPlayerShip& ship, float pitch) {
  const auto local = default_ship().plasma_muzzle_frame(0, pitch);
  if (!local) throw std::runtime_error("the ship has no plasma muzzle");
  const auto frame = physics_frame::world_ship_frame(*local, ship.transform);
  if (!frame) throw std::runtime_error("the muzzle frame is not representable");
  return *frame;
}

// `origin` moved `distance` along `direction`, then `side` along x and `lift`
// along y.
inline std::array<float, 3> along(const std::array<float, 3>& origin, const std::array<float, 3>& direction,
                                  float distance, float side = 0.0f, float lift = 0.0f) {
  return {origin[0] + direction[0] * distance + side, origin[1] + direction[1] * distance + lift,
          origin[2] + direction[2] * distance};
}

// Places a turret for fleet ship `operator_handle` of `team` at `pose` on
// `socket` through the field, then puts it straight into service: built,
// settled, commissioned and fully charged. Returns its id.
inline qorv_simulation::DeployableId stage_turret(qorv_simulation::PowerGridMatch& match, std::uint8_t operator_handle,
                                                  qorv_simulation::Team team,
                                                  qorv_simulation::DeployableConfiguration configuration,
                                                  const qorv_simulation::DeployablePose& pose, std::uint16_t socket) {
  auto& field = match.deployables_mut();
  const std::uint64_t sequence = field.next_id() + 1000;
  const qorv_simulation::DeployablePlacementRequest request{.x = pose.x,
                                                            .y = pose.y,
                                                            .z = pose.z,
                                                            .yaw = pose.yaw,
                                                            .sequence = sequence,
                                                            .socket = socket,
                                                            .configuration = configuration};
  const auto placed = field.request_placement(operator_handle, team, request, 1000, 0);
  if (!placed) throw std::runtime_error("the turret placement was refused");
  auto* slot = field.slot_mut(placed->id);
  const auto& kind = field.tuning().kind(configuration);
  slot->build_progress_milli = kind.build_cost_milli;
  slot->occupancy = qorv_simulation::DeployableOccupancy::Settled;
  slot->phase = qorv_simulation::DeployablePhase::Operational;
  slot->charge_milli = kind.charge_capacity_milli;
  return placed->id;
}

}  // namespace qorv_runtime::testing
