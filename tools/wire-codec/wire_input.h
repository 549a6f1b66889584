#pragma once
// What every wire-codec subcommand shares: the tool's name, the bound of its
// standard input and the hex it reads there.
#include <charconv>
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

// A decimal number within `low..=high`, the whole text; none otherwise.
template <typename T>
std::optional<T> parse_number(std::string_view text, T low, T high) {
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) return std::nullopt;
  return value;
}

}  // namespace wire_codec
