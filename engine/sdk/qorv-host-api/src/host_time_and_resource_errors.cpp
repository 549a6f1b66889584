/*
 * Words the wall clock and resource errors twice, as a sentence and as a compact form that shows
 * the kind with its fields. The numbers appear only for the kinds that use them.
 */
#include "qorv_host_api/host_resource_error.h"
#include "qorv_host_api/host_time_error.h"

namespace qorv_host_api {

std::string error_text(const HostTimeError& error) {
  if (error.kind == HostTimeError::Kind::Unavailable) return "host wall clock is unavailable";
  // Any kind other than Unavailable is worded as a rejection.
  return "host wall clock rejected the read with status " + std::to_string(error.status);
}

std::string debug_string(const HostTimeError& error) {
  if (error.kind == HostTimeError::Kind::Unavailable) return "Unavailable";
  return "Rejected { status: " + std::to_string(error.status) + " }";
}

std::string error_text(const HostResourceError& error) {
  switch (error.kind) {
    case HostResourceError::Kind::Capacity:
      return "host resource needs " + std::to_string(error.required) + " bytes but the buffer holds at most " +
             std::to_string(error.capacity);
    case HostResourceError::Kind::HostRejected:
      return "host resource service rejected the request with status " + std::to_string(error.status);
    // Leaves the switch to share the final return, which also catches a value outside the
    // enumerators.
    case HostResourceError::Kind::InvalidHostResponse: break;
  }
  return "host resource service returned invalid data";
}

std::string debug_string(const HostResourceError& error) {
  switch (error.kind) {
    case HostResourceError::Kind::Capacity:
      // Capacity 4096 and required 5000 give "Capacity { capacity: 4096, required: 5000 }".
      return "Capacity { capacity: " + std::to_string(error.capacity) + ", required: " + std::to_string(error.required) +
             " }";
    case HostResourceError::Kind::HostRejected: return "HostRejected { status: " + std::to_string(error.status) + " }";
    case HostResourceError::Kind::InvalidHostResponse: break;
  }
  return "InvalidHostResponse";
}

}  // namespace qorv_host_api
