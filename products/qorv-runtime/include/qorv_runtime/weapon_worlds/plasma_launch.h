#pragma once
// What a plasma round is launched from and with, and the error of the plasma
// weapon world. The ship cannons and the deployable cannons build a pending
// launch; the turrets' beam pulses and the presentation use the muzzle frame
// alone.
#include <array>
#include <cstdint>
#include <string>
#include <variant>

#include "qorv_host_api/physics_error.h"
#include "qorv_runtime/combat_world.h"
#include "qorv_runtime/weapon_worlds/plasma_weapon_world.h"
#include "qorv_simulation/fleet_errors.h"
#include "qorv_simulation/match_command.h"
#include "qorv_simulation/plasma_charge.h"
#include "qorv_simulation/simulation_input_error.h"
#include "qorv_simulation/team.h"

namespace qorv_runtime {

// A muzzle in world space, metres; forward and up are unit axes.
struct PlasmaMuzzleFrame {
  std::array<float, 3> position{};
  std::array<float, 3> forward{};
  std::array<float, 3> up{};
  friend bool operator==(const PlasmaMuzzleFrame&, const PlasmaMuzzleFrame&) = default;
};

// A released shot ready for the pool.
struct PendingPlasmaLaunch {
  std::uint32_t shot_sequence = 0;        // the shooter's shot counter at release
  qorv_simulation::PlasmaChargeShot shot;
  std::uint32_t energy_before_milli = 0;  // the shooter's energy (or a turret's charge) before the shot
  float cannon_pitch_radians = 0.0f;
  PlasmaMuzzleFrame muzzle;
  std::array<float, 3> inherited_velocity{};
  std::uint8_t player_id = 0;             // the firing (or operating) ship's slot
  std::uint8_t actor = 0;                 // that ship's fleet handle
  PlasmaProjectileSource source = PlasmaProjectileSource::ShipCannon;
  qorv_simulation::Team team = qorv_simulation::Team::A;
  friend bool operator==(const PendingPlasmaLaunch&, const PendingPlasmaLaunch&) = default;
};

// The error of the plasma weapon world's step and records. The variants that
// carry a value print the carried value's own text.
struct PlasmaWeaponWorldUpdateError {
  enum class Kind : std::uint8_t {
    MissingPlayer,          // "plasma weapon player is missing"
    MissingStrategicShip,   // "plasma weapon strategic fleet entry is missing"
    PoolExhausted,          // "plasma projectile pool is exhausted"
    InvalidMuzzleFrame,     // "plasma weapon muzzle frame is not representable"
    InvalidProjectileBody,  // "plasma projectile physics body is invalid"
    TimelineOverflow,       // "plasma event timeline overflowed"
    Simulation,             // carries a SimulationInputError
    Fleet,                  // carries a FleetMutationError
    Match,                  // carries a MatchCommandRejection
    Combat,                 // carries a CombatWorldError
    Host,                   // carries a HostPhysicsError
  };
  using Payload = std::variant<std::monostate, qorv_simulation::SimulationInputError,
                               qorv_simulation::FleetMutationError, qorv_simulation::MatchCommandRejection,
                               CombatWorldError, qorv_host_api::HostPhysicsError>;

  Kind kind = Kind::MissingPlayer;
  Payload payload;

  static PlasmaWeaponWorldUpdateError of(Kind kind) { return {kind, std::monostate{}}; }
  static PlasmaWeaponWorldUpdateError of(qorv_simulation::SimulationInputError e) { return {Kind::Simulation, e}; }
  static PlasmaWeaponWorldUpdateError of(qorv_simulation::FleetMutationError e) { return {Kind::Fleet, e}; }
  static PlasmaWeaponWorldUpdateError of(qorv_simulation::MatchCommandRejection e) { return {Kind::Match, e}; }
  static PlasmaWeaponWorldUpdateError of(CombatWorldError e) { return {Kind::Combat, e}; }
  static PlasmaWeaponWorldUpdateError of(qorv_host_api::HostPhysicsError e) { return {Kind::Host, e}; }

  friend bool operator==(const PlasmaWeaponWorldUpdateError&, const PlasmaWeaponWorldUpdateError&) = default;
};

std::string message(const PlasmaWeaponWorldUpdateError& error);

}  // namespace qorv_runtime
