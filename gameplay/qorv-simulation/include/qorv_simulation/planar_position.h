#pragma once
// Planar positions of the match: whole metres in the arena's horizontal plane
// (x along world X, y along world Z). Distances are compared squared in 128-bit
// integers, so no pair of 32-bit coordinates can overflow.
#include <cstdint>

namespace qorv_simulation {

struct PlanarPosition {
  std::int32_t x = 0;  // metres
  std::int32_t y = 0;  // metres
  bool operator==(const PlanarPosition&) const = default;
};

// |a - b|², exact for any two positions (at most 2^65).
constexpr __int128 squared_distance(PlanarPosition a, PlanarPosition b) {
  const __int128 dx = static_cast<__int128>(a.x) - b.x;
  const __int128 dy = static_cast<__int128>(a.y) - b.y;
  return dx * dx + dy * dy;
}

// r² of a radius given in whole metres.
constexpr __int128 squared_radius(std::uint32_t radius) {
  return static_cast<__int128>(radius) * radius;
}

}  // namespace qorv_simulation
