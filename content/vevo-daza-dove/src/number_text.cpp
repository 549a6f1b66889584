/*
 * Turns the text of JSON numbers into doubles and fixed-width integers. The integer conversions
 * accept plain digits only, with a leading minus for the signed one, and give no value when the
 * text is malformed or out of range. The double conversion always gives a value, falling back on
 * the decimal magnitude to choose infinity or zero when the number does not fit.
 */
#include "vevo_daza_dove/number_text.h"

#include <charconv>
#include <limits>
#include <system_error>

namespace vevo_daza_dove::number_text {
namespace {

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (const char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Decimal order of magnitude of a JSON number whose digits are not all zero:
// the value lies in [10^(m-1), 10^m). Saturates for absurd exponents.
long long magnitude(std::string_view text) {
  std::size_t p = text.starts_with('-') ? 1 : 0;
  long long leading = 0;    // position of the first non-zero digit relative to the point
  long long integer_digits = 0;
  bool seen_point = false;
  bool found = false;
  long long fraction_zeros = 0;
  for (; p < text.size() && text[p] != 'e' && text[p] != 'E'; ++p) {
    const char c = text[p];
    if (c == '.') {
      seen_point = true;
      continue;
    }
    if (!seen_point) {
      if (found || c != '0') {
        found = true;
        ++integer_digits;
      }
    } else if (!found) {
      if (c == '0') {
        ++fraction_zeros;
      } else {
        found = true;
      }
    }
  }
  // For 0.0012e5 there are two zeros after the point, so leading is -2, and the exponent 5 makes
  // 3: the value 120 lies in [100, 1000).
  leading = integer_digits > 0 ? integer_digits : -fraction_zeros;
  long long exponent = 0;
  if (p < text.size()) {
    ++p;
    bool negative = false;
    if (p < text.size() && (text[p] == '+' || text[p] == '-')) negative = text[p++] == '-';
    constexpr long long kCap = 1'000'000'000'000LL;
    for (; p < text.size(); ++p) {
      exponent = exponent * 10 + (text[p] - '0');
      // Clamping after each digit keeps the next multiplication by 10 far inside long long,
      // however many digits the exponent has.
      if (exponent > kCap) exponent = kCap;
    }
    if (negative) exponent = -exponent;
  }
  return leading + exponent;
}

template <typename T>
std::optional<T> to_unsigned(std::string_view text) {
  // Refuses signs, points, exponents and empty text up front; from_chars then still reports values
  // too large for T, such as 65536 for 16 bits.
  if (!all_digits(text)) return std::nullopt;
  T value = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

// The end pointer is not compared, so callers must pass text already known to be a whole JSON
// number. 1e400 has magnitude 401 and becomes infinity; 1e-400 has magnitude -399 and becomes
// zero, with the sign kept in both cases.
double to_f64(std::string_view text) {
  double value = 0.0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
  if (r.ec == std::errc()) return value;
  // Out of range: from_chars leaves the value untouched, so decide between
  // overflow and underflow from the decimal magnitude.
  const bool negative = text.starts_with('-');
  if (magnitude(text) > 0) {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  return negative ? -0.0 : 0.0;
}

// Digits are checked without the sign but parsed with it, so -2147483648 is accepted although its
// positive counterpart would not fit.
std::optional<std::int32_t> to_i32(std::string_view text) {
  const bool negative = text.starts_with('-');
  const std::string_view digits = negative ? text.substr(1) : text;
  if (!all_digits(digits)) return std::nullopt;
  std::int32_t value = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::uint16_t> to_u16(std::string_view text) { return to_unsigned<std::uint16_t>(text); }
std::optional<std::uint32_t> to_u32(std::string_view text) { return to_unsigned<std::uint32_t>(text); }
std::optional<std::uint64_t> to_u64(std::string_view text) { return to_unsigned<std::uint64_t>(text); }

}  // namespace vevo_daza_dove::number_text
