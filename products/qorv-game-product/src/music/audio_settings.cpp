/*
 * Turns a '|'-separated profile string into AudioSettings. The first field is passed over as the
 * version, and the rest are key=value pairs whose key picks the parser. Nothing here fails: an
 * unknown key, or a level, mode or routing that does not parse, leaves the setting as it was, so
 * the defaults of AudioSettings show through. When a key is repeated, the last readable value
 * wins.
 */
#include "qorv_game_product/music/audio_settings.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <utility>

#include "veva_varu/numeric.h"

namespace qorv_game_product::music {

namespace {

// 0 to 100 in decimal with an optional leading '+'.
std::optional<std::uint8_t> percent(std::string_view text) {
  // One sign is removed, so "+5" reads as 5 while "++5" fails the digit test.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A run of digits too long for 32 bits fails through ec, and leading zeros are accepted, so
  // "007" gives 7.
  if (ec != std::errc() || end != text.data() + text.size() || value > 100) return std::nullopt;
  return static_cast<std::uint8_t>(value);
}

float fraction(std::uint8_t value) { return veva_varu::numeric::u32_to_f32(value) / 100.0f; }

std::optional<MusicMode> mode(std::string_view text) {
  if (text == "adaptive") return MusicMode::Adaptive;
  if (text == "shuffle") return MusicMode::Shuffle;
  if (text == "favourites") return MusicMode::Favourites;
  if (text == "album") return MusicMode::Album;
  if (text == "off") return MusicMode::Off;
  return std::nullopt;
}

std::optional<MusicRouting> routing(std::string_view text) {
  if (text == "adaptive") return MusicRouting::Adaptive;
  if (text == "continuous") return MusicRouting::Continuous;
  if (text == "menus") return MusicRouting::Menus;
  return std::nullopt;
}

}  // namespace

AudioSettings read_audio_settings(std::string_view profile) {
  AudioSettings settings;
  bool version = true;
  std::size_t start = 0;
  while (start <= profile.size()) {
    const std::size_t bar = profile.find('|', start);
    const std::string_view field =
        profile.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start);
    // Going one past the end stops the loop. A trailing '|' leaves start equal to the size, which
    // yields one empty last field that the '=' test drops.
    start = bar == std::string_view::npos ? profile.size() + 1 : bar + 1;
    if (std::exchange(version, false)) continue;
    const std::size_t equals = field.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = field.substr(0, equals);
    const std::string_view value = field.substr(equals + 1);
    if (key == "f") {
      if (const auto n = percent(value)) settings.effects_level = fraction(*n);
    } else if (key == "di") {
      if (const auto n = percent(value)) settings.doppler_level = *n;
    } else if (key == "m") {
      if (const auto n = percent(value)) settings.music.level = fraction(*n);
    } else if (key == "pm") {
      if (const auto m = mode(value)) settings.music.mode = *m;
    } else if (key == "gp") {
      if (const auto r = routing(value)) settings.music.routing = *r;
    } else if (key == "np") {
      // Anything but "0" turns the notice on, an empty value included.
      settings.music.now_playing_notice = value != "0";
    } else if (key == "fav") {
      settings.music.favourites = catalogue::track_ids(value);
    } else if (key == "off") {
      settings.music.disabled = catalogue::track_ids(value);
    }
  }
  return settings;
}

}  // namespace qorv_game_product::music
