#pragma once
// The two errors of the physical ship world: the one-byte error of turning
// compiled arena, structure and debris geometry into host bodies, and the
// error of every per-tick operation of the physical world and of what its
// step calls. Plain values; each text is fixed English and names the
// variant, printing a carried value only where the variant says so.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "qorv_arena_data/collision_query/query_error.h"
#include "qorv_host_api/physics_error.h"
#include "qorv_runtime/combat_world.h"
#include "qorv_simulation/deployable_field.h"
#include "qorv_simulation/fleet_errors.h"
#include "qorv_simulation/match_command.h"
#include "qorv_simulation/simulation_input_error.h"

namespace qorv_runtime {

// One byte: 0..8 the host refused a body (the host error of that value),
// 9 InvalidSpatialIndex, 10 InvalidCollisionPrimitive, 11 InvalidTerrain,
// 12 Capacity.
struct PhysicalArenaMaterializationError {
  enum class Kind : std::uint8_t {
    Host,                       // "native host rejected a compiled arena physics body" (without the host's text)
    InvalidSpatialIndex,        // "compiled arena collision ownership is invalid"
    InvalidCollisionPrimitive,  // "compiled arena collision primitive is not representable"
    InvalidTerrain,             // "compiled arena terrain heightfield is not representable"
    Capacity,                   // "compiled arena exceeds the fixed native physics body capacity"
  };
  Kind kind = Kind::InvalidCollisionPrimitive;
  qorv_host_api::HostPhysicsError host = qorv_host_api::HostPhysicsError::Unavailable;  // Host only

  static constexpr PhysicalArenaMaterializationError of_host(qorv_host_api::HostPhysicsError error) {
    return {Kind::Host, error};
  }
  static constexpr PhysicalArenaMaterializationError of(Kind kind) { return {kind, {}}; }

  // The byte form; from_byte refuses values above 12.
  std::uint8_t to_byte() const;
  static std::optional<PhysicalArenaMaterializationError> from_byte(std::uint8_t value);

  friend bool operator==(const PhysicalArenaMaterializationError&, const PhysicalArenaMaterializationError&) = default;
};

std::string_view message(const PhysicalArenaMaterializationError& error);

// The error of every per-tick operation of the physical world. The variants
// that carry a value print the carried value's own text.
struct PhysicalShipWorldUpdateError {
  enum class Kind : std::uint8_t {
    MissingPlayer = 0,              // "physical ship player is missing"
    InvalidAcceptancePair = 1,      // "guided acceptance requires two active opposing ships"
    InvalidAcceptancePosition = 2,  // "acceptance relocation position is invalid"
    MissingStrategicActor = 3,      // "physical ship has no strategic actor binding"
    MissingStrategicShip = 4,       // "physical ship strategic fleet entry is missing"
    MissingSpawnHeight = 5,         // "physical ship respawn has no compiled height"
    InvalidSpawnFacing = 6,         // "physical ship respawn facing is invalid"
    Simulation = 7,                 // carries a SimulationInputError
    Arena = 8,                      // carries an ArenaCollisionQueryError
    Fleet = 9,                      // carries a FleetMutationError
    Match = 10,                     // carries a MatchCommandRejection
    DeployableDamage = 11,          // carries a DeployableDamageError
    Combat = 12,                    // carries a CombatWorldError
    ArenaMaterialization = 13,      // carries a PhysicalArenaMaterializationError
    ExplosionHistoryLost = 14,      // "explosion source history was overwritten before resolution"
    ExplosionCapacity = 15,         // "explosion chain exceeded its fixed-step capacity"
    Host = 16,                      // carries a HostPhysicsError
  };
  using Payload = std::variant<std::monostate, qorv_simulation::SimulationInputError,
                               qorv_arena_data::collision_query::ArenaCollisionQueryError,
                               qorv_simulation::FleetMutationError, qorv_simulation::MatchCommandRejection,
                               qorv_simulation::DeployableDamageError, CombatWorldError,
                               PhysicalArenaMaterializationError, qorv_host_api::HostPhysicsError>;

  Kind kind = Kind::MissingPlayer;
  Payload payload;  // the carried value of the kinds that carry one

  // A variant without a value (kinds 0 to 6, 14 and 15).
  static PhysicalShipWorldUpdateError of(Kind kind) { return {kind, std::monostate{}}; }
  static PhysicalShipWorldUpdateError of(qorv_simulation::SimulationInputError e) { return {Kind::Simulation, e}; }
  static PhysicalShipWorldUpdateError of(qorv_arena_data::collision_query::ArenaCollisionQueryError e) {
    return {Kind::Arena, e};
  }
  static PhysicalShipWorldUpdateError of(qorv_simulation::FleetMutationError e) { return {Kind::Fleet, e}; }
  static PhysicalShipWorldUpdateError of(qorv_simulation::MatchCommandRejection e) { return {Kind::Match, e}; }
  static PhysicalShipWorldUpdateError of(qorv_simulation::DeployableDamageError e) {
    return {Kind::DeployableDamage, e};
  }
  static PhysicalShipWorldUpdateError of(CombatWorldError e) { return {Kind::Combat, e}; }
  static PhysicalShipWorldUpdateError of(PhysicalArenaMaterializationError e) {
    return {Kind::ArenaMaterialization, e};
  }
  static PhysicalShipWorldUpdateError of(qorv_host_api::HostPhysicsError e) { return {Kind::Host, e}; }

  friend bool operator==(const PhysicalShipWorldUpdateError&, const PhysicalShipWorldUpdateError&) = default;
};

std::string message(const PhysicalShipWorldUpdateError& error);

}  // namespace qorv_runtime
