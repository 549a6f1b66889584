// Soundtrack catalogue admission on arbitrary bytes: no crash, and an
// admitted catalogue holds what the music relies on: fifteen tracks in
// album order, the title theme first, playable lengths and crossfades, and
// a locator under the music folder for each.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "qorv_game_product/music/catalogue.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace music = qorv_game_product::music;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto admitted = music::catalogue::admit(bytes);
  if (music::catalogue::snapshot(bytes).size() != (admitted ? 15u : 0u)) std::abort();
  if (!admitted) return 0;
  if (admitted->schema_version != 1 || admitted->tracks.size() != 15 || admitted->tracks[0].id != "vortanis-dub") {
    std::abort();
  }
  for (std::size_t i = 0; i < admitted->tracks.size(); ++i) {
    const music::SoundtrackTrack& track = admitted->tracks[i];
    if (track.order != i || track.roles.empty() || !std::isfinite(track.duration) || track.duration < 15.0f ||
        track.minimum_play > track.duration || track.crossfade < 0.5f || track.crossfade > 12.0f) {
      std::abort();
    }
    if (track.locator.as_str() != std::string("sounds/music/") + track.filename) std::abort();
  }
  for (const auto& id : music::catalogue::track_ids(bytes)) {
    if (id.empty() || id.size() > 48) std::abort();
  }
  return 0;
}
