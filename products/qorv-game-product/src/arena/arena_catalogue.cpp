/*
 * Decodes the JSON catalogue of packaged arenas into entries with absolute file paths, or refuses
 * it with a single error. GameArenaCatalogue::decode drives the work in a fixed order: size,
 * catalogue path, JSON shape through parse_document, header values, order rules through
 * validate_manifest, then the entries one by one. The shape step fills a PackagedCatalogue with
 * raw texts and numbers; the later steps judge those values and move them into the result. The
 * order matters, because validate_manifest reads the first entry and counts on the header check
 * having refused an empty list and unknown order modes.
 */
#include "qorv_game_product/arena/arena_catalogue.h"

#include <charconv>
#include <limits>
#include <new>
#include <unordered_set>

#include "qorv_json/json.h"
#include "veva_varu/utf8.h"

namespace qorv_game_product::arena_catalogue {

namespace {

using Error = GameArenaCatalogueError;

// Is 19 bytes long, which is where the lower size limit in valid_filename comes from.
constexpr std::string_view kRuntimeArenaSuffix = ".runtime-arena.json";
constexpr std::string_view kCompilerVersion = "arena-compiler-v2";

// Takes a code point, not a byte: the same test on raw bytes would also hit the UTF-8 continuation
// bytes 0x80 to 0x9F of ordinary letters.
bool control_character(char32_t c) { return c < 32 || (c >= 127 && c <= 159); }

// Spelled-out ranges keep the answer independent of the locale, and a negative char matches
// neither range.
bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// ---- the JSON shape ---------------------------------------------------------

struct Shape {
  // Turns false at the first reader that fails and is not set back, so the readers can return
  // nothing and their caller tests this once after each member.
  bool ok = true;
  void fail() { ok = false; }
};

// A non-negative decimal integer up to `maximum` (no sign, fraction or
// exponent).
std::optional<std::uint64_t> unsigned_number(const qorv_json::Value& value, std::uint64_t maximum) {
  if (!value.is_number()) return std::nullopt;
  const std::string_view text = value.text();
  if (text.empty()) return std::nullopt;
  // The digit test comes before the conversion, so "-1", "1.0" and "1e3" are refused as a whole
  // instead of being read up to the first odd character.
  for (const char c : text) {
    if (!ascii_digit(c)) return std::nullopt;
  }
  std::uint64_t number = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
  // A digit string too long for 64 bits comes back as an error from from_chars; one that fits is
  // still held against the caller's limit.
  if (ec != std::errc() || end != text.data() + text.size() || number > maximum) return std::nullopt;
  return number;
}

// Uses the largest T as the limit, so the cast cannot lose bits. On failure `out` keeps its former
// value and the shape is marked as failed.
template <typename T>
void read_unsigned(Shape& shape, const qorv_json::Value& value, T& out) {
  const auto number = unsigned_number(value, std::numeric_limits<T>::max());
  if (!number) return shape.fail();
  out = static_cast<T>(*number);
}

// Copies the text into `out`, so the value read does not depend on how long the JSON document
// lives. An empty string passes here and is left to the entry and header rules.
void read_text(Shape& shape, const qorv_json::Value& value, std::string& out) {
  if (!value.is_string()) return shape.fail();
  out.assign(value.text());
}

// An optional text: absent or null is none.
void read_optional_text(Shape& shape, const qorv_json::Value& value, std::optional<std::string>& out) {
  if (value.is_null()) return out.reset();
  if (!value.is_string()) return shape.fail();
  out.emplace(value.text());
}

// Reads one element of "maps". The ten keys may come in any order, but all must be there and no
// others are accepted; the values themselves are judged later by valid_entry.
std::optional<PackagedEntry> read_entry(const qorv_json::Value& value) {
  // Repeated keys have to be refused up front: setting a bit in `seen` twice leaves no trace, and
  // the later value would silently replace the earlier one.
  if (!value.is_object() || value.repeated_key()) return std::nullopt;
  Shape shape;
  PackagedEntry entry;
  // One bit for each key, so a missing key shows up as a gap whatever the order of the members.
  unsigned seen = 0;
  for (const qorv_json::Member member : value.members()) {
    const std::string_view key = member.key();
    const qorv_json::Value v = member.value();
    if (key == "order") {
      read_unsigned(shape, v, entry.order);
      seen |= 1u << 0;
    } else if (key == "filename") {
      read_text(shape, v, entry.filename);
      seen |= 1u << 1;
    } else if (key == "arenaId") {
      read_text(shape, v, entry.arena_id);
      seen |= 1u << 2;
    } else if (key == "sourceGameplaySha256") {
      read_text(shape, v, entry.source_gameplay_sha256);
      seen |= 1u << 3;
    } else if (key == "artifactSha256") {
      read_text(shape, v, entry.artifact_sha256);
      seen |= 1u << 4;
    } else if (key == "schemaVersion") {
      read_unsigned(shape, v, entry.schema_version);
      seen |= 1u << 5;
    } else if (key == "compilerVersion") {
      read_text(shape, v, entry.compiler_version);
      seen |= 1u << 6;
    } else if (key == "generatorVersion") {
      read_text(shape, v, entry.generator_version);
      seen |= 1u << 7;
    } else if (key == "rulesetVersion") {
      read_text(shape, v, entry.ruleset_version);
      seen |= 1u << 8;
    } else if (key == "source") {
      read_text(shape, v, entry.source);
      seen |= 1u << 9;
    } else {
      // An unknown key refuses the entry, so a misspelt or newer field is not quietly ignored.
      return std::nullopt;
    }
    if (!shape.ok) return std::nullopt;
  }
  // Bits 0 to 9 all set make 1023. Without "source", for example, bit 9 stays clear, the value is
  // 511 and the entry is refused.
  if (seen != (1u << 10) - 1) return std::nullopt;
  return entry;
}

// ---- the rules --------------------------------------------------------------

// 1 to 96 bytes; first a-z or 0-9; every byte a-z, 0-9, "-", ".", "/", "_".
bool valid_arena_id(std::string_view id) {
  if (id.empty() || id.size() > 96) return false;
  const auto lower_or_digit = [](char c) { return (c >= 'a' && c <= 'z') || ascii_digit(c); };
  // The first byte has the narrower rule, so "-a" and "/a" are refused while "a-1" and "a/b" pass.
  if (!lower_or_digit(id.front())) return false;
  for (const char c : id) {
    if (!lower_or_digit(c) && c != '-' && c != '.' && c != '/' && c != '_') return false;
  }
  return true;
}

// 19 to 192 bytes ending with ".runtime-arena.json"; first an ASCII letter
// or digit; every byte a letter, digit, "-", ".", "_".
bool valid_filename(std::string_view name) {
  // The bare suffix has the required 19 bytes but starts with ".", which the next test refuses, so
  // the shortest accepted name has 20 bytes.
  if (name.size() < 19 || name.size() > 192 || !name.ends_with(kRuntimeArenaSuffix)) return false;
  if (!ascii_letter(name.front()) && !ascii_digit(name.front())) return false;
  for (const char c : name) {
    // No slash is allowed, so the name stays a single path piece when decode appends it to the
    // arena directory.
    if (!ascii_letter(c) && !ascii_digit(c) && c != '-' && c != '.' && c != '_') return false;
  }
  return true;
}

// 1 to 96 bytes, each from 0x21 to 0x7E.
bool valid_version_text(std::string_view text) {
  if (text.empty() || text.size() > 96) return false;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x21 || b > 0x7E) return false;
  }
  return true;
}

