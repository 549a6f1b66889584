/*
 * Names the replication packet kinds and finds out which one a packet carries by looking at its
 * kind text, without decoding the body.
 */
#include "qorv_protocol/server_replication_packet_kind.h"

#include <array>

#include "qorv_protocol/message_frame.h"
#include "wire_names.h"

namespace qorv_protocol {

namespace {

// Enumerator order: value 4 is written as "strategic-snapshot-chunk". A new kind needs its text at
// the matching position.
constexpr std::array<std::string_view, 7> kKindTexts = {
    "world-frame",       "world-frame-chunk", "projectile-frame",   "projectile-events",
    "strategic-snapshot-chunk", "lobby-state-chunk", "elimination-events",
};

}  // namespace

std::string_view kind_text(ServerReplicationPacketKind kind) { return kKindTexts[static_cast<std::size_t>(kind)]; }

namespace server_replication_packet_kind {

CodecResult<ServerReplicationPacketKind> inspect(std::span<const std::uint8_t> packet) {
  const auto text = peek_kind_text(packet, kMessageCapacity);
  if (!text) return std::unexpected(text.error());
  const auto kind = from_wire_name<ServerReplicationPacketKind>(kKindTexts, *text);
  // Readable text outside the table gets this error; an unreadable opening keeps its own.
  if (!kind) return std::unexpected(ProtocolCodecError::wrong_message_kind());
  return *kind;
}

}  // namespace server_replication_packet_kind

}  // namespace qorv_protocol
