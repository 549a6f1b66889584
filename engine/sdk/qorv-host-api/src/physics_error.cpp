/*
 * Maps a numeric physics status to a HostPhysicsError and words each error as fixed text. The two
 * steps are separate, so a caller can keep or compare the enum and ask for the text only when it
 * must be shown.
 */
#include "qorv_host_api/physics_error.h"

namespace qorv_host_api {

HostPhysicsError physics_error_from_status(std::uint32_t status) {
  switch (status) {
    case 1: return HostPhysicsError::Unavailable;
    case 2: return HostPhysicsError::InvalidArgument;
    case 3: return HostPhysicsError::AlreadyInitialized;
    case 4: return HostPhysicsError::NotInitialized;
    case 5: return HostPhysicsError::BodyExists;
    case 6: return HostPhysicsError::BodyMissing;
    case 7: return HostPhysicsError::Capacity;
    // Takes 0 as well as 8 and above, so a call with 0 still yields an error. The function has no
    // way to say "no error".
    default: return HostPhysicsError::HostFailure;
  }
}

std::string_view error_text(HostPhysicsError error) {
  switch (error) {
    case HostPhysicsError::Unavailable: return "native physics capability is unavailable";
    case HostPhysicsError::InvalidArgument: return "native physics rejected an argument";
    case HostPhysicsError::AlreadyInitialized: return "native physics world is already initialized";
    case HostPhysicsError::NotInitialized: return "native physics world is not initialized";
    case HostPhysicsError::BodyExists: return "native physics body identity already exists";
    case HostPhysicsError::BodyMissing: return "native physics body identity is missing";
    case HostPhysicsError::Capacity: return "native physics body capacity is exhausted";
    // No status maps to this error above; the number 8 gives HostFailure.
    case HostPhysicsError::EventRejected: return "native physics emitted a malformed event or callback panicked";
    case HostPhysicsError::HostFailure: return "native physics host operation failed";
  }
  // Reached by a value that matches no case, such as an integer cast to the enum.
  return "native physics host operation failed";
}

}  // namespace qorv_host_api
