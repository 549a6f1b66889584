#pragma once
// Which collision primitives are overhead pieces of a building (roofs,
// ceilings, lintels) that support queries pass over unless asked not to.
#include <string_view>

namespace qorv_arena_data::collision_query {

// True when the last segment of `id` (after its final '/', or the whole id)
// holds the word "roof", "ceiling" or "lintel" in any ASCII letter case.
// Words are runs of ASCII letters: every other byte (digits, punctuation,
// blanks, non-ASCII) ends one, and so does a change of case inside a run, before
// a capital that follows a lower-case letter ("habitatRoof") or before the last
// capital of a capital run that a lower-case letter follows ("HTTPRoof"). So
// "roof-panel-2", "Roof Panel", "roof+panel", "habitatRoof" and "LINTEL" are
// overhead while "waterproof-deck", "roofing" and "ROOFS" are not.
bool is_overhead_primitive_id(std::string_view id);

}  // namespace qorv_arena_data::collision_query
