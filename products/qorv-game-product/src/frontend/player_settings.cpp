/*
 * Stores the player's settings as one text line of `key=value` fields joined by `|`, and reads
 * them back. read_player_profile fetches the stored bytes and gives the same text to the
 * input-profile decoder and to PlayerSettings::decode; save_player_profile writes what
 * PlayerSettings::encode returns. Encoder and decoder share the word tables and limits at the top,
 * so a key, a word or a bound has to change on both sides together. A missing field costs only
 * that field, but a line that is too long, not UTF-8 or of an unsupported version yields default
 * settings as a whole.
 */
#include "qorv_game_product/frontend/player_settings.h"

#include <algorithm>
#include <array>
#include <vector>

#include "qorv_game_product/frontend/local_player_name.h"
#include "qorv_game_product/music/catalogue.h"
#include "qorv_player_input/profile.h"
#include "veva_varu/bounded_vec.h"
#include "veva_varu/utf8.h"

namespace qorv_game_product {
namespace {

namespace line_fields = qorv_player_input::profile;
using qorv_player_input::InputProfileOrigin;

// The position of a word is the numeric value of its enumerator: encode indexes these tables by
// the enum, and word() casts the index back for the first two. Reordering a table or its enum
// would change the meaning of lines already stored.
constexpr std::array<std::string_view, 5> kPlaybackModes = {"adaptive", "shuffle", "favourites", "album", "off"};
constexpr std::array<std::string_view, 3> kGameplayMusic = {"adaptive", "continuous", "menus"};
constexpr std::array<std::string_view, 3> kResolutions = {"720p", "1080p", "native"};
constexpr std::size_t kMaxTracksPerSet = 15;
// Room for 96 UTF-16 units at four digits each; decode_utf16_hex refuses a longer value instead of
// cutting it.
constexpr std::size_t kMaxNameHexBytes = 384;

// Emits the low 16 bits from the highest digit down, so 0x41 becomes "0041". The fixed width lets
// the decoder split the text by fours without separators.
void append_unit(std::string& out, std::uint32_t unit) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kDigits[(unit >> shift) & 0xFu]);
}

// The name's UTF-16 code units as four lower-case hexadecimal digits each.
std::string utf16_hex(std::string_view name) {
  std::string out;
  for (std::size_t at = 0; at < name.size();) {
    const auto decoded = veva_varu::utf8::decode(name, at);
    // Stops at the first bytes that do not decode and keeps the units written so far; without a
    // decoded length the loop could not advance.
    if (!decoded) break;
    const std::uint32_t c = decoded->code_point;
    if (c > 0xFFFF) {
      // A character beyond 0xFFFF needs a surrogate pair. For U+1F600, v is 0xF600, so the units
      // are 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
      const std::uint32_t v = c - 0x10000;
      append_unit(out, 0xD800 + (v >> 10));
      append_unit(out, 0xDC00 + (v & 0x3FF));
    } else {
      append_unit(out, c);
    }
    at += decoded->length;
  }
  return out;
}

// Accepts digits of either case after one optional '+'. The length is not checked here: callers
// pass four characters, which keeps the value within 0xFFFF, so the final cast loses nothing.
std::optional<std::uint16_t> hex_unit(std::string_view group) {
  if (!group.empty() && group.front() == '+') group.remove_prefix(1);
  if (group.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : group) {
    std::uint32_t digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<std::uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<std::uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<std::uint32_t>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    value = value * 16 + digit;
  }
  return static_cast<std::uint16_t>(value);
}

// The identifiers of a set that a line may carry: valid ones the catalogue
// knows (when it is given), at most 15, joined by ",".
std::string track_list(const TrackSet& tracks, std::span<const std::string> known) {
  std::string out;
  std::size_t written = 0;
  for (const std::string& id : tracks) {
    if (written == kMaxTracksPerSet) break;
    if (!player_settings::is_track_id(id)) continue;
    // An empty `known` means there is no catalogue to compare with, so the test is skipped instead
    // of dropping every track.
    if (!known.empty() && std::find(known.begin(), known.end(), id) == known.end()) continue;
    // Counts kept identifiers only, so skipped ones do not use up the limit. The value before the
    // increment decides on the comma, which leaves the first entry without one.
    if (written++ > 0) out += ',';
    out += id;
  }
  return out;
}

