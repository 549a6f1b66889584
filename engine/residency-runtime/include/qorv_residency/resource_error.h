#pragma once
// The residency vocabulary shared by the broker, the workers and the
// application: the resource error, the state of one resource and the status a
// request reports.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace qorv_residency {

enum class ResourceError : std::uint8_t {
  Busy = 0,                  // state in use by an enclosing operation, or no free slot
  Budget = 1,                // a byte or count budget cannot take the amount
  InvalidRequest = 2,        // an argument or request that can never succeed
  SourceDenied = 3,          // the source refused, or the live manifest changed
  Unavailable = 4,           // the session, its owner or a host capability is gone
  Io = 5,                    // reading the source bytes failed
  DigestMismatch = 6,        // the bytes read do not hash to the digest
  InvalidData = 7,           // the loader rejected the bytes
  Cancelled = 8,             // the request or its preparation was cancelled
  WorkerPanic = 9,           // the loader failed fatally on a worker thread
  WorkerStopped = 10,        // a worker could not start or can no longer report
  StaleHandle = 11,          // a handle that names no live slot of this session
  NotResident = 12,          // the resource or a dependency is not resident
  GenerationExhausted = 13,  // a slot or scope counter reached its largest value
};

// The variant name ("DigestMismatch").
std::string_view name(ResourceError error);
// The error with this code, or nothing above 13.
std::optional<ResourceError> resource_error_from_code(std::uint8_t code);
// The error as the failed result of a fallible residency step.
inline std::unexpected<ResourceError> refuse(ResourceError error) { return std::unexpected(error); }

enum class ResidencyState : std::uint8_t {
  Queued = 0,             // demanded, waiting for a worker
  Reading = 1,            // a worker reads the source
  Preparing = 2,          // bytes read and checked; the loader prepares them
  AwaitingPromotion = 3,  // prepared, waiting to be promoted or given up
  Resident = 4,           // usable
  Failed = 5,             // preparation or promotion failed
  Cancelled = 6,          // the job was cancelled
  Evicted = 7,            // the prepared value was evicted
};

// The state name ("AwaitingPromotion").
std::string_view name(ResidencyState state);

// What a request reports.
struct RequestStatus {
  // Combined state of the requested resource and all its dependencies.
  ResidencyState state = ResidencyState::Queued;
  // The failed member's error when Failed, Cancelled for a cancelled request.
  std::optional<ResourceError> error;
  // The request had a deadline and the clock passed it before it finished.
  bool deadline_missed = false;

  friend bool operator==(const RequestStatus&, const RequestStatus&) = default;
};

// "RequestStatus { state: Failed, error: Some(Io), deadline_missed: false }".
std::string debug_string(const RequestStatus& status);

}  // namespace qorv_residency
