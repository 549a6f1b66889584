#pragma once
// Refusals of match creation and failures of a strategic tick, each with its
// fixed English text.
#include <cstdint>
#include <string>
#include <string_view>

namespace qorv_simulation {

enum class MatchCreationErrorKind : std::uint8_t {
  ZeroFleetCapacity = 0,
  FleetCapacityExceeded = 1,  // maximum
  InconsistentRules = 2,
};

struct MatchCreationError {
  MatchCreationErrorKind kind = MatchCreationErrorKind::InconsistentRules;
  std::uint64_t maximum = 0;  // FleetCapacityExceeded only (always 24)
  bool operator==(const MatchCreationError&) const = default;
};

// e.g. "fleet capacity must not exceed 24".
std::string message(const MatchCreationError& error);

// One byte, 0..8. Values 0..6 are the deployable field's advance errors.
enum class MatchTickError : std::uint8_t {
  DeployableTooManyInputs = 0,
  DeployableRepeatedId = 1,
  DeployableUnknownId = 2,
  DeployableMissingSample = 3,
  DeployableQuotaAboveBudget = 4,
  DeployableTimelineOverflow = 5,
  DeployableInvariantViolated = 6,
  TimelineOverflow = 7,    // the match tick or the fleet clock
  InvariantViolation = 8,
};

// "power-grid deployable advancement failed" for 0..6, else the match's text.
std::string_view message(MatchTickError error);

}  // namespace qorv_simulation
