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
// bits. A minus sign or a lone sign fail.
std::optional<std::uint64_t> parse_nonnegative(std::string_view text);
// Decimal digits with an optional sign whose value fits signed 64 bits.
std::optional<std::int64_t> parse_integer(std::string_view text);

// The same forms applied to a value that may be absent (nullptr) or of
// another JSON kind; both give nullopt.
std::optional<std::uint64_t> nonnegative(const qorv_json::Value* value);
std::optional<std::int64_t> integer(const qorv_json::Value* value);
std::optional<std::uint32_t> u32(const qorv_json::Value* value);
std::optional<std::int32_t> i32(const qorv_json::Value* value);
std::optional<std::int16_t> i16(const qorv_json::Value* value);
// A 64-bit word: a non-negative integer up to 2^64 - 1, or else an integer,
// a negative value being taken as its two's-complement bit pattern.
std::optional<std::uint64_t> word(const qorv_json::Value* value);

}  // namespace qorv_arena_data::value_forms
