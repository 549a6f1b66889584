#pragma once
// Entry of a moving axis-aligned box into one collision primitive's box.
#include <optional>

#include "qorv_arena_data/collision_query/query_types.h"

namespace qorv_arena_data {
struct ArenaCollisionBox;
}

namespace qorv_arena_data::collision_query::trace {

// Where a box of half extents `expansion` (not negative) whose centre moves
// from `start` to `end` first enters the primitive's box grown by it; the
// primitive is treated as a full box whatever its kind. A start inside gives
// fraction 0 and the zero normal; grazing an edge counts. A motion below
// 0.00001 along an axis counts as none on that axis. Pure; allocates nothing.
std::optional<ArenaCollisionEntry> collision_aabb_entry(const ArenaCollisionBox& primitive, ArenaVector3 start,
                                                        ArenaVector3 end, ArenaVector3 expansion);

}  // namespace qorv_arena_data::collision_query::trace
