/*
 * Admits a JSON soundtrack document as a typed catalogue, or refuses it whole. admit parses the
 * text, checks the top-level members, reads the track records one by one through read_track and
 * read_field, and then tests the ranges and order that the player relies on before it builds the
 * asset locators. The readers return nullopt for a wrong type or form, and admit passes that on,
 * so no partly read catalogue gets out. The same id rule also filters the comma-separated lists in
 * track_ids.
 */
#include "qorv_game_product/music/catalogue.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "qorv_json/json.h"

namespace qorv_game_product::music {

namespace {

// The position is the numeric value of the MusicSituation, since both lookups cast between index
// and enum; the two orders have to change together.
constexpr std::array<std::string_view, kSituationCount> kSituationNames{
    "title", "lobby", "deployment", "exploration", "combat", "critical", "victory", "defeat"};

// The members of a track record that admission reads, in the order of the
// record's array form.
constexpr std::array<std::string_view, 11> kTrackMembers{
    "order", "id", "title", "artist", "filename", "durationSeconds", "roles",
    "intensity", "weight", "minimumPlaySeconds", "crossfadeSeconds"};

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A non-negative integer written without sign, fraction or exponent.
std::optional<std::uint64_t> unsigned_integer(const qorv_json::Value& value) {
  if (!value.is_number() || !all_digits(value.text())) return std::nullopt;
  const std::string_view text = value.text();
  std::uint64_t number = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return number;
}

// An integer of the signed 32-bit range written without fraction or exponent.
std::optional<std::int32_t> signed_integer(const qorv_json::Value& value) {
  if (!value.is_number()) return std::nullopt;
  const std::string_view text = value.text();
  // The sign is removed for the digit test only; from_chars reads the full text, so "-12" gives
  // -12 and "1.0" is refused. A JSON number is never empty, which front() needs.
  if (!all_digits(text.front() == '-' ? text.substr(1) : text)) return std::nullopt;
  std::int32_t number = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return number;
}

// Any JSON number, rounded to the nearest 32-bit float; one beyond the
// float range does not read.
std::optional<float> real(const qorv_json::Value& value) {
  if (!value.is_number()) return std::nullopt;
  const std::string_view text = value.text();
  float number = 0.0f;
  // A value such as 1e39, above the largest float of about 3.4e38, comes back as an out-of-range
  // error.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return number;
}

std::optional<std::string> text(const qorv_json::Value& value) {
  if (!value.is_string()) return std::nullopt;
  // The text is copied because the parsed document is gone once admit returns.
  return std::string(value.text());
}

std::optional<std::vector<MusicSituation>> roles(const qorv_json::Value& value) {
  if (!value.is_array()) return std::nullopt;
  std::vector<MusicSituation> out;
  for (const qorv_json::Value item : value.items()) {
    if (!item.is_string()) return std::nullopt;
    const std::optional<MusicSituation> situation = situation_from_name(item.text());
    // One unknown name refuses the whole list. An empty array passes here and is turned down by
    // valid_track.
    if (!situation) return std::nullopt;
    out.push_back(*situation);
  }
  return out;
}

// The field of `track` that the `index`-th read member fills.
bool read_field(std::size_t index, const qorv_json::Value& value, SoundtrackTrack& track) {
  // The case numbers are positions in kTrackMembers, so a new or moved member needs the same
  // change here. A field is written only when its value reads.
  switch (index) {
    case 0: {
      const auto n = unsigned_integer(value);
      if (n) track.order = *n;
      return n.has_value();
    }
    case 1: {
      auto t = text(value);
      if (t) track.id = std::move(*t);
      return t.has_value();
    }
    case 2: {
      auto t = text(value);
      if (t) track.title = std::move(*t);
      return t.has_value();
    }
    case 3: {
      auto t = text(value);
      if (t) track.artist = std::move(*t);
      return t.has_value();
    }
    case 4: {
      auto t = text(value);
      if (t) track.filename = std::move(*t);
      return t.has_value();
    }
    case 5: {
      const auto f = real(value);
      if (f) track.duration = *f;
      return f.has_value();
    }
    case 6: {
      auto r = roles(value);
      if (r) track.roles = std::move(*r);
      return r.has_value();
    }
    case 7: {
      const auto n = signed_integer(value);
      if (n) track.intensity = *n;
      return n.has_value();
    }
    case 8: {
      const auto f = real(value);
      if (f) track.weight = *f;
      return f.has_value();
    }
    case 9: {
      const auto f = real(value);
      if (f) track.minimum_play = *f;
      return f.has_value();
    }
    case 10: {
      const auto f = real(value);
      if (f) track.crossfade = *f;
      return f.has_value();
    }
    default:
      return false;
  }
}

// A track record as an object (unknown members ignored, each read member
// exactly once) or as the array of its eleven read fields.
std::optional<SoundtrackTrack> read_track(const qorv_json::Value& value) {
  SoundtrackTrack track;
  if (value.is_array()) {
    const auto items = value.items();
    // The array form has no names, so a missing or extra item would shift the meaning of the
    // others.
    if (items.size() != kTrackMembers.size()) return std::nullopt;
    for (std::size_t i = 0; i < kTrackMembers.size(); ++i) {
      if (!read_field(i, items[i], track)) return std::nullopt;
    }
    return track;
  }
  if (!value.is_object()) return std::nullopt;
  for (const qorv_json::Member member : value.members()) {
    const auto known = std::find(kTrackMembers.begin(), kTrackMembers.end(), member.key());
    // This pass runs before the lookup because find yields a single value and would not show a
    // repeat.
    if (known != kTrackMembers.end() && member.repeated()) return std::nullopt;
  }
  for (std::size_t i = 0; i < kTrackMembers.size(); ++i) {
    const std::optional<qorv_json::Value> field = value.find(kTrackMembers[i]);
    if (!field || !read_field(i, *field, track)) return std::nullopt;
  }
  return track;
}

// Commas, '|' and '=' are outside this set, so an id can stand in a comma-separated list or a
// profile field without escaping.
bool id_byte(char c) { return c == '-' || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

bool valid_id(std::string_view id) { return !id.empty() && std::all_of(id.begin(), id.end(), id_byte); }

// order has to equal the index, which makes the orders run 0, 1, 2 without gaps or repeats; Album
// mode counts on that. Refusing '/' keeps a filename a plain name under kMusicFolder. A track of
// 120 seconds may have a minimum play time of 5 to 120.
bool valid_track(const SoundtrackTrack& track, std::size_t index) {
  const std::string_view file = track.filename;
  // Every comparison below is false for NaN.
  return track.order == index && valid_id(track.id) && file.size() >= 4 && file.ends_with(".mp3") &&
         file.find('/') == std::string_view::npos && std::isfinite(track.duration) && track.duration >= 15.0f &&
         track.duration <= 900.0f && track.minimum_play >= 5.0f && track.minimum_play <= track.duration &&
         track.crossfade >= 0.5f && track.crossfade <= 12.0f && !track.title.empty() && !track.artist.empty() &&
         !track.roles.empty();
}

// The three top-level members admission reads, each exactly once.
bool known_members_once(const qorv_json::Value& root) {
  for (const qorv_json::Member member : root.members()) {
    const std::string_view key = member.key();
    if ((key == "schemaVersion" || key == "artist" || key == "tracks") && member.repeated()) return false;
  }
  return true;
}

}  // namespace

std::string_view situation_name(MusicSituation situation) {
  const auto index = static_cast<std::size_t>(situation);
  // A value outside the table gives "unknown" instead of a read past the array.
  return index < kSituationNames.size() ? kSituationNames[index] : std::string_view("unknown");
}

std::optional<MusicSituation> situation_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kSituationNames.size(); ++i) {
    if (kSituationNames[i] == name) return static_cast<MusicSituation>(i);
  }
  return std::nullopt;
}