const std::vector<std::string>& catalogue_track_ids() {
  // Built on the first call and reused afterwards, so later calls do not read the catalogue again.
  static const std::vector<std::string> kIds = [] {
    std::vector<std::string> ids;
    for (const auto& track : music::soundtrack_catalogue_snapshot()) ids.push_back(track.id);
    return ids;
  }();
  return kIds;
}

// A missing field counts as on, but a present one must be exactly "1": "0", "true" and an empty
// value all mean off.
bool flag_or_on(std::optional<std::string_view> value) { return !value || *value == "1"; }

// Matches exactly, case included, and returns the enumerator at the word's index. A missing or
// unknown word gives nothing, which leaves the default to the caller.
template <typename Enum, std::size_t N>
std::optional<Enum> word(std::optional<std::string_view> value, const std::array<std::string_view, N>& words) {
  if (!value) return std::nullopt;
  for (std::size_t i = 0; i < N; ++i) {
    if (*value == words[i]) return static_cast<Enum>(i);
  }
  return std::nullopt;
}

}  // namespace

namespace player_settings {

// "night-run2" passes, while "-night" and "Night" fail. Since neither ',' nor '|' is allowed, an
// accepted identifier cannot split the list or the line it is written into.
bool is_track_id(std::string_view text) {
  const auto letter_or_digit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (text.empty() || text.size() > 48 || !letter_or_digit(text.front()) || !letter_or_digit(text.back())) {
    return false;
  }
  return std::all_of(text.begin(), text.end(), [&](char c) { return letter_or_digit(c) || c == '-'; });
}

// A missing or unreadable value gives 72, but a readable number outside the range moves to the
// nearer bound: "20" gives 60 and "400" gives 100. The clamp comes before the narrowing cast, so a
// large number cannot wrap.
std::uint8_t cockpit_field_of_view(std::optional<std::string_view> value) {
  if (!value) return 72;
  const auto n = line_fields::parse_signed(*value);
  if (!n) return 72;
  return static_cast<std::uint8_t>(std::clamp<std::int64_t>(*n, 60, 100));
}

// One bad group or unpaired surrogate rejects the whole name in favour of the default; no partial
// name is kept. An empty value passes the length checks, and normalize_local_player_name decides
// what it becomes.
std::string decode_utf16_hex(std::optional<std::string_view> value) {
  const std::string fallback(kDefaultLocalPlayerName);
  if (!value || value->size() % 4 != 0 || value->size() > kMaxNameHexBytes) return fallback;
  std::string text;
  char buffer[4];
  for (std::size_t at = 0; at < value->size(); at += 4) {
    const auto unit = hex_unit(value->substr(at, 4));
    if (!unit) return fallback;
    char32_t c = *unit;
    // The pair branch below consumes its own low surrogate, so one met here has no high surrogate
    // before it.
    if (c >= 0xDC00 && c <= 0xDFFF) return fallback;
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (at + 4 >= value->size()) return fallback;
      const auto low = hex_unit(value->substr(at + 4, 4));
      if (!low || *low < 0xDC00 || *low > 0xDFFF) return fallback;
      // Reverses the split in utf16_hex: "d83dde00" gives 0x10000 + (0x3D << 10) + 0x200 =
      // 0x1F600. The extra step of four then skips the low unit.
      c = 0x10000 + ((c - 0xD800) << 10) + (*low - 0xDC00);
      at += 4;
    }
    text.append(buffer, veva_varu::utf8::encode(c, buffer));
  }
  return normalize_local_player_name(text);
}

TrackSet decode_track_ids(std::optional<std::string_view> value) {
  TrackSet out;
  if (!value) return out;
  // Counts accepted pieces, so an identifier that is repeated uses up the limit each time.
  std::size_t kept = 0;
  std::size_t start = 0;
  while (kept < kMaxTracksPerSet && start <= value->size()) {
    std::size_t end = value->find(',', start);
    // The last piece runs to the end of the text, after which `start` lies one past the size and
    // the loop ends. Empty pieces, as in "a,,b", fail is_track_id and are passed over.
    if (end == std::string_view::npos) end = value->size();
    const std::string_view piece = value->substr(start, end - start);
    if (is_track_id(piece)) {
      out.emplace(piece);
      ++kept;
    }
    start = end + 1;
  }
  return out;
}

