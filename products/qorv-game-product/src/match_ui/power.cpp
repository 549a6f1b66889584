// The local energy flow and its rate text.
#include "qorv_game_product/match_ui/power.h"

#include "qorv_arena_data/prepared_arena.h"
#include "qorv_game_product/match_ui/match_ui.h"

namespace qorv_game_product::match_ui::power {

LocalEnergyFlow local_energy_flow(const MatchUi&, const qorv_arena_data::PreparedArenaData&, std::int32_t,
                                  std::int32_t) {
  return {};
}
std::string signed_energy_rate(std::int64_t) { return "0.00"; }

}  // namespace qorv_game_product::match_ui::power
