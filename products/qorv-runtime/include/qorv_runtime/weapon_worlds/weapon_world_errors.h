#pragma once
// The update errors of the decoy flare world and of the guided weapon world.
// Plain values; each text is fixed English, and the variants that carry a
// value print the carried value's own text. The guided world wraps the decoy
// flare world's errors and the physical world's, so both live here.
#include <cstdint>
#include <string>
#include <variant>

#include "qorv_arena_data/collision_query/query_error.h"
#include "qorv_host_api/physics_error.h"
#include "qorv_runtime/combat_world.h"
#include "qorv_runtime/physical_world_errors.h"
#include "qorv_simulation/fleet_errors.h"
#include "qorv_simulation/match_command.h"
#include "qorv_simulation/simulation_input_error.h"

namespace qorv_runtime {

struct DecoyFlareWorldUpdateError {
  enum class Kind : std::uint8_t {
    MissingPlayer,         // "decoy flare player is missing"
    MissingStrategicShip,  // "decoy flare strategic ship is missing"
    TimelineOverflow,      // "decoy flare timeline overflowed"
    Simulation,            // carries `simulation`
    Flare,                 // carries `flare`
  };
  Kind kind = Kind::MissingPlayer;
  qorv_simulation::SimulationInputError simulation{};                                          // Simulation only
  qorv_simulation::DecoyFlareRejection flare = qorv_simulation::DecoyFlareRejection::ActorMissing;  // Flare only

  static DecoyFlareWorldUpdateError of(Kind kind) { return {kind, {}, {}}; }
  static DecoyFlareWorldUpdateError of(qorv_simulation::SimulationInputError e) { return {Kind::Simulation, e, {}}; }
  static DecoyFlareWorldUpdateError of(qorv_simulation::DecoyFlareRejection e) { return {Kind::Flare, {}, e}; }

  friend bool operator==(const DecoyFlareWorldUpdateError&, const DecoyFlareWorldUpdateError&) = default;
};

std::string message(const DecoyFlareWorldUpdateError& error);

struct GuidedWeaponWorldUpdateError {
  enum class Kind : std::uint8_t {
    MissingPlayer,          // "guided weapon player is missing"
    MissingStrategicShip,   // "guided weapon strategic ship is missing"
    InvalidLaunchFrame,     // "guided launch frame is invalid"
    InvalidProjectileBody,  // "guided projectile body identity is invalid"
    TimelineOverflow,       // "guided weapon timeline overflowed"
    Simulation,             // carries a SimulationInputError
    Arena,                  // carries an ArenaCollisionQueryError
    Fleet,                  // carries a FleetMutationError
    Match,                  // carries a MatchCommandRejection
    Guided,                 // carries a GuidedLaunchRejection
    Combat,                 // carries a CombatWorldError
    DecoyFlare,             // carries a DecoyFlareWorldUpdateError
    Physical,               // carries a PhysicalShipWorldUpdateError
    Host,                   // carries a HostPhysicsError
  };
  using Payload =
      std::variant<std::monostate, qorv_simulation::SimulationInputError,
                   qorv_arena_data::collision_query::ArenaCollisionQueryError, qorv_simulation::FleetMutationError,
                   qorv_simulation::MatchCommandRejection, qorv_simulation::GuidedLaunchRejection, CombatWorldError,
                   DecoyFlareWorldUpdateError, PhysicalShipWorldUpdateError, qorv_host_api::HostPhysicsError>;

  Kind kind = Kind::MissingPlayer;
  Payload payload;

  // A variant without a value (the first five kinds).
  static GuidedWeaponWorldUpdateError of(Kind kind) { return {kind, std::monostate{}}; }
  static GuidedWeaponWorldUpdateError of(qorv_simulation::SimulationInputError e) { return {Kind::Simulation, e}; }
  static GuidedWeaponWorldUpdateError of(qorv_arena_data::collision_query::ArenaCollisionQueryError e) {
    return {Kind::Arena, e};
  }
  static GuidedWeaponWorldUpdateError of(qorv_simulation::FleetMutationError e) { return {Kind::Fleet, e}; }
  static GuidedWeaponWorldUpdateError of(qorv_simulation::MatchCommandRejection e) { return {Kind::Match, e}; }
  static GuidedWeaponWorldUpdateError of(qorv_simulation::GuidedLaunchRejection e) { return {Kind::Guided, e}; }
  static GuidedWeaponWorldUpdateError of(CombatWorldError e) { return {Kind::Combat, e}; }
  static GuidedWeaponWorldUpdateError of(DecoyFlareWorldUpdateError e) { return {Kind::DecoyFlare, e}; }
  static GuidedWeaponWorldUpdateError of(PhysicalShipWorldUpdateError e) { return {Kind::Physical, std::move(e)}; }
  static GuidedWeaponWorldUpdateError of(qorv_host_api::HostPhysicsError e) { return {Kind::Host, e}; }

  friend bool operator==(const GuidedWeaponWorldUpdateError&, const GuidedWeaponWorldUpdateError&) = default;
};

std::string message(const GuidedWeaponWorldUpdateError& error);

}  // namespace qorv_runtime
