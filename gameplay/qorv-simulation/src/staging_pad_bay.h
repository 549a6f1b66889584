#pragma once
// The bay of a staging pad: the stretch in front of it that a ship must leave
// before another ship may spawn there.
#include <array>
#include <cstdint>

#include "qorv_simulation/planar_position.h"
#include "qorv_simulation/power_grid_topology.h"

namespace qorv_simulation::detail {

// Whether `point` (whole metres) lies 12 m behind to 36 m in front of the pad
// along its facing, and at most 14 m to either side. Exact for any points.
constexpr bool in_pad_bay(const PowerGridStagingPad& pad, PlanarPosition point) {
  constexpr std::array<std::array<std::int64_t, 2>, 4> kFacing{{{-1, 0}, {1, 0}, {0, -1}, {0, 1}}};
  const std::int64_t dx = kFacing[pad.facing & 3u][0], dy = kFacing[pad.facing & 3u][1];
  const std::int64_t ax = std::int64_t{point.x} - pad.position.x;
  const std::int64_t ay = std::int64_t{point.y} - pad.position.y;
  const std::int64_t along = dx * ax + dy * ay;
  const std::int64_t across = dx * ay - dy * ax;
  return along >= -12 && along <= 36 && across >= -14 && across <= 14;
}

}  // namespace qorv_simulation::detail
