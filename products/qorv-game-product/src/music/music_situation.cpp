#include "qorv_game_product/music/music_situation.h"

namespace qorv_game_product::music {

std::optional<MusicSituation> advance_situation(SituationTimers&, MusicSituation, const SituationInput&, float) {
  return std::nullopt;
}

}  // namespace qorv_game_product::music
