/*
 * Decodes a package catalogue from JSON bytes and checks it completely before handing it out with
 * a SHA-256 digest. Decoding goes through reading, the schema version and then the catalogue
 * rules; the first failure ends it. The rules run from the single entry to the list's order and
 * last to uniqueness across entries, and later ones lean on earlier ones having passed. Malformed
 * stands for bytes that cannot be read as the record, Invalid for a bad value, and Inconsistent
 * mostly for values that disagree with each other.
 */
#include <algorithm>
#include <array>
#include <vector>

#include "qorv_community_contract/package_catalogue/codec.h"
#include "qorv_community_contract/package_catalogue/validation.h"
#include "strict_record_reader.h"
#include "text_classes.h"
#include "veva_varu/hex.h"
#include "veva_varu/sha256.h"

namespace qorv_community_contract::package_catalogue {
namespace {

using detail::Field;
using detail::NullValue;
using detail::Record;
using detail::StrictReader;
using Error = CommunityPackageCatalogueError;
using ErrorKind = CommunityPackageCatalogueErrorKind;
using validation::Check;

// The positions in this array and in kMapKeys are the indices used with r.at when reading, so the
// order here must change together with read_document and read_map.
constexpr std::array<std::string_view, 6> kDocumentKeys = {"schemaVersion", "order", "sourceMode",
                                                           "maps", "orderAuthoritySha256", "defaultArenaId"};
// The first four keys are required; the two texts after them may be absent or null.
constexpr std::size_t kRequiredDocumentKeys = 4;
constexpr std::array<std::string_view, 10> kMapKeys = {
    "order",         "filename",        "arenaId",          "sourceGameplaySha256", "artifactSha256",
    "schemaVersion", "compilerVersion", "generatorVersion", "rulesetVersion",       "source"};
// Each text stands at the index equal to its enumerator's value: reading casts the index to the
// enumeration and text() casts back. Reordering either side alone would silently swap the modes.
constexpr std::array<std::string_view, 3> kOrderTexts = {"lexical-relative-path", "default-first-then-lexical",
                                                         "explicit-arena-id-list-v1"};
constexpr std::array<std::string_view, 1> kSourceModeTexts = {"published"};

constexpr std::string_view kFilenameEnding = ".runtime-arena.json";
// One byte of stem plus the 19 bytes of kFilenameEnding; the maximum likewise leaves 211 - 19 =
// 192 bytes for the stem.
constexpr std::size_t kMinFilenameBytes = 20;
constexpr std::size_t kMaxFilenameBytes = 211;
constexpr std::size_t kMaxMaps = 32;

// The paths handed to these two helpers are string literals, directly or through kUniqueFields, so
// they outlive the document being checked. External callers of unique supply their own.
Check invalid(std::string_view path) { return std::unexpected(Error{ErrorKind::Invalid, path}); }
Check inconsistent(std::string_view path) { return std::unexpected(Error{ErrorKind::Inconsistent, path}); }

bool is_version_char(char c) { return detail::is_alnum(c) || c == '-' || c == '.' || c == '_'; }
bool is_arena_id_char(char c) { return detail::is_alnum(c) || c == '_' || c == '-'; }
bool is_arena_id(std::string_view text) { return detail::is_token(text, 1, 128, detail::is_alnum, is_arena_id_char); }

bool is_filename(std::string_view text) {
  // The length test comes first and guarantees a stem of at least one byte once the ending
  // matches. "a.runtime-arena.json" has exactly 20 bytes and passes; the ending alone has 19 and
  // fails.
  if (text.size() < kMinFilenameBytes || text.size() > kMaxFilenameBytes || !text.ends_with(kFilenameEnding)) {
    return false;
  }
  // The stem's character class has no "/", so a filename cannot name a directory.
  return detail::is_token(text.substr(0, text.size() - kFilenameEnding.size()), 1, kMaxFilenameBytes,
                          detail::is_alnum, is_version_char);
}

CommunityPackageMap read_map(StrictReader& reader, Field field) {
  const Record r = reader.record(field, kMapKeys);
  CommunityPackageMap out;
  out.order = reader.unsigned_of<std::uint32_t>(r.at(0));
  out.filename = reader.text(r.at(1));
  out.arena_id = reader.text(r.at(2));
  out.source_gameplay_sha256 = reader.text(r.at(3));
  out.artifact_sha256 = reader.text(r.at(4));
  out.schema_version = reader.unsigned_of<std::uint32_t>(r.at(5));
  out.compiler_version = reader.text(r.at(6));
  out.generator_version = reader.text(r.at(7));
  out.ruleset_version = reader.text(r.at(8));
  out.source = reader.text(r.at(9));
  return out;
}

// Fields are read without testing each one; the reader's state is tested once before returning,
// and a failure discards the partly filled document.
std::optional<CommunityPackageCatalogueDocument> read_document(std::string_view bytes) {
  StrictReader reader(bytes);
  const Record r = reader.record(reader.root(), kDocumentKeys, kRequiredDocumentKeys);
  CommunityPackageCatalogueDocument out;
  out.schema_version = reader.unsigned_of<std::uint32_t>(r.at(0));
  out.order = static_cast<CommunityPackageOrder>(reader.enumeration(r.at(1), kOrderTexts));
  out.source_mode = static_cast<CommunityPackageSourceMode>(reader.enumeration(r.at(2), kSourceModeTexts));
  const detail::List maps = reader.list(r.at(3));
  // Stops at the first unreadable entry instead of walking the rest of a broken list. The limit on
  // the number of maps is applied later, in validate_catalogue.
  for (std::size_t i = 0; i < maps.size() && reader.ok(); ++i) out.maps.push_back(read_map(reader, maps.at(i)));
  // An explicit null is read as absent, so the rules below see only two states: a text or nothing.
  out.order_authority_sha256 = reader.optional_text(r.at(4), NullValue::Absent);
  out.default_arena_id = reader.optional_text(r.at(5), NullValue::Absent);
  if (!reader.ok()) return std::nullopt;
  return out;
}

Check validate_entry(const CommunityPackageMap& map, std::size_t index) {
  // Entries count from 0 without gaps: the third entry must carry order 2. This makes the order
  // field a restatement of the position, and a moved entry is caught here.
  if (map.order != index) return inconsistent("maps.order");
  if (!is_filename(map.filename) || map.source != map.filename) return invalid("maps.filename");
  if (!is_arena_id(map.arena_id)) return invalid("maps.arenaId");
  if (!veva_varu::hex::is_lower_hex(map.source_gameplay_sha256, 64)) return invalid("maps.sourceGameplaySha256");
  if (!veva_varu::hex::is_lower_hex(map.artifact_sha256, 64)) return invalid("maps.artifactSha256");
  // Four fields share one path, so the error does not tell which of the schema version and the
  // three tool versions was refused.
  if (map.schema_version != 1 || !validation::valid_version(map.compiler_version) ||
      !validation::valid_version(map.generator_version) || !validation::valid_version(map.ruleset_version)) {
    return invalid("maps.compatibility");
  }
  return {};
}

// The filenames of maps[first..] do not decrease in byte order.
bool filenames_ordered(const std::vector<CommunityPackageMap>& maps, std::size_t first) {
  // Equal neighbours pass; duplicates are left to the uniqueness check, which reports them as
  // maps.filename. Lists shorter than first + 2 pass without a comparison.
  for (std::size_t i = first + 1; i < maps.size(); ++i) {
    if (maps[i].filename < maps[i - 1].filename) return false;
  }
  return true;
}

// Each mode has its own demands. Lexical order forbids a default arena, the other two require one
// that matches the first entry, and the explicit list needs an authority hash in place of a
// filename order.
Check validate_order(const CommunityPackageCatalogueDocument& document) {
  switch (document.order) {
    case CommunityPackageOrder::LexicalRelativePath:
      if (document.default_arena_id || !filenames_ordered(document.maps, 0)) return inconsistent("order.lexical");
      return {};
    case CommunityPackageOrder::DefaultFirstThenLexical:
      if (const Check c = validation::validate_default(document); !c) return c;
      // Starting at 1 leaves the default entry out of the comparison: the stems z, a, b pass when
      // z is the default, whereas b, z, a fail because a follows z.
      if (!filenames_ordered(document.maps, 1)) return inconsistent("order.defaultFirst");
      return {};
    case CommunityPackageOrder::ExplicitArenaIdListV1:
      if (const Check c = validation::validate_default(document); !c) return c;
      if (!document.order_authority_sha256 || !veva_varu::hex::is_lower_hex(*document.order_authority_sha256, 64)) {
        return invalid("orderAuthoritySha256");
      }
      return {};
  }
  return {};
}

}  // namespace

std::string_view text(CommunityPackageOrder value) { return kOrderTexts[static_cast<std::size_t>(value)]; }

std::string_view text(CommunityPackageSourceMode) { return kSourceModeTexts[0]; }

std::string CommunityPackageCatalogueDigest::to_hex() const { return veva_varu::hex::encode(bytes); }

std::string_view kind_name(CommunityPackageCatalogueErrorKind kind) {
  switch (kind) {
    case ErrorKind::Malformed: return "malformed";
    case ErrorKind::UnsupportedVersion: return "unsupported-version";
    case ErrorKind::Invalid: return "invalid";
    case ErrorKind::Inconsistent: return "inconsistent";
  }
  return "malformed";
}

namespace validation {

bool valid_version(std::string_view text) { return detail::is_token(text, 1, 64, detail::is_alnum, is_version_char); }

// An absent default is Invalid; one that is ill-formed or differs from the first entry is
// Inconsistent. The test for empty maps precedes front(), which must not be called on an empty
// vector.
Check validate_default(const CommunityPackageCatalogueDocument& document) {
  if (!document.default_arena_id) return invalid("defaultArenaId");
  const std::string& id = *document.default_arena_id;
  if (!is_arena_id(id) || document.maps.empty() || id != document.maps.front().arena_id) {
    return inconsistent("defaultArenaId");
  }
  return {};
}

// Sorts a copy of the views, so equal values become neighbours and the caller's order stays
// untouched. The texts themselves are not copied.
Check unique(std::span<const std::string_view> values, std::string_view path) {
  std::vector<std::string_view> sorted(values.begin(), values.end());
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) return invalid(path);
  return {};
}

Check validate_catalogue(const CommunityPackageCatalogueDocument& document) {
  // Runs before validate_order, so the order rules work on 1 to 32 entries.
  if (document.maps.empty() || document.maps.size() > kMaxMaps) return invalid("maps");
  for (std::size_t i = 0; i < document.maps.size(); ++i) {
    if (const Check c = validate_entry(document.maps[i], i); !c) return c;
  }
  if (const Check c = validate_order(document); !c) return c;
  struct UniqueField {
    std::string CommunityPackageMap::*member;
    std::string_view path;
  };
  // The table's order decides which duplicate is reported first: two entries equal in both
  // filename and arena id are refused for maps.filename.
  static constexpr UniqueField kUniqueFields[] = {
      {&CommunityPackageMap::filename, "maps.filename"},
      {&CommunityPackageMap::arena_id, "maps.arenaId"},
      {&CommunityPackageMap::source_gameplay_sha256, "maps.sourceGameplaySha256"},
      {&CommunityPackageMap::artifact_sha256, "maps.artifactSha256"},
  };
  std::vector<std::string_view> values;
  values.reserve(document.maps.size());
  // One buffer serves all four passes; its views point into the document, which must stay
  // unchanged meanwhile.
  for (const UniqueField& field : kUniqueFields) {
    values.clear();
    for (const CommunityPackageMap& map : document.maps) values.push_back(map.*field.member);
    if (const Check c = unique(values, field.path); !c) return c;
  }
  return {};
}

}  // namespace validation

