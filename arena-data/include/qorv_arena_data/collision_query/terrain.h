#pragma once
// Terrain heightfields as triangle surfaces, read by the terrain and support
// queries.
//
// A heightfield is the collision part of a terrain product: nx by nz samples
// in millimetres, `sample_spacing_millimeters` apart from the origin. Cell
// (i, j) is split along the diagonal from sample (i+1, j) to (i, j+1); with
// local coordinates u, v in [0, 1] (u along X) its lower triangle (u + v <= 1)
// is h00 + u(h10 - h00) + v(h01 - h00) and its upper triangle
// h11 + (1 - u)(h01 - h11) + (1 - v)(h10 - h11). The domain is closed. A
// heightfield is usable only with nx >= 2, nz >= 2, a positive spacing and
// exactly nx * nz heights; any other is InvalidPreparedData.
#include <cstdint>
#include <optional>

#include "qorv_arena_data/collision_query/query_error.h"

namespace qorv_arena_data {
struct ArenaTerrainCollision;
}

namespace qorv_arena_data::collision_query::terrain {

// The highest terrain of one heightfield inside the rectangle of centre
// (center_x, center_z) and half extents, in world units; the part of the
// rectangle outside the domain is not looked at; none when the rectangle
// misses the domain. Exact: the surface is planar on each triangle. Pure;
// allocates nothing.
ArenaQueryResult<std::optional<float>> heightfield_maximum_within(const ArenaTerrainCollision& heightfield,
                                                                  float center_x, float center_z,
                                                                  float half_extent_x, float half_extent_z);

// The state of the terrain sweep inside one cell: the swept point's bottom
// against the cell's two triangles. Lengths in world units, 64-bit floats.
struct TraceInterval {
  const ArenaTerrainCollision* heightfield = nullptr;
  std::uint32_t sample_count_x = 0;
  std::uint32_t sample_count_z = 0;
  double origin_x = 0.0;
  double origin_z = 0.0;
  double spacing = 0.0;
  double start_x = 0.0, start_y = 0.0, start_z = 0.0;
  double end_x = 0.0, end_y = 0.0, end_z = 0.0;
  double clearance = 0.0;   // 0 or more
  double grid_start_x = 0.0;  // the start in sample units
  double grid_start_z = 0.0;
  double grid_delta_x = 0.0;  // the whole motion in sample units
  double grid_delta_z = 0.0;
  std::int32_t cell_x = 0;
  std::int32_t cell_z = 0;

  // The bottom of the swept point at `fraction` minus the height of the
  // cell's lower (or upper) triangle's plane under it, in world units.
  ArenaQueryResult<double> height_gap(bool lower_triangle, double fraction) const;

  // The first fraction in [t0, t1] at which the bottom reaches the triangle
  // under the interval's middle (within 0.0000001), or none.
  ArenaQueryResult<std::optional<double>> planar_hit(double t0, double t1) const;
};

}  // namespace qorv_arena_data::collision_query::terrain
