/*
 * Packs a collision impact into one 64-bit number and back, and checks the limits on a ship's
 * fields. try_new returns the fields unchanged or the error of the first rule broken.
 */
#include "qorv_protocol/replicated_ship.h"

#include <algorithm>

namespace qorv_protocol {

// Sequence fills the top 32 bits, then first and second take 16 each: 1, -1 and 2 give
// 0x1FFFF0002. Going through uint16_t keeps the sign bits of a negative value from spilling over
// the sequence.
std::uint64_t CollisionImpact::wire_value() const {
  const auto first_bits = static_cast<std::uint64_t>(static_cast<std::uint16_t>(first));
  const auto second_bits = static_cast<std::uint64_t>(static_cast<std::uint16_t>(second));
  return static_cast<std::uint64_t>(sequence) << 32 | first_bits << 16 | second_bits;
}

// Undoes wire_value: the narrowing casts drop the higher bits, and the int16_t casts bring back
// the sign.
CollisionImpact CollisionImpact::from_wire_value(std::uint64_t value) {
  return {static_cast<std::uint32_t>(value >> 32), static_cast<std::int16_t>(static_cast<std::uint16_t>(value >> 16)),
          static_cast<std::int16_t>(static_cast<std::uint16_t>(value))};
}

std::expected<ReplicatedShip, SnapshotValueError> ReplicatedShip::try_new(const ReplicatedShip& fields) {
  const auto in_rotation = [](std::int32_t c) { return c >= -kRotationQuantum && c <= kRotationQuantum; };
  if (!std::ranges::all_of(fields.motion.rotation, in_rotation)) return std::unexpected(SnapshotValueError::Rotation);
  if (std::max({fields.shield, fields.armour, fields.energy, fields.beam_value}) > kMaxPermille ||
      fields.pc_value.value_or(0) > kMaxPermille) {
    return std::unexpected(SnapshotValueError::Permille);
  }
  if (fields.owner_acknowledgement && *fields.owner_acknowledgement < 0) {
    return std::unexpected(SnapshotValueError::Timeline);
  }
  // The acknowledgement and the checkpoint come together or not at all; one alone is refused.
  if (fields.owner_acknowledgement.has_value() != fields.owner_checkpoint.has_value()) {
    return std::unexpected(SnapshotValueError::OwnerMotionCheckpoint);
  }
  if (fields.beam_presentation_length > kMaxBeamPresentationLength) {
    return std::unexpected(SnapshotValueError::BeamPresentationLength);
  }
  if (fields.mechanical_state > kMaxShipCounter) return std::unexpected(SnapshotValueError::MechanicalState);
  if (fields.ordnance_state < 0) return std::unexpected(SnapshotValueError::OrdnanceState);
  if (std::ranges::any_of(fields.counters, [](std::uint32_t c) { return c > kMaxShipCounter; })) {
    return std::unexpected(SnapshotValueError::Counter);
  }
  return fields;
}

}  // namespace qorv_protocol
