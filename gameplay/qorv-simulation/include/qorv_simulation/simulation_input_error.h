#pragma once
// The error of every fixed-step ship model (flight, boost yaw, hover,
// attitude, vitality and the impact laws): an input the model cannot use,
// named by a static text. A step that returns it has changed nothing.
#include <cstdint>
#include <string>
#include <string_view>

namespace qorv_simulation {

enum class SimulationInputErrorKind : std::uint8_t {
  NonFinite = 0,   // "{field} must be finite"
  OutOfRange = 1,  // "{field} is outside its valid range"
};

struct SimulationInputError {
  SimulationInputErrorKind kind = SimulationInputErrorKind::NonFinite;
  std::string_view field;  // static text naming the input, e.g. "elapsed_seconds"

  static constexpr SimulationInputError non_finite(std::string_view field) {
    return {SimulationInputErrorKind::NonFinite, field};
  }
  static constexpr SimulationInputError out_of_range(std::string_view field) {
    return {SimulationInputErrorKind::OutOfRange, field};
  }
  friend bool operator==(const SimulationInputError&, const SimulationInputError&) = default;
};

// e.g. "elapsed_seconds must be finite".
std::string message(const SimulationInputError& error);

}  // namespace qorv_simulation
