#pragma once
// The "input" message: up to four consecutive input frames of the pilot, the
// sender's sequence and session, and the newest snapshot tick it received.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "qorv_protocol/control_state.h"
#include "qorv_protocol/hex_text.h"
#include "qorv_protocol/protocol_text.h"

namespace qorv_protocol {

// One numbered input frame. A frame slot not in use holds the default frame.
struct InputFrame {
  std::uint64_t tick = 1;  // the frame number, at least 1
  ControlState controls;
  bool operator==(const InputFrame&) const = default;
};

enum class InputCommandError : std::uint8_t {
  NoFrame,           // "input command must contain a frame"
  TooManyFrames,     // "input command exceeds frame capacity"
  FramesOutOfOrder,  // "input command frames must be strictly ordered"
};

std::string_view message(InputCommandError error);

// The payload of an input message: 1 to 4 frames in strictly increasing tick
// order, held inline.
class InputCommand {
 public:
  static constexpr std::size_t kMaxFrames = 4;

  // Checks, in this order: at least one frame, at most four, each tick above
  // the one before.
  static std::expected<InputCommand, InputCommandError> try_new(const ClientId& client_id,
                                                                std::span<const InputFrame> frames,
                                                                std::int64_t last_received_snapshot_tick);

  const ClientId& client_id() const { return client_id_; }
  // Oldest first.
  std::span<const InputFrame> frames() const { return {frames_.data(), count_}; }
  // The newest snapshot tick the client has received; any value.
  std::int64_t last_received_snapshot_tick() const { return last_received_snapshot_tick_; }

  bool operator==(const InputCommand&) const = default;

 private:
  explicit InputCommand(const ClientId& client_id) : client_id_(client_id) {}
  ClientId client_id_;
  std::array<InputFrame, kMaxFrames> frames_{};
  std::size_t count_ = 0;
  std::int64_t last_received_snapshot_tick_ = 0;
};

struct InputMessage {
  std::uint32_t sequence = 1;  // "sequence", 1..4,294,967,295
  SessionToken session_token;  // "st"
  InputCommand payload;        // "payload"
  bool operator==(const InputMessage&) const = default;
};

}  // namespace qorv_protocol
