#pragma once
// UTF-8 validation, decoding and encoding shared by the text types.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace veva_varu::utf8 {

// True when `bytes` is well-formed UTF-8 (no overlongs, no surrogates, no code
// point above U+10FFFF).
bool is_valid(std::string_view bytes);

// Encodes `code_point` into `out` (room for 4 bytes); returns the length, or 0
// for a surrogate or a value above U+10FFFF.
std::size_t encode(char32_t code_point, char* out);

// Copies `count` bytes (a plain out-of-line memcpy for the inline text types).
void copy_bytes(char* destination, const char* source, std::size_t count);

// One code point read from UTF-8 and the number of bytes (1 to 4) it took.
struct Decoded {
  char32_t code_point = 0;
  std::size_t length = 0;
};

// Decodes the code point that starts at byte `at` of `text`. Nothing when `at`
// is at or past the end, or when the bytes there are not one well-formed
// sequence (a stray continuation byte, an overlong form, a surrogate, a value
// above U+10FFFF or a sequence cut short), so it is safe on any bytes.
std::optional<Decoded> decode(std::string_view text, std::size_t at);

// The first byte of the character that holds byte `at`: `at` moved back over
// continuation bytes, never below 0. At or past the end gives the size, so
// `character_start(text, n)` is also the longest cut of at most n bytes that
// splits no character.
std::size_t character_start(std::string_view text, std::size_t at);

// The length of valid UTF-8 `text` in UTF-16 code units: one per character,
// two for one beyond the Basic Multilingual Plane (a four-byte sequence).
std::size_t utf16_length(std::string_view text);

// True when `text` is valid UTF-8 and `test` holds for none of its code
// points (so true for the empty text, false for any text that is not UTF-8).
bool none_of(std::string_view text, bool (*test)(char32_t));

}  // namespace veva_varu::utf8
