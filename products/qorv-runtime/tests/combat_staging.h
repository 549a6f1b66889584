#pragma once
// Staging for the beam and turret tests and benchmarks: the turret-field arena (a 512 x 256 m
// deck between two hangars, a pillar at (324, 44) and a ledge at (176, 224)),
// ships put where a test wants them, turrets put straight into service, and
// a full battle of 24 ships and 36 turrets.
#include <cmath>
#include <cstdint>
#include <numbers>
#include <stdexcept>

#include "qorv_runtime/physical_ship_world/world.h"
#include "qorv_runtime/physics_frame.h"
#include "qorv_runtime/weapon_worlds/deployable_weapon_world.h"
#include "qorv_runtime/weapon_worlds/sustained_beam_world.h"
#include "qorv_runtime_testing/fixtures.h"
#include "qorv_runtime_testing/runtime_match.h"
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

namespace qorv_runtime::testing {

// Launch entry points that only count what they are given.
class CountingLaunches final : public DeployableProjectileLaunches {
 public:
  std::uint64_t live_plasma_projectiles() const override { return 0; }
  std::uint64_t live_guided_rockets() const override { return 0; }
  std::expected<void, PlasmaWeaponWorldUpdateError> launch_deployable_plasma(qorv_host_api::PhysicsWorld&,
                                                                           std::uint64_t, const PendingPlasmaLaunch&,
                                                                           std::uint32_t) override {
    ++plasma;
    return {};
  }
  std::expected<void, GuidedWeaponWorldUpdateError> launch_deployable_guided(
      qorv_host_api::PhysicsWorld&, const qorv_simulation::GuidedProjectileLaunch&, const PlasmaMuzzleFrame&) override {
    ++guided;
    return {};
  }
  std::uint64_t plasma = 0;
  std::uint64_t guided = 0;
};

// A full battle on the turret field for a driver of 12 ships a team: the
// teams face each other in two lines 200 m apart (team A at x = 150 facing
// +x, team B at x = 350 facing -x, a ship every 20 m from z = 10), every
// ship holding its beam, and 36 turrets in service (18 a team, three for
// each of the first six pilots, the four configurations in turn) between
// the lines. The beams are held in `roster`, the copy of the runtime's
// roster the stages are run with.
inline void stage_battle(RuntimeMatch& driver, PlayerRoster& roster) {
  auto& world = driver.physical();
  for (std::size_t s = 0; s < 24; ++s) {
    const bool team_a = s < 12;
    const float z = 10.0f + 20.0f * static_cast<float>(s % 12);
    stage_ship(world, s, {team_a ? 150.0f : 350.0f, 6.0f, z}, team_a ? 90.0f : -90.0f);
    auto& weapons = roster.slots[s].weapons;
    weapons.primary_fire = true;
    weapons.primary_weapon = qorv_simulation::PrimaryWeaponMode::ShieldBeam;
  }
  const auto& hangars = driver.match().network().topology().hangars();
  for (std::size_t t = 0; t < 36; ++t) {
    const bool team_a = t < 18;
    const std::size_t k = t % 18;
    const std::size_t operator_slot = (team_a ? 0 : 12) + k / 3;
    const std::int32_t x = (team_a ? 180000 : 260000) + static_cast<std::int32_t>(k % 3) * 20000;
    const std::int32_t z = 20000 + static_cast<std::int32_t>(k / 3) * 35000;
    const auto configuration = static_cast<qorv_simulation::DeployableConfiguration>(t % 4);
    stage_turret(driver.match(), world.ships[operator_slot]->fleet_handle,
                 team_a ? qorv_simulation::Team::A : qorv_simulation::Team::B, configuration,
                 {x, 0, z, team_a ? 90000 : -90000}, hangars[team_a ? 0 : 1].root);
  }
}

// Puts everything the last tick spent back: the ships' vitality and energy,
// the turrets' health, charge and cool-down, and releases every beam on
// every 181st tick so the holds never stay locked.
inline void rearm_battle(RuntimeMatch& driver, PlayerRoster& roster, std::uint64_t tick) {
  for (auto& slot : driver.physical().ships) {
    slot->shield = 100.0f;
    slot->armor = 100.0f;
    slot->active = true;
  }
  for (auto& ship : driver.match().fleet_mut().ships_mut()) {
    ship.energy = 1000000;
    ship.active = true;
  }
  for (auto& slot : roster.slots) slot.weapons.primary_fire = tick % 181 != 180;
  auto& field = driver.match().deployables_mut();
  for (const auto& slot : field.slots()) {
    if (!slot.occupied()) continue;
    auto* state = field.slot_mut(slot.id);
    state->damage_taken = 0;
    state->phase = qorv_simulation::DeployablePhase::Operational;
    state->occupancy = qorv_simulation::DeployableOccupancy::Settled;
    state->charge_milli = field.tuning().kind(state->configuration).charge_capacity_milli;
    state->shot_cooldown = 0;
  }
}

}  // namespace qorv_runtime::testing
