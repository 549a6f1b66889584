#pragma once
// The audio part of the player's settings, read from the encoded profile
// line ("version|key=value|..."): the effects and Doppler levels and the
// music settings. A field that does not read keeps its default.
#include <cstdint>
#include <string_view>

#include "qorv_game_product/music/game_music.h"

namespace qorv_game_product::music {

struct AudioSettings {
  float effects_level = 1.0f;        // "f", 0..1
  std::uint8_t doppler_level = 65;   // "di", 0..100
  MusicSettings music;               // "m", "pm", "gp", "np", "fav", "off"
  bool operator==(const AudioSettings&) const = default;
};

AudioSettings read_audio_settings(std::string_view profile);

}  // namespace qorv_game_product::music
