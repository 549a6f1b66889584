#pragma once
// The one error of arena admission: a kind and a fixed English message. Every
// refusal of a runtime arena document, in validation or in preparation, is an
// ArenaError; the message names the rule that was broken.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace qorv_arena_data {

enum class ArenaErrorKind : std::uint8_t {
  InvalidJson,        // the document is not JSON or its top level is not an object
  UnsupportedSchema,  // schema version or compiler version not supported
  ValidationFailed,   // every other refusal
  AllocationFailed,   // memory for a prepared table or the canonical text was not available
};

struct ArenaError {
  ArenaErrorKind kind = ArenaErrorKind::ValidationFailed;
  // Points at static text; never owned.
  std::string_view message;
  bool operator==(const ArenaError&) const = default;
};

template <typename T>
using ArenaResult = std::expected<T, ArenaError>;

// "InvalidJson", "UnsupportedSchema", "ValidationFailed", "AllocationFailed".
std::string_view kind_name(ArenaErrorKind kind);

// `ArenaError { kind: ValidationFailed, message: "..." }`
std::string debug_string(const ArenaError& error);

}  // namespace qorv_arena_data
