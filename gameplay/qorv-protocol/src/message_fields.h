#pragma once
// Field reading and checks shared by the message decoders: values stored in
// their slots as the body map is read, and the checks that run once the map
// has ended.
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "field_reading.h"
#include "qorv_protocol/cbor_constants.h"
#include "qorv_protocol/decoder.h"
#include "qorv_protocol/protocol_codec_error.h"

namespace qorv_protocol::message_fields {

// Stores a value just read into its slot (a repeated key keeps the last
// value) and tells the map reader the key was known; a read error passes
// through.
template <typename Slot, typename T>
CodecResult<bool> assign(Slot& slot, const CodecResult<T>& value) {
  if (!value) return std::unexpected(value.error());
  slot = *value;
  return true;
}

// A null (0xF6) clears the slot (the value is absent); anything else is read
// by `read` and stored.
template <typename Slot, typename Read>
CodecResult<bool> assign_or_null(Slot& slot, Decoder& decoder, Read read) {
  if (decoder.peek() == cbor::kNull) {
    if (auto skipped = decoder.skip_at_depth(0); !skipped) return std::unexpected(skipped.error());
    slot.reset();
    return true;
  }
  return assign(slot, read());
}

// A text of at most `max` bytes, or null for an absent value.
inline CodecResult<bool> assign_text_or_null(std::optional<std::string_view>& slot, Decoder& decoder, std::size_t max) {
  return assign_or_null(slot, decoder, [&decoder, max] { return decoder.text(max); });
}

// A message sequence: missing is MissingField, 0 or above 32 bits
// InvalidField, both naming `field`.
inline CodecResult<std::uint32_t> check_sequence(const std::optional<std::uint64_t>& sequence,
                                                 std::string_view field = "sequence") {
  if (!sequence) return std::unexpected(ProtocolCodecError::missing_field(field));
  if (*sequence == 0 || *sequence > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(ProtocolCodecError::invalid_field(field));
  }
  return static_cast<std::uint32_t>(*sequence);
}

// An integer that must lie in the range of T: missing is MissingField, out of
// range InvalidField, both naming `field`.
template <typename T>
CodecResult<T> check_range(const std::optional<std::int64_t>& value, std::string_view field) {
  const auto checked = required(value, field, static_cast<std::int64_t>(std::numeric_limits<T>::min()),
                                static_cast<std::int64_t>(std::numeric_limits<T>::max()));
  if (!checked) return std::unexpected(checked.error());
  return static_cast<T>(*checked);
}

// A signed integer that must lie in the range of T, else InvalidField
// naming `field` at once.
template <typename T>
CodecResult<T> read_in_range(Decoder& decoder, std::string_view field) {
  const auto value = decoder.integer();
  if (!value) return std::unexpected(value.error());
  return check_range<T>(*value, field);
}

// A signed integer that must lie in the signed 32-bit range.
inline CodecResult<std::int32_t> read_i32(Decoder& decoder, std::string_view field) {
  return read_in_range<std::int32_t>(decoder, field);
}

// A required value built from its text by `Value::try_new`: missing is
// MissingField, a text it refuses InvalidField, both naming `field`.
template <typename Value>
CodecResult<Value> check_required(const std::optional<std::string_view>& text, std::string_view field) {
  if (!text) return std::unexpected(ProtocolCodecError::missing_field(field));
  const auto value = Value::try_new(*text);
  if (!value) return std::unexpected(ProtocolCodecError::invalid_field(field));
  return *value;
}

// An optional value: absent stays absent, a text `Value::try_new` refuses is
// InvalidField naming `field`.
template <typename Value>
CodecResult<std::optional<Value>> check_optional(const std::optional<std::string_view>& text, std::string_view field) {
  if (!text) return std::optional<Value>{};
  const auto value = Value::try_new(*text);
  if (!value) return std::unexpected(ProtocolCodecError::invalid_field(field));
  return std::optional<Value>(*value);
}

// A value with a default: absent gives `fallback`, a text `Value::try_new`
// refuses is InvalidField naming `field`.
template <typename Value>
CodecResult<Value> check_or_default(const std::optional<std::string_view>& text, const Value& fallback,
                                    std::string_view field) {
  if (!text) return fallback;
  return check_required<Value>(text, field);
}

}  // namespace qorv_protocol::message_fields
