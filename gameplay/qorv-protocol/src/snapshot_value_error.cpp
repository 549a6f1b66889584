/*
 * Maps a snapshot value error to a fixed English sentence. The views point at string literals, so
 * they stay valid for the whole run and the caller has nothing to free.
 */
#include "qorv_protocol/snapshot_value_error.h"

namespace qorv_protocol {

std::string_view message(SnapshotValueError error) {
  // There is no default label, so a compiler that checks enum switches can point out an enumerator
  // added without a sentence of its own.
  switch (error) {
    case SnapshotValueError::Timeline:
      return "snapshot timeline is outside the protocol-18 signed range";
    case SnapshotValueError::Chunk:
      return "snapshot chunk coordinates are invalid";
    case SnapshotValueError::Capacity:
      return "snapshot exceeds its fixed entity capacity";
    case SnapshotValueError::Ordering:
      return "snapshot identities are not strictly ordered";
    case SnapshotValueError::Rotation:
      return "ship rotation is outside its quantized range";
    case SnapshotValueError::Permille:
      return "snapshot permille value is outside 0..=1000";
    case SnapshotValueError::BeamPresentationLength:
      return "Beam presentation length is outside the bounded 300 metre range";
    case SnapshotValueError::MechanicalState:
      return "ship mechanical state is outside signed 32-bit range";
    case SnapshotValueError::OrdnanceState:
      return "ship ordnance state is outside signed 64-bit range";
    case SnapshotValueError::CollisionImpact:
      return "ship collision impact is outside the compact sequenced wire range";
    case SnapshotValueError::OwnerMotionCheckpoint:
      return "owner acknowledgement and historical motion checkpoint are incomplete";
    case SnapshotValueError::Counter:
      return "snapshot counter is outside signed 32-bit range";
    case SnapshotValueError::ProjectileIdentity:
      return "projectile identity is outside the fixed pool namespace for its kind";
  }
  // Reached only by a value that matches none of the cases, such as an integer cast to the enum;
  // it gets the same sentence as Capacity, so callers still receive text.
  return "snapshot exceeds its fixed entity capacity";
}

}  // namespace qorv_protocol
