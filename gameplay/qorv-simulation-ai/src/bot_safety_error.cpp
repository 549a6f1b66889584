/*
 * Turns safety errors into readable text. The message overloads nest: the one for BotSafetyError
 * names the failing stage and appends the text of the inner error that matches its kind, so a
 * repeated lease ordinal reads "collision lease: collision recovery ordinal 4 does not follow 4".
 */
#include "qorv_simulation_ai/bot_safety_error.h"

namespace qorv_simulation_ai {

// The argument is ignored, so every value gives this text.
std::string_view message(ActivityError) { return "bot activity counter overflow"; }

std::string_view message(CollisionProgressError) { return "collision-progress recovery counter overflow"; }

std::string_view message(RecoveryError error) {
  return error == RecoveryError::Distance ? "recovery distance must be finite and positive" : "recovery counter overflow";
}

std::string message(const CollisionRecoveryError& error) {
  if (error.kind == CollisionRecoveryErrorKind::Expiry) return "collision recovery expiry tick overflow";
  return "collision recovery ordinal " + std::to_string(error.ordinal) + " does not follow " +
         std::to_string(error.previous);
}

std::string message(const LaunchCorridorError& error) {
  switch (error.kind) {
    case LaunchCorridorErrorKind::Grid: return "launch corridor requires a positive 16-bit grid";
    case LaunchCorridorErrorKind::Execution: return std::string(message(error.execution));
    // Counter shares the final return, which also covers values outside the enum.
    case LaunchCorridorErrorKind::Counter: break;
  }
  return "launch clear counter overflow";
}

std::string message(const BotSafetyError& error) {
  switch (error.kind) {
    case BotSafetyErrorKind::Activity: return "activity observation: " + std::string(message(ActivityError::Counter));
    case BotSafetyErrorKind::Progress:
      return "collision progress: " + std::string(message(CollisionProgressError::Counter));
    // An inner field is read only for its own kind, so whoever builds the error must fill in the
    // matching one.
    case BotSafetyErrorKind::Recovery: return "recovery escalation: " + std::string(message(error.recovery));
    case BotSafetyErrorKind::Lease: return "collision lease: " + message(error.lease);
    case BotSafetyErrorKind::Launch: return "launch corridor: " + message(error.launch);
  }
  return "activity observation: " + std::string(message(ActivityError::Counter));
}

}  // namespace qorv_simulation_ai
