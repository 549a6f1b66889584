#pragma once
// The integer forms in which an arena document's JSON numbers are accepted.
// Every form is judged from the number's decimal text; nothing passes through
// floating point. A fraction or an exponent is never an integer, not even 7.0
// or 7e0.
#include <cstdint>
#include <optional>
#include <string_view>

#include "qorv_json/json.h"

namespace qorv_arena_data::value_forms {

// Decimal digits, optionally after a plus sign, whose value fits 64 unsigned
// bits: true with `value` set. A minus sign or a lone sign fail.
bool read_nonnegative(std::string_view text, std::uint64_t& value);
// Decimal digits with an optional sign whose value fits signed 64 bits: true
// with `value` set.
bool read_integer(std::string_view text, std::int64_t& value);

// The same two forms as optional results. (The readers above carry the work;
// these stay inline so that hot loops keep the result in registers.)
inline std::optional<std::uint64_t> parse_nonnegative(std::string_view text) {
  std::uint64_t value = 0;
  if (!read_nonnegative(text, value)) return std::nullopt;
  return value;
}
inline std::optional<std::int64_t> parse_integer(std::string_view text) {
  std::int64_t value = 0;
  if (!read_integer(text, value)) return std::nullopt;
  return value;
}

// The same forms applied to a value that may be absent (nullopt) or of
// another JSON kind; both give nullopt.
inline std::optional<std::uint64_t> nonnegative(const std::optional<qorv_json::Value>& value) {
  std::uint64_t number = 0;
  if (!value || !value->is_number() || !read_nonnegative(value->text(), number)) return std::nullopt;
  return number;
}
inline std::optional<std::int64_t> integer(const std::optional<qorv_json::Value>& value) {
  std::int64_t number = 0;
  if (!value || !value->is_number() || !read_integer(value->text(), number)) return std::nullopt;
  return number;
}
inline std::optional<std::uint32_t> u32(const std::optional<qorv_json::Value>& value) {
  const auto number = nonnegative(value);
  if (!number || *number > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(*number);
}
inline std::optional<std::int32_t> i32(const std::optional<qorv_json::Value>& value) {
  const auto number = integer(value);
  if (!number || *number < INT32_MIN || *number > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(*number);
}
inline std::optional<std::int16_t> i16(const std::optional<qorv_json::Value>& value) {
  const auto number = integer(value);
  if (!number || *number < INT16_MIN || *number > INT16_MAX) return std::nullopt;
  return static_cast<std::int16_t>(*number);
}
// A 64-bit word: a non-negative integer up to 2^64 - 1, or else an integer,
// a negative value being taken as its two's-complement bit pattern.
std::optional<std::uint64_t> word(const std::optional<qorv_json::Value>& value);

}  // namespace qorv_arena_data::value_forms
