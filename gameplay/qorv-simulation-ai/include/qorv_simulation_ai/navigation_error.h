#pragma once
// Refusals of the bots' grid navigation, each with its fixed English text.
#include <cstdint>
#include <string_view>

namespace qorv_simulation_ai {

enum class NavigationError : std::uint8_t {
  NonFinitePoint = 0,      // a point given to a probe was NaN or infinite
  InvalidGrid = 1,         // a grid dimension or the tile size is 0 or above 65,535
  PlaneMismatch = 2,       // the bit planes do not describe the grid
  CellCapacity = 3,        // more cells than a navigator may hold
  RevisionReused = 4,      // one revision named two different grids
  ReplanTickOverflow = 5,  // tick + replan interval does not fit in 64 bits
};

// e.g. "navigation planes do not match the arena grid".
std::string_view message(NavigationError error);

}  // namespace qorv_simulation_ai
