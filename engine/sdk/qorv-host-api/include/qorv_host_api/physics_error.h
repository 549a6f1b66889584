#pragma once
// Errors of the host's physics worlds.
#include <cstdint>
#include <string_view>

namespace qorv_host_api {

// Error of every PhysicsWorld operation.
enum class HostPhysicsError : std::uint8_t {
  Unavailable,         // the host offers no physics, or not this operation
  InvalidArgument,     // refused by the host, or a time step that is not finite and above 0
  AlreadyInitialized,  // a world exists already
  NotInitialized,      // no world exists
  BodyExists,          // the body id is in use
  BodyMissing,         // no body has this id
  Capacity,            // no free body slot, or more than 16 shapes
  EventRejected,       // the step ran, but an event could not be accepted
  HostFailure,         // the host failed, or refused a call made during a step
};

// The error for a host status other than 0: 1 Unavailable, 2 InvalidArgument,
// 3 AlreadyInitialized, 4 NotInitialized, 5 BodyExists, 6 BodyMissing,
// 7 Capacity, anything else HostFailure.
HostPhysicsError physics_error_from_status(std::uint32_t status);

// The fixed English text of an error.
std::string_view error_text(HostPhysicsError error);

}  // namespace qorv_host_api
