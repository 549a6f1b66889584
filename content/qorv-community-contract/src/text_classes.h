#pragma once
// ASCII character classes and the "token" shape (a bounded length, a first
// character of one class, the rest of another) shared by the rules of the
// community documents.
#include <cstddef>
#include <string_view>

namespace qorv_community_contract::detail {

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
constexpr bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
// a-z, 0-9.
constexpr bool is_lower_alnum(char c) { return is_lower(c) || is_digit(c); }
// A-Z, a-z, 0-9.
constexpr bool is_alnum(char c) { return is_lower(c) || is_upper(c) || is_digit(c); }
// 0-9, a-f, A-F.
constexpr bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

using CharClass = bool (*)(char);

// `min` to `max` bytes, the first in `first`, every further one in `rest`.
constexpr bool is_token(std::string_view text, std::size_t min, std::size_t max, CharClass first, CharClass rest) {
  if (text.size() < min || text.size() > max || text.empty() || !first(text.front())) return false;
  for (std::size_t i = 1; i < text.size(); ++i) {
    if (!rest(text[i])) return false;
  }
  return true;
}

// Every byte of `text` is in `allowed` (true for the empty text).
constexpr bool all_of(std::string_view text, CharClass allowed) {
  for (const char c : text) {
    if (!allowed(c)) return false;
  }
  return true;
}

}  // namespace qorv_community_contract::detail
