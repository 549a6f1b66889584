#pragma once
// Decoder: reads CBOR items from borrowed bytes. Every read advances past what
// it consumed; after a failure the position is unspecified and the caller
// discards the decoder. Nothing allocates: texts and byte strings come back as
// slices of the input.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "qorv_protocol/protocol_codec_error.h"

namespace qorv_protocol {

// The head of an array or map: its element count, or indefinite (ended by the
// break byte 0xFF). For a map the count is of entries (key and value pairs).
struct ContainerHead {
  bool indefinite = false;
  std::uint64_t count = 0;  // meaningful when definite
  bool operator==(const ContainerHead&) const = default;
};

class Decoder {
 public:
  explicit Decoder(std::span<const std::uint8_t> input) : input_(input) {}

  std::size_t position() const { return position_; }
  bool at_end() const { return position_ == input_.size(); }
  // The next byte without consuming it; none at the end.
  std::optional<std::uint8_t> peek() const;

  // A definite text (major type 3) of at most `max` bytes of valid UTF-8, as a
  // slice of the input. A longer declared length is Capacity even when the
  // bytes are missing.
  CodecResult<std::string_view> text(std::size_t max);
  // A definite byte string (major type 2) of at most `max` bytes.
  CodecResult<std::span<const std::uint8_t>> byte_string(std::size_t max);
  // Major type 0 or 1 in -(2^63 - 1) ..= 2^63 - 1; -2^63 is refused.
  CodecResult<std::int64_t> integer();
  // Major type 0 only (initial bytes 0x00..0x1B), the full 64-bit range.
  CodecResult<std::uint64_t> unsigned_integer();
  // Exactly 0xF4 (false) or 0xF5 (true).
  CodecResult<bool> boolean();
  // The head of a container of `major` (4 array, 5 map), definite or not.
  CodecResult<ContainerHead> container(std::uint8_t major);
  // Whether `head` has another element, counting it off. For an indefinite
  // container a break byte is consumed and answers false.
  CodecResult<bool> next_element(ContainerHead& head);
  // Skips one well-formed item of any type (tags, floats and indefinite
  // strings included). `depth` is the nesting level of the item; an item at a
  // depth above 7 is Capacity, so recursion is bounded.
  CodecResult<void> skip_at_depth(unsigned depth);

 private:
  CodecResult<std::uint8_t> take_byte();
  // The argument selected by the low five bits `info` of an initial byte;
  // 28..31 are refused here (callers handle 31 before asking).
  CodecResult<std::uint64_t> argument(std::uint8_t info);
  CodecResult<std::span<const std::uint8_t>> take(std::uint64_t count);
  // A definite string of `major` (2 or 3) of at most `max` bytes.
  CodecResult<std::span<const std::uint8_t>> definite_string(std::uint8_t major, std::size_t max);
  CodecResult<void> skip_string(std::uint8_t major, std::uint8_t info);

  std::span<const std::uint8_t> input_;
  std::size_t position_ = 0;
};

}  // namespace qorv_protocol
