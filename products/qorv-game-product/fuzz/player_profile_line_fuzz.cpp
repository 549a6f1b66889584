// Any bytes read as a profile line give settings within every field's range
// (a normalized name, at most 15 valid identifiers per set, a valid binding
// profile) that are written within the limit and read back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "qorv_game_product/frontend/local_player_name.h"
#include "qorv_game_product/frontend/player_settings.h"
#include "qorv_player_input/profile.h"

namespace gp = qorv_game_product;

namespace {

bool valid_set(const gp::TrackSet& set) {
  if (set.size() > 15) return false;
  for (const std::string& id : set) {
    if (!gp::player_settings::is_track_id(id)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const gp::PlayerSettings s = gp::PlayerSettings::decode(line);
  if (s.local_name.empty() || gp::normalize_local_player_name(s.local_name) != s.local_name) std::abort();
  if (s.cockpit_field_of_view < 60 || s.cockpit_field_of_view > 100) std::abort();
  if (s.impact_motion > 100 || s.music_volume > 100 || s.effects_volume > 100 || s.doppler_flybys > 100) std::abort();
  const std::uint16_t minutes = s.recording_max_minutes;
  if (minutes != 15 && minutes != 30 && minutes != 60 && minutes != 120) std::abort();
  if (!valid_set(s.favourite_tracks) || !valid_set(s.disabled_tracks)) std::abort();
  if (!s.input.validate()) std::abort();
  if (s.selected_controller && !qorv_player_input::profile::is_controller_id(*s.selected_controller)) std::abort();

  const std::string written = s.encode(std::span<const std::string>());
  if (written.size() > gp::kMaxPlayerProfileBytes) std::abort();
  const gp::PlayerSettings back = gp::PlayerSettings::decode(written);
  gp::PlayerSettings expected = s;
  if (back.favourite_tracks.empty() && back.disabled_tracks.empty()) {
    expected.favourite_tracks.clear();
    expected.disabled_tracks.clear();
  }
  if (back != expected) std::abort();
  return 0;
}
