#pragma once
// A frame loop around GameMusic with a host that plays what the audio frame
// flags: each voice's play position runs in real time while it is flagged,
// and a voice that reaches its track's duration falls silent, as the host's
// would. Records the tracks started and every event line.
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qorv_game_product/music/game_music.h"
#include "qorv_presentation/audio_frame.h"
#include "veva_varu/numeric.h"

namespace qorv_game_product_testing {

class MusicSimulation {
 public:
  explicit MusicSimulation(std::optional<qorv_game_product::music::SoundtrackCatalogue> catalogue)
      : music(std::move(catalogue)) {}

  // One frame `seconds` after the last: `before` runs ahead of the update
  // (the relay's gate), the update gets `seconds` as its delta.
  void step(double seconds) {
    now += seconds;
    for (auto& [voice, position] : playing_) position += seconds;
    if (before) before(music);
    music.update(veva_varu::numeric::f64_to_f32(seconds), now);
    frame.clear();
    const auto written = music.append_sources(frame);
    append_failed = append_failed || !written.has_value();
    frame.publish();
    std::map<std::pair<std::uint64_t, std::uint64_t>, double> next;
    audible = false;
    for (const auto& source : frame.sources()) {
      if (source.state_flag == 0) continue;
      const auto voice = std::make_pair(source.id, source.generation);
      const auto was = playing_.find(voice);
      const double position = was == playing_.end() ? 0.0 : was->second;
      next[voice] = position;
      if (position < duration_of(source.asset.as_str())) audible = true;
    }
    playing_ = std::move(next);
    for (const auto& event : music.events()) {
      if (event.kind == qorv_game_product::music::MusicEventKind::TrackStarted) started.push_back(event.track_id);
    }
    for (std::string& line : music.drain_event_records()) lines.push_back(std::move(line));
  }

  // Frames of `dt` for `seconds`; stops early once `until` holds.
  bool run(double seconds, const std::function<bool()>& until = {}, double dt = 1.0 / 60.0) {
    const std::int32_t frames = veva_varu::numeric::f64_to_i32_saturating(std::ceil(seconds / dt - 1e-6));
    for (std::int32_t i = 0; i < frames; ++i) {
      step(dt);
      if (until && until()) return true;
    }
    return false;
  }

  // How far the host has played the voice of `deck`, if it plays it.
  std::optional<double> host_position(const qorv_game_product::music::MusicDeck& deck) const {
    const auto found = playing_.find({deck.source_id(), deck.generation});
    if (found == playing_.end()) return std::nullopt;
    return found->second;
  }

  const qorv_game_product::music::SoundtrackTrack& track_of(const qorv_game_product::music::MusicDeck& deck) const {
    return music.catalogue()->tracks.at(deck.track);
  }

  qorv_game_product::music::GameMusic music;
  qorv_presentation::audio::AudioFrame frame{8};
  std::function<void(qorv_game_product::music::GameMusic&)> before;
  double now = 0.0;
  bool audible = false;
  bool append_failed = false;
  std::vector<std::string> started;
  std::vector<std::string> lines;

 private:
  double duration_of(std::string_view asset) const {
    for (const auto& track : music.catalogue()->tracks) {
      if (track.locator.as_str() == asset) return track.duration;
    }
    return 0.0;
  }

  std::map<std::pair<std::uint64_t, std::uint64_t>, double> playing_;
};

}  // namespace qorv_game_product_testing
