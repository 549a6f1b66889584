#pragma once
// The packaged arena catalogue: the JSON document shipped with the client's
// content that lists the compiled arenas it may offer (1 to 128), each with
// its runtime arena file in the "Maps" directory beside the catalogue, its
// arena id, two content digests and the versions of the tools that produced
// it. Decoding is a pure function of the document's bytes and the absolute
// path of the catalogue file; it runs on the catalogue worker thread and
// touches no host service.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qorv_game_product::arena_catalogue {

inline constexpr std::size_t kMaxCatalogueBytes = 262'144;
inline constexpr std::size_t kMaxEntries = 128;
inline constexpr std::size_t kMaxPathBytes = 4096;

using Sha256 = std::array<std::uint8_t, 32>;

// Why a catalogue was refused; one byte, no payload.
enum class GameArenaCatalogueError : std::uint8_t {
  TooLarge = 0,      // empty, or more than 262,144 bytes
  Duplicate = 1,     // two entries share a file name (ASCII case folded), id, digest or source
  InvalidEntry = 2,  // an entry breaks an entry rule
  InvalidPath = 3,   // the catalogue path is not absolute or has no directory part
  InvalidOrder = 4,  // the default arena, order authority or entry order breaks the order mode
  Json = 5,          // not a document of the catalogue's shape
  Unsupported = 6,   // schema version, entry count, order mode or source mode
};

// The variant name ("InvalidOrder").
std::string_view error_name(GameArenaCatalogueError error);
// What the variant says of the catalogue, one English clause ("its entries
// are not in the order its order mode asks for").
std::string_view error_text(GameArenaCatalogueError error);

// The document records, as read before any rule is checked.
struct PackagedEntry {
  std::uint64_t order = 0;
  std::string filename;
  std::string arena_id;
  std::string source_gameplay_sha256;
  std::string artifact_sha256;
  std::uint32_t schema_version = 0;
  std::string compiler_version;
  std::string generator_version;
  std::string ruleset_version;
  std::string source;
};

struct PackagedCatalogue {
  std::uint32_t schema_version = 0;
  std::string order;
  std::string source_mode;
  std::optional<std::string> default_arena_id;
  std::optional<std::string> order_authority_sha256;
  std::vector<PackagedEntry> maps;
};

// One arena of a decoded catalogue; every text is owned.
struct GameArenaCatalogueEntry {
  // The catalogue directory, "/Maps/", then `filename`.
  std::string path;
  std::string filename;
  std::string arena_id;
  std::string compiler_version;
  std::string generator_version;
  std::string ruleset_version;
  // A prepared arena must declare this gameplay digest.
  Sha256 source_gameplay_sha256{};
  // The arena's content identity: SHA-256 of its canonical runtime arena
  // document. The library and the frontend recognise the arena by it.
  Sha256 artifact_sha256{};
  std::uint32_t schema_version = 1;
};

struct GameArenaCatalogue {
  std::vector<GameArenaCatalogueEntry> entries;  // document order, 1 to 128
  // The entry whose arena id is the document's default; 0 without one.
  std::size_t default_index = 0;

  // Checks, in order, the size, the catalogue path, the JSON shape, the
  // header, the order rules and every entry (its rules, then the duplicate
  // sets), and finds the default; the first failure is the result. The
  // catalogue owns its texts; nothing of `bytes` is kept.
  static std::expected<GameArenaCatalogue, GameArenaCatalogueError> decode(std::string_view bytes,
                                                                           std::string_view catalogue_path);
};

// 1 to 4,096 bytes of UTF-8 without "\" or a control character (a code point
// below 32, or 127 to 159), beginning with "/" or with an ASCII letter, ":"
// and "/".
bool valid_absolute_path(std::string_view path);

// The default arena id when present and well formed (1 to 96 bytes, first
// a-z or 0-9, every byte a-z, 0-9, "-", ".", "/" or "_"); else InvalidOrder.
std::expected<std::string_view, GameArenaCatalogueError> valid_default(const PackagedCatalogue& document);

// Exactly 64 digits 0-9 or a-f (upper case refused) as 32 bytes.
std::optional<Sha256> decode_sha256(std::string_view text);

// Every entry's `source` is not greater than the next one's (bytewise, a
// prefix first; equal neighbours count as ordered).
bool lexically_ordered(std::span<const PackagedEntry> entries);

// The JSON shape alone: the document's records, or Json.
std::expected<PackagedCatalogue, GameArenaCatalogueError> parse_document(std::string_view bytes);

}  // namespace qorv_game_product::arena_catalogue
