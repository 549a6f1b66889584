#pragma once
// The length framing shared by the key transcript and every handshake proof:
// the label's bytes, then for each part in order the byte 0x00, the part's
// length as ASCII decimal digits without leading zeros ("0" for an empty
// part), the byte 0x00 and the part's bytes.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace qorv_session {

// One part of a framed message, borrowed from the caller.
using FramePart = std::span<const std::uint8_t>;

// The bytes of a text as a part.
inline FramePart text_part(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

namespace length_framing {

// How many bytes the label and the framed parts take together.
std::size_t framed_size(std::string_view label, std::span<const FramePart> parts);

// Writes the framed message at the start of `out` and returns its length; none
// when it would not fit, and then nothing has been written.
std::optional<std::size_t> write(std::string_view label, std::span<const FramePart> parts, std::span<std::uint8_t> out);

}  // namespace length_framing

}  // namespace qorv_session
