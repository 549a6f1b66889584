#include "qorv_game_product/music/relay_music.h"

#include <utility>

namespace qorv_game_product::music {

RelayMusic::RelayMusic() : RelayMusic(admitted_catalogue()) {}

RelayMusic::RelayMusic(std::optional<SoundtrackCatalogue> catalogue) : music_(std::move(catalogue)) {}

void RelayMusic::accept_audio_settings(std::string_view profile) {
  settings_ = read_audio_settings(profile);
  music_.set_settings(settings_.music);
}

void RelayMusic::submit_command(MusicCommand command) { music_.submit(std::move(command)); }

std::expected<void, qorv_presentation::audio::AudioFrameError> RelayMusic::play(
    const ResidencyReport& report, double now, float delta, qorv_presentation::audio::AudioFrame& frame) {
  needs_residency_ = soundtrack_gate(music_, report);
  frame.clear();
  music_.update(delta, now);
  if (auto appended = music_.append_sources(frame); !appended) return appended;
  frame.publish();
  return {};
}

void RelayMusic::gate(const ResidencyReport& report) { needs_residency_ = soundtrack_gate(music_, report); }

void RelayMusic::follow(const SituationInput&, float delta, double now) { music_.update(delta, now); }

RelayMusic::NowPlaying RelayMusic::now_playing() const { return {}; }

void RelayMusic::playback(const qorv_presentation::audio::AudioSource& source, std::uint32_t state) {
  audio_playback(music_, source, state);
}

}  // namespace qorv_game_product::music
