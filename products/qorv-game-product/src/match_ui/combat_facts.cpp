// The local ship's combat facts and the objective line.
#include "qorv_game_product/match_ui/combat_facts.h"

#include "qorv_arena_data/prepared_arena.h"
#include "qorv_game_product/match_ui/match_ui.h"

namespace qorv_game_product::match_ui::combat {

std::optional<CombatFacts> combat_facts(const MatchUi&) { return std::nullopt; }
std::optional<std::string> objective_copy_with_style(const MatchUi&, const qorv_arena_data::PreparedArenaData&,
                                                     std::int32_t, std::int32_t, bool) {
  return std::nullopt;
}

}  // namespace qorv_game_product::match_ui::combat
