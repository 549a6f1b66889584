#pragma once
// The text of the built-in scenarios' lines: values appended in order, text
// as it is, integers in decimal, booleans as true and false, floats as the
// shortest decimal that reads back to the same value (never in exponent
// form, no decimal point when whole).
#include <array>
#include <charconv>
#include <string>
#include <string_view>
#include <type_traits>

namespace qorv_game_product::scenario_text {

template <typename T>
void append(std::string& out, const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    out += value ? "true" : "false";
  } else if constexpr (std::is_floating_point_v<T>) {
    std::array<char, 64> text{};
    const auto r = std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    out.append(text.data(), r.ptr);
  } else if constexpr (std::is_integral_v<T>) {
    std::array<char, 24> text{};
    const auto r = std::to_chars(text.data(), text.data() + text.size(), +value);
    out.append(text.data(), r.ptr);
  } else {
    out += std::string_view(value);
  }
}

template <typename... Values>
std::string line(const Values&... values) {
  std::string out;
  (append(out, values), ...);
  return out;
}

}  // namespace qorv_game_product::scenario_text
