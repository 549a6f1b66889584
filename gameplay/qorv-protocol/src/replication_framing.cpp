/*
 * Writes and reads the parts that replication packets share around their own body. A sender calls
 * encode_header, can add its own pairs to the same encoder, and then calls encode_footer, which
 * closes the message and hands back the finished packet. A receiver calls decode_kind to match the
 * kind and stop at the body, and passes the gathered fields to check_header, which turns them into
 * a ReplicationHeader. A failing step ends its call at once with an error.
 */
#include "qorv_protocol/replication_framing.h"

#include <limits>

#include "qorv_protocol/pair_writers.h"

namespace qorv_protocol {

template <std::size_t N>
CodecResult<void> encode_header(Encoder<N>& encoder, std::string_view kind, const ReplicationHeader& header) {
  if (auto r = write_message_start(encoder, kind); !r) return r;
  if (auto r = pair_unsigned(encoder, kSequenceKey, header.sequence); !r) return r;
  if (auto r = pair_unsigned(encoder, kAckKey, header.ack); !r) return r;
  return pair_unsigned(encoder, kAckBitsKey, header.ack_bits);
}

// The token is the last pair of the message, so body pairs have to be written before this call.
template <std::size_t N>
CodecResult<EncodedReplicationPacket<N>> encode_footer(Encoder<N>& encoder, const SessionToken& token) {
  if (auto r = pair_text(encoder, kSessionTokenKey, token.as_str()); !r) return std::unexpected(r.error());
  if (auto r = write_message_end(encoder); !r) return std::unexpected(r.error());
  return EncodedReplicationPacket<N>::finish(encoder);
}

// The templates are defined in this source file, so other files can link only against the
// capacities instantiated here. A packet with a new capacity needs its own pair of lines.
template CodecResult<void> encode_header(Encoder<kDatagramCapacity>&, std::string_view, const ReplicationHeader&);
template CodecResult<void> encode_header(Encoder<kMessageCapacity>&, std::string_view, const ReplicationHeader&);
template CodecResult<EncodedSnapshotPacket> encode_footer(Encoder<kDatagramCapacity>&, const SessionToken&);
template CodecResult<EncodedEliminationEventsPacket> encode_footer(Encoder<kMessageCapacity>&, const SessionToken&);

CodecResult<MessageReader> decode_kind(std::span<const std::uint8_t> bytes, std::string_view kind) {
  auto reader = open_message(bytes, kReplicationPacketBytes);
  if (!reader) return reader;
  // A reference, not a copy: what is consumed here advances the decoder inside the returned
  // reader, which therefore continues at the body.
  Decoder& decoder = reader->decoder;
  // Unlike the common opening, a frame without a kind is a packet of no
  // replication kind at all.
  const auto has_kind = decoder.next_element(reader->outer);
  if (!has_kind) return std::unexpected(has_kind.error());
  if (!*has_kind) return std::unexpected(ProtocolCodecError::wrong_message_kind());
  const auto text = decoder.text(kKindTextBytes);
  if (!text) return std::unexpected(text.error());
  if (*text != kind) return std::unexpected(ProtocolCodecError::wrong_message_kind());
  const auto has_body = decoder.next_element(reader->outer);
  if (!has_body) return std::unexpected(has_body.error());
  if (!*has_body) return std::unexpected(ProtocolCodecError::missing_field("message body"));
  return reader;
}

CodecResult<ReplicationHeader> check_header(const ReplicationFields& fields) {
  constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();
  if (!fields.sequence) return std::unexpected(ProtocolCodecError::missing_field(kSequenceKey));
  // Sequence 0 is refused, while ack and ack bits may be 0. The upper bound has to be tested
  // before the casts below, because 4294967296 would otherwise be narrowed to 0.
  if (*fields.sequence == 0 || *fields.sequence > kU32Max) {
    return std::unexpected(ProtocolCodecError::invalid_field(kSequenceKey));
  }
  if (!fields.ack) return std::unexpected(ProtocolCodecError::missing_field(kAckKey));
  if (*fields.ack > kU32Max) return std::unexpected(ProtocolCodecError::invalid_field(kAckKey));
  if (!fields.ack_bits) return std::unexpected(ProtocolCodecError::missing_field(kAckBitsKey));
  if (*fields.ack_bits > kU32Max) return std::unexpected(ProtocolCodecError::invalid_field(kAckBitsKey));
  if (!fields.session_token) return std::unexpected(ProtocolCodecError::missing_field(kSessionTokenKey));
  const auto token = SessionToken::try_new(*fields.session_token);
  if (!token) return std::unexpected(ProtocolCodecError::invalid_field(kSessionTokenKey));
  return ReplicationHeader{static_cast<std::uint32_t>(*fields.sequence), static_cast<std::uint32_t>(*fields.ack),
                           static_cast<std::uint32_t>(*fields.ack_bits), *token};
}

}  // namespace qorv_protocol
