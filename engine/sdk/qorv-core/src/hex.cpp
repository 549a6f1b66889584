/*
 * Converts bytes to lower-case hex, high digit first, and back. decode_lower sizes a vector and
 * leaves the parsing to decode_lower_into; both that and is_lower_hex rest on one digit test that
 * refuses upper case.
 */
#include "veva_varu/hex.h"

namespace veva_varu::hex {

namespace {

// The value of one lower-case hex digit, or -1.
int lower_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::string encode(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.resize(bytes.size() * 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // The byte 0xa7 becomes 'a' and then '7'.
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0x0F];
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> decode_lower(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> out(text.size() / 2);
  if (!decode_lower_into(text, out)) return std::nullopt;
  return out;
}

bool decode_lower_into(std::string_view text, std::span<std::uint8_t> out) {
  // The parity test is needed as well: five digits would otherwise match a two-byte out, since 5 /
  // 2 is 2.
  if (text.size() / 2 != out.size() || text.size() % 2 != 0) return false;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int high = lower_digit_value(text[2 * i]);
    const int low = lower_digit_value(text[2 * i + 1]);
    // Bytes decoded before the bad digit remain in out.
    if (high < 0 || low < 0) return false;
    out[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return true;
}

// Empty text passes, as there is no digit to refuse.
bool is_lower_hex(std::string_view text) {
  for (const char c : text) {
    if (lower_digit_value(c) < 0) return false;
  }
  return true;
}

bool is_lower_hex(std::string_view text, std::size_t digits) { return text.size() == digits && is_lower_hex(text); }

}  // namespace veva_varu::hex
