/*
 * Gives text for resource errors, residency states and request statuses, and converts numeric
 * codes to errors.
 */
#include "qorv_residency/resource_error.h"

namespace qorv_residency {

std::string_view name(ResourceError error) {
  switch (error) {
    case ResourceError::Busy: return "Busy";
    case ResourceError::Budget: return "Budget";
    case ResourceError::InvalidRequest: return "InvalidRequest";
    case ResourceError::SourceDenied: return "SourceDenied";
    case ResourceError::Unavailable: return "Unavailable";
    case ResourceError::Io: return "Io";
    case ResourceError::DigestMismatch: return "DigestMismatch";
    case ResourceError::InvalidData: return "InvalidData";
    case ResourceError::Cancelled: return "Cancelled";
    case ResourceError::WorkerPanic: return "WorkerPanic";
    case ResourceError::WorkerStopped: return "WorkerStopped";
    case ResourceError::StaleHandle: return "StaleHandle";
    case ResourceError::NotResident: return "NotResident";
    case ResourceError::GenerationExhausted: return "GenerationExhausted";
  }
  // Reached only by a value outside the enumerators, which reads as InvalidRequest instead of
  // leaving the function without a result.
  return "InvalidRequest";
}

std::optional<ResourceError> resource_error_from_code(std::uint8_t code) {
  // The bound holds only while GenerationExhausted has the highest value and the codes below it
  // have no gaps; a larger code yields nothing instead of an invalid enumerator.
  if (code > static_cast<std::uint8_t>(ResourceError::GenerationExhausted)) return std::nullopt;
  return static_cast<ResourceError>(code);
}

std::string_view name(ResidencyState state) {
  switch (state) {
    case ResidencyState::Queued: return "Queued";
    case ResidencyState::Reading: return "Reading";
    case ResidencyState::Preparing: return "Preparing";
    case ResidencyState::AwaitingPromotion: return "AwaitingPromotion";
    case ResidencyState::Resident: return "Resident";
    case ResidencyState::Failed: return "Failed";
    case ResidencyState::Cancelled: return "Cancelled";
    case ResidencyState::Evicted: return "Evicted";
  }
  // An unlisted state value reads as Failed.
  return "Failed";
}

// A request that failed over budget but did not miss its deadline prints as RequestStatus { state:
// Failed, error: Some(Budget), deadline_missed: false }; without an error the middle part is None.
std::string debug_string(const RequestStatus& status) {
  std::string text = "RequestStatus { state: ";
  text += name(status.state);
  text += ", error: ";
  if (status.error) {
    text += "Some(";
    text += name(*status.error);
    text += ")";
  } else {
    text += "None";
  }
  text += ", deadline_missed: ";
  text += status.deadline_missed ? "true" : "false";
  text += " }";
  return text;
}

}  // namespace qorv_residency
