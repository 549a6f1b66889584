#pragma once
// The common steps of every world operation after its own argument checks:
// the world must exist (4) and must not be stepping (8); an operation on a
// body then needs that body (6).
#include <cstdint>

#include "qorv_entry_abi/physics_group.h"
#include "qorv_native/physics_host_world.h"

namespace qorv_native::physics_world {

inline std::uint32_t world_status(const PhysicsHostWorld* world) {
  if (world == nullptr) return qorv_entry_abi::physics::kNoWorld;
  if (world->stepping != 0) return qorv_entry_abi::physics::kHostFailure;
  return qorv_entry_abi::physics::kOk;
}

// Sets `slot` to the body's slot when the status is 0.
inline std::uint32_t body_status(PhysicsHostWorld* world, std::uint32_t id, PhysicsBodySlot*& slot) {
  if (const std::uint32_t status = world_status(world); status != qorv_entry_abi::physics::kOk) return status;
  slot = qorvNativePhysicsFindBodyV1(world, id);
  return slot != nullptr ? qorv_entry_abi::physics::kOk : qorv_entry_abi::physics::kBodyMissing;
}

}  // namespace qorv_native::physics_world
