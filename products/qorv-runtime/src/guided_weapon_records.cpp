// The guided weapon world's error texts and its contact retirements.
#include <limits>

#include "qorv_runtime/physical_ship_world/body_plan.h"
#include "qorv_runtime/weapon_worlds/guided_weapon_world.h"
#include "veva_varu/panic.h"

namespace qorv_runtime {
namespace {

using Kind = GuidedWeaponWorldUpdateError::Kind;

// Payload and kind must agree: std::get_if gives null when the payload holds another type, and
// that mismatch ends in a panic instead of a misleading text.
template <typename T>
const T& carried(const GuidedWeaponWorldUpdateError& error) {
  const T* value = std::get_if<T>(&error.payload);
  if (value == nullptr) veva_varu::panic("guided weapon error carries a value of the wrong kind");
  return *value;
}

// Sequences count from 1, so sequence 1 uses entry 0 and sequence kGuidedTimelineCapacity + 1
// overwrites it. Zero would wrap in the unsigned subtraction, so retirement() turns it away first.
std::size_t ring_index(std::uint64_t sequence) { return static_cast<std::size_t>((sequence - 1) % kGuidedTimelineCapacity); }

}  // namespace

// The first five kinds have fixed texts; the rest pass their payload to the message function of
// its own domain. The type given to carried() must be the one stored for that kind, so change both
// together.
std::string message(const GuidedWeaponWorldUpdateError& error) {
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
    case Kind::Physical: return message(carried<PhysicalShipWorldUpdateError>(error));
    case Kind::Host: return std::string(qorv_host_api::error_text(carried<qorv_host_api::HostPhysicsError>(error)));
  }
  // Fallback for a kind that matches none of the cases above.
  return "guided weapon player is missing";
}

// Yields false, with nothing recorded, when the pool has no rocket to retire at this index, and
// true once the retirement is in the ring.
std::expected<bool, GuidedWeaponWorldUpdateError> AuthoritativeGuidedWeaponWorld::retire_contact(
    std::size_t index, const std::array<float, 3>& position, GuidedRetirementReason reason) {
  if (!pool_.retire(index)) return false;
  bodies_to_deactivate_.at(index) = true;
  if (next_retirement_sequence_ == std::numeric_limits<std::uint64_t>::max()) {
    return std::unexpected(GuidedWeaponWorldUpdateError::of(Kind::TimelineOverflow));
  }
  const std::uint64_t sequence = next_retirement_sequence_++;
  retirements_[ring_index(sequence)] =
      GuidedRetirementRecord{sequence, position, static_cast<std::uint8_t>(index), static_cast<std::uint8_t>(reason)};
  return true;
}

std::optional<GuidedRetirementRecord> AuthoritativeGuidedWeaponWorld::retirement(std::uint64_t sequence) const {
  if (sequence == 0) return std::nullopt;
  const auto& entry = retirements_[ring_index(sequence)];
  // Sequences a full ring apart share an entry, so the stored sequence decides whether the
  // requested record is still there or has been replaced.
  if (!entry || entry->sequence != sequence) return std::nullopt;
  return entry;
}

}  // namespace qorv_runtime
