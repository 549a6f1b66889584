/*
 * Carries one chunk of a lobby state document in a datagram, together with a sequence number and a
 * session token. Encoding opens the message, writes the sequence and the chunk frame, and closes
 * with the token in the footer. Decoding opens the message under the same kind, gathers the fields
 * by key, finishes the message and then checks presence and ranges.
 */
#include "qorv_protocol/lobby_snapshot_chunk.h"

#include <limits>
#include <optional>
#include <string_view>

#include "document_chunk_frame.h"
#include "field_reading.h"
#include "qorv_protocol/message_frame.h"
#include "qorv_protocol/pair_writers.h"

namespace qorv_protocol {

namespace {

using Error = ProtocolCodecError;

constexpr std::string_view kKind = "lobby-state-chunk";

}  // namespace

CodecResult<EncodedSnapshotPacket> LobbySnapshotChunkPacketCodec::encode(const LobbySnapshotChunkPacket& packet) {
  Encoder<kDatagramCapacity> out;
  if (auto r = write_message_start(out, kKind); !r) return std::unexpected(r.error());
  if (auto r = pair_unsigned(out, kSequenceKey, packet.sequence); !r) return std::unexpected(r.error());
  // Only the key is written here; write_chunk_frame must follow at once to supply its value.
  if (auto r = out.text(kFrameKey); !r) return std::unexpected(r.error());
  if (auto r = write_chunk_frame(out, packet.chunk.coordinates(), packet.chunk.payload()); !r) {
    return std::unexpected(r.error());
  }
  return encode_footer(out, packet.session_token);
}

CodecResult<LobbySnapshotChunkPacket> LobbySnapshotChunkPacketCodec::decode(std::span<const std::uint8_t> packet) {
  auto reader = begin_message(packet, kKind, MessageBounds{.datagram = kReplicationPacketBytes});
  if (!reader) return std::unexpected(reader.error());
  std::optional<std::uint64_t> sequence;
  std::optional<LobbySnapshotChunk> chunk;
  // Held as text until the fields are known to be present, then turned into a SessionToken, whose
  // failure is reported as an invalid field.
  std::optional<std::string_view> token;
  auto on_key = [&](std::string_view key, Decoder& d) -> CodecResult<bool> {
    if (key == kSequenceKey) return read_once(sequence, kSequenceKey, [&d] { return d.unsigned_integer(); });
    if (key == kFrameKey) {
      return read_once(chunk, kFrameKey, [&d] { return read_document_chunk<LobbyStateDocumentTag>(d); });
    }
    if (key == kSessionTokenKey) {
      return read_once(token, kSessionTokenKey, [&d] { return d.text(SessionToken::kChars); });
    }
    return false;
  };
  if (auto r = read_map(reader->decoder, kReplicationKeyBytes, on_key); !r) return std::unexpected(r.error());
  // Runs once the map has been read and before the field checks, so its error takes precedence
  // over a missing field.
  if (auto r = finish_message(*reader); !r) return std::unexpected(r.error());
  if (!sequence) return std::unexpected(Error::missing_field(kSequenceKey));
  // Zero is refused, and the upper bound protects the cast below: 4294967296 would otherwise be
  // cut down to 0.
  if (*sequence == 0 || *sequence > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(Error::invalid_field(kSequenceKey));
  }
  if (!chunk) return std::unexpected(Error::missing_field(kFrameKey));
  if (!token) return std::unexpected(Error::missing_field(kSessionTokenKey));
  const auto session_token = SessionToken::try_new(*token);
  if (!session_token) return std::unexpected(Error::invalid_field(kSessionTokenKey));
  return LobbySnapshotChunkPacket{static_cast<std::uint32_t>(*sequence), *session_token, *chunk};
}

}  // namespace qorv_protocol
