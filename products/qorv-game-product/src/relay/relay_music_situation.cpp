// What the music situation reads of the relay's sample.
#include "qorv_game_product/music/music_situation.h"
#include "qorv_game_product/relay/relay_audio.h"

namespace qorv_game_product::relay {

music::SituationInput music_situation_input(const RelayAudioInput&) { return {}; }

}  // namespace qorv_game_product::relay