// Other numbers are not rounded to a neighbour: 45 gives 60, just like a missing or unreadable
// value.
std::uint16_t recording_max_minutes(std::optional<std::string_view> value) {
  if (!value) return 60;
  const auto n = line_fields::parse_unsigned(*value);
  if (!n || (*n != 15 && *n != 30 && *n != 60 && *n != 120)) return 60;
  return static_cast<std::uint16_t>(*n);
}

}  // namespace player_settings

std::string PlayerSettings::encode() const { return encode(catalogue_track_ids()); }

std::string PlayerSettings::encode(std::span<const std::string> known_tracks) const {
  // Takes the two track lists as arguments so that the line can be built a second time without
  // them when it comes out too long.
  const auto write = [&](std::string_view favourites, std::string_view disabled) {
    std::string line = "v" + std::to_string(kPlayerProfileVersion);
    const auto field = [&line](std::string_view key, std::string_view value) {
      line += '|';
      line.append(key);
      line += '=';
      line.append(value);
    };
    field("cf", std::to_string(std::clamp<unsigned>(cockpit_field_of_view, 60, 100)));
    field("cm", std::to_string(std::min<unsigned>(impact_motion, 100)));
    field("ln", utf16_hex(normalize_local_player_name(local_name)));
    field("m", std::to_string(music_volume));
    field("f", std::to_string(effects_volume));
    field("di", std::to_string(doppler_flybys));
    // The modulo keeps the index inside the table even if the enum holds a value with no word; the
    // same holds for the two other word fields.
    field("pm", kPlaybackModes[static_cast<std::size_t>(playback_mode) % kPlaybackModes.size()]);
    field("gp", kGameplayMusic[static_cast<std::size_t>(gameplay_music) % kGameplayMusic.size()]);
    field("np", now_playing_notices ? "1" : "0");
    field("fav", favourites);
    field("off", disabled);
    field("rr", kResolutions[static_cast<std::size_t>(recording_resolution) % kResolutions.size()]);
    field("rf", recording_frame_rate ? "60" : "30");
    field("rq", recording_quality ? "high" : "standard");
    field("ra", recording_game_audio ? "1" : "0");
    field("ri", recording_indicator ? "1" : "0");
    field("rm", std::to_string(recording_max_minutes));
    line += '|';
    line += line_fields::encode_input_fields(
        input, selected_controller ? std::optional<std::string_view>(*selected_controller) : std::nullopt);
    return line;
  };
  std::string line = write(track_list(favourite_tracks, known_tracks), track_list(disabled_tracks, known_tracks));
  // Only sets of hand-edited identifiers can make a line this long; a line
  // the next start cannot read would cost every other setting.
  if (line.size() > kMaxPlayerProfileBytes) line = write("", "");
  return line;
}

PlayerSettings PlayerSettings::decode(std::optional<std::string_view> line) {
  PlayerSettings s;
  if (!line || line->size() > kMaxPlayerProfileBytes || !veva_varu::utf8::is_valid(*line)) return s;
  const auto version = line_fields::line_version(*line);
  if (!version || *version < line_fields::kOldestVersion || *version > line_fields::kNewestVersion) return s;
  const auto get = [&line](std::string_view key) { return line_fields::field(*line, key); };

  const PlayerInputProfile input_profile = line_fields::decode_player_input_profile(*line);
  s.input = input_profile.bindings;
  s.selected_controller = input_profile.selected_controller;
  s.cockpit_field_of_view = player_settings::cockpit_field_of_view(get("cf"));
  s.impact_motion = line_fields::bounded_percent(get("cm"), 50);
  s.music_volume = line_fields::bounded_percent(get("m"), 75);
  s.effects_volume = line_fields::bounded_percent(get("f"), 100);
  s.doppler_flybys = line_fields::bounded_percent(get("di"), 75);
  if (const auto ln = get("ln")) s.local_name = player_settings::decode_utf16_hex(ln);
  s.playback_mode = word<PlaybackMode>(get("pm"), kPlaybackModes).value_or(PlaybackMode::Adaptive);
  // Version 1 lines have a `g` flag where later ones have the `gp` word. "1" means continuous
  // music; any other value, or none, means menus.
  if (*version == 1) {
    s.gameplay_music = get("g") == "1" ? GameplayMusic::Continuous : GameplayMusic::Menus;
  } else {
    s.gameplay_music = word<GameplayMusic>(get("gp"), kGameplayMusic).value_or(GameplayMusic::Adaptive);
  }
  s.now_playing_notices = flag_or_on(get("np"));
  s.favourite_tracks = player_settings::decode_track_ids(get("fav"));
  s.disabled_tracks = player_settings::decode_track_ids(get("off"));
  const auto rr = get("rr");
  // Both an unknown word and a missing field end as 1080p.
  s.recording_resolution = rr == "720p"     ? RecordingResolution::Hd720
                           : rr == "native" ? RecordingResolution::NativeWindow
                                            : RecordingResolution::Hd1080;
  // An absent field compares unequal to "30", so anything but that exact text selects 60 frames.
  // The quality on the next line works the same way with "standard".
  s.recording_frame_rate = get("rf") != "30";
  s.recording_quality = get("rq") != "standard";
  s.recording_game_audio = flag_or_on(get("ra"));
  s.recording_indicator = flag_or_on(get("ri"));
  s.recording_max_minutes = player_settings::recording_max_minutes(get("rm"));
  return s;
}

