#pragma once
// Field reading and checks shared by the handshake-family decoders
// ("address-challenge", "session-reset").
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "qorv_protocol/cbor_constants.h"
#include "qorv_protocol/decoder.h"
#include "qorv_protocol/protocol_codec_error.h"

namespace qorv_protocol::handshake_fields {

// Field names the errors carry.
inline constexpr std::string_view kSequenceField = "sequence";
inline constexpr std::string_view kNonceField = "handshake nonce";

// Stores a read value in its slot (a repeated key keeps the last value).
template <typename Slot, typename T>
CodecResult<bool> assign(Slot& slot, const CodecResult<T>& value) {
  if (!value) return std::unexpected(value.error());
  slot = *value;
  return true;
}

// A text of at most `max` bytes, or null (0xF6) for an absent value.
inline CodecResult<bool> assign_text_or_null(std::optional<std::string_view>& slot, Decoder& decoder,
                                             std::size_t max) {
  if (decoder.peek() == cbor::kNull) {
    if (auto skipped = decoder.skip_at_depth(0); !skipped) return std::unexpected(skipped.error());
    slot.reset();
    return true;
  }
  return assign(slot, decoder.text(max));
}

// "sequence": missing is MissingField, 0 or above 32 bits InvalidField.
inline CodecResult<std::uint32_t> check_sequence(const std::optional<std::uint64_t>& sequence) {
  if (!sequence) return std::unexpected(ProtocolCodecError::missing_field(kSequenceField));
  if (*sequence == 0 || *sequence > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(ProtocolCodecError::invalid_field(kSequenceField));
  }
  return static_cast<std::uint32_t>(*sequence);
}

// A required hex value: missing is MissingField, a text it refuses
// InvalidField, both naming `field`.
template <typename HexText>
CodecResult<HexText> check_required(const std::optional<std::string_view>& text, std::string_view field) {
  if (!text) return std::unexpected(ProtocolCodecError::missing_field(field));
  const auto value = HexText::try_new(*text);
  if (!value) return std::unexpected(ProtocolCodecError::invalid_field(field));
  return *value;
}

// An optional hex value: absent stays absent, a text it refuses is
// InvalidField naming `field`.
template <typename HexText>
CodecResult<std::optional<HexText>> check_optional(const std::optional<std::string_view>& text,
                                                   std::string_view field) {
  if (!text) return std::optional<HexText>{};
  const auto value = HexText::try_new(*text);
  if (!value) return std::unexpected(ProtocolCodecError::invalid_field(field));
  return std::optional<HexText>(*value);
}

}  // namespace qorv_protocol::handshake_fields
