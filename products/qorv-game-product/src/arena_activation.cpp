// Arena activation: the pending or current candidate becomes the presented
// arena.
#include "qorv_game_product/game_application.h"

namespace qorv_game_product {

bool GameApplication::activate_arena(const GameArenaCandidate&) { return false; }

bool GameApplication::activate_arena_for_runtime(qorv_host_api::ProductHost&, const GameArenaCandidate&) {
  return false;
}

}  // namespace qorv_game_product
