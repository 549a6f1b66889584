/*
 * Words a recovery error; only HostRejected adds its status number, which is why the result is an
 * owned string and not a view.
 */
#include "qorv_host_api/recovery_values.h"

namespace qorv_host_api {

std::string error_text(const RecoveryError& error) {
  using K = RecoveryError::Kind;
  switch (error.kind) {
    case K::Unavailable: return "recovery store is unavailable";
    case K::InvalidArgument: return "recovery argument is invalid";
    case K::Capacity: return "recovery capacity was exceeded";
    case K::Busy: return "recovery worker is busy";
    case K::Io: return "recovery input or output failed";
    case K::InvalidHostResponse: return "recovery host returned invalid data";
    case K::HostRejected: return "recovery host rejected status " + std::to_string(error.status);
  }
  // Covers a kind that matches no case, so the function returns text on each path.
  return "recovery error";
}

}  // namespace qorv_host_api
