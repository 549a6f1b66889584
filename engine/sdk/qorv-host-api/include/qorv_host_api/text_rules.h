#pragma once
// Character rules shared by the host value types: control characters,
// Unicode white space and the decoding that the text rules walk with.
#include <cstddef>
#include <optional>
#include <string_view>

namespace qorv_host_api::text_rules {

// A control character: C0 (below U+0020), DEL (U+007F) or C1 (U+0080..U+009F).
constexpr bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// The Unicode White_Space property.
constexpr bool is_whitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Decodes the code point that starts at `at` of valid UTF-8 and advances `at`
// past it. Text that is not valid UTF-8 gives nothing and leaves `at` alone.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& at);

// True when `text` is valid UTF-8 and no code point is a control character.
bool free_of_control_characters(std::string_view text);

// True when `text` is valid UTF-8 holding no white space at all.
bool free_of_whitespace(std::string_view text);

// True when `text` is valid UTF-8 that neither begins nor ends with white space.
bool free_of_surrounding_whitespace(std::string_view text);

}  // namespace qorv_host_api::text_rules