std::expected<DecodedCommunityPackageCatalogue, Error> CommunityPackageCatalogueCodec::decode(std::string_view bytes) {
  const auto malformed = std::unexpected(Error{ErrorKind::Malformed, {}});
  if (bytes.empty() || bytes.size() > kMaxDocumentBytes) return malformed;
  const std::size_t first = bytes.find_first_not_of(" \t\r\n");
  // A cheap screen that turns away scalars and blank input before a reader is built. Passing it
  // proves nothing about the root's shape; read_document settles that.
  if (first == std::string_view::npos || (bytes[first] != '{' && bytes[first] != '[')) return malformed;
  auto document = read_document(bytes);
  if (!document) return malformed;
  // Tested before the catalogue rules, so another version is reported as such and not as a
  // violation of version 1 rules.
  if (document->schema_version != 1) return std::unexpected(Error{ErrorKind::UnsupportedVersion, {}});
  if (const Check c = validation::validate_catalogue(*document); !c) return std::unexpected(c.error());
  DecodedCommunityPackageCatalogue out{.document = std::move(*document), .digest = {}};
  // The digest covers the bytes as received, whitespace included: two catalogues with equal
  // content but different indentation have different digests.
  out.digest.bytes = veva_varu::sha256::digest(bytes);
  return out;
}

}  // namespace qorv_community_contract::package_catalogue
