#pragma once
// The player's settings as the client keeps them between runs: the stored
// profile (preference "player_profile_v1") read once at initialization, and
// the one-line text it is stored and handed on as. Until the profile's
// fields are decoded, a stored profile gives the defaults.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "qorv_host_api/product_host.h"

namespace qorv_game_product {

// The preference that holds the player's profile.
inline constexpr std::string_view kPlayerProfileKey = "player_profile_v1";
// The longest stored profile, in bytes.
inline constexpr std::size_t kMaxPlayerProfileBytes = 2047;
// The version the profile is written in.
inline constexpr std::uint32_t kPlayerProfileVersion = 11;
// Failure of the profile read at the host in a launch that needs it.
inline constexpr std::uint32_t kPlayerProfileError = 85;

// The music play mode ("pm") and where the music plays ("gp").
enum class MusicPlayMode : std::uint8_t { Adaptive = 0, Shuffle = 1, Favourites = 2, Album = 3, Off = 4 };
enum class MusicPlacement : std::uint8_t { Adaptive = 0, Continuous = 1, Menus = 2 };

struct PlayerSettings {
  std::string local_name = "Operator";  // "ln"
  std::uint8_t camera_field_of_view = 72;  // "cf", degrees
  std::uint8_t camera_smoothing = 50;      // "cm", percent
  std::uint8_t music_level = 75;           // "m", percent
  std::uint8_t effects_level = 100;        // "f", percent
  std::uint8_t doppler_level = 75;         // "di", percent
  MusicPlayMode play_mode = MusicPlayMode::Adaptive;
  MusicPlacement placement = MusicPlacement::Adaptive;
  bool now_playing_notice = true;  // "np"

  // The compiled defaults (local name "Operator").
  static PlayerSettings defaults() { return {}; }
  // The profile line: "v" and the version, then "key=value" fields, all
  // separated by "|"; the local name as lower-case hexadecimal UTF-16 code
  // units (four digits each).
  std::string encode() const;

  friend bool operator==(const PlayerSettings&, const PlayerSettings&) = default;
};

// The input block of the profile (bindings, dead zone, sensitivity and the
// controller identifier); the default bindings until bindings are stored.
struct PlayerInputProfile {
  std::string controller;  // empty: none
  friend bool operator==(const PlayerInputProfile&, const PlayerInputProfile&) = default;
};

// What initialization reads of the profile, once, and hands on.
struct PlayerProfile {
  PlayerSettings settings;
  PlayerInputProfile input;
};

// Reads the stored profile: the defaults when it is absent, the host has no
// preferences, or it cannot be decoded; a profile longer than 2,047 bytes
// gives the defaults and one notice line under "player-profile". Any other
// failure of the read is 85, unless `isolated`, which takes the defaults.
std::expected<PlayerProfile, std::uint32_t> read_player_profile(qorv_host_api::ProductHost& host, bool isolated);

}  // namespace qorv_game_product
