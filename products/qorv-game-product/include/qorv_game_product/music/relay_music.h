#pragma once
// RelayMusic: the game music as the client drives it each frame, with the
// audio frame it fills and the audio settings of the player profile. One
// frame runs the soundtrack gate against the audio residency report, the
// music's update and its sources into a fresh audio frame; the owner then
// brings the audio residency in step with the frame's sources and writes
// the music's event lines. The host's playback reports come back through
// `playback`. Main thread only.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qorv_game_product/music/audio_settings.h"
#include "qorv_game_product/music/game_music.h"
#include "qorv_game_product/music/music_situation.h"
#include "qorv_game_product/music/soundtrack_gate.h"
#include "qorv_presentation/audio_frame.h"

namespace qorv_game_product::music {

class RelayMusic {
 public:
  // As many sources as the host takes in one audio frame.
  static constexpr std::size_t kFrameCapacity = 512;

  // Over the compiled-in soundtrack catalogue.
  RelayMusic();
  explicit RelayMusic(std::optional<SoundtrackCatalogue> catalogue);

  // The audio fields of an encoded player profile; a field that does not
  // read keeps its default.
  void accept_audio_settings(std::string_view profile);
  // A music command of the player or the frontend (tags 0 to 6).
  void submit_command(MusicCommand command);

  // One frame of music before the match drives it (the start-up pipeline):
  // the gate against `report` (empty: no report yet), then the music's
  // update by `delta` at the update's time `now`, and its sources into the
  // emptied `frame`, which is then published (sorted, its generation
  // advanced). A refused source is returned and the frame is left
  // unpublished.
  std::expected<void, qorv_presentation::audio::AudioFrameError> play(const ResidencyReport& report, double now,
                                                                       float delta,
                                                                       qorv_presentation::audio::AudioFrame& frame);

  // ---- the live frame, in this order ----
  // The soundtrack gate against `report`.
  void gate(const ResidencyReport& report);
  // The situation step with `input` (its result, when it has one, becomes
  // the music's situation), then the music's update.
  void follow(const SituationInput& input, float delta, double now);
  // The situation timers start again (the relay's reset).
  void reset_situation() { timers_.reset(); }

  // The track now playing for the interface: the catalogue index, the
  // deck's play position and the track's duration (seconds, each as the
  // bits of a 32-bit float), with the notice byte: 1 while the now-playing
  // notice shows (its timer runs, and the player asked for it or lets
  // notices show), else 0, and the music's situation. None (notice 255, no
  // situation) when nothing plays. Of two playing decks the louder counts,
  // the current one on a tie.
  struct NowPlaying {
    std::optional<std::array<std::uint32_t, 3>> track;
    std::uint8_t notice = 255;
    std::optional<MusicSituation> situation;
  };
  NowPlaying now_playing() const;
  // The host's report on the voice of `source`: 0 waiting, 1 loaded, 2 no
  // sound or failed.
  void playback(const qorv_presentation::audio::AudioSource& source, std::uint32_t state);
  // The queued event lines, oldest first; the queue is emptied.
  std::vector<std::string> drain_event_records() { return music_.drain_event_records(); }

  const GameMusic& music() const { return music_; }
  GameMusic& music() { return music_; }
  const AudioSettings& settings() const { return settings_; }
  // The tracks the last gate dropped because their sound is missing or
  // failed: they need audio residency before they can play.
  const std::vector<std::size_t>& needs_residency() const { return needs_residency_; }

 private:
  GameMusic music_;
  SituationTimers timers_;
  AudioSettings settings_;
  std::vector<std::size_t> needs_residency_;
};

}  // namespace qorv_game_product::music
