#pragma once
// One axis of a pilot's flight controls.
#include <cstdint>

namespace qorv_simulation {

// A three-state control axis; the underlying value is the axis direction.
enum class ControlAxis : std::int8_t {
  Negative = -1,
  Neutral = 0,
  Positive = 1,
};

}  // namespace qorv_simulation
