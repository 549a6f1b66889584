/*
 * Converts between bytes and unpadded base64url text, either into a caller's buffer or into a
 * newly allocated container. Encoding packs three bytes into a 24-bit group and reads it out as
 * four 6-bit alphabet indexes; decoding reverses this through a lookup table built at compile
 * time. encode and decode size their result first, then leave the work to encode_into and
 * decode_into. Characters outside the alphabet, '=' included, are refused, and so are non-zero
 * unused bits at the end.
 */
#include "veva_varu/base64url.h"

#include <array>

namespace veva_varu::base64url {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
// Real values run from 0 to 63, so this marker cannot collide with one.
constexpr std::uint8_t kNotAlphabet = 0xff;

constexpr std::array<std::uint8_t, 256> make_values() {
  std::array<std::uint8_t, 256> values{};
  for (auto& v : values) v = kNotAlphabet;
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    // The cast matters where char is signed: a byte from 0x80 up would otherwise give a negative
    // index. 'A' maps to 0, 'a' to 26 and '_' to 63.
    values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return values;
}
constexpr std::array<std::uint8_t, 256> kValues = make_values();

std::uint8_t value_of(char c) { return kValues[static_cast<unsigned char>(c)]; }

}  // namespace

std::optional<std::size_t> encode_into(std::span<const std::uint8_t> bytes, std::span<char> out) {
  const std::size_t length = encoded_length(bytes.size());
  // Tested before the first write, so a failed call leaves out untouched. A larger buffer is fine;
  // its tail is not written.
  if (length > out.size()) return std::nullopt;
  std::size_t o = 0;
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // For example, 4d 61 6e forms 0x4d616e, which splits into 19, 22, 5 and 46, or "TWFu".
    const std::uint32_t group = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out[o++] = kAlphabet[(group >> 18) & 63];
    out[o++] = kAlphabet[(group >> 12) & 63];
    out[o++] = kAlphabet[(group >> 6) & 63];
    out[o++] = kAlphabet[group & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // One spare byte gives two characters and two give three. The missing low bits stay zero, as
    // decode_into demands: ff alone becomes "_w".
    std::uint32_t group = std::uint32_t{bytes[i]} << 16;
    if (rest == 2) group |= std::uint32_t{bytes[i + 1]} << 8;
    out[o++] = kAlphabet[(group >> 18) & 63];
    out[o++] = kAlphabet[(group >> 12) & 63];
    if (rest == 2) out[o++] = kAlphabet[(group >> 6) & 63];
  }
  return length;
}

std::string encode(std::span<const std::uint8_t> bytes) {
  std::string text(encoded_length(bytes.size()), '\0');
  encode_into(bytes, text);
  return text;
}

std::optional<std::size_t> decode_into(std::string_view text, std::span<std::uint8_t> out) {
  const auto length = decoded_length(text.size());
  if (!length || *length > out.size()) return std::nullopt;
  std::size_t o = 0;
  std::size_t i = 0;
  for (; i + 4 <= text.size(); i += 4) {
    const std::uint8_t a = value_of(text[i]), b = value_of(text[i + 1]), c = value_of(text[i + 2]),
                       d = value_of(text[i + 3]);
    // Earlier groups are already written by now, so after a failure out may hold part of the
    // result.
    if (a == kNotAlphabet || b == kNotAlphabet || c == kNotAlphabet || d == kNotAlphabet) return std::nullopt;
    const std::uint32_t group = (std::uint32_t{a} << 18) | (std::uint32_t{b} << 12) | (std::uint32_t{c} << 6) | d;
    out[o++] = static_cast<std::uint8_t>(group >> 16);
    out[o++] = static_cast<std::uint8_t>(group >> 8);
    out[o++] = static_cast<std::uint8_t>(group);
  }
  const std::size_t rest = text.size() - i;
  if (rest >= 2) {
    const std::uint8_t a = value_of(text[i]), b = value_of(text[i + 1]);
    // With only two characters left, the zero stands in for the third: it passes the alphabet test
    // and adds no bits.
    const std::uint8_t c = rest == 3 ? value_of(text[i + 2]) : std::uint8_t{0};
    if (a == kNotAlphabet || b == kNotAlphabet || c == kNotAlphabet) return std::nullopt;
    const std::uint32_t group = (std::uint32_t{a} << 18) | (std::uint32_t{b} << 12) | (std::uint32_t{c} << 6);
    // The bits past the last whole byte must be zero: 4 of them after two
    // characters, 2 after three.
    const std::uint32_t leftover = rest == 2 ? (group & 0xffff) : (group & 0xff);
    // Keeps one spelling per byte string: "_w" decodes to ff, but "_x" gives 0xff1000, whose
    // leftover 0x1000 is refused.
    if (leftover != 0) return std::nullopt;
    out[o++] = static_cast<std::uint8_t>(group >> 16);
    if (rest == 3) out[o++] = static_cast<std::uint8_t>(group >> 8);
  }
  return o;
}

std::optional<std::vector<std::uint8_t>> decode(std::string_view text) {
  const auto length = decoded_length(text.size());
  if (!length) return std::nullopt;
  std::vector<std::uint8_t> bytes(*length);
  if (!decode_into(text, bytes)) return std::nullopt;
  return bytes;
}

bool is_alphabet(std::string_view text) {
  for (const char c : text) {
    if (value_of(c) == kNotAlphabet) return false;
  }
  return true;
}

bool is_valid(std::string_view text) {
  // A single spare character carries 6 bits, too few for a byte.
  if (text.size() % 4 == 1 || !is_alphabet(text)) return false;
  // The unused low bits of a last partial group: 4 after two characters, 2
  // after three.
  const std::uint8_t mask = text.size() % 4 == 2 ? 0x0f : text.size() % 4 == 3 ? 0x03 : 0x00;
  // Only the last character can hold unused bits. The empty test must come first because back()
  // needs a character.
  return text.empty() || (value_of(text.back()) & mask) == 0;
}

}  // namespace veva_varu::base64url
