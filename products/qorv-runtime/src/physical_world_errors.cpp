/*
 * Gives the runtime's physical-world errors a readable text and, for the arena error, a one-byte
 * form. That byte is split by range, with the host's own error values below 9 and the remaining
 * kinds above them, so encoding and decoding must change together. The ship world error pairs a
 * kind with a variant payload: its text is either fixed by the kind or delegated to the message
 * function of the value the payload holds. Whoever builds such an error must therefore keep kind
 * and payload type in step, because a mismatch panics when the text is asked for.
 */
#include "qorv_runtime/physical_world_errors.h"

#include "veva_varu/panic.h"

namespace qorv_runtime {
namespace {

using qorv_host_api::HostPhysicsError;
using MaterializationKind = PhysicalArenaMaterializationError::Kind;
using UpdateKind = PhysicalShipWorldUpdateError::Kind;

// Values 0..8 are the host errors.
constexpr std::uint8_t kHostErrorValues = 9;

// The carried value of `error`; a payload of another type is a broken invariant.
template <typename T>
const T& carried(const PhysicalShipWorldUpdateError& error) {
  // std::get_if yields null on a type mismatch instead of throwing, which leaves the panic below
  // to report it. The returned reference points into the error and lives no longer than it does.
  const T* value = std::get_if<T>(&error.payload);
  if (value == nullptr) veva_varu::panic("physical world error carries a value of the wrong kind");
  return *value;
}

}  // namespace

std::uint8_t PhysicalArenaMaterializationError::to_byte() const {
  switch (kind) {
    // The host value is written unchanged, so it must stay below kHostErrorValues; from_byte would
    // read a larger one as another kind or reject it.
    case MaterializationKind::Host: return static_cast<std::uint8_t>(host);
    case MaterializationKind::InvalidSpatialIndex: return 9;
    case MaterializationKind::InvalidCollisionPrimitive: return 10;
    case MaterializationKind::InvalidTerrain: return 11;
    case MaterializationKind::Capacity: return 12;
  }
  // Reached only when kind matches no case; it shares the byte of InvalidCollisionPrimitive, just
  // as the text fallback in message does.
  return 10;
}

// Reverses to_byte: 3 becomes the host error with value 3, 11 becomes InvalidTerrain, and 13 or
// more gives nullopt.
std::optional<PhysicalArenaMaterializationError> PhysicalArenaMaterializationError::from_byte(std::uint8_t value) {
  if (value < kHostErrorValues) return of_host(static_cast<HostPhysicsError>(value));
  switch (value) {
    case 9: return of(MaterializationKind::InvalidSpatialIndex);
    case 10: return of(MaterializationKind::InvalidCollisionPrimitive);
    case 11: return of(MaterializationKind::InvalidTerrain);
    case 12: return of(MaterializationKind::Capacity);
    default: return std::nullopt;
  }
}

// Each return is a string literal, so the view outlives the error. The text for Host leaves out
// which host error it was.
std::string_view message(const PhysicalArenaMaterializationError& error) {
  switch (error.kind) {
    case MaterializationKind::Host: return "native host rejected a compiled arena physics body";
    case MaterializationKind::InvalidSpatialIndex: return "compiled arena collision ownership is invalid";
    case MaterializationKind::InvalidCollisionPrimitive:
      return "compiled arena collision primitive is not representable";
    case MaterializationKind::InvalidTerrain: return "compiled arena terrain heightfield is not representable";
    case MaterializationKind::Capacity: return "compiled arena exceeds the fixed native physics body capacity";
  }
  return "compiled arena collision primitive is not representable";
}

std::string message(const PhysicalShipWorldUpdateError& error) {
  switch (error.kind) {
    case UpdateKind::MissingPlayer: return "physical ship player is missing";
    case UpdateKind::InvalidAcceptancePair: return "guided acceptance requires two active opposing ships";
    case UpdateKind::InvalidAcceptancePosition: return "acceptance relocation position is invalid";
    case UpdateKind::MissingStrategicActor: return "physical ship has no strategic actor binding";
    case UpdateKind::MissingStrategicShip: return "physical ship strategic fleet entry is missing";
    case UpdateKind::MissingSpawnHeight: return "physical ship respawn has no compiled height";
    case UpdateKind::InvalidSpawnFacing: return "physical ship respawn facing is invalid";
    case UpdateKind::Simulation: return qorv_simulation::message(carried<qorv_simulation::SimulationInputError>(error));
    case UpdateKind::Arena:
      return qorv_arena_data::collision_query::message(
          carried<qorv_arena_data::collision_query::ArenaCollisionQueryError>(error));
    case UpdateKind::Fleet: return qorv_simulation::message(carried<qorv_simulation::FleetMutationError>(error));
    case UpdateKind::Match: return qorv_simulation::message(carried<qorv_simulation::MatchCommandRejection>(error));
    case UpdateKind::DeployableDamage:
      return std::string(qorv_simulation::message(carried<qorv_simulation::DeployableDamageError>(error)));
    case UpdateKind::Combat: return std::string(message(carried<CombatWorldError>(error)));
    case UpdateKind::ArenaMaterialization:
      // This overload returns a string_view, which does not convert to std::string implicitly,
      // hence the explicit copy.
      return std::string(message(carried<PhysicalArenaMaterializationError>(error)));
    case UpdateKind::ExplosionHistoryLost: return "explosion source history was overwritten before resolution";
    case UpdateKind::ExplosionCapacity: return "explosion chain exceeded its fixed-step capacity";
    case UpdateKind::Host: return std::string(qorv_host_api::error_text(carried<HostPhysicsError>(error)));
  }
  // An unlisted kind reads as a missing player and never touches the payload.
  return "physical ship player is missing";
}

}  // namespace qorv_runtime
