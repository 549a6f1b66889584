// The strategic layer's sounds: structure and relay-shield cues, the
// relay-construction and deployable-fabrication loops and the power-node
// hum.
#include "qorv_game_product/relay/relay_audio.h"

namespace qorv_game_product::relay {

void RelayAudio::sample_strategic(const RelayAudioInput&) {}
void RelayAudio::sample_power_node(const RelayAudioInput&) {}

std::expected<void, qorv_presentation::audio::AudioFrameError> RelayAudio::set_strategic_loops(
    qorv_presentation::audio::AudioFrame&) const {
  return {};
}

}  // namespace qorv_game_product::relay