// A relative source path of 1 to 512 bytes whose pieces are neither empty,
// "." nor "..", and whose last piece is `filename`.
bool valid_source(std::string_view source, std::string_view filename) {
  if (source.empty() || source.size() > 512 || source.front() == '/') return false;
  // Refusing ":" rules out drive prefixes such as "C:", and refusing the backslash leaves "/" as
  // the one separator the split below has to know.
  if (source.find(':') != std::string_view::npos || source.find('\\') != std::string_view::npos) return false;
  if (!veva_varu::utf8::none_of(source, control_character)) return false;
  std::string_view last;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = source.find('/', start);
    const std::string_view piece =
        source.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // Two slashes in a row give an empty piece, and so does a slash at the end, so "maps//a" and
    // "maps/" both fail here.
    if (piece.empty() || piece == "." || piece == "..") return false;
    last = piece;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return last == filename;
}

// `position` is the zero-based place in "maps", so the third entry must carry order 2; gaps,
// repeats and swapped entries all fail. Both digests are decoded here merely to test them, which
// lets decode unwrap them afterwards without another check.
bool valid_entry(const PackagedEntry& entry, std::size_t position) {
  return entry.order == position && valid_filename(entry.filename) && valid_arena_id(entry.arena_id) &&
         valid_source(entry.source, entry.filename) && entry.schema_version == 1 &&
         entry.compiler_version == kCompilerVersion && valid_version_text(entry.generator_version) &&
         valid_version_text(entry.ruleset_version) && decode_sha256(entry.source_gameplay_sha256) &&
         decode_sha256(entry.artifact_sha256);
}

