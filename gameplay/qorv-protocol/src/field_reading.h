#pragma once
// What the message decoders share when they read known keys and check them:
// a key read at most once, a bounded array of items, and a required integer
// within its range.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "qorv_protocol/cbor_constants.h"
#include "qorv_protocol/decoder.h"
#include "qorv_protocol/protocol_codec_error.h"

namespace qorv_protocol {

// Reads a known key's value into its slot with `read()` (a CodecResult of the
// value); a key seen before is refused, before its value is read, with
// InvalidField naming `field`. Answers true (the key was known).
template <typename T, typename Read>
CodecResult<bool> read_once(std::optional<T>& slot, std::string_view field, Read&& read) {
  if (slot) return std::unexpected(ProtocolCodecError::invalid_field(field));
  auto value = read();
  if (!value) return std::unexpected(value.error());
  slot.emplace(std::move(*value));
  return true;
}

// When `key` is one of `keys`, reads its value as an integer into the slot of
// the same position (read_once, refused under the name of that position) and
// answers true; answers false for any other key.
template <std::size_t N>
CodecResult<bool> read_integer_key(std::string_view key, Decoder& decoder, const std::array<std::string_view, N>& keys,
                                   const std::array<std::string_view, N>& names,
                                   std::array<std::optional<std::int64_t>, N>& slots) {
  for (std::size_t k = 0; k < N; ++k) {
    if (key == keys[k]) return read_once(slots[k], names[k], [&decoder] { return decoder.integer(); });
  }
  return false;
}

// Up to N items read from one array, held inline.
template <typename T, std::size_t N>
struct BoundedList {
  std::array<T, N> items{};
  std::size_t count = 0;
  std::span<const T> in_use() const { return {items.data(), count}; }
};

// The items of an array (definite or indefinite), each read with
// `read_item(decoder)`; item N + 1 is Capacity before it is read.
template <typename T, std::size_t N, typename ReadItem>
CodecResult<BoundedList<T, N>> read_bounded_array(Decoder& decoder, ReadItem&& read_item) {
  BoundedList<T, N> list;
  auto head = decoder.container(cbor::kArray);
  if (!head) return std::unexpected(head.error());
  for (;;) {
    const auto more = decoder.next_element(*head);
    if (!more) return std::unexpected(more.error());
    if (!*more) return list;
    if (list.count == N) return std::unexpected(ProtocolCodecError::capacity());
    auto item = read_item(decoder);
    if (!item) return std::unexpected(item.error());
    list.items[list.count++] = std::move(*item);
  }
}

inline bool in_range(std::int64_t value, std::int64_t low, std::int64_t high) { return value >= low && value <= high; }

// A required integer: absent is MissingField, outside `low..=high`
// InvalidField, both naming `field`.
inline CodecResult<std::int64_t> required(const std::optional<std::int64_t>& value, std::string_view field,
                                          std::int64_t low, std::int64_t high) {
  if (!value) return std::unexpected(ProtocolCodecError::missing_field(field));
  if (!in_range(*value, low, high)) return std::unexpected(ProtocolCodecError::invalid_field(field));
  return *value;
}

// A text of at most `max` bytes turned into a value by `parse`; a text it
// refuses is InvalidField `field`.
template <typename Parse>
auto read_text_value(Decoder& decoder, std::size_t max, std::string_view field, Parse&& parse)
    -> CodecResult<typename decltype(parse(std::string_view{}))::value_type> {
  const auto text = decoder.text(max);
  if (!text) return std::unexpected(text.error());
  const auto value = parse(*text);
  if (!value) return std::unexpected(ProtocolCodecError::invalid_field(field));
  return *value;
}

// An unsigned integer within 0..=`high`, else InvalidField `field`.
inline CodecResult<std::uint64_t> read_unsigned_at_most(Decoder& decoder, std::uint64_t high, std::string_view field) {
  const auto value = decoder.unsigned_integer();
  if (!value) return std::unexpected(value.error());
  if (*value > high) return std::unexpected(ProtocolCodecError::invalid_field(field));
  return *value;
}

}  // namespace qorv_protocol
