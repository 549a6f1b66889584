#pragma once
// Lookup of a small enum by its wire text, shared by the enum codecs.
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace qorv_protocol {

// The enum whose value is the index of `text` in `names` (exact match).
template <typename Enum>
std::optional<Enum> from_wire_name(std::span<const std::string_view> names, std::string_view text) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == text) return static_cast<Enum>(i);
  }
  return std::nullopt;
}

}  // namespace qorv_protocol
