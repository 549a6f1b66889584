/*
 * Finds the nearest whole-metre position outside a rectangular exclusion box by moving straight
 * along one axis. The box is held in millimetres relative to the requested position, while
 * positions and steps are in metres. A request that is already clear comes back unchanged, and one
 * off the map or without a reachable exit gives nothing.
 */
#include "qorv_simulation/deployment_exclusion.h"

#include <array>
#include <cstdlib>
#include <limits>

#include "veva_varu/int_math.h"

namespace qorv_simulation {

std::optional<PlanarPosition> PowerGridDeploymentExclusion::nearest_clear_position(PlanarPosition requested,
                                                                                   std::int32_t x_max,
                                                                                   std::int32_t y_max,
                                                                                   std::uint32_t max_steps) const {
  if (requested.x < 0 || requested.y < 0 || requested.x > x_max || requested.y > y_max) return std::nullopt;
  // All arithmetic in 64 bits: the box reaches 2^32 mm, a point 2^31 m.
  const std::int64_t cx = centre_x, cy = centre_y, hx = half_x, hy = half_y;
  // The comparison is strict, so a point exactly on the edge still counts as inside.
  const auto outside = [&](std::int64_t offset_x_mm, std::int64_t offset_y_mm) {
    return std::llabs(offset_x_mm - cx) > hx || std::llabs(offset_y_mm - cy) > hy;
  };
  if (outside(0, 0)) return requested;

  // Steps are the whole metres needed to pass one edge. With hx 2500 and cx 300, floor(2800 /
  // 1000) + 1 = 3, and 3000 - 300 = 2700 exceeds 2500. The extra 1 matters when the distance is a
  // whole number of metres, since the edge itself is inside.
  struct Direction {
    std::int64_t dx, dy, steps;
  };
  // Inside the box |centre| <= half, so every numerator is at least 0.
  const std::array<Direction, 4> directions{{
      {1, 0, veva_varu::floor_div<std::int64_t>(hx + cx, 1000) + 1},
      {-1, 0, veva_varu::floor_div<std::int64_t>(hx - cx, 1000) + 1},
      {0, 1, veva_varu::floor_div<std::int64_t>(hy + cy, 1000) + 1},
      {0, -1, veva_varu::floor_div<std::int64_t>(hy - cy, 1000) + 1},
  }};
  std::optional<PlanarPosition> best;
  std::int64_t best_steps = std::numeric_limits<std::int64_t>::max();
  for (const Direction& d : directions) {
    // An equal step count does not replace the best so far, so ties go to the earlier direction:
    // +x, -x, +y, -y.
    if (d.steps > std::int64_t{max_steps} || d.steps >= best_steps) continue;
    const std::int64_t x = requested.x + d.dx * d.steps;
    const std::int64_t y = requested.y + d.dy * d.steps;
    if (x < 0 || y < 0 || x > x_max || y > y_max) continue;  // also keeps x and y within 32 bits
    if (!outside((x - requested.x) * 1000, (y - requested.y) * 1000)) continue;
    best = PlanarPosition{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)};
    best_steps = d.steps;
  }
  return best;
}

}  // namespace qorv_simulation
