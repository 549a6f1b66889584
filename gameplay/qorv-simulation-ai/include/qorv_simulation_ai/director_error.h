#pragma once
// Failures of the team director, each with its fixed English text.
#include <cstdint>
#include <string>

#include "qorv_simulation_ai/cut_lease.h"
#include "qorv_simulation_ai/objective_target.h"

namespace qorv_simulation_ai {

// In this order; the comments name the payload each uses.
enum class DirectorErrorKind : std::uint8_t {
  CapacityZero = 0,
  CapacityTooLarge = 1,   // first: the limit
  TooManyBots = 2,        // first: received, second: maximum
  DuplicateBot = 3,       // first: the slot
  TooManyCandidates = 4,  // first: received, second: capacity
  TargetNotInMatch = 5,   // target
  DuplicateTarget = 6,    // target
  CutLease = 7,           // lease
  CounterOverflow = 8,
};

struct DirectorError {
  DirectorErrorKind kind = DirectorErrorKind::CounterOverflow;
  std::uint64_t first = 0;
  std::uint64_t second = 0;
  ObjectiveTarget target{};
  CutLeaseError lease{};
  bool operator==(const DirectorError&) const = default;
};

// e.g. "team director objective target DefendHangar(A) is duplicated".
std::string message(const DirectorError& error);

}  // namespace qorv_simulation_ai
