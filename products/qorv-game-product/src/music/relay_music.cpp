/*
 * Drives the game's music for a frame and reports what is heard. The play path checks track
 * residency first, then advances the decks and appends their sources to the audio frame, while the
 * follow path picks the situation and advances the decks without touching a frame. Playback states
 * reported by the audio side come back through playback and are read by the next gate.
 */
#include "qorv_game_product/music/relay_music.h"

#include <bit>
#include <utility>

#include "veva_varu/panic.h"

namespace qorv_game_product::music {

RelayMusic::RelayMusic() : RelayMusic(admitted_catalogue()) {}

RelayMusic::RelayMusic(std::optional<SoundtrackCatalogue> catalogue) : music_(std::move(catalogue)) {}

// The whole profile is kept in settings_, but the music player receives just its music part.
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
  // A failed append returns before publish, so a partly filled frame is not published.
  if (auto appended = music_.append_sources(frame); !appended) return appended;
  frame.publish();
  return {};
}

void RelayMusic::gate(const ResidencyReport& report) { needs_residency_ = soundtrack_gate(music_, report); }

void RelayMusic::follow(const SituationInput& input, float delta, double now) {
  // The situation is set before update, so the same frame's update already sees the change.
  if (const std::optional<MusicSituation> next = advance_situation(timers_, music_.situation(), input, delta)) {
    music_.set_situation(*next);
  }
  music_.update(delta, now);
}

RelayMusic::NowPlaying RelayMusic::now_playing() const {
  const auto playing = [](const std::optional<MusicDeck>& deck) {
    return deck.has_value() && deck->phase == DeckPhase::Started;
  };
  const std::optional<MusicDeck>& first = music_.current();
  const std::optional<MusicDeck>& second = music_.incoming();
  // The incoming deck counts once it is the louder of two playing ones, or
  // whenever the current deck is not playing.
  const bool second_counts = !playing(first) || (playing(second) && second->gain > first->gain);
  // With gains 0.4 and 0.6 on two started decks the incoming one is reported; equal gains keep the
  // current one.
  const std::optional<MusicDeck>& deck = second_counts ? second : first;
  if (!playing(deck)) return {};
  if (!music_.catalogue()) veva_varu::panic("music methods are gated by an admitted catalogue");
  const SoundtrackTrack& track = music_.catalogue()->tracks.at(deck->track);
  NowPlaying out;
  // The two floats travel as raw bits, so 1.0f is stored as 0x3F800000 and a reader must cast the
  // bits back.
  out.track = std::array<std::uint32_t, 3>{static_cast<std::uint32_t>(deck->track),
                                           std::bit_cast<std::uint32_t>(deck->elapsed),
                                           std::bit_cast<std::uint32_t>(track.duration)};
  const bool shown = music_.notice_timer() > 0.0f && (music_.notice_requested() || music_.settings().now_playing_notice);
  out.notice = shown ? 1 : 0;
  out.situation = music_.situation();
  return out;
}

void RelayMusic::playback(const qorv_presentation::audio::AudioSource& source, std::uint32_t state) {
  audio_playback(music_, source, state);
}

}  // namespace qorv_game_product::music
