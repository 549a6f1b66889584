#pragma once
// Lower-case hexadecimal text of byte strings.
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

}  // namespace veva_varu::hex
