#pragma once
// The error of starting the physical ship world of a round. Each variant has
// one fixed English text; a carried value is kept for callers and logs but
// not printed by the text.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "qorv_arena_data/collision_query/query_error.h"
#include "qorv_host_api/physics_error.h"
#include "qorv_runtime/physical_world_errors.h"
#include "qorv_runtime/runtime_phase.h"
#include "qorv_runtime/weapon_worlds/plasma_weapon_world.h"

namespace qorv_runtime {

struct PhysicalShipWorldStartError {
  enum class Kind : std::uint8_t {
    InvalidLifecycle = 0,         // carries the RuntimePhase
    AlreadyStarted = 1,
    IncompleteComposition = 2,
    InvalidShipBounds = 3,
    InvalidPlayerIdentity = 4,
    MissingPlayer = 5,
    MissingStrategicActor = 6,
    MissingStrategicShip = 7,
    MissingSpawnHeight = 8,
    InvalidSpawnFacing = 9,
    ArenaQuery = 10,              // carries an ArenaCollisionQueryError
    ArenaMaterialization = 11,    // carries a PhysicalArenaMaterializationError
    Host = 12,                    // carries a HostPhysicsError
    PlasmaWeaponAdmission = 13,   // carries a PlasmaWeaponWorldStartError
  };
  using Payload = std::variant<std::monostate, RuntimePhase, qorv_arena_data::collision_query::ArenaCollisionQueryError,
                               PhysicalArenaMaterializationError, qorv_host_api::HostPhysicsError,
                               PlasmaWeaponWorldStartError>;

  Kind kind = Kind::IncompleteComposition;
  Payload payload;

  // A variant without a value.
  static PhysicalShipWorldStartError of(Kind kind) { return {kind, std::monostate{}}; }
  static PhysicalShipWorldStartError of(RuntimePhase phase) { return {Kind::InvalidLifecycle, phase}; }
  static PhysicalShipWorldStartError of(qorv_arena_data::collision_query::ArenaCollisionQueryError e) {
    return {Kind::ArenaQuery, e};
  }
  static PhysicalShipWorldStartError of(PhysicalArenaMaterializationError e) {
    return {Kind::ArenaMaterialization, e};
  }
  static PhysicalShipWorldStartError of(qorv_host_api::HostPhysicsError e) { return {Kind::Host, e}; }
  static PhysicalShipWorldStartError of(PlasmaWeaponWorldStartError e) { return {Kind::PlasmaWeaponAdmission, e}; }

  friend bool operator==(const PhysicalShipWorldStartError&, const PhysicalShipWorldStartError&) = default;
};

// The variant's fixed text, e.g. "physical ship world is already active".
std::string_view message(const PhysicalShipWorldStartError& error);

// The debug form: the variant's name with its carried value, e.g.
// "InvalidLifecycle(Created)", "ArenaMaterialization(Capacity)",
// "Host(BodyExists)".
std::string debug_string(const PhysicalShipWorldStartError& error);

}  // namespace qorv_runtime
