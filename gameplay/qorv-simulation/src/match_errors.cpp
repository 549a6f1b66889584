/*
 * Turns match creation and tick errors into readable text; the creation message is an owned string
 * because one case appends the permitted maximum.
 */
#include "qorv_simulation/match_errors.h"


namespace qorv_simulation {

std::string message(const MatchCreationError& error) {
  switch (error.kind) {
    case MatchCreationErrorKind::ZeroFleetCapacity: return "fleet capacity must be positive";
    case MatchCreationErrorKind::FleetCapacityExceeded:
      return "fleet capacity must not exceed " + std::to_string(error.maximum);
    case MatchCreationErrorKind::InconsistentRules: return "power-grid rules are inconsistent";
  }
  // Reached only when the kind holds a value outside the cases above, so the caller still gets a
  // text.
  return "power-grid rules are inconsistent";
}

std::string_view message(MatchTickError error) {
  switch (error) {
    case MatchTickError::TimelineOverflow: return "power-grid match timeline overflowed";
    case MatchTickError::InvariantViolation: return "power-grid match invariant was violated";
    default: return "power-grid deployable advancement failed";
  }
}

}  // namespace qorv_simulation
