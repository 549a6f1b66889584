#include "qorv_game_product/relay/relay_audio.h"

#include "qorv_game_product/music/game_music.h"

namespace qorv_game_product::relay {

void RelayAudio::set_levels(float effects, std::uint8_t doppler) {
  effects_ = effects;
  doppler_ = doppler;
}

void RelayAudio::on_projectile_event(const qorv_protocol::ReplicatedProjectileEvent&) {}
void RelayAudio::submit_fact(const AudioFact&) {}

void RelayAudio::sample(const RelayAudioInput& in) {
  clock_ = in.time;
  watch_own_armour(in);
  sample_strategic(in);
  sample_power_node(in);
  request_sonic_boom(in);
  sample_destroyed_ships(in);
  sample_beams(in);
  assign_voices(clock_);
}

std::expected<void, qorv_presentation::audio::AudioFrameError> RelayAudio::compose(
    const RelayAudioInput&, const music::GameMusic& music, qorv_presentation::audio::AudioFrame& frame) {
  frame.clear();
  if (auto appended = music.append_sources(frame); !appended) return appended;
  frame.publish();
  return {};
}

void RelayAudio::rebase(qorv_presentation::audio::AudioFrame& frame) { audio_.rebase_match_scene(frame); }

void RelayAudio::watch_own_armour(const RelayAudioInput&) {}
void RelayAudio::request_sonic_boom(const RelayAudioInput&) {}
void RelayAudio::sample_destroyed_ships(const RelayAudioInput&) {}
void RelayAudio::sample_beams(const RelayAudioInput&) {}
void RelayAudio::assign_voices(double) {}

bool RelayAudio::missile_incoming(const RelayAudioInput&) const { return false; }

std::expected<void, qorv_presentation::audio::AudioFrameError> RelayAudio::set_warnings(
    const RelayAudioInput&, qorv_presentation::audio::AudioFrame&) const {
  return {};
}

std::expected<void, qorv_presentation::audio::AudioFrameError> RelayAudio::set_ship_loops(
    const RelayAudioInput&, qorv_presentation::audio::AudioFrame&) const {
  return {};
}

std::expected<void, qorv_presentation::audio::AudioFrameError> RelayAudio::set_one_shot_voices(
    double, qorv_presentation::audio::AudioFrame&) {
  return {};
}

std::uint64_t RelayAudio::next_sequence() {
  if (sequence_ != UINT64_MAX) ++sequence_;
  return sequence_;
}

void RelayAudio::hold(std::size_t slot, std::string_view asset, double seconds, const game_audio::Vec3& position,
                      float gain, float pitch) {
  if (slot >= game_audio::kSemanticSlotCount) return;
  audio_.semantic_slots()[slot] =
      game_audio::AudioVoice{asset, next_sequence(), clock_ + seconds, position, gain, pitch};
}

}  // namespace qorv_game_product::relay
