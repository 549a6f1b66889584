#pragma once
// The one error of ship manifest admission: a fixed English sentence and the
// class of failure. Admission stops at its first failing check and returns that
// check's error unchanged, so a manifest always yields the same error.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace vevo_daza_dove {

// Class of an admission failure; the variant names reach the client's log.
enum class ShipDataErrorKind : std::uint8_t {
  Capacity = 0,           // the input is larger than the admission bound
  InvalidJson = 1,        // not one strict JSON object
  UnsupportedSchema = 2,  // schema number or compiler tag not the supported one
  Validation = 3,         // typed reading, a top-level field or a section failed
  Identity = 4,           // artifact identity absent, not a string, or not matching
};

// "Capacity", "InvalidJson", "UnsupportedSchema", "Validation" or "Identity".
std::string_view variant_name(ShipDataErrorKind kind);

struct ShipDataError {
  ShipDataErrorKind kind = ShipDataErrorKind::Validation;
  // One of the sentences of messages.h; static storage, never formatted.
  std::string_view message;

  bool operator==(const ShipDataError&) const = default;
};

// The display text: the message alone.
std::string_view display(const ShipDataError& error);

// `ShipDataError { kind: Validation, message: "..." }`
std::string debug_string(const ShipDataError& error);

template <typename T>
using ShipResult = std::expected<T, ShipDataError>;

// A failure of a section check (kind Validation) carrying `message`.
inline std::unexpected<ShipDataError> validation_failure(std::string_view message) {
  return std::unexpected(ShipDataError{ShipDataErrorKind::Validation, message});
}

}  // namespace vevo_daza_dove
