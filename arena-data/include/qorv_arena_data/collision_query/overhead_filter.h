#pragma once
// Which collision primitives are overhead pieces of a building (roofs,
// ceilings, lintels) that support queries pass over unless asked not to.
#include <string_view>

namespace qorv_arena_data::collision_query {

// True when the last segment of `id` (after its final '/', or the whole id)
// holds the word "roof", "ceiling" or "lintel" in any ASCII letter case.
// Words are runs of ASCII letters: every other byte (digits, punctuation,
// blanks, non-ASCII) ends one, and so does a change from lower to upper case
// ("habitat|Roof"); a run of capitals stays one word ("HTTPROOF"). So
// "roof-panel-2", "Roof Panel", "roof+panel", "habitatRoof" and "LINTEL" are
// overhead while "waterproof-deck", "roofing", "ROOFS" and "HTTPRoof" are not.
bool is_overhead_primitive_id(std::string_view id);

}  // namespace qorv_arena_data::collision_query
