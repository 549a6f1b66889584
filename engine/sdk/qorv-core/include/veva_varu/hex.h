#pragma once
// Lower-case hexadecimal text of byte strings.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace veva_varu::hex {

std::string encode(std::span<const std::uint8_t> bytes);

// Decodes lower-case hex only; upper case, odd length or other characters give
// nullopt.
std::optional<std::vector<std::uint8_t>> decode_lower(std::string_view text);

// Fills `out` from exactly 2 * out.size() lower-case hex digits; false for any
// other text (then `out` holds an unspecified part of the bytes). Allocates
// nothing, for fixed-size digests.
bool decode_lower_into(std::string_view text, std::span<std::uint8_t> out);

// True when every byte of `text` is "0"-"9" or "a"-"f" (the empty text too).
bool is_lower_hex(std::string_view text);

// True when `text` is exactly `digits` bytes of "0"-"9" and "a"-"f".
bool is_lower_hex(std::string_view text, std::size_t digits);

}  // namespace veva_varu::hex
