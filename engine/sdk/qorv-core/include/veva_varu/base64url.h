#pragma once
// Unpadded base64url (letters, digits, "-" and "_"), read strictly: no "="
// padding, no other character, no length that leaves a single character
// over (length % 4 == 1), and the unused low bits of the last character zero.
// So every byte string has exactly one text and every text read back encodes
// to itself.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace veva_varu::base64url {

// The length of the text of `bytes` bytes.
constexpr std::size_t encoded_length(std::size_t bytes) { return bytes / 3 * 4 + (bytes % 3 == 0 ? 0 : bytes % 3 + 1); }

// The number of bytes a text of `chars` characters decodes to; none for a
// length % 4 == 1, which no byte string has.
constexpr std::optional<std::size_t> decoded_length(std::size_t chars) {
  if (chars % 4 == 1) return std::nullopt;
  return chars / 4 * 3 + (chars % 4 == 0 ? 0 : chars % 4 - 1);
}

std::string encode(std::span<const std::uint8_t> bytes);

// Writes the text of `bytes` into the start of `out`; returns its length, or
// none when `out` is too short (then nothing is written). Allocates nothing.
std::optional<std::size_t> encode_into(std::span<const std::uint8_t> bytes, std::span<char> out);

// Decodes `text` into the start of `out`; returns the number of bytes, or
// none when the text is not strict unpadded base64url or decodes to more than
// out.size() bytes. After a refusal `out` may hold part of the bytes: a caller
// decoding secrets wipes it either way. Allocates nothing.
std::optional<std::size_t> decode_into(std::string_view text, std::span<std::uint8_t> out);

std::optional<std::vector<std::uint8_t>> decode(std::string_view text);

// True when every character of `text` is of the alphabet.
bool is_alphabet(std::string_view text);

// True when `text` would decode: the strict rules, without writing anything.
bool is_valid(std::string_view text);

}  // namespace veva_varu::base64url
