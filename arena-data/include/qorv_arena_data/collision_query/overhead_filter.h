#pragma once
// Which collision primitives are overhead pieces of a building (roofs,
// ceilings, lintels) that support queries pass over unless asked not to.
#include <string_view>

namespace qorv_arena_data::collision_query {

// True when the last segment of `id` (after its final '/', or the whole id)
// holds the word "roof", "ceiling" or "lintel" in any ASCII letter case.
// Words are the runs between '-', '_', '.' and digits, so "roof-panel-2" and
// "LINTEL" are overhead while "waterproof-deck" and "roofing" are not.
bool is_overhead_primitive_id(std::string_view id);

}  // namespace qorv_arena_data::collision_query
