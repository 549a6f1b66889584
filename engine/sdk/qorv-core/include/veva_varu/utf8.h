#pragma once
// UTF-8 validation shared by the text types.
#include <cstddef>
#include <cstdint>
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

}  // namespace veva_varu::utf8
