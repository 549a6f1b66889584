#pragma once
// Why a replicated record, frame or chunk was refused when built. These
// values never travel: a decoder reports them as an invalid field.
#include <cstdint>
#include <string_view>

namespace qorv_protocol {

// In this order; the value is part of the error's identity in logs.
enum class SnapshotValueError : std::uint8_t {
  Timeline = 0,                // a tick, epoch or acknowledgement is negative
  Chunk = 1,                   // a chunk count or chunk index out of range
  Capacity = 2,                // more entries than the frame or chunk holds
  Ordering = 3,                // player ids or projectile identities not strictly increasing
  Rotation = 4,                // a quaternion component outside -32767..=32767
  Permille = 5,                // a permille field above 1000
  BeamPresentationLength = 6,  // beam length above 30,000 cm
  MechanicalState = 7,         // mechanical state above 2,147,483,647
  OrdnanceState = 8,           // ordnance state negative
  CollisionImpact = 9,         // an impact the compact wire form cannot carry
  OwnerMotionCheckpoint = 10,  // exactly one of the owner acknowledgement and its checkpoint
  Counter = 11,                // a player counter above 2,147,483,647
  ProjectileIdentity = 12,     // an identity outside its kind's pool namespace
};

// The fixed English text, e.g. "snapshot chunk coordinates are invalid".
std::string_view message(SnapshotValueError error);

}  // namespace qorv_protocol
