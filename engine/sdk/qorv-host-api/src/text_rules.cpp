#include "qorv_host_api/text_rules.h"

#include <cstdint>

#include "veva_varu/utf8.h"

namespace qorv_host_api::text_rules {

std::optional<char32_t> next_code_point(std::string_view text, std::size_t& at) {
  if (at >= text.size()) return std::nullopt;
  const auto b0 = static_cast<std::uint8_t>(text[at]);
  std::size_t len = 1;
  if (b0 >= 0xF0) {
    len = 4;
  } else if (b0 >= 0xE0) {
    len = 3;
  } else if (b0 >= 0xC0) {
    len = 2;
  }
  if (text.size() - at < len || !veva_varu::utf8::is_valid(text.substr(at, len))) return std::nullopt;
  char32_t c = len == 1 ? b0 : len == 2 ? (b0 & 0x1Fu) : len == 3 ? (b0 & 0x0Fu) : (b0 & 0x07u);
  for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<std::uint8_t>(text[at + k]) & 0x3Fu);
  at += len;
  return c;
}

namespace {

// Applies `refused` to every code point; false for invalid UTF-8 or a refusal.
template <typename Pred>
bool none_of(std::string_view text, Pred refused) {
  if (!veva_varu::utf8::is_valid(text)) return false;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto c = next_code_point(text, at);
    if (!c || refused(*c)) return false;
  }
  return true;
}

}  // namespace

bool free_of_control_characters(std::string_view text) { return none_of(text, is_control); }

bool free_of_whitespace(std::string_view text) { return none_of(text, is_whitespace); }

bool free_of_surrounding_whitespace(std::string_view text) {
  if (!veva_varu::utf8::is_valid(text)) return false;
  if (text.empty()) return true;
  std::size_t at = 0;
  if (is_whitespace(*next_code_point(text, at))) return false;
  // The last code point starts at the last byte that is not a continuation byte.
  std::size_t last = text.size() - 1;
  while (last > 0 && (static_cast<std::uint8_t>(text[last]) & 0xC0u) == 0x80u) --last;
  return !is_whitespace(*next_code_point(text, last));
}

}  // namespace qorv_host_api::text_rules
