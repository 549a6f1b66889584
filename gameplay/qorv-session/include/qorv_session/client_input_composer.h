#pragma once
// ClientInputComposer: builds the client's "input" messages. It owns the
// input message sequence, checks the frames it is given and leaves out the
// oldest frames until the message fits its codec.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <variant>

#include "qorv_protocol/encoder.h"
#include "qorv_protocol/hex_text.h"
#include "qorv_protocol/input_message.h"
#include "qorv_protocol/protocol_codec_error.h"
#include "qorv_protocol/protocol_text.h"

namespace qorv_session {

// Why prepare() produced no message: the frames were refused, or encoding
// failed (only Capacity with a single frame left, in practice).
using InputPreparationError = std::variant<qorv_protocol::InputCommandError, qorv_protocol::ProtocolCodecError>;

// "invalid input frames: <text>" or "input packet encoding failed: <text>".
std::string message(const InputPreparationError& error);

// One encoded "input" message ready to send.
struct PreparedInput {
  qorv_protocol::Encoder<qorv_protocol::kMessageCapacity> packet;  // at most 1,120 bytes
  std::uint64_t newest_tick = 0;                                 // tick of the newest frame, always carried
  qorv_protocol::SessionToken session_token;
  std::uint32_t sequence = 0;      // the message sequence used
  std::uint8_t frame_count = 0;    // frames carried, 1..4
  std::uint8_t frames_left_out = 0;  // oldest frames left out to fit the codec
};

class ClientInputComposer {
 public:
  // A composer for one session; its first message carries `first_sequence`,
  // which must not be 0.
  ClientInputComposer(const qorv_protocol::SessionToken& session_token, const qorv_protocol::ClientId& client_id,
                      std::uint32_t first_sequence = 1);

  // Encodes `frames` (oldest first, 1..4, strictly increasing ticks) with the
  // next sequence and the newest snapshot tick received. The sequence is used
  // up even when encoding fails; after 4,294,967,295 it continues at 1. When
  // the message does not fit, the oldest frames are left out one by one; the
  // newest frame is always carried. Allocates nothing.
  std::expected<PreparedInput, InputPreparationError> prepare(std::span<const qorv_protocol::InputFrame> frames,
                                                              std::int64_t last_received_snapshot_tick);

  // The sequence the next message will carry.
  std::uint32_t next_sequence() const { return next_sequence_; }

 private:
  qorv_protocol::SessionToken session_token_;
  qorv_protocol::ClientId client_id_;
  std::uint32_t next_sequence_;
};

}  // namespace qorv_session