// `isolated` matters only for a read error other than Capacity: the caller then gets an untouched
// profile instead of kPlayerProfileError.
std::expected<PlayerProfile, std::uint32_t> read_player_profile(qorv_host_api::ProductHost& host, bool isolated) {
  auto buffer = veva_varu::BoundedVec<std::uint8_t>::with_capacity(kMaxPlayerProfileBytes);
  const auto read = host.read_preference(kPlayerProfileKey, buffer);
  PlayerProfile profile;
  if (!read) {
    // A profile too long to be ours is set aside like one that does not
    // decode, so that a damaged settings file never stops the game.
    if (read.error().kind == qorv_host_api::HostResourceError::Kind::Capacity) {
      (void)qorv_host_api::log(host, qorv_host_api::kLogNotice, "player-profile",
                               qorv_player_input::profile::kOversizedProfileLine);
      profile.input = PlayerInputProfile::defaults(InputProfileOrigin::Rejected);
      return profile;
    }
    if (isolated) return profile;
    return std::unexpected(kPlayerProfileError);
  }
  switch (*read) {
    case qorv_host_api::PreferenceRead::Unavailable:
      profile.input = PlayerInputProfile::defaults(InputProfileOrigin::NoPreferenceStore);
      return profile;
    case qorv_host_api::PreferenceRead::Missing:
      return profile;
    case qorv_host_api::PreferenceRead::Found:
      break;
  }
  const std::string_view text(reinterpret_cast<const char*>(buffer.data()), buffer.size());
  // Keeps the input decoder's full result, of which PlayerSettings::decode copies just the
  // bindings and the controller. The newer-version check in save_player_profile works on a value
  // of this type.
  profile.input = line_fields::decode_player_input_profile(text);
  profile.settings = PlayerSettings::decode(text);
  return profile;
}

// A failed write is returned as an error, whereas an absent store is an ordinary outcome,
// NoPreferenceStore. `replace_newer` lifts the guard below.
std::expected<ProfileSave, qorv_host_api::HostResourceError> save_player_profile(qorv_host_api::PreferenceStore& store,
                                                                                const PlayerSettings& settings,
                                                                                const PlayerInputProfile& stored,
                                                                                bool replace_newer) {
  // Overwriting a newer build's line would lose settings this build cannot
  // even read.
  if (stored.written_by_newer_version() && !replace_newer) return ProfileSave::KeptNewerLine;
  const auto written = store.write_preference(kPlayerProfileKey, settings.encode());
  if (!written) return std::unexpected(written.error());
  switch (*written) {
    case qorv_host_api::PreferenceWrite::Written:
      return ProfileSave::Written;
    case qorv_host_api::PreferenceWrite::Unchanged:
      return ProfileSave::Unchanged;
    case qorv_host_api::PreferenceWrite::Unavailable:
      break;
  }
  return ProfileSave::NoPreferenceStore;
}

}  // namespace qorv_game_product
