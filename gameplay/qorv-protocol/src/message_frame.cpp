/*
 * Handles the outer frame of a message: a CBOR array holding a kind text and then a body.
 * begin_message opens the array, matches the kind and stops in front of the body; the caller reads
 * the body and then calls finish_message to prove nothing follows. peek_kind_text reads just the
 * kind with a reader of its own, so a later begin_message starts afresh.
 */
#include "qorv_protocol/message_frame.h"

namespace qorv_protocol {

// Size is checked before any decoding, and empty input gets its own error.
CodecResult<MessageReader> open_message(std::span<const std::uint8_t> bytes, std::size_t datagram_bound) {
  if (bytes.size() > datagram_bound) return std::unexpected(ProtocolCodecError::capacity());
  if (bytes.empty()) return std::unexpected(ProtocolCodecError::unexpected_end());
  MessageReader reader{Decoder(bytes), {}};
  const auto outer = reader.decoder.container(cbor::kArray);
  if (!outer) return std::unexpected(outer.error());
  reader.outer = *outer;
  return reader;
}

CodecResult<std::string_view> peek_kind_text(std::span<const std::uint8_t> bytes, std::size_t datagram_bound) {
  auto reader = open_message(bytes, datagram_bound);
  if (!reader) return std::unexpected(reader.error());
  const auto has_kind = reader->decoder.next_element(reader->outer);
  if (!has_kind) return std::unexpected(has_kind.error());
  // An empty array is malformed here, while begin_message reports a missing "message kind".
  if (!*has_kind) return std::unexpected(ProtocolCodecError::malformed());
  return reader->decoder.text(kKindTextBytes);
}

CodecResult<MessageReader> begin_message(std::span<const std::uint8_t> bytes, std::string_view kind,
                                         MessageBounds bounds) {
  auto reader = open_message(bytes, bounds.datagram);
  if (!reader) return reader;
  const auto has_kind = reader->decoder.next_element(reader->outer);
  if (!has_kind) return std::unexpected(has_kind.error());
  if (!*has_kind) return std::unexpected(ProtocolCodecError::missing_field("message kind"));
  const auto text = reader->decoder.text(bounds.kind_text);
  if (!text) return std::unexpected(text.error());
  // The kind is compared before the body is looked for, so a foreign message gives a wrong-kind
  // error even without a body.
  if (*text != kind) return std::unexpected(ProtocolCodecError::wrong_message_kind());
  const auto has_body = reader->decoder.next_element(reader->outer);
  if (!has_body) return std::unexpected(has_body.error());
  if (!*has_body) return std::unexpected(ProtocolCodecError::missing_field("message body"));
  return reader;
}

// Refuses both a third array element and bytes left after the array.
CodecResult<void> finish_message(MessageReader& reader) {
  const auto more = reader.decoder.next_element(reader.outer);
  if (!more) return std::unexpected(more.error());
  if (*more) return std::unexpected(ProtocolCodecError::malformed());
  if (!reader.decoder.at_end()) return std::unexpected(ProtocolCodecError::malformed());
  return {};
}

}  // namespace qorv_protocol
