#pragma once
// What every server replication packet shares: the header carried beside its
// frame, the body keys before and after the kind's "frame", the 1,120-byte
// size rule, and the reading of the body map. A packet is
//   0x9F, kind, 0xBF, "sequence" u, "ack" u, "ackBits" u, "frame" map,
//   "st" token, 0xFF, 0xFF
// sent to one peer, plain on the trusted LAN or sealed in official play.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "qorv_protocol/cbor_constants.h"
#include "qorv_protocol/encoder.h"
#include "qorv_protocol/hex_text.h"
#include "qorv_protocol/message_frame.h"

namespace qorv_protocol {

// Largest replication packet: the plaintext bound of the sealed envelope.
inline constexpr std::size_t kReplicationPacketBytes = kMessageCapacity;
// Longest key of a replication packet's body, frame and record maps.
inline constexpr std::size_t kReplicationKeyBytes = 16;

// Body keys; they are also the field names the errors carry.
inline constexpr std::string_view kSequenceKey = "sequence";
inline constexpr std::string_view kAckKey = "ack";
inline constexpr std::string_view kAckBitsKey = "ackBits";
inline constexpr std::string_view kFrameKey = "frame";
inline constexpr std::string_view kSessionTokenKey = "st";

struct ReplicationHeader {
  // The sender's packet number for this peer, 1..=4,294,967,295: one counter
  // per peer numbers every replication packet of every kind, wrapping past
  // the largest value to 1.
  std::uint32_t sequence = 1;
  // The newest input-packet sequence accepted from this peer (wrap-around
  // order).
  std::uint32_t ack = 0;
  // Acknowledgement bits; the server sends 0 and receivers pass them through.
  std::uint32_t ack_bits = 0;
  // The token the receiving peer was given in its server configuration.
  SessionToken session_token;
  bool operator==(const ReplicationHeader&) const = default;
};

// A finished replication packet of at most 1,120 bytes, inside the encoder it
// was written in: N is 1,200 for the snapshot kinds, 1,120 for elimination
// events.
template <std::size_t N>
class EncodedReplicationPacket {
 public:
  // The written bytes when they are at most 1,120; Capacity otherwise.
  static CodecResult<EncodedReplicationPacket> finish(const Encoder<N>& encoder) {
    if (encoder.size() > kReplicationPacketBytes) return std::unexpected(ProtocolCodecError::capacity());
    return EncodedReplicationPacket(encoder);
  }

  std::span<const std::uint8_t> bytes() const { return encoder_.bytes(); }
  std::size_t size() const { return encoder_.size(); }
  friend bool operator==(const EncodedReplicationPacket&, const EncodedReplicationPacket&) = default;

