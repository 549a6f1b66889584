#pragma once
// Identifies a ship frame (hull design).
#include <cstdint>

namespace qorv_simulation {

// The value is the unsigned integer that names the frame on the wire.
enum class ShipFrameId : std::uint8_t {
  RorarizivoV2 = 1,
};

}  // namespace qorv_simulation
