#pragma once
// The number forms of the lane's log lines.
#include <array>
#include <charconv>
#include <cmath>
#include <string>

namespace qorv_server::trusted_lan {

// Shortest decimal that reads back to the same float, never in exponent
// form; "NaN", "inf", "-inf" for the others.
inline std::string decimal(float value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0.0f ? "inf" : "-inf";
  std::array<char, 64> text{};
  const auto written = std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  return std::string(text.data(), written.ptr);
}

}  // namespace qorv_server::trusted_lan
