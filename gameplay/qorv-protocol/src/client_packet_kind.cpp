/*
 * Maps client packet kinds to their wire texts and back through one shared table, so inspecting a
 * packet and naming its kind use the same spelling.
 */
#include "qorv_protocol/client_packet_kind.h"

#include <array>

#include "qorv_protocol/message_frame.h"
#include "wire_names.h"

namespace qorv_protocol {

namespace {

// Indexed by the enumerator's numeric value in kind_text(), so the order here must follow
// ClientPacketKind.
constexpr std::array<std::string_view, 6> kKindTexts = {
    "handshake", "input", "map-status", "heartbeat", "lobby-command", "elimination-ack",
};

}  // namespace

std::string_view kind_text(ClientPacketKind kind) { return kKindTexts[static_cast<std::size_t>(kind)]; }

namespace client_packet_kind {

CodecResult<ClientPacketKind> inspect(std::span<const std::uint8_t> packet) {
  const auto text = peek_kind_text(packet, kDatagramCapacity);
  if (!text) return std::unexpected(text.error());
  const auto kind = from_wire_name<ClientPacketKind>(kKindTexts, *text);
  // A kind text that reads well but is not in the table.
  if (!kind) return std::unexpected(ProtocolCodecError::wrong_message_kind());
  return *kind;
}

}  // namespace client_packet_kind

}  // namespace qorv_protocol
