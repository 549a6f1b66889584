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
    default: return HostPhysicsError::HostFailure;
  }
}

std::string_view error_text(HostPhysicsError error) {
  switch (error) {
    case HostPhysicsError::Unavailable: return "physics world is unavailable";
    case HostPhysicsError::InvalidArgument: return "physics argument is invalid";
    case HostPhysicsError::AlreadyInitialized: return "physics world is already initialized";
    case HostPhysicsError::NotInitialized: return "physics world is not initialized";
    case HostPhysicsError::BodyExists: return "physics body already exists";
    case HostPhysicsError::BodyMissing: return "physics body does not exist";
    case HostPhysicsError::Capacity: return "physics capacity was exceeded";
    case HostPhysicsError::EventRejected: return "physics step rejected an event";
    case HostPhysicsError::HostFailure: return "physics host failed";
  }
  return "physics host failed";
}

}  // namespace qorv_host_api
