#pragma once
// The box above a socket's deck in which nothing may be deployed, and the
// search for the nearest whole-metre point outside it.
#include <cstdint>
#include <optional>

#include "qorv_simulation/planar_position.h"

namespace qorv_simulation {

// Millimetres. The centre is an offset from the point being tested; the box
// covers |offset x - centre_x| <= half_x and |offset y - centre_y| <= half_y.
struct PowerGridDeploymentExclusion {
  std::int32_t centre_x = 0;
  std::int32_t centre_y = 0;
  std::uint32_t half_x = 0;
  std::uint32_t half_y = 0;

  // The requested point when it is clear of the box; otherwise the point moved
  // the fewest whole metres along one of +x, -x, +y, -y (in that order on equal
  // counts) that leaves the box and stays within 0..x_max, 0..y_max, using at
  // most `max_steps` metres. None when the request lies outside the bounds or
  // no direction works.
  std::optional<PlanarPosition> nearest_clear_position(PlanarPosition requested, std::int32_t x_max,
                                                       std::int32_t y_max, std::uint32_t max_steps) const;

  bool operator==(const PowerGridDeploymentExclusion&) const = default;
};

}  // namespace qorv_simulation
