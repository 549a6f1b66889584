#pragma once
// Character classes of Unicode code points shared by the text rules.
#include <string_view>

namespace veva_varu::unicode {

// The Unicode White_Space property, its 25 code points: U+0009..U+000D, U+0020,
// U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F and
// U+3000.
constexpr bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// A control character: C0 (below U+0020), DEL (U+007F) or C1 (U+0080..U+009F).
constexpr bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// True when `text` is valid UTF-8 whose first or last code point is
// White_Space; false for the empty text and for text that is not UTF-8.
bool has_surrounding_white_space(std::string_view text);

}  // namespace veva_varu::unicode
