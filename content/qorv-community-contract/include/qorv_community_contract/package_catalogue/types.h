#pragma once
// The package map catalogue: the map files a sealed server package ships
// beside its community configuration, and the digest of its exact bytes.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qorv_community_contract::package_catalogue {

// How the entries of "maps" are ordered.
enum class CommunityPackageOrder : std::uint8_t {
  LexicalRelativePath,      // "lexical-relative-path"
  DefaultFirstThenLexical,  // "default-first-then-lexical"
  ExplicitArenaIdListV1,    // "explicit-arena-id-list-v1"
};
// Where the entries come from; "published" is the only value.
enum class CommunityPackageSourceMode : std::uint8_t { Published };

// The document texts.
std::string_view text(CommunityPackageOrder value);
std::string_view text(CommunityPackageSourceMode value);

// One element of "maps".
struct CommunityPackageMap {
  std::uint32_t order = 0;              // the entry's index in "maps"
  std::string filename;                 // under the map root
  std::string arena_id;                 // the arena inside the file
  std::string source_gameplay_sha256;   // lower-case hex
  std::string artifact_sha256;          // lower-case hex of the file
  std::uint32_t schema_version = 0;     // arena schema version (1)
  std::string compiler_version;
  std::string generator_version;
  std::string ruleset_version;
  std::string source;                   // equal to `filename`

  bool operator==(const CommunityPackageMap&) const = default;
};

// The whole document, fields in document order.
struct CommunityPackageCatalogueDocument {
  std::uint32_t schema_version = 0;  // 1 once decoded
  CommunityPackageOrder order = CommunityPackageOrder::LexicalRelativePath;
  CommunityPackageSourceMode source_mode = CommunityPackageSourceMode::Published;
  std::vector<CommunityPackageMap> maps;  // 1 to 32 entries, document order
  // Lower-case hex of the external order authority; the explicit order needs it.
  std::optional<std::string> order_authority_sha256;
  std::optional<std::string> default_arena_id;  // the default map's arena id

  bool operator==(const CommunityPackageCatalogueDocument&) const = default;
};

// The SHA-256 of a catalogue's bytes exactly as read.
struct CommunityPackageCatalogueDigest {
  std::array<std::uint8_t, 32> bytes{};

  // 64 lower-case hexadecimal digits, most significant first.
  std::string to_hex() const;
  bool operator==(const CommunityPackageCatalogueDigest&) const = default;
};

struct DecodedCommunityPackageCatalogue {
  CommunityPackageCatalogueDocument document;
  CommunityPackageCatalogueDigest digest;
};

enum class CommunityPackageCatalogueErrorKind : std::uint8_t {
  Malformed,           // not a catalogue of this shape
  UnsupportedVersion,  // "schemaVersion" is not 1
  Invalid,             // a value breaks its rule; carries its path
  Inconsistent,        // the entries contradict the declared order; carries its path
};

// A catalogue refusal. None has a text of its own (start-up reports one
// code); kind and path are for diagnostics.
struct CommunityPackageCatalogueError {
  CommunityPackageCatalogueErrorKind kind = CommunityPackageCatalogueErrorKind::Malformed;
  std::string_view path;  // Invalid and Inconsistent: static text ("maps.order"); else empty

  bool operator==(const CommunityPackageCatalogueError&) const = default;
};

// "malformed", "unsupported-version", "invalid", "inconsistent".
std::string_view kind_name(CommunityPackageCatalogueErrorKind kind);

}  // namespace qorv_community_contract::package_catalogue
