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

}  // namespace query_reference
