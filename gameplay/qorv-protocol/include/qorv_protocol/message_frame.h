#pragma once
// The frame every message shares: a CBOR array of the kind text and a body
// map whose keys are texts. Encoders write the indefinite form
//   0x9F, kind, 0xBF, pairs..., 0xFF, 0xFF
// and decoders accept definite or indefinite arrays and maps.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "qorv_protocol/cbor_constants.h"
#include "qorv_protocol/decoder.h"
#include "qorv_protocol/encoder.h"

namespace qorv_protocol {

// A decoder inside a message together with the state of the outer array.
struct MessageReader {
  Decoder decoder;
  ContainerHead outer;  // the outer array's remaining items (definite) or indefinite
};

// Longest kind text, and longest key text, of the common message decoding.
inline constexpr std::size_t kKindTextBytes = 32;
inline constexpr std::size_t kMessageKeyBytes = 32;

// Bounds of a message decoder.
struct MessageBounds {
  std::size_t datagram = kDatagramCapacity;  // longest accepted input
  std::size_t kind_text = kKindTextBytes;    // longest kind text
};

// Checks the input size (over the bound: Capacity; empty: UnexpectedEnd) and
// reads the outer array head (anything but an array is Malformed).
CodecResult<MessageReader> open_message(std::span<const std::uint8_t> bytes, std::size_t datagram_bound);

// The kind text of a packet from its outer array head alone, for kind
// inspection: open_message, then an array of no items or an indefinite array
// closed at once is Malformed, and the kind is read with text(32). Nothing
// after the kind is examined.
CodecResult<std::string_view> peek_kind_text(std::span<const std::uint8_t> bytes, std::size_t datagram_bound);

// The common opening of a message up to its body: open_message, then the kind
// (absent: MissingField "message kind"; read with text(kind_text); another
// kind: WrongMessageKind), then the body must follow (absent: MissingField
// "message body"). The decoder is left at the body map's head.
CodecResult<MessageReader> begin_message(std::span<const std::uint8_t> bytes, std::string_view kind,
                                         MessageBounds bounds = {});

// After the body: a definite array must have no items left and an indefinite
// one must be closed by the break (other byte: Malformed; none:
// UnexpectedEnd); then the input must end (trailing bytes: Malformed).
CodecResult<void> finish_message(MessageReader& reader);

// Reads a map (definite or indefinite) of text keys of at most `key_bytes`.
// For each entry calls `on_key(key, decoder)`, which reads the value of a key
// it knows and answers true, or answers false and leaves the value to be
// skipped (nesting limit included). A key that is not a text is Malformed.
template <typename OnKey>
CodecResult<void> read_map(Decoder& decoder, std::size_t key_bytes, OnKey&& on_key) {
  auto head = decoder.container(cbor::kMap);
  if (!head) return std::unexpected(head.error());
  for (;;) {
    const auto more = decoder.next_element(*head);
    if (!more) return std::unexpected(more.error());
    if (!*more) return {};
    const auto key = decoder.text(key_bytes);
    if (!key) return std::unexpected(key.error());
    const CodecResult<bool> known = on_key(*key, decoder);
    if (!known) return std::unexpected(known.error());
    if (!*known) {
      if (auto skipped = decoder.skip_at_depth(0); !skipped) return skipped;
    }
  }
}

// The common message decoding up to the field checks: begin_message, the body
// map with keys of at most 32 bytes (see read_map), finish_message. The caller
// checks its fields afterwards, in its own order.
template <typename OnKey>
CodecResult<void> decode_message(std::span<const std::uint8_t> bytes, std::string_view kind, MessageBounds bounds,
                                 OnKey&& on_key) {
  auto reader = begin_message(bytes, kind, bounds);
  if (!reader) return std::unexpected(reader.error());
  if (auto body = read_map(reader->decoder, kMessageKeyBytes, on_key); !body) return body;
  return finish_message(*reader);
}

// Writes 0x9F, the kind text and 0xBF: the frame up to the first body pair.
template <std::size_t N>
CodecResult<void> write_message_start(Encoder<N>& encoder, std::string_view kind) {
  if (auto r = encoder.begin_indefinite(cbor::kArray); !r) return r;
  if (auto r = encoder.text(kind); !r) return r;
  return encoder.begin_indefinite(cbor::kMap);
}

// Writes the two breaks that close the body map and the frame.
template <std::size_t N>
CodecResult<void> write_message_end(Encoder<N>& encoder) {
  if (auto r = encoder.end_indefinite(); !r) return r;
  return encoder.end_indefinite();
}

}  // namespace qorv_protocol
