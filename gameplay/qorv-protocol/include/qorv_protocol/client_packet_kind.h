#pragma once
// The six kinds of packet a client sends, told apart before any decoder runs.
#include <cstdint>
#include <span>
#include <string_view>

#include "qorv_protocol/protocol_codec_error.h"

namespace qorv_protocol {

// The value is the wire order of the kinds.
enum class ClientPacketKind : std::uint8_t {
  Handshake = 0,                   // "handshake"
  Input = 1,                       // "input"
  MapStatus = 2,                   // "map-status"
  Heartbeat = 3,                   // "heartbeat"
  LobbyCommand = 4,                // "lobby-command"
  EliminationAcknowledgement = 5,  // "elimination-ack"
};

// The kind text that opens a packet of this kind.
std::string_view kind_text(ClientPacketKind kind);

namespace client_packet_kind {

// The kind of a client packet from its outer array head and kind text alone;
// the rest is not examined. Over 1,200 bytes: Capacity; empty:
// UnexpectedEnd; not an array, an empty array or reserved length forms:
// Malformed; a kind text over 32 bytes: Capacity; any other text:
// WrongMessageKind.
CodecResult<ClientPacketKind> inspect(std::span<const std::uint8_t> packet);

}  // namespace client_packet_kind

}  // namespace qorv_protocol
