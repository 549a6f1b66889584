#pragma once
// How the host plays one sound asset, decided from its path alone: music or
// world sound, the engine's bass trim, air absorption for explosions, and
// the diagnostic tags of the beam sounds when beam audio evidence is on.
#include <optional>
#include <string_view>

#include "qorv_presentation/audio_text.h"

namespace qorv_game_product::music {

struct AudioSourceProfile {
  std::optional<qorv_presentation::audio::AudioDiagnosticTag> diagnostic_tag;
  float air_absorption = 0.0f;  // 0 to 10; 0 is none
  bool music = false;
  bool world = true;  // always !music
  bool engine = false;
};

// Whether QORV_BEAM_AUDIO_EVIDENCE's value turns the beam tags on: set, and
// neither empty, "0" nor "false" (exactly).
bool beam_audio_evidence(std::optional<std::string_view> value);

// The profile of `asset`; the beam sounds carry their tags only with
// `beam_evidence`.
AudioSourceProfile audio_profile(const qorv_presentation::audio::AudioAssetLocator& asset, bool beam_evidence);

}  // namespace qorv_game_product::music
