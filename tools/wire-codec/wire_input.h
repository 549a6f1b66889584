#pragma once
// What every wire-codec subcommand shares: the tool's name, the bound of its
// standard input and the hex it reads there.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veva_varu/hex.h"

namespace wire_codec {

inline constexpr std::string_view kTool = "wire-codec";
// Far above any packet's hex, so an over-long packet still reaches the
// decoder and is refused by its own bound.
inline constexpr std::size_t kMaxInputBytes = 1 << 20;

// Hex digits of either case with white space anywhere; none for anything else.
inline std::optional<std::vector<std::uint8_t>> parse_hex(std::string_view text) {
  std::string compact;
  for (const char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') continue;
    compact += (c >= 'A' && c <= 'F') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return veva_varu::hex::decode_lower(compact);
}

}  // namespace wire_codec
