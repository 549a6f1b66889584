#pragma once
// The one error of every message codec: what went wrong, and for the field
// checks which field.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace qorv_protocol {

// In this order; the order is part of the error's identity in logs.
enum class ProtocolCodecErrorKind : std::uint8_t {
  Capacity,          // a fixed bound was exceeded (buffer, text length, nesting, datagram size)
  UnexpectedEnd,     // the bytes ended inside an item
  Malformed,         // not the CBOR the reader accepts here
  WrongMessageKind,  // a message of another kind
  MissingField,      // a required field is absent; `field` names it
  InvalidField,      // a field's value is out of its range; `field` names it
};

struct ProtocolCodecError {
  ProtocolCodecErrorKind kind = ProtocolCodecErrorKind::Malformed;
  // For MissingField and InvalidField the fixed human-readable name of the
  // field; empty otherwise. Always points at static text.
  std::string_view field;

  bool operator==(const ProtocolCodecError&) const = default;

  static constexpr ProtocolCodecError capacity() { return {ProtocolCodecErrorKind::Capacity, {}}; }
  static constexpr ProtocolCodecError unexpected_end() { return {ProtocolCodecErrorKind::UnexpectedEnd, {}}; }
  static constexpr ProtocolCodecError malformed() { return {ProtocolCodecErrorKind::Malformed, {}}; }
  static constexpr ProtocolCodecError wrong_message_kind() { return {ProtocolCodecErrorKind::WrongMessageKind, {}}; }
  static constexpr ProtocolCodecError missing_field(std::string_view name) {
    return {ProtocolCodecErrorKind::MissingField, name};
  }
  static constexpr ProtocolCodecError invalid_field(std::string_view name) {
    return {ProtocolCodecErrorKind::InvalidField, name};
  }
};

template <typename T>
using CodecResult = std::expected<T, ProtocolCodecError>;

// The display text: "protocol packet exceeds a fixed codec bound",
// "protocol packet ended unexpectedly", "protocol packet is malformed CBOR",
// "protocol packet has the wrong message kind", "protocol packet is missing
// <field>", "protocol packet has invalid <field>".
std::string message(const ProtocolCodecError& error);

// `Capacity`, ..., `MissingField("sequence")`, `InvalidField("st")`.
std::string debug_string(const ProtocolCodecError& error);

}  // namespace qorv_protocol