 private:
  explicit EncodedReplicationPacket(const Encoder<N>& encoder) : encoder_(encoder) {}
  Encoder<N> encoder_;
};

using EncodedSnapshotPacket = EncodedReplicationPacket<kDatagramCapacity>;
using EncodedEliminationEventsPacket = EncodedReplicationPacket<kMessageCapacity>;

// Writes 0x9F, the kind text, 0xBF and the "sequence", "ack" and "ackBits"
// pairs: the packet up to its "frame" key.
template <std::size_t N>
CodecResult<void> encode_header(Encoder<N>& encoder, std::string_view kind, const ReplicationHeader& header);

// Writes the "st" pair and the two breaks, and hands back the finished packet
// (Capacity when it is longer than 1,120 bytes).
template <std::size_t N>
CodecResult<EncodedReplicationPacket<N>> encode_footer(Encoder<N>& encoder, const SessionToken& token);

extern template CodecResult<void> encode_header(Encoder<kDatagramCapacity>&, std::string_view,
                                                const ReplicationHeader&);
extern template CodecResult<void> encode_header(Encoder<kMessageCapacity>&, std::string_view,
                                                const ReplicationHeader&);
extern template CodecResult<EncodedSnapshotPacket> encode_footer(Encoder<kDatagramCapacity>&, const SessionToken&);
extern template CodecResult<EncodedEliminationEventsPacket> encode_footer(Encoder<kMessageCapacity>&,
                                                                          const SessionToken&);

// A whole packet: encode_header, the "frame" key, `write_frame(encoder)` for
// the frame map, encode_footer.
template <std::size_t N, typename WriteFrame>
CodecResult<EncodedReplicationPacket<N>> encode_replication_packet(std::string_view kind,
                                                                   const ReplicationHeader& header,
                                                                   WriteFrame&& write_frame) {
  Encoder<N> out;
  if (auto r = encode_header(out, kind, header); !r) return std::unexpected(r.error());
  if (auto r = out.text(kFrameKey); !r) return std::unexpected(r.error());
  if (auto r = write_frame(out); !r) return std::unexpected(r.error());
  return encode_footer(out, header.session_token);
}

// The opening of a world-frame, world-frame-chunk or elimination packet up to
// its body: over 1,120 bytes Capacity, empty UnexpectedEnd, not an array or a
// reserved length Malformed; an array of no items or closed at once
// WrongMessageKind; the kind read with text(32), another kind
// WrongMessageKind; no body MissingField("message body"). The decoder is left
// at the body map's head.
CodecResult<MessageReader> decode_kind(std::span<const std::uint8_t> bytes, std::string_view kind);

// The header keys of a body as read, before their checks.
struct ReplicationFields {
  std::optional<std::uint64_t> sequence;
  std::optional<std::uint64_t> ack;
  std::optional<std::uint64_t> ack_bits;
  std::optional<std::string_view> session_token;  // a slice of the packet
};

// Reads the body map: keys are texts of at most 16 bytes (a longer one is
// Capacity, known or not); "sequence", "ack" and "ackBits" are CBOR unsigned
// integers, "st" a text of at most 32 bytes; at "frame" `read_frame(decoder)`
// reads and validates the frame at once, so a bad frame is reported before
// any header check; a second occurrence of any of the five keys is
// InvalidField naming it; other keys are skipped.
template <typename ReadFrame>
CodecResult<ReplicationFields> decode_message_fields(Decoder& decoder, ReadFrame&& read_frame) {
  ReplicationFields fields;
  bool frame_seen = false;
  auto read_unsigned = [](std::optional<std::uint64_t>& slot, std::string_view key, Decoder& d) -> CodecResult<bool> {
    if (slot) return std::unexpected(ProtocolCodecError::invalid_field(key));
    const auto value = d.unsigned_integer();
    if (!value) return std::unexpected(value.error());
    slot = *value;
    return true;
  };
  auto on_key = [&](std::string_view key, Decoder& d) -> CodecResult<bool> {
    if (key == kSequenceKey) return read_unsigned(fields.sequence, kSequenceKey, d);
    if (key == kAckKey) return read_unsigned(fields.ack, kAckKey, d);
    if (key == kAckBitsKey) return read_unsigned(fields.ack_bits, kAckBitsKey, d);
    if (key == kSessionTokenKey) {
      if (fields.session_token) return std::unexpected(ProtocolCodecError::invalid_field(kSessionTokenKey));
      const auto text = d.text(SessionToken::kChars);
      if (!text) return std::unexpected(text.error());
      fields.session_token = *text;
      return true;
    }
    if (key == kFrameKey) {
      if (frame_seen) return std::unexpected(ProtocolCodecError::invalid_field(kFrameKey));
      frame_seen = true;
      if (auto r = read_frame(d); !r) return std::unexpected(r.error());
      return true;
    }
    return false;
  };
  if (auto r = read_map(decoder, kReplicationKeyBytes, on_key); !r) return std::unexpected(r.error());
  return fields;
}

// The header checks, in this order: "sequence" absent is missing, 0 or above
// 32 bits invalid; "ack" and "ackBits" absent missing, above 32 bits invalid;
// "st" absent missing, not a SessionToken invalid.
CodecResult<ReplicationHeader> check_header(const ReplicationFields& fields);

// A decoded packet: its header and its validated frame.
template <typename Frame>
struct ReplicationPacketOf {
  ReplicationHeader header;
  Frame frame;
};

// The rest of a packet once its kind has been read: the body with
// decode_message_fields (`read_frame(decoder)` returns the validated frame),
// the closing of the outer array and the end of input, then check_header and
// last "frame" absent as MissingField("frame").
template <typename Frame, typename ReadFrame>
CodecResult<ReplicationPacketOf<Frame>> decode_replication_body(MessageReader& reader, ReadFrame&& read_frame) {
  std::optional<Frame> frame;
  auto read = [&](Decoder& d) -> CodecResult<void> {
    auto value = read_frame(d);
    if (!value) return std::unexpected(value.error());
    frame.emplace(std::move(*value));
    return {};
  };
  const auto fields = decode_message_fields(reader.decoder, read);
  if (!fields) return std::unexpected(fields.error());
  if (auto closed = finish_message(reader); !closed) return std::unexpected(closed.error());
  const auto header = check_header(*fields);
  if (!header) return std::unexpected(header.error());
  if (!frame) return std::unexpected(ProtocolCodecError::missing_field(kFrameKey));
  return ReplicationPacketOf<Frame>{*header, std::move(*frame)};
}

}  // namespace qorv_protocol
