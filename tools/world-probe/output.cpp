/*
 * Turns floats into their shortest round-trip text, whatever the locale, and joins three of them
 * with commas for the printed lines.
 */
#include "output.h"

#include <charconv>

namespace world_probe {

std::string number(float value) {
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  (void)ec;  // 64 bytes hold every float
  return std::string(buffer, end);
}

std::string triple(const std::array<float, 3>& value) {
  return number(value[0]) + "," + number(value[1]) + "," + number(value[2]);
}

}  // namespace world_probe
