#pragma once
// Failures of the bots' safety layer, each with its fixed English text; the
// layer's own error names the part that failed and shows the inner text.
#include <cstdint>
#include <string>
#include <string_view>

#include "qorv_simulation_ai/combat_execution_error.h"

namespace qorv_simulation_ai {

// "bot activity counter overflow"
enum class ActivityError : std::uint8_t { Counter = 0 };
// "collision-progress recovery counter overflow"
enum class CollisionProgressError : std::uint8_t { Counter = 0 };
// "recovery distance must be finite and positive", "recovery counter overflow"
enum class RecoveryError : std::uint8_t { Distance = 0, Counter = 1 };

enum class CollisionRecoveryErrorKind : std::uint8_t { Ordinal = 0, Expiry = 1 };

struct CollisionRecoveryError {
  CollisionRecoveryErrorKind kind = CollisionRecoveryErrorKind::Expiry;
  std::uint64_t ordinal = 0;   // Ordinal: the new lease's ordinal
  std::uint64_t previous = 0;  // Ordinal: the last lease's
  bool operator==(const CollisionRecoveryError&) const = default;
};

enum class LaunchCorridorErrorKind : std::uint8_t { Grid = 0, Execution = 1, Counter = 2 };

struct LaunchCorridorError {
  LaunchCorridorErrorKind kind = LaunchCorridorErrorKind::Grid;
  CombatExecutionError execution = CombatExecutionError::PlanarDisplacement;  // Execution
  bool operator==(const LaunchCorridorError&) const = default;
};

enum class BotSafetyErrorKind : std::uint8_t { Activity = 0, Progress = 1, Recovery = 2, Lease = 3, Launch = 4 };

struct BotSafetyError {
  BotSafetyErrorKind kind = BotSafetyErrorKind::Activity;
  RecoveryError recovery = RecoveryError::Counter;
  CollisionRecoveryError lease{};
  LaunchCorridorError launch{};
  bool operator==(const BotSafetyError&) const = default;
};

std::string_view message(ActivityError error);
std::string_view message(CollisionProgressError error);
std::string_view message(RecoveryError error);
// "collision recovery ordinal 3 does not follow 5".
std::string message(const CollisionRecoveryError& error);
std::string message(const LaunchCorridorError& error);
// The part's prefix ("collision lease: ") and the inner text.
std::string message(const BotSafetyError& error);

}  // namespace qorv_simulation_ai
