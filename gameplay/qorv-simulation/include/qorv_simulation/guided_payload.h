#pragma once
// The payload of a guided round.
#include <cstdint>

namespace qorv_simulation {

// The value is its wire number.
enum class GuidedPayload : std::uint8_t { Kinetic = 0, Emp = 1 };

}  // namespace qorv_simulation