// Checks that the default arena, the order authority and the sequence of entries fit the order
// mode. Needs at least one entry, for front() and subspan(1), and one of the three known modes, as
// the last branch takes whatever the first two do not.
std::expected<void, Error> validate_manifest(const PackagedCatalogue& document) {
  const auto invalid = std::unexpected(Error::InvalidOrder);
  const std::span<const PackagedEntry> maps = document.maps;
  if (document.order == "default-first-then-lexical") {
    const auto default_id = valid_default(document);
    if (!default_id || document.order_authority_sha256) return invalid;
    // The default arena sits first wherever its source would sort, so the comparison starts at the
    // second entry. With one entry the rest is empty and passes.
    if (!lexically_ordered(maps.subspan(1))) return invalid;
    if (maps.front().arena_id != *default_id) return invalid;
    return {};
  }
  if (document.order == "explicit-arena-id-list-v1") {
    const auto default_id = valid_default(document);
    if (!default_id || maps.front().arena_id != *default_id) return invalid;
    // An explicit list has no sorting rule to test against, so it must name a well-formed digest
    // as its order authority instead.
    if (!document.order_authority_sha256 || !decode_sha256(*document.order_authority_sha256)) return invalid;
    return {};
  }
  // "lexical-relative-path"
  if (document.default_arena_id || document.order_authority_sha256) return invalid;
  if (!lexically_ordered(maps)) return invalid;
  return {};
}

// Used for the duplicate test on file names, so that "A.runtime-arena.json" and
// "a.runtime-arena.json" collide. Bytes outside A to Z stay as they are.
std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// Built from iterators, so a zero byte inside the digest does not cut the key short.
std::string digest_key(const Sha256& digest) { return std::string(digest.begin(), digest.end()); }

}  // namespace

// The name ends up inside the launch error's debug string, as in "Catalogue(TooLarge)". The return
// after the switch serves a value outside the enumeration.
std::string_view error_name(GameArenaCatalogueError error) {
  switch (error) {
    case Error::TooLarge: return "TooLarge";
    case Error::Duplicate: return "Duplicate";
    case Error::InvalidEntry: return "InvalidEntry";
    case Error::InvalidPath: return "InvalidPath";
    case Error::InvalidOrder: return "InvalidOrder";
    case Error::Json: return "Json";
    case Error::Unsupported: return "Unsupported";
  }
  return "Unknown";
}

// The texts are clauses that follow "the packaged arena catalogue is refused: " in the launch
// message, hence the "it" and "its" and the missing capital and full stop.
std::string_view error_text(GameArenaCatalogueError error) {
  switch (error) {
    case Error::TooLarge: return "it is empty or larger than 262,144 bytes";
    case Error::Duplicate: return "two entries share a file name, arena id, digest or source";
    case Error::InvalidEntry: return "an entry breaks an entry rule";
    case Error::InvalidPath: return "its path is not absolute or has no directory";
    case Error::InvalidOrder: return "its default arena, order authority or entry order breaks its order mode";
    case Error::Json: return "it is not a catalogue document";
    case Error::Unsupported: return "its schema version, entry count, order mode or source mode is not supported";
  }
  return "it is refused";
}

