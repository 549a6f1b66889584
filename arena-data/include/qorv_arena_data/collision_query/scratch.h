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

  // --- Terrain ---
  // Terrain is the arena's terrain products, each a heightfield of triangles
  // in millimetres. These queries read the scratch's size only.

  // The terrain height under (x, z), from the first product (in table order,
  // whatever its categories) whose domain contains the point; none when no
  // product does. Errors: InvalidInput "terrain point", InvalidPreparedData.
  ArenaQueryResult<std::optional<float>> terrain_height_at(const PreparedArenaData& arena, float x, float z) const;

  // The highest terrain of any product inside the rectangle of centre
  // (center_x, center_z) and half extents (negative counts as 0); none when no
  // product reaches it. Errors: InvalidInput "terrain footprint",
  // InvalidPreparedData.
  ArenaQueryResult<std::optional<float>> terrain_maximum_height_within(const PreparedArenaData& arena,
                                                                       float center_x, float center_z,
                                                                       float half_extent_x,
                                                                       float half_extent_z) const;

  // The first fraction in [0, 1] at which the point moving from `start` to
  // `end`, lowered by `clearance` (negative counts as 0), meets the terrain of
  // a product sharing a bit with `category_mask`; none without contact or
  // with mask 0. Errors: InvalidInput "terrain sweep", InvalidPreparedData.
  ArenaQueryResult<std::optional<float>> first_terrain_collision_fraction(const PreparedArenaData& arena,
                                                                          ArenaVector3 start, ArenaVector3 end,
                                                                          std::uint32_t category_mask,
                                                                          float clearance) const;

  // --- Support ---

  // The highest box top or ramp slope under the footprint that is not above
  // the policy's maximum top; equal tops go to the smaller primitive index.
  // Errors: InvalidInput "support geometry", InvalidInput "support policy",
  // InvalidPreparedData.
  ArenaQueryResult<std::optional<ArenaSupportSurface>> support_surface_within(const PreparedArenaData& arena,
                                                                              const ArenaSupportQuery& query);

  // The higher of `support_surface_within` and the terrain of the policy's
  // categories under the footprint (also limited by the maximum top).
  ArenaQueryResult<std::optional<float>> support_surface_top_within_including_terrain(
      const PreparedArenaData& arena, const ArenaSupportQuery& query);

  // The mark value of a query that walks chunks: advances `stamp`, and clears
  // every mark when the stamp has run out.
  std::uint32_t begin_walk();
};

}  // namespace qorv_arena_data::collision_query
