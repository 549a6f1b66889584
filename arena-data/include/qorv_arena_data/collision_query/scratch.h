#pragma once
// ArenaCollisionQueryScratch: the per-caller working memory of the arena
// queries, and the queries themselves.
//
// A caller makes one scratch for an arena (`try_for`) and lends it to every
// query on that arena; after that no query allocates. The scratch keeps one
// mark per collision primitive so that a primitive listed by several spatial
// chunks is examined once per query: each query that walks chunks takes a
// fresh stamp and marks every candidate it meets with it. A scratch belongs to
// one caller and one thread at a time; the arena is only read and may be
// shared. A scratch whose mark count differs from the arena's primitive count
// (one made for another arena) makes every query fail with
// InvalidPreparedData.
#include <cstdint>
#include <optional>
#include <vector>

#include "qorv_arena_data/collision_query/query_error.h"
#include "qorv_arena_data/collision_query/query_types.h"

namespace qorv_arena_data {
struct PreparedArenaData;
}

namespace qorv_arena_data::collision_query {

struct ArenaCollisionQueryScratch {
  // One mark per collision primitive of the arena the scratch was made for;
  // all 0 when made.
  std::vector<std::uint32_t> marks;
  // The mark value the next query uses; 1 when made. When it reaches the
  // largest u32 the next query clears every mark and starts again at 1.
  std::uint32_t stamp = 1;

  // A scratch for `arena`, or Allocation when its marks cannot be allocated.
  static ArenaQueryResult<ArenaCollisionQueryScratch> try_for(const PreparedArenaData& arena);

  // --- Collision and trace ---

  // The first contact of a box with half extents `expansion` whose centre
  // moves from `start` (fraction 0) to `end` (fraction 1), against the
  // primitives sharing a bit with `category_mask`. Among equal fractions the
  // primitive met first in chunk order (rows of Z, then X; candidate order
  // within a chunk) wins. A box that overlaps at the start while its centre
  // stays above the box primitive's top face throughout (a ship resting on a
  // deck) does not count as a contact with that primitive.
  // Errors: InvalidInput "sweep geometry" (a non-finite component),
  // InvalidInput "category mask" (mask 0), InvalidPreparedData.
  ArenaQueryResult<std::optional<ArenaCollisionHit>> first_collision_expanded(const PreparedArenaData& arena,
                                                                              ArenaVector3 start, ArenaVector3 end,
                                                                              ArenaVector3 expansion,
                                                                              std::uint32_t category_mask);

  // Whether any primitive sharing a bit with `category_mask`, other than the
  // one at position `except`, overlaps `aabb` with positive volume (touching
  // faces do not overlap). Errors: InvalidInput "category mask", InvalidInput
  // "AABB" (min not below max on an axis), InvalidPreparedData.
  ArenaQueryResult<bool> any_collision_intersects_aabb_except(const PreparedArenaData& arena, const IntegerAabb& aabb,
                                                              std::uint32_t category_mask,
                                                              std::optional<std::uint32_t> except);

  // --- Support ---

  // The highest box top or ramp slope under the footprint that is not above
  // the policy's maximum top; equal tops go to the smaller primitive index.
  // Errors: InvalidInput "support geometry", InvalidInput "support policy",
  // InvalidPreparedData.
  ArenaQueryResult<std::optional<ArenaSupportSurface>> support_surface_within(const PreparedArenaData& arena,
                                                                              const ArenaSupportQuery& query);

  // The mark value of a query that walks chunks: advances `stamp`, and clears
  // every mark when the stamp has run out.
  std::uint32_t begin_walk();
};

}  // namespace qorv_arena_data::collision_query
