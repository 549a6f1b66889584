// The match interface's per-frame copy of the live state.
#include "qorv_game_product/game_application.h"
#include "qorv_game_product/session/session_steps.h"

namespace qorv_game_product {

std::expected<void, std::uint32_t> SessionSteps::synchronize_live_match_ui(GameApplication&,
                                                                           qorv_host_api::ProductHost&, float) {
  return {};
}

}  // namespace qorv_game_product
