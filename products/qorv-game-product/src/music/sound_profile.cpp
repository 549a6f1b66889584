/*
 * Derives playback traits for a sound from its asset path alone, plus a diagnostic tag when beam
 * evidence is switched on.
 */
#include "qorv_game_product/music/sound_profile.h"

#include <array>
#include <utility>

namespace qorv_game_product::music {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kBeamTags{{
    {"sounds/laser-beam-start.wav", "beam-start"},
    {"sounds/laser-beam-tail.wav", "beam-tail"},
    {"sounds/laser-beam-sustain-loop.wav", "beam-sustain"},
}};

}  // namespace

// Absent, empty, "0" and "false" mean off; the match is exact, so "False" or "no" turns it on.
bool beam_audio_evidence(std::optional<std::string_view> value) {
  return value && !value->empty() && *value != "0" && *value != "false";
}

// Music and world exclude each other: a path outside sounds/music/ is a world sound, the engine
// included.
AudioSourceProfile audio_profile(const qorv_presentation::audio::AudioAssetLocator& asset, bool beam_evidence) {
  const std::string_view path = asset.as_str();
  AudioSourceProfile profile;
  profile.music = path.starts_with("sounds/music/");
  profile.world = !profile.music;
  profile.engine = path == "sounds/engine.wav";
  profile.air_absorption = path.starts_with("sounds/explosion-") ? 1.5f : 0.0f;
  if (beam_evidence) {
    for (const auto& [beam, tag] : kBeamTags) {
      if (path == beam) profile.diagnostic_tag = qorv_presentation::audio::AudioDiagnosticTag::try_new(tag);
    }
  }
  return profile;
}

}  // namespace qorv_game_product::music
