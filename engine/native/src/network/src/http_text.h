#pragma once
// Small text helpers of the map-transfer exchange: white space, field names
// without regard to letter case, decimal numbers and a bounded head writer.
#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qorv_native::http_text {

// White space as a request line splits at it.
inline bool is_white(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// `value` without leading and trailing spaces and tabs.
inline std::string_view trim(std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  return value;
}

// `name` equals `lower` (given in lower case) without regard to ASCII case.
inline bool same_name(std::string_view name, std::string_view lower) {
  if (name.size() != lower.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

inline bool all_digits(std::string_view text) {
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A plain decimal number (digits only, at least one) that fits 64 bits.
inline bool parse_u64(std::string_view digits, std::uint64_t& out) {
  if (digits.empty() || !all_digits(digits)) return false;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
  return error == std::errc() && end == digits.data() + digits.size();
}

// Calls `field(name, value)` for each header line of `lines` (every line
// ending in CR LF), the value without surrounding spaces and tabs; false when
// a line begins with a space or a tab, has no colon, or `field` returns false.
template <typename Field>
bool for_each_field(std::string_view lines, Field&& field) {
  while (!lines.empty()) {
    const std::size_t end = lines.find("\r\n");
    const std::string_view line = lines.substr(0, end);
    lines.remove_prefix(end + 2);
    if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) return false;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || !field(line.substr(0, colon), trim(line.substr(colon + 1)))) return false;
  }
  return true;
}

// A digest text: exactly 64 characters of '0'-'9' and 'a'-'f' before its NUL.
bool is_digest_text(const char* text);

// Appends text and decimal numbers to a fixed buffer; remembers an overflow.
class Writer {
 public:
  Writer(char* out, std::size_t capacity) : out_(out), capacity_(capacity) {}
  void text(std::string_view t) {
    if (!ok_ || t.size() > capacity_ - length_) {
      ok_ = false;
      return;
    }
    std::copy_n(t.data(), t.size(), out_ + length_);
    length_ += t.size();
  }
  void number(std::uint64_t value) {
    char digits[24];
    const auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
    text(std::string_view(digits, static_cast<std::size_t>(end - digits)));
  }
  bool ok() const { return ok_; }
  std::size_t length() const { return length_; }

 private:
  char* out_;
  std::size_t capacity_;
  std::size_t length_ = 0;
  bool ok_ = true;
};

}  // namespace qorv_native::http_text
