#pragma once
// A position on the horizontal world plane, as the bots' planning sees it.

namespace qorv_simulation_ai {

// Metres along world X and world Z (+Y is up and plays no part).
struct NavigationPoint {
  float x = 0.0f;
  float z = 0.0f;
  bool operator==(const NavigationPoint&) const = default;
};

}  // namespace qorv_simulation_ai
