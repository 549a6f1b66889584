/*
 * Turns weapon world errors into text for display or logs. Kinds that belong to a weapon world get
 * a fixed sentence, while kinds that wrap an error from another layer pass on that layer's own
 * message.
 */
#include "qorv_runtime/weapon_worlds/weapon_world_errors.h"

namespace qorv_runtime {
namespace {

// The kind and the payload type must agree: std::get throws std::bad_variant_access when the
// payload holds another type. Whoever builds an error with a wrapping kind has to store the
// matching type listed in the switch below.
template <typename T>
const T& carried(const GuidedWeaponWorldUpdateError& error) {
  return std::get<T>(error.payload);
}

}  // namespace

std::string message(const DecoyFlareWorldUpdateError& error) {
  using Kind = DecoyFlareWorldUpdateError::Kind;
  switch (error.kind) {
    case Kind::MissingPlayer: return "decoy flare player is missing";
    case Kind::MissingStrategicShip: return "decoy flare strategic ship is missing";
    case Kind::TimelineOverflow: return "decoy flare timeline overflowed";
    case Kind::Simulation: return qorv_simulation::message(error.simulation);
    case Kind::Flare: return std::string(qorv_simulation::message(error.flare));
  }
  // Reached only when kind holds a value outside the enumerators, as each case returns.
  return "decoy flare player is missing";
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
    case Kind::Guided: return std::string(qorv_simulation::message(carried<qorv_simulation::GuidedLaunchRejection>(error)));
    case Kind::Combat: return std::string(message(carried<CombatWorldError>(error)));
    // Goes through the overload above, so a guided error wrapping a flare TimelineOverflow reads
    // "decoy flare timeline overflowed", with no mention of the guided weapon.
    case Kind::DecoyFlare: return message(carried<DecoyFlareWorldUpdateError>(error));
    case Kind::Physical: return message(carried<PhysicalShipWorldUpdateError>(error));
    case Kind::Host: return std::string(qorv_host_api::error_text(carried<qorv_host_api::HostPhysicsError>(error)));
  }
  return "guided weapon player is missing";
}

}  // namespace qorv_runtime
