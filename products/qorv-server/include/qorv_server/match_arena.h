#pragma once
// Whether an arena can host a match: what a round start on it would refuse,
// asked before the arena goes into the runtime. Start-up asks it of every
// configured map, and a rotation of the map it is about to play, so that a
// map that cannot host a match is refused when the server starts instead of
// stopping the lane when its turn comes.
#include <cstdint>
#include <expected>
#include <string>

namespace qorv_arena_data {
struct PreparedArena;
}
namespace qorv_simulation {
struct MatchRules;
}

namespace qorv_server::match_arena {

// Nothing when a match of `ship_count` ships (1 to 24) under `rules` can be
// started on `arena`; otherwise the text of the first refusal, as the
// runtime words it, of: the deployable control world over the arena, the
// power-grid topology, the match itself, and a staging pad in each hangar
// (either team may start in either hangar).
std::expected<void, std::string> check_hosts_match(const qorv_arena_data::PreparedArena& arena,
                                                   const qorv_simulation::MatchRules& rules,
                                                   std::uint8_t ship_count);

}  // namespace qorv_server::match_arena
