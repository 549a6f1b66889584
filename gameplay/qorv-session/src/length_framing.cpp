/*
 * Joins a label and a list of parts into one unambiguous message by writing a zero byte, the
 * decimal length, another zero byte and then the bytes for each part. The lengths keep "ab", "c"
 * apart from "a", "bc".
 */
#include "qorv_session/length_framing.h"

#include <algorithm>
#include <charconv>

namespace qorv_session::length_framing {

namespace {

// The decimal digits of a length; 20 digits hold any 64-bit value.
struct Digits {
  char text[20];
  std::size_t count;
};

Digits digits_of(std::size_t value) {
  Digits digits{};
  const auto written = std::to_chars(digits.text, digits.text + sizeof digits.text, value);
  digits.count = static_cast<std::size_t>(written.ptr - digits.text);
  return digits;
}

}  // namespace

std::size_t framed_size(std::string_view label, std::span<const FramePart> parts) {
  std::size_t size = label.size();
  // Must count exactly what write() emits: label "L" with the part "abc" takes 1 + 2 + 1 + 3 = 7
  // bytes.
  for (const FramePart part : parts) size += 2 + digits_of(part.size()).count + part.size();
  return size;
}

std::optional<std::size_t> write(std::string_view label, std::span<const FramePart> parts,
                                 std::span<std::uint8_t> out) {
  const std::size_t size = framed_size(label, parts);
  // Checked before the first byte is written, so a buffer that is too small stays untouched.
  if (size > out.size()) return std::nullopt;
  auto at = std::ranges::copy(label, out.begin()).out;
  for (const FramePart part : parts) {
    const Digits digits = digits_of(part.size());
    *at++ = 0x00;
    at = std::ranges::copy(digits.text, digits.text + digits.count, at).out;
    *at++ = 0x00;
    at = std::ranges::copy(part, at).out;
  }
  return size;
}

}  // namespace qorv_session::length_framing