bool SoundtrackTrack::has_role(MusicSituation situation) const {
  return std::find(roles.begin(), roles.end(), situation) != roles.end();
}

namespace catalogue {

std::string_view embedded_document() {
  const std::span<const std::uint8_t> bytes = embedded_document_bytes();
  // The view borrows the bytes and takes its length from the span, so no terminating zero is
  // needed.
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::optional<SoundtrackCatalogue> admit(std::string_view document) {
  const auto parsed = qorv_json::parse(document);
  if (!parsed) return std::nullopt;
  const qorv_json::Value root = parsed->root();
  if (!root.is_object() || !known_members_once(root)) return std::nullopt;
  const auto schema = root.find("schemaVersion");
  const auto artist = root.find("artist");
  const auto tracks = root.find("tracks");
  if (!schema || !artist || !tracks || !artist->is_string() || !tracks->is_array()) return std::nullopt;
  const std::optional<std::uint64_t> version = unsigned_integer(*schema);
  // The limit is tested before the cast: 4294967297 would otherwise be cut to 1 and pass the
  // schema check below.
  if (!version || *version > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;

  SoundtrackCatalogue catalogue;
  catalogue.schema_version = static_cast<std::uint32_t>(*version);
  catalogue.artist = std::string(artist->text());
  for (const qorv_json::Value record : tracks->items()) {
    std::optional<SoundtrackTrack> track = read_track(record);
    if (!track) return std::nullopt;
    catalogue.tracks.push_back(std::move(*track));
  }

  // The count is settled before the tracks are walked and front() is read.
  if (catalogue.schema_version != 1 || catalogue.tracks.size() != kTrackCount) return std::nullopt;
  for (std::size_t i = 0; i < catalogue.tracks.size(); ++i) {
    if (!valid_track(catalogue.tracks[i], i)) return std::nullopt;
  }
  if (catalogue.tracks.front().id != kTitleTheme || catalogue.artist.empty()) return std::nullopt;
  for (SoundtrackTrack& track : catalogue.tracks) {
    // A single refused locator refuses the document, so a track in an admitted catalogue has its
    // locator filled in.
    const auto locator =
        qorv_presentation::audio::AudioAssetLocator::try_new(std::string(kMusicFolder) + track.filename);
    if (!locator) return std::nullopt;
    track.locator = *locator;
  }
  return catalogue;
}

std::vector<SoundtrackTrackSummary> snapshot(std::string_view document) {
  std::vector<SoundtrackTrackSummary> rows;
  const std::optional<SoundtrackCatalogue> admitted = admit(document);
  // A refused document gives an empty list rather than an error.
  if (!admitted) return rows;
  for (const SoundtrackTrack& track : admitted->tracks) {
    rows.push_back({track.title, track.id, track.artist, track.roles, track.duration});
  }
  return rows;
}

std::vector<std::string> track_ids(std::string_view text) {
  std::vector<std::string> ids;
  if (text.empty()) return ids;
  std::size_t start = 0;
  // The limit counts accepted ids, not pieces. "a,,B,a" gives a and a: the empty piece and the
  // capital are dropped without a stop, and repeats are kept.
  while (ids.size() < kMaxListedIds) {
    const std::size_t comma = text.find(',', start);
    const std::string_view piece =
        text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (piece.size() <= kMaxIdBytes && valid_id(piece)) ids.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return ids;
}

}  // namespace catalogue

// The embedded document is parsed and checked anew on each call, and the caller owns the result.
std::optional<SoundtrackCatalogue> admitted_catalogue() { return catalogue::admit(catalogue::embedded_document()); }

std::vector<SoundtrackTrackSummary> soundtrack_catalogue_snapshot() {
  return catalogue::snapshot(catalogue::embedded_document());
}

}  // namespace qorv_game_product::music
