#pragma once
// Failures of a bot's command frame, each with its fixed English text.
#include <cstdint>
#include <string>

#include "qorv_simulation_ai/bot_command.h"

namespace qorv_simulation_ai {

enum class BotExecutorErrorKind : std::uint8_t {
  SequenceOverflow = 0,
  Conflict = 1,         // channel, authority
  ExclusiveSafety = 2,  // authority
  ReleaseWithoutHold = 3,
};

struct BotExecutorError {
  BotExecutorErrorKind kind = BotExecutorErrorKind::SequenceOverflow;
  ControlChannel channel = ControlChannel::Translation;                    // Conflict only
  BotCommandAuthority authority = BotCommandAuthority::StrategicMission;  // Conflict, ExclusiveSafety
  bool operator==(const BotExecutorError&) const = default;
};

// e.g. "conflicting Translation commands from equal StrategicMission authority".
std::string message(const BotExecutorError& error);

}  // namespace qorv_simulation_ai
