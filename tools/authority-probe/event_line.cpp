/*
 * Turns one queued packet into one line of text, without a newline, and keeps no state between
 * calls. The bytes are first tested as a server config; failing that, their replication packet
 * type is read and picks the codec that decodes them. A decoded packet gets the common prefix with
 * its sequence, followed for some types by fields of their own. A packet that fails at any stage
 * still yields a line, so the caller can print one for each event it takes from the queue.
 */
#include "event_line.h"

#include "qorv_protocol/elimination_events_codec.h"
#include "qorv_protocol/lobby_snapshot_chunk.h"
#include "qorv_protocol/projectile_events_codec.h"
#include "qorv_protocol/projectile_frame_codec.h"
#include "qorv_protocol/server_config.h"
#include "qorv_protocol/server_replication_packet_kind.h"
#include "qorv_protocol/strategic_snapshot_chunk.h"
#include "qorv_protocol/world_frame_codec.h"

namespace authority_probe {
namespace {

namespace proto = qorv_protocol;
using PacketKind = proto::ServerReplicationPacketKind;

// The kind is promoted to int by std::to_string, so a kind of 1 prints as the digit 1 and not as a
// control character.
std::string head(std::uint64_t sequence, std::uint8_t kind, std::string_view type, std::size_t bytes) {
  return "event sequence=" + std::to_string(sequence) + " kind=" + std::to_string(kind) + " type=" +
         std::string(type) + " bytes=" + std::to_string(bytes);
}

// The sequence in head is unsigned, so -1 can't be mistaken for a decoded one. Twelve bytes of
// kind 1 that match no type give "event sequence=-1 kind=1 type=unknown bytes=12".
std::string undecodable(std::uint8_t kind, std::string_view type, std::size_t bytes) {
  return "event sequence=-1 kind=" + std::to_string(kind) + " type=" + std::string(type) +
         " bytes=" + std::to_string(bytes);
}

// For packets reported by the common prefix alone. Codec needs a static decode whose result tests
// false on failure and otherwise holds a header with a sequence.
template <typename Codec>
std::string plain(std::uint8_t kind, std::string_view type, std::span<const std::uint8_t> bytes) {
  const auto packet = Codec::decode(bytes);
  if (!packet) return undecodable(kind, type, bytes.size());
  return head(packet->header.sequence, kind, type, bytes.size());
}

}  // namespace

// The kind is only printed; the bytes alone decide the type and the codec.
std::string event_line(std::uint8_t kind, std::span<const std::uint8_t> bytes) {
  // Both tests are needed: the first says the check gave an answer, the second that the answer is
  // yes. Otherwise the packet goes on to the inspection below.
  if (const auto is_config = proto::ServerConfigPacketCodec::has_message_kind(bytes); is_config && *is_config) {
    const auto config = proto::ServerConfigPacketCodec::decode(bytes);
    if (!config) return undecodable(kind, "server-config", bytes.size());
    const auto& f = config->fields();
    std::string line = head(f.sequence, kind, "server-config", bytes.size());
    line += " clientId=" + std::string(f.client_id.as_str());
    line += " player=" + (f.assigned_player_id ? std::to_string(*f.assigned_player_id) : std::string("-1"));
    line += " tickRate=" + std::to_string(f.tick_rate) + " snapshotRate=" + std::to_string(f.snapshot_rate);
    line += " playersPerTeam=" + std::to_string(f.players_per_team) + " phase=" + std::string(f.phase.as_str());
    if (f.map_offer) {
      const auto& offer = f.map_offer->fields();
      line += " policy=" + std::string(proto::wire_text(offer.transfer_policy)) +
              " port=" + std::to_string(offer.content_port) + " gameplay=" + std::string(offer.gameplay_digest.as_str());
    } else {
      // Placeholders keep the same keys on every decoded config line, with or without a map offer.
      line += " policy=none port=0 gameplay=none";
    }
    return line;
  }
  // This only names the type. The decode in each case can still fail, which gives a line with a
  // known type and sequence=-1.
  const auto type = proto::server_replication_packet_kind::inspect(bytes);
  if (!type) return undecodable(kind, "unknown", bytes.size());
  const std::string_view name = proto::kind_text(*type);
  switch (*type) {
    case PacketKind::WorldFrame: {
      const auto packet = proto::WorldFramePacketCodec::decode(bytes);
      if (!packet) return undecodable(kind, name, bytes.size());
      return head(packet->header.sequence, kind, name, bytes.size()) + " tick=" +
             std::to_string(packet->frame.tick()) + " ships=" + std::to_string(packet->frame.ships().size());
    }
    case PacketKind::WorldFrameChunk: {
      const auto packet = proto::WorldFrameChunkPacketCodec::decode(bytes);
      if (!packet) return undecodable(kind, name, bytes.size());
      const auto& chunk = packet->chunk;
      // The ships counted here are those in this chunk, while bytes is the size of the whole
      // packet.
      return head(packet->header.sequence, kind, name, bytes.size()) + " tick=" + std::to_string(chunk.tick()) +
             " index=" + std::to_string(chunk.chunk_index()) + " count=" + std::to_string(chunk.chunk_count()) +
             " ships=" + std::to_string(chunk.ships().size());
    }
    case PacketKind::StrategicSnapshotChunk: {
      const auto packet = proto::StrategicSnapshotChunkPacketCodec::decode(bytes);
      if (!packet) return undecodable(kind, name, bytes.size());
      return head(packet->header.sequence, kind, name, bytes.size()) + " index=" +
             std::to_string(packet->chunk.index()) + " count=" + std::to_string(packet->chunk.count());
    }
    case PacketKind::LobbyStateChunk: {
      const auto packet = proto::LobbySnapshotChunkPacketCodec::decode(bytes);
      if (!packet) return undecodable(kind, name, bytes.size());
      const auto& chunk = packet->chunk;
      // The sequence sits on the packet itself here, not in a header, so plain would not compile
      // for this codec. The revision printed is the chunk's timeline.
      return head(packet->sequence, kind, name, bytes.size()) + " revision=" + std::to_string(chunk.timeline()) +
             " index=" + std::to_string(chunk.index()) + " count=" + std::to_string(chunk.count()) +
             " length=" + std::to_string(chunk.payload().size());
    }
    case PacketKind::ProjectileFrame: return plain<proto::ProjectileFramePacketCodec>(kind, name, bytes);
    case PacketKind::ProjectileEvents: return plain<proto::ProjectileEventsPacketCodec>(kind, name, bytes);
    case PacketKind::EliminationEvents: return plain<proto::EliminationEventsPacketCodec>(kind, name, bytes);
  }
  // Reached by a type that has no case above; without this return the function would end without a
  // value.
  return undecodable(kind, name, bytes.size());
}

}  // namespace authority_probe
