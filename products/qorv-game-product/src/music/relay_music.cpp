#include "qorv_game_product/music/relay_music.h"

#include <utility>

namespace qorv_game_product::music {

RelayMusic::RelayMusic() : RelayMusic(admitted_catalogue()) {}

RelayMusic::RelayMusic(std::optional<SoundtrackCatalogue> catalogue) : music_(std::move(catalogue)) {}

void RelayMusic::accept_audio_settings(std::string_view profile) {
  settings_ = read_audio_settings(profile);
  music_.set_settings(settings_.music);
}

void RelayMusic::submit_command(std::uint8_t command) {
  if (command > static_cast<std::uint8_t>(MusicCommandKind::ShowNowPlaying)) return;
  MusicCommand submitted;
  submitted.kind = static_cast<MusicCommandKind>(command);
  music_.submit(std::move(submitted));
}

std::expected<void, qorv_presentation::audio::AudioFrameError> RelayMusic::play(const ResidencyReport& report,
                                                                                double now, float delta) {
  needs_residency_ = soundtrack_gate(music_, report);
  frame_.clear();
  music_.update(delta, now);
  if (auto appended = music_.append_sources(frame_); !appended) return appended;
  frame_.publish();
  return {};
}

void RelayMusic::playback(const qorv_presentation::audio::AudioSource& source, std::uint32_t state) {
  audio_playback(music_, source, state);
}

}  // namespace qorv_game_product::music
