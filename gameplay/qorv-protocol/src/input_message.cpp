/*
 * Builds input commands whose frames are known to be present, within capacity and strictly rising
 * in tick, so holders of a command need not check again.
 */
#include "qorv_protocol/input_message.h"

namespace qorv_protocol {

std::string_view message(InputCommandError error) {
  switch (error) {
    case InputCommandError::NoFrame:
      return "input command must contain a frame";
    case InputCommandError::TooManyFrames:
      return "input command exceeds frame capacity";
    case InputCommandError::FramesOutOfOrder:
      return "input command frames must be strictly ordered";
  }
  return "input command must contain a frame";
}

std::expected<InputCommand, InputCommandError> InputCommand::try_new(const ClientId& client_id,
                                                                     std::span<const InputFrame> frames,
                                                                     std::int64_t last_received_snapshot_tick) {
  // The capacity check must precede the copy below, which indexes a fixed array.
  if (frames.empty()) return std::unexpected(InputCommandError::NoFrame);
  if (frames.size() > kMaxFrames) return std::unexpected(InputCommandError::TooManyFrames);
  // Ticks 5, 6, 9 pass, since gaps are allowed; 5, 5 is refused as a repeat.
  for (std::size_t i = 1; i < frames.size(); ++i) {
    if (frames[i].tick <= frames[i - 1].tick) return std::unexpected(InputCommandError::FramesOutOfOrder);
  }
  InputCommand command(client_id);
  for (std::size_t i = 0; i < frames.size(); ++i) command.frames_[i] = frames[i];
  command.count_ = frames.size();
  // Stored without a range check.
  command.last_received_snapshot_tick_ = last_received_snapshot_tick;
  return command;
}

}  // namespace qorv_protocol
