#pragma once
// Brute-force answers to the arena queries, written from the rules alone and
// without the spatial index's candidate lists: every primitive of the table is
// looked at in table order. Which primitives a query can reach is worked out
// from geometry the way arena-gen lists candidates: a chunk lists every
// primitive whose ground plan, edges included, touches one of its cells, and a
// query reaches the chunks its region's cells touch. Terrain is answered from
// the triangles' planes directly (barycentric heights, clipped polygons,
// segment-triangle prisms), not by walking cells.
//
// Slow on purpose; used by the property tests and beside the benchmarks.
#include <cstdint>
#include <optional>
#include <vector>

#include "qorv_arena_data/collision_query/query_types.h"
#include "qorv_arena_data/prepared_arena.h"

namespace query_reference {

using qorv_arena_data::PreparedArenaData;
using namespace qorv_arena_data::collision_query;

// All primitives that reach the first contact fraction, in table order.
struct SweepAnswer {
  std::optional<float> fraction;
  std::vector<ArenaCollisionHit> hits_at_fraction;
};

SweepAnswer first_collision(const PreparedArenaData& arena, ArenaVector3 start, ArenaVector3 end,
                            ArenaVector3 expansion, std::uint32_t category_mask);

bool any_overlap(const PreparedArenaData& arena, const IntegerAabb& aabb, std::uint32_t category_mask,
                 std::optional<std::uint32_t> except);

std::optional<ArenaSupportSurface> support(const PreparedArenaData& arena, const ArenaSupportQuery& query);

// Terrain answers in 64-bit floats, world units.

// The height of the plane of a triangle holding (x, z), in the first product
// whose domain holds the point.
std::optional<double> terrain_height(const PreparedArenaData& arena, float x, float z);

// The highest terrain inside the rectangle over every product of the mask
// (every product when there is none) whose own maximum is not above
// `maximum_top`: each triangle clipped to the
// rectangle, its plane taken at the clipped polygon's corners.
std::optional<double> terrain_maximum(const PreparedArenaData& arena, float center_x, float center_z,
                                      float half_extent_x, float half_extent_z,
                                      std::optional<std::uint32_t> category_mask, double maximum_top);

// The first fraction at which the lowered point enters the solid under any
// triangle of the mask's products, found per triangle from the segment's
// interval above it. `closest_gap` is the smallest height of the point over
// the surface met anywhere along the sweep (0 or below at a contact; huge
// when the sweep never passes over the terrain): a sweep that only grazes
// the surface has it near 0.
struct TerrainSweepAnswer {
  std::optional<double> fraction;
  double closest_gap = 1e300;
};
TerrainSweepAnswer terrain_sweep(const PreparedArenaData& arena, ArenaVector3 start, ArenaVector3 end,
                                 std::uint32_t category_mask, float clearance);

// `support` and `terrain_maximum` combined: the higher top, or the one found.
std::optional<double> support_including_terrain(const PreparedArenaData& arena, const ArenaSupportQuery& query);

}  // namespace query_reference
