/*
 * Turns decimal text into 64-bit integers with exact range checks, and reads optional JSON values
 * as raw 64-bit words. Both text readers strip at most one sign and leave digits and overflow to
 * one shared routine, so neither accepts an empty or sign-only string.
 */
#include "qorv_arena_data/value_forms.h"

#include <limits>
#include <utility>

namespace qorv_arena_data::value_forms {
namespace {

// One or more decimal digits whose value fits 64 bits.
bool read_whole(std::string_view digits, std::uint64_t& value) {
  if (digits.empty()) return false;
  value = 0;
  // Up to 19 digits cannot overflow.
  if (digits.size() <= 19) {
    for (const char c : digits) {
      const auto digit = static_cast<unsigned>(static_cast<unsigned char>(c) - '0');
      if (digit > 9) return false;
      value = value * 10 + digit;
    }
    return true;
  }
  for (const char c : digits) {
    const auto digit = static_cast<unsigned>(static_cast<unsigned char>(c) - '0');
    // Twenty digits or more may still fit, as with leading zeros or 18446744073709551615, so each
    // multiply and add is checked. On failure value may hold a partial result.
    if (digit > 9 || __builtin_mul_overflow(value, 10u, &value) || __builtin_add_overflow(value, digit, &value)) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool read_nonnegative(std::string_view text, std::uint64_t& value) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  return read_whole(text, value);
}

bool read_integer(std::string_view text, std::int64_t& value) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  std::uint64_t magnitude = 0;
  if (!read_whole(text, magnitude)) return false;
  constexpr std::uint64_t kMaxPositive = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // The negative range reaches one further: -9223372036854775808 passes while +9223372036854775808
  // fails.
  if (magnitude > kMaxPositive + (negative ? 1 : 0)) return false;
  // -2^63 has no positive counterpart: negate in unsigned arithmetic.
  value = static_cast<std::int64_t>(negative ? 0 - magnitude : magnitude);
  return true;
}

std::optional<std::uint64_t> word(const std::optional<qorv_json::Value>& value) {
  // Trying nonnegative first keeps words above 2^63 - 1; a negative one keeps its bit pattern, so
  // -1 becomes 2^64 - 1.
  if (const auto unsigned_value = nonnegative(value)) return unsigned_value;
  if (const auto signed_value = integer(value)) return static_cast<std::uint64_t>(*signed_value);
  return std::nullopt;
}

}  // namespace qorv_arena_data::value_forms