bool valid_absolute_path(std::string_view path) {
  if (path.empty() || path.size() > kMaxPathBytes) return false;
  if (path.find('\\') != std::string_view::npos) return false;
  if (!veva_varu::utf8::none_of(path, control_character)) return false;
  if (path.front() == '/') return true;
  // The drive form needs all three characters: "C:/x" passes, while "C:" and "C:x" do not.
  return path.size() >= 3 && ascii_letter(path[0]) && path[1] == ':' && path[2] == '/';
}

// The returned view points into `document`, so it is valid only while that document lives and its
// default id is left unchanged.
std::expected<std::string_view, GameArenaCatalogueError> valid_default(const PackagedCatalogue& document) {
  if (!document.default_arena_id || !valid_arena_id(*document.default_arena_id)) {
    return std::unexpected(Error::InvalidOrder);
  }
  return std::string_view(*document.default_arena_id);
}

std::optional<Sha256> decode_sha256(std::string_view text) {
  if (text.size() != 64) return std::nullopt;
  // Capital letters give -1, so a digest has one accepted spelling.
  const auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  Sha256 bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const int high = nibble(text[2 * i]);
    const int low = nibble(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // The first digit is the high half: "3a" gives 3 and 10, and 3 << 4 | 10 is 58.
    bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return bytes;
}

// Compares neighbouring sources byte by byte, with no regard to locale. Equal neighbours pass
// here; decode refuses them later as duplicates.
bool lexically_ordered(std::span<const PackagedEntry> entries) {
  for (std::size_t i = 1; i < entries.size(); ++i) {
    if (entries[i - 1].source > entries[i].source) return false;
  }
  return true;
}

// Reads the shape alone and answers every failure with Json. The result holds its own copies of
// the texts and may outlive the parsed document.
std::expected<PackagedCatalogue, GameArenaCatalogueError> parse_document(std::string_view bytes) {
  const auto json = std::unexpected(Error::Json);
  const auto document = qorv_json::parse(bytes);
  if (!document) return json;
  const qorv_json::Value root = document->root();
  if (!root.is_object() || root.repeated_key()) return json;
  Shape shape;
  PackagedCatalogue catalogue;
  unsigned required = 0;
  for (const qorv_json::Member member : root.members()) {
    const std::string_view key = member.key();
    const qorv_json::Value v = member.value();
    if (key == "schemaVersion") {
      read_unsigned(shape, v, catalogue.schema_version);
      required |= 1u << 0;
    } else if (key == "order") {
      read_text(shape, v, catalogue.order);
      required |= 1u << 1;
    } else if (key == "sourceMode") {
      read_text(shape, v, catalogue.source_mode);
      required |= 1u << 2;
    } else if (key == "maps") {
      if (!v.is_array()) return json;
      const auto items = v.items();
      catalogue.maps.reserve(items.size());
      for (const qorv_json::Value item : items) {
        auto entry = read_entry(item);
        // One bad element refuses the whole catalogue; entries are not skipped, which would also
        // shift the positions that valid_entry compares.
        if (!entry) return json;
        catalogue.maps.push_back(std::move(*entry));
      }
      required |= 1u << 3;
    } else if (key == "defaultArenaId") {
      read_optional_text(shape, v, catalogue.default_arena_id);
    } else if (key == "orderAuthoritySha256") {
      read_optional_text(shape, v, catalogue.order_authority_sha256);
    } else {
      return json;
    }
    if (!shape.ok) return json;
  }
  // The four required keys make 15. The two optional keys set no bit, since whether they must be
  // present depends on the order mode and is left to validate_manifest.
  if (required != (1u << 4) - 1) return json;
  return catalogue;
}

std::expected<GameArenaCatalogue, GameArenaCatalogueError> GameArenaCatalogue::decode(
    std::string_view bytes, std::string_view catalogue_path) {
  // 1. Size.
  if (bytes.empty() || bytes.size() > kMaxCatalogueBytes) return std::unexpected(Error::TooLarge);
  // 2. The catalogue path and its directory.
  if (!valid_absolute_path(catalogue_path)) return std::unexpected(Error::InvalidPath);
  const std::size_t last_slash = catalogue_path.rfind('/');
  // A slash at index 0, as in "/catalogue.json", would leave an empty directory and is refused.
  // "C:/catalogue.json" passes with the directory "C:".
  if (last_slash == std::string_view::npos || last_slash == 0) return std::unexpected(Error::InvalidPath);
  const std::string_view directory = catalogue_path.substr(0, last_slash);
  // 3. The JSON shape.
  auto document = parse_document(bytes);
  if (!document) return std::unexpected(document.error());
  // 4. The header.
  if (document->schema_version != 1 || document->maps.empty() || document->maps.size() > kMaxEntries ||
      (document->order != "default-first-then-lexical" && document->order != "explicit-arena-id-list-v1" &&
       document->order != "lexical-relative-path") ||
      document->source_mode != "published") {
    return std::unexpected(Error::Unsupported);
  }
  // 5. The order rules.
  if (auto ordered = validate_manifest(*document); !ordered) return std::unexpected(ordered.error());
  // 6. The entries.
  const std::size_t count = document->maps.size();
  // Five separate sets, because a repeat in any one of the five fields is enough to refuse the
  // catalogue.
  std::unordered_set<std::string> filenames(count), arena_ids(count), gameplay(count), artifacts(count),
      sources(count);
  GameArenaCatalogue catalogue;
  catalogue.entries.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    PackagedEntry& entry = document->maps[i];
    if (!valid_entry(entry, i)) return std::unexpected(Error::InvalidEntry);
    // valid_entry has already decoded both texts, so neither optional is empty here.
    const Sha256 source_gameplay = *decode_sha256(entry.source_gameplay_sha256);
    const Sha256 artifact = *decode_sha256(entry.artifact_sha256);
    // The sets take copies of the names, so the entry's strings can still be moved from below.
    if (!filenames.insert(ascii_lower(entry.filename)).second || !arena_ids.insert(entry.arena_id).second ||
        !gameplay.insert(digest_key(source_gameplay)).second || !artifacts.insert(digest_key(artifact)).second ||
        !sources.insert(entry.source).second) {
      return std::unexpected(Error::Duplicate);
    }
    GameArenaCatalogueEntry decoded;
    decoded.path.reserve(directory.size() + 6 + entry.filename.size());
    // "/data/catalogue.json" and "a.runtime-arena.json" give "/data/Maps/a.runtime-arena.json".
    // This must come before the file name is moved out of the entry on the next line.
    decoded.path.append(directory).append("/Maps/").append(entry.filename);
    decoded.filename = std::move(entry.filename);
    decoded.arena_id = std::move(entry.arena_id);
    decoded.compiler_version = std::move(entry.compiler_version);
    decoded.generator_version = std::move(entry.generator_version);
    decoded.ruleset_version = std::move(entry.ruleset_version);
    decoded.source_gameplay_sha256 = source_gameplay;
    decoded.artifact_sha256 = artifact;
    decoded.schema_version = entry.schema_version;
    catalogue.entries.push_back(std::move(decoded));
  }
  // 7. The default.
  if (document->default_arena_id) {
    // `count` is one past the last index and stands for "not found". In both modes that allow a
    // default, validate_manifest has matched it with the first entry, so the search ends at index
    // 0.
    std::size_t found = count;
    for (std::size_t i = 0; i < count; ++i) {
      if (catalogue.entries[i].arena_id == *document->default_arena_id) {
        found = i;
        break;
      }
    }
    if (found == count) return std::unexpected(Error::InvalidOrder);
    catalogue.default_index = found;
  }
  return catalogue;
}

}  // namespace qorv_game_product::arena_catalogue
