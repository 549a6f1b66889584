// The texts of the plasma and guided weapon worlds' errors.
#include "qorv_runtime/weapon_worlds/guided_weapon_error.h"
#include "qorv_runtime/weapon_worlds/plasma_launch.h"
#include "veva_varu/panic.h"

namespace qorv_runtime {
namespace {

template <typename T, typename Error>
const T& carried(const Error& error) {
  const T* value = std::get_if<T>(&error.payload);
  if (value == nullptr) veva_varu::panic("weapon world error carries a value of the wrong kind");
  return *value;
}

}  // namespace

std::string message(const PlasmaWeaponWorldUpdateError& error) {
  using Kind = PlasmaWeaponWorldUpdateError::Kind;
  switch (error.kind) {
    case Kind::MissingPlayer: return "plasma weapon player is missing";
    case Kind::MissingStrategicShip: return "plasma weapon strategic fleet entry is missing";
    case Kind::PoolExhausted: return "plasma projectile pool is exhausted";
    case Kind::InvalidMuzzleFrame: return "plasma weapon muzzle frame is not representable";
    case Kind::InvalidProjectileBody: return "plasma projectile physics body is invalid";
    case Kind::TimelineOverflow: return "plasma event timeline overflowed";
    case Kind::Simulation: return qorv_simulation::message(carried<qorv_simulation::SimulationInputError>(error));
    case Kind::Fleet: return qorv_simulation::message(carried<qorv_simulation::FleetMutationError>(error));
    case Kind::Match: return qorv_simulation::message(carried<qorv_simulation::MatchCommandRejection>(error));
    case Kind::Combat: return std::string(message(carried<CombatWorldError>(error)));
    case Kind::Host: return std::string(qorv_host_api::error_text(carried<qorv_host_api::HostPhysicsError>(error)));
  }
  return "plasma weapon player is missing";
}

std::string message(const GuidedWeaponWorldUpdateError& error) {
  using Kind = GuidedWeaponWorldUpdateError::Kind;
  switch (error.kind) {
    case Kind::MissingPlayer: return "guided weapon player is missing";
    case Kind::MissingStrategicShip: return "guided weapon strategic ship is missing";
    case Kind::InvalidLaunchFrame: return "guided launch frame is invalid";
    case Kind::InvalidProjectileBody: return "guided projectile body identity is invalid";
    case Kind::TimelineOverflow: return "guided weapon timeline overflowed";
    case Kind::Simulation: return qorv_simulation::message(carried<qorv_simulation::SimulationInputError>(error));
    case Kind::Arena:
      return qorv_arena_data::collision_query::message(
          carried<qorv_arena_data::collision_query::ArenaCollisionQueryError>(error));
    case Kind::Fleet: return qorv_simulation::message(carried<qorv_simulation::FleetMutationError>(error));
    case Kind::Match: return qorv_simulation::message(carried<qorv_simulation::MatchCommandRejection>(error));
    case Kind::Guided:
      return std::string(qorv_simulation::message(carried<qorv_simulation::GuidedLaunchRejection>(error)));
    case Kind::Combat: return std::string(message(carried<CombatWorldError>(error)));
    case Kind::Physical: return message(carried<PhysicalShipWorldUpdateError>(error));
    case Kind::Host: return std::string(qorv_host_api::error_text(carried<qorv_host_api::HostPhysicsError>(error)));
  }
  return "guided weapon player is missing";
}

}  // namespace qorv_runtime
