#pragma once
// The soundtrack catalogue: the JSON document of the game's fifteen music
// tracks compiled into the client, its admission (all or nothing) into a
// SoundtrackCatalogue, the rows of the music library page, and the reader of
// the comma-separated track-id lists of the player's music settings.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qorv_presentation/audio_text.h"

namespace qorv_game_product::music {

// What the game is doing, as far as the music cares; also the role names of
// the tracks.
enum class MusicSituation : std::uint8_t {
  Title = 0,
  Lobby = 1,
  Deployment = 2,
  Exploration = 3,
  Combat = 4,
  Critical = 5,
  Victory = 6,
  Defeat = 7,
};

inline constexpr std::size_t kSituationCount = 8;

// "title", "lobby", "deployment", "exploration", "combat", "critical",
// "victory", "defeat".
std::string_view situation_name(MusicSituation situation);
std::optional<MusicSituation> situation_from_name(std::string_view name);

struct SoundtrackTrack {
  std::uint64_t order = 0;
  std::string id;
  std::string title;
  std::string artist;
  std::string filename;
  float duration = 0.0f;  // seconds
  std::vector<MusicSituation> roles;
  std::int32_t intensity = 0;  // 0..100
  float weight = 0.0f;
  float minimum_play = 0.0f;  // seconds
  float crossfade = 0.0f;     // seconds
  // "sounds/music/" followed by the filename.
  qorv_presentation::audio::AudioAssetLocator locator;

  bool has_role(MusicSituation situation) const;
};

struct SoundtrackCatalogue {
  std::uint32_t schema_version = 0;
  std::string artist;
  std::vector<SoundtrackTrack> tracks;  // exactly 15, in album order
};

// One row of the music library page.
struct SoundtrackTrackSummary {
  std::string title;
  std::string id;
  std::string artist;
  std::vector<MusicSituation> roles;
  float duration = 0.0f;
};

namespace catalogue {

inline constexpr std::size_t kTrackCount = 15;
inline constexpr std::string_view kTitleTheme = "vortanis-dub";
inline constexpr std::string_view kMusicFolder = "sounds/music/";
// The most ids a settings list yields, and the longest id it keeps.
inline constexpr std::size_t kMaxListedIds = 15;
inline constexpr std::size_t kMaxIdBytes = 48;

// The document compiled into the client (UTF-8 JSON).
std::span<const std::uint8_t> embedded_document_bytes();
std::string_view embedded_document();

// The catalogue of `document` when it reads and passes every check; none
// otherwise, without a reason.
std::optional<SoundtrackCatalogue> admit(std::string_view document);

// The tracks of `document` as library rows, or none when it is not admitted.
std::vector<SoundtrackTrackSummary> snapshot(std::string_view document);

// The ids of a comma-separated list: each piece of 1 to 48 bytes of '-',
// '0'-'9' and 'a'-'z', in order, at most 15; other pieces are skipped.
std::vector<std::string> track_ids(std::string_view text);

}  // namespace catalogue

// The compiled-in document admitted afresh on every call.
std::optional<SoundtrackCatalogue> admitted_catalogue();
std::vector<SoundtrackTrackSummary> soundtrack_catalogue_snapshot();

}  // namespace qorv_game_product::music
