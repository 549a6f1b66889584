#pragma once
// The player's settings as the client keeps them between runs: one record
// stored as one line under the preference "player_profile_v1" (the line's
// input half belongs to the player input library, docs/player-profile.md),
// read once at initialization and handed on.
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "qorv_host_api/product_host.h"
#include "qorv_player_input/bindings.h"

namespace qorv_game_product {

using qorv_player_input::PlayerInputProfile;

// The preference that holds the player's profile.
inline constexpr std::string_view kPlayerProfileKey = "player_profile_v1";
// The longest stored profile, in bytes.
inline constexpr std::size_t kMaxPlayerProfileBytes = 2047;
// The version the profile is written in.
inline constexpr std::uint32_t kPlayerProfileVersion = 11;
// Failure of the profile read at the host in a launch that needs it.
inline constexpr std::uint32_t kPlayerProfileError = 85;

enum class GameplayMusic : std::uint8_t { Adaptive = 0, Continuous = 1, Menus = 2 };
enum class RecordingResolution : std::uint8_t { Hd720 = 0, Hd1080 = 1, NativeWindow = 2 };
enum class PlaybackMode : std::uint8_t { Adaptive = 0, Shuffle = 1, Favourites = 2, Album = 3, Off = 4 };

// Soundtrack track identifiers in ascending byte order.
using TrackSet = std::set<std::string>;

struct PlayerSettings {
  qorv_player_input::InputBindingProfile input = qorv_player_input::InputBindingProfile::defaults();  // d, s, k, p
  std::string local_name = "Operator";                 // ln, normalized
  TrackSet favourite_tracks;                           // fav
  TrackSet disabled_tracks;                            // off
  std::optional<std::string> selected_controller;      // c
  std::uint8_t cockpit_field_of_view = 72;             // cf, degrees 60..100
  std::uint8_t impact_motion = 50;                     // cm, percent
  std::uint16_t recording_max_minutes = 60;            // rm: 15, 30, 60 or 120
  bool now_playing_notices = true;                     // np
  bool recording_frame_rate = true;                    // rf: 60 frames per second, else 30
  bool recording_quality = true;                       // rq: high, else standard
  bool recording_game_audio = true;                    // ra
  bool recording_indicator = true;                     // ri
  GameplayMusic gameplay_music = GameplayMusic::Adaptive;                     // gp (g in version 1)
  RecordingResolution recording_resolution = RecordingResolution::Hd1080;     // rr
  PlaybackMode playback_mode = PlaybackMode::Adaptive;                        // pm
  std::uint8_t music_volume = 75;                      // m, percent
  std::uint8_t effects_volume = 100;                   // f, percent
  std::uint8_t doppler_flybys = 75;                    // di, percent

  // The compiled defaults.
  static PlayerSettings defaults() { return {}; }

  // The version 11 line. It stays within 2,047 bytes: the name is written
  // normalized, the controller only when the reader would take it, track
  // identifiers the soundtrack catalogue lacks are left out, and if the line
  // were still too long both track sets would be written empty.
  std::string encode() const;
  // The same, with the identifiers of the known tracks given (none given:
  // every valid identifier is kept).
  std::string encode(std::span<const std::string> known_tracks) const;

  // The full settings reader: every field falls back to its default on its
  // own; no line, a line that is not UTF-8, 2,048 bytes or longer, or
  // without a version 1 to 11 gives the defaults.
  static PlayerSettings decode(std::optional<std::string_view> line);

  friend bool operator==(const PlayerSettings&, const PlayerSettings&) = default;
};

namespace player_settings {

// The field readers of the settings half of the line.
std::uint8_t cockpit_field_of_view(std::optional<std::string_view> value);  // cf
std::string decode_utf16_hex(std::optional<std::string_view> value);       // ln, normalized
TrackSet decode_track_ids(std::optional<std::string_view> value);          // fav, off
std::uint16_t recording_max_minutes(std::optional<std::string_view> value);  // rm
// 1 to 48 bytes of 'a'-'z', '0'-'9' and '-', beginning and ending with a
// letter or digit.
bool is_track_id(std::string_view text);

}  // namespace player_settings

// What initialization reads of the profile, once, and hands on.
struct PlayerProfile {
  PlayerSettings settings;
  PlayerInputProfile input = PlayerInputProfile::defaults(qorv_player_input::InputProfileOrigin::NothingStored);
};

// Reads and decodes the stored profile: the defaults when it is absent, the
// host has no preferences, or it cannot be decoded; a profile longer than
// 2,047 bytes gives the defaults (input origin Rejected) and one notice line
// under "player-profile". Any other failure of the read is 85, unless
// `isolated`, which takes the defaults.
std::expected<PlayerProfile, std::uint32_t> read_player_profile(qorv_host_api::ProductHost& host, bool isolated);

// What saving the profile did.
enum class ProfileSave : std::uint8_t {
  Written,
  Unchanged,          // the store already held this line
  KeptNewerLine,      // the stored line is a newer build's; nothing was written
  NoPreferenceStore,  // the host keeps no preferences
};

// Writes the line of `settings` under "player_profile_v1". `stored` is the
// input profile as read from the store at start: a line a newer build wrote
// is kept unless the player confirmed replacing it (`replace_newer`). Host
// errors of the write are returned.
std::expected<ProfileSave, qorv_host_api::HostResourceError> save_player_profile(qorv_host_api::PreferenceStore& store,
                                                                                const PlayerSettings& settings,
                                                                                const PlayerInputProfile& stored,
                                                                                bool replace_newer);

}  // namespace qorv_game_product
