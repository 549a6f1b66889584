#pragma once
// Refusals of the fleet: mutations (registration, spending), guided-launch
// transactions and decoy flares, each with its fixed English text.
#include <cstdint>
#include <string>
#include <string_view>

namespace qorv_simulation {

enum class FleetMutationErrorKind : std::uint8_t {
  ActorMissing = 0,
  ActorTeamMismatch = 1,
  ActorInactive = 2,
  CapacityReached = 3,  // capacity
  InsufficientEnergy = 4,
  RespawnNotReady = 5,
  StateConflict = 6,
};

struct FleetMutationError {
  FleetMutationErrorKind kind = FleetMutationErrorKind::ActorMissing;
  std::uint64_t capacity = 0;  // CapacityReached only
  bool operator==(const FleetMutationError&) const = default;
};

// e.g. "fleet capacity of 24 has been reached".
std::string message(const FleetMutationError& error);

// One byte; the guided weapon world prints the texts.
enum class GuidedLaunchRejection : std::uint8_t {
  ActorMissing = 0,
  ActorTeamMismatch = 1,
  ActorInactive = 2,
  PendingTransaction = 3,
  CadenceBlocked = 4,
  InsufficientEnergy = 5,
  NoChargedCell = 6,
  TransactionMismatch = 7,
  NotReady = 8,
  Expired = 9,
  TimelineOverflow = 10,
  StateConflict = 11,
};

std::string_view message(GuidedLaunchRejection rejection);

// One byte. ActiveFlareMismatch and StateConflict come from the decoy flare
// world, not from the fleet.
enum class DecoyFlareRejection : std::uint8_t {
  ActorMissing = 0,
  ActorTeamMismatch = 1,
  ActorInactive = 2,
  RecoveryBlocked = 3,
  InsufficientEnergy = 4,
  NoChargedCell = 5,
  ActiveFlareMismatch = 6,
  TimelineOverflow = 7,
  StateConflict = 8,
};

std::string_view message(DecoyFlareRejection rejection);

}  // namespace qorv_simulation
