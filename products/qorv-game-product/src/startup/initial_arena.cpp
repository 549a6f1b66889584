// The end of the start-up pipeline: the initial arena.
#include "qorv_game_product/game_application.h"

namespace qorv_game_product {

std::expected<void, std::uint32_t> GameApplication::finish_initial_arena(qorv_host_api::ProductHost&,
                                                                         std::unique_ptr<GameArenaCandidate>) {
  return {};
}

}  // namespace qorv_game_product
