// The three Doppler fly-by voices: which plasma bolt, rocket and ship each
// follows, and their sources.
#include "qorv_game_product/relay/relay_audio.h"

namespace qorv_game_product::relay {

std::expected<void, qorv_presentation::audio::AudioFrameError> RelayAudio::set_doppler_voices(
    const RelayAudioInput&, qorv_presentation::audio::AudioFrame&) {
  return {};
}

}  // namespace qorv_game_product::relay
