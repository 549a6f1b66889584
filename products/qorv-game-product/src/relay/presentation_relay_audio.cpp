// The relay's audio frame: the sample's sound effects, the soundtrack gate,
// the music situation and the frame's sources, once per presented frame.
#include "qorv_game_product/music/music_situation.h"
#include "qorv_game_product/relay/presentation_relay.h"

#include <string>

namespace qorv_game_product::relay {

// The music owns the settings and the effect levels are read back from it, so it has to accept the
// profile first; the other order would pass on the previous levels.
void PresentationRelay::accept_audio_settings(std::string_view profile) {
  music.accept_audio_settings(profile);
  audio_.set_levels(music.settings().effects_level, music.settings().doppler_level);
}

RelayAudioInput PresentationRelay::audio_input(double now, float delta) {
  // The frame is kept in a member because the input only points at it: a local would be gone on
  // return. The next call overwrites it, so an input must not be used past that.
  audio_authority_ = latest_authority_frame();
  RelayAudioInput in;
  in.presented = latest_sampled_ ? &*latest_sampled_ : nullptr;
  in.world = latest_world_frame();
  in.authority = audio_authority_ ? &*audio_authority_ : nullptr;
  in.strategic = latest_strategic_state();
  in.lobby = lobby_state();
  in.arena = sample_arena_;
  in.projectiles = projectiles_.get();
  in.assigned_player = assigned_player();
  if (configuration_) in.players_per_team = configuration_->fields().players_per_team;
  in.sonic_boom_request = sonic_boom_request_;
  in.time = now;
  in.delta = delta;
  return in;
}

std::expected<void, std::uint32_t> PresentationRelay::play_audio(qorv_host_api::ProductHost& host,
                                                                 const music::ResidencyReport& report, double now,
                                                                 float delta) {
  const RelayAudioInput in = audio_input(now, delta);
  // Sampling sets the clock and assigns the voices that compose reads, and the music is gated and
  // moved on before compose appends its sources. Composing earlier would publish the previous
  // frame's state.
  audio_.sample(in);
  music.gate(report);
  music.follow(music_situation_input(in), delta, now);
  if (auto composed = audio_.compose(in, music.music(), audio_frame_); !composed) {
    const PresentationRelayError error = relay_error::Audio{composed.error()};
    const std::string line = "[presentation-relay] phase=sample error=" + debug_string(error);
    // The code tells the host; a refused line changes nothing.
    (void)qorv_host_api::log(host, 3, "presentation-relay", line);
    return std::unexpected(kRelayFailure);
  }
  return {};
}

}  // namespace qorv_game_product::relay
