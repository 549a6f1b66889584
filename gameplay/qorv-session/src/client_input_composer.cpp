/*
 * Packs input frames into one encoded message, leaving out frames from the front until the packet
 * fits. The composer holds the session token, the client id and the next message sequence, which
 * moves on with each prepare call whose frames pass the check.
 */
#include "qorv_session/client_input_composer.h"

#include "qorv_protocol/input_packet_codec.h"
#include "veva_varu/int_math.h"
#include "veva_varu/panic.h"

namespace qorv_session {

namespace protocol = qorv_protocol;

std::string message(const InputPreparationError& error) {
  if (const auto* command = std::get_if<protocol::InputCommandError>(&error)) {
    return "invalid input frames: " + std::string(protocol::message(*command));
  }
  return "input packet encoding failed: " + protocol::message(std::get<protocol::ProtocolCodecError>(error));
}

ClientInputComposer::ClientInputComposer(const protocol::SessionToken& session_token,
                                         const protocol::ClientId& client_id, std::uint32_t first_sequence)
    : session_token_(session_token), client_id_(client_id), next_sequence_(first_sequence) {
  if (first_sequence == 0) veva_varu::panic("input message sequence 0 is never sent");
}

std::expected<PreparedInput, InputPreparationError> ClientInputComposer::prepare(
    std::span<const protocol::InputFrame> frames, std::int64_t last_received_snapshot_tick) {
  // The whole list is checked before a sequence is taken, so refused frames leave the counter as
  // it was.
  if (auto checked = protocol::InputCommand::try_new(client_id_, frames, last_received_snapshot_tick); !checked) {
    return std::unexpected(checked.error());
  }
  const std::uint32_t sequence = next_sequence_;
  // Advanced before encoding, so a sequence stays used even when encoding then fails.
  next_sequence_ = veva_varu::next_sequence_nonzero(next_sequence_);

  // With four frames of which only the last two fit, the passes carry 4, 3 and 2 frames, and the
  // result reports 2 carried and 2 left out. The sequence is the same on each pass.
  for (std::size_t left_out = 0;; ++left_out) {
    const auto carried = frames.subspan(left_out);
    const auto command = protocol::InputCommand::try_new(client_id_, carried, last_received_snapshot_tick);
    const protocol::InputMessage message{sequence, session_token_, *command};
    auto packet = protocol::InputPacketCodec::encode(message);
    if (packet) {
      return PreparedInput{*packet,
                           carried.back().tick,
                           session_token_,
                           sequence,
                           static_cast<std::uint8_t>(carried.size()),
                           static_cast<std::uint8_t>(left_out)};
    }
    // Only a capacity error is worth another pass with fewer frames. Stopping at one frame keeps
    // the next subspan from being empty.
    if (packet.error().kind != protocol::ProtocolCodecErrorKind::Capacity || carried.size() == 1) {
      return std::unexpected(packet.error());
    }
  }
}

}  // namespace qorv_session
