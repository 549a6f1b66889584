/*
 * Turns manifest bytes into a KelMapManifest and later checks that value against the arena
 * prepared from the same package. decode_manifest parses the bytes, writes the result back in
 * canonical form and compares, refuses unknown keys, then reads the fields through the required_
 * readers, with preview alone allowed to be absent. The first failure ends the decoding, so the
 * order of the steps decides which error the caller sees. validate_runtime_identity expects a
 * manifest that decode_manifest accepted, because it relies on the pack order enforced there.
 */
#include "qorv_arena_data/kelmap/manifest.h"

#include <algorithm>
#include <new>

#include "qorv_arena_data/arena_readers.h"
#include "qorv_arena_data/canonical_json.h"
#include "qorv_arena_data/value_forms.h"
#include "veva_varu/unicode.h"
#include "veva_varu/utf8.h"

namespace qorv_arena_data::kelmap {

namespace {

using qorv_json::Value;

constexpr KelMapError invalid(std::string_view message) { return {KelMapErrorKind::InvalidManifest, message}; }

constexpr KelMapError kMalformed = invalid("portable map manifest JSON is malformed");
constexpr KelMapError kNotCanonical = invalid("portable map manifest JSON is not canonical");
constexpr KelMapError kNotObject = invalid("portable map manifest must be an object");
constexpr KelMapError kUnknownField = invalid("portable map manifest contains an unknown field");
constexpr KelMapError kMissingField = invalid("portable map manifest is missing a required field");
constexpr KelMapError kBadInteger = invalid("portable map manifest integer is invalid");
constexpr KelMapError kBadText = invalid("portable map manifest text field is invalid");
constexpr KelMapError kHashNotText = invalid("portable map hash must be text");
constexpr KelMapError kBadHash{KelMapErrorKind::InvalidSha256,
                               "portable map manifest contains an invalid SHA-256 value"};
constexpr KelMapError kValidationAllocation{KelMapErrorKind::ValidationAllocationFailed,
                                            "portable map validation allocation failed"};
constexpr KelMapError kRuntimeDescriptor = invalid("portable map runtime descriptor identity is invalid");
constexpr KelMapError kPreviewPath = invalid("portable map preview descriptor path is invalid");
constexpr KelMapError kDescriptorNotObject = invalid("portable map content descriptor must be an object");
constexpr KelMapError kDescriptorFields = invalid("portable map content descriptor fields are invalid");
constexpr KelMapError kPacksNotArray = invalid("portable map dependencies must be an array");
constexpr KelMapError kPackAllocation{KelMapErrorKind::ValidationAllocationFailed,
                                      "portable map dependency allocation failed"};
constexpr KelMapError kPackNotObject = invalid("portable map dependency must be an object");
constexpr KelMapError kPackFields = invalid("portable map dependency fields are invalid");
constexpr KelMapError kPackUnsupported{KelMapErrorKind::UnsupportedDependency, "portable map dependency is unsupported"};
constexpr KelMapError kPackOrder = invalid("portable map dependencies are not unique canonical order");
constexpr KelMapError kArenaMismatch = invalid("portable map manifest does not match its runtime arena");
constexpr KelMapError kPacksMismatch = invalid("portable map dependencies do not match its runtime arena");

// Only preview may be absent; decode_manifest demands the other keys when it reads them. The
// lookup is linear, so the order of this list has no effect. A key added here without a matching
// read in decode_manifest would be accepted and its value ignored.
constexpr std::string_view kKnownKeys[] = {
    "arenaSchemaVersion", "artifactSha256", "author",          "compilerVersion",     "gameplaySha256",
    "generatorVersion",   "mapId",          "packageVersion",  "preview",             "requiredModulePacks",
    "rulesetVersion",     "runtimeArena",   "title",
};

constexpr std::string_view kSupportedPackId = "power-grid-industrial";
// Versions are matched as whole text, not as ranges: 1.4.0 is refused although it lies between two
// listed versions.
constexpr std::string_view kSupportedPackVersions[] = {"1.2.0", "1.3.1", "1.5.0", "1.6.0", "1.7.0"};

// Text of at most `max_bytes` bytes: UTF-8 without control characters that
// holds something other than white space.
bool is_manifest_text(std::string_view text, std::size_t max_bytes) {
  // The second none_of is true when no character is visible, so its negation demands at least one.
  // A text of two spaces fails, while a space followed by a letter passes.
  const auto visible = [](char32_t c) { return !veva_varu::unicode::is_white_space(c); };
  return text.size() <= max_bytes && veva_varu::utf8::none_of(text, veva_varu::unicode::is_control) &&
         !veva_varu::utf8::none_of(text, visible);
}

// Compares bytes, not version numbers, so 1.10.0 would sort before 1.2.0. required_module_packs
// and validate_runtime_identity must use this same order, or matching lists would be reported as
// different.
bool less_pack(const ArenaModulePack& a, const ArenaModulePack& b) {
  return a.id != b.id ? a.id < b.id : a.version < b.version;
}

bool same_pack(const ArenaModulePack& a, const ArenaModulePack& b) { return a.id == b.id && a.version == b.version; }

bool is_supported_pack(const ArenaModulePack& pack) {
  return pack.id == kSupportedPackId && std::ranges::find(kSupportedPackVersions, pack.version) !=
                                            std::end(kSupportedPackVersions);
}

// A module-pack list element: {"id": text, "version": text}.
std::expected<ArenaModulePack, KelMapError> decode_module_pack(const Value& value) {
  if (!value.is_object()) return std::unexpected(kPackNotObject);
  // Two members with both names found leave no room for a third key, so this check refuses unknown
  // fields as well as missing ones.
  if (value.members().size() != 2 || !value.find("id") || !value.find("version")) {
    return std::unexpected(kPackFields);
  }
  auto id = required_text(value, "id", kManifestShortText);
  if (!id) return std::unexpected(id.error());
  auto version = required_text(value, "version", kModulePackVersionText);
  if (!version) return std::unexpected(version.error());
  return ArenaModulePack{std::move(*id), std::move(*version)};
}

}  // namespace

std::expected<std::string, KelMapError> canonical_manifest(const Value& manifest) {
  std::string out;
  try {
    out.reserve(4096);
  } catch (const std::bad_alloc&) {
    return std::unexpected(kValidationAllocation);
  }
  write_canonical(manifest, out);
  return out;
}

std::expected<std::uint32_t, KelMapError> required_u32(const Value& object, std::string_view key) {
  const std::optional<Value> value = object.find(key);
  if (!value) return std::unexpected(kMissingField);
  const auto number = value_forms::u32(value);
  if (!number) return std::unexpected(kBadInteger);
  return *number;
}

std::expected<std::string, KelMapError> required_text(const Value& object, std::string_view key,
                                                      std::size_t max_bytes) {
  const std::optional<Value> value = object.find(key);
  if (!value) return std::unexpected(kMissingField);
  // The length limit counts bytes, not characters: a title of 129 two-byte letters takes 258 bytes
  // and is refused at the limit of 256.
  if (!value->is_string() || !is_manifest_text(value->text(), max_bytes)) return std::unexpected(kBadText);
  return std::string(value->text());
}

std::expected<Sha256, KelMapError> required_hash(const Value& object, std::string_view key) {
  const std::optional<Value> value = object.find(key);
  if (!value) return std::unexpected(kMissingField);
  if (!value->is_string()) return std::unexpected(kHashNotText);
  const auto hash = arena::decode_sha256(value->text());
  if (!hash) return std::unexpected(kBadHash);
  return *hash;
}

std::expected<KelMapContentDescriptor, KelMapError> decode_descriptor(const Value& value) {
  if (!value.is_object()) return std::unexpected(kDescriptorNotObject);
  // Exactly three members with all three names present, which rules out extra keys; the readers
  // below therefore do not report a missing field for a descriptor.
  if (value.members().size() != 3 || !value.find("byteCount") || !value.find("path") ||
      !value.find("sha256")) {
    return std::unexpected(kDescriptorFields);
  }
  KelMapContentDescriptor descriptor;
  auto path = required_text(value, "path", kManifestShortText);
  if (!path) return std::unexpected(path.error());
  descriptor.path = std::move(*path);
  const auto byte_count = required_u32(value, "byteCount");
  if (!byte_count) return std::unexpected(byte_count.error());
  descriptor.byte_count = *byte_count;
  const auto sha256 = required_hash(value, "sha256");
  if (!sha256) return std::unexpected(sha256.error());
  descriptor.sha256 = *sha256;
  return descriptor;
}

std::expected<KelMapContentDescriptor, KelMapError> required_descriptor(const Value& object, std::string_view key) {
  const std::optional<Value> value = object.find(key);
  if (!value) return std::unexpected(kMissingField);
  return decode_descriptor(*value);
}

std::expected<std::vector<ArenaModulePack>, KelMapError> required_module_packs(const Value& object) {
  const std::optional<Value> list = object.find("requiredModulePacks");
  if (!list) return std::unexpected(kMissingField);
  if (!list->is_array()) return std::unexpected(kPacksNotArray);
  std::vector<ArenaModulePack> packs;
  try {
    // Reserving the full length up front keeps the push_back calls below from reallocating, so the
    // vector's only allocation happens inside this try.
    packs.reserve(list->items().size());
  } catch (const std::bad_alloc&) {
    return std::unexpected(kPackAllocation);
  }
  for (const Value& item : list->items()) {
    auto pack = decode_module_pack(item);
    if (!pack) return std::unexpected(pack.error());
    // Support is tested before order, so an unsupported pack is reported as such even when it is
    // also misplaced.
    if (!is_supported_pack(*pack)) return std::unexpected(kPackUnsupported);
    // Comparing with the last accepted pack is enough to keep the whole list strictly ascending.
    // Equal packs are not less than each other, so 1.3.1 followed by 1.3.1 is refused as a
    // duplicate. With one supported id and five versions, an accepted list holds at most five
    // packs; an empty list is accepted too.
    if (!packs.empty() && !less_pack(packs.back(), *pack)) return std::unexpected(kPackOrder);
    packs.push_back(std::move(*pack));
  }
  return packs;
}

std::expected<KelMapManifest, KelMapError> decode_manifest(std::string_view bytes) {
  const auto parsed = qorv_json::parse(bytes);
  if (!parsed) return std::unexpected(kMalformed);
  const Value& root = parsed->root();
  // Writing the parsed value back and comparing it with the input leaves one accepted spelling per
  // manifest, so a byte the canonical writer would not produce is refused. This runs before the
  // object test, which means a canonical array is reported as not an object and other text as not
  // canonical.
  const auto canonical = canonical_manifest(root);
  if (!canonical) return std::unexpected(canonical.error());
  if (*canonical != bytes) return std::unexpected(kNotCanonical);
  if (!root.is_object()) return std::unexpected(kNotObject);
  // Unknown keys are refused before a value is read, so an extra field is reported even when the
  // package version is unsupported too.
  for (const auto& member : root.members()) {
    if (std::ranges::find(kKnownKeys, member.key()) == std::end(kKnownKeys)) return std::unexpected(kUnknownField);
  }

  KelMapManifest manifest;
  const auto package_version = required_u32(root, "packageVersion");
  if (!package_version) return std::unexpected(package_version.error());
  if (*package_version != 1) {
    return std::unexpected(
        KelMapError{KelMapErrorKind::UnsupportedPackageVersion, "portable map package version is unsupported"});
  }
  manifest.package_version = *package_version;

  const auto schema_version = required_u32(root, "arenaSchemaVersion");
  if (!schema_version) return std::unexpected(schema_version.error());
  if (*schema_version != 1) {
    return std::unexpected(
        KelMapError{KelMapErrorKind::UnsupportedArenaSchema, "portable map arena schema is unsupported"});
  }
  manifest.arena_schema_version = *schema_version;

  struct FixedText {
    std::string_view key;
    std::string_view required;
    KelMapError unsupported;
    std::string KelMapManifest::*field;
  };
  const FixedText fixed_texts[] = {
      {"compilerVersion", "arena-compiler-v2",
       {KelMapErrorKind::UnsupportedCompiler, "portable map compiler is unsupported"},
       &KelMapManifest::compiler_version},
      {"rulesetVersion", "power-grid-v1",
       {KelMapErrorKind::UnsupportedRuleset, "portable map ruleset is unsupported"},
       &KelMapManifest::ruleset_version},
      {"generatorVersion", "arena-gen-v2",
       {KelMapErrorKind::UnsupportedGenerator, "portable map generator is unsupported"},
       &KelMapManifest::generator_version},
  };
  for (const auto& fixed : fixed_texts) {
    auto text = required_text(root, fixed.key, kManifestShortText);
    if (!text) return std::unexpected(text.error());
    if (*text != fixed.required) return std::unexpected(fixed.unsupported);
    manifest.*fixed.field = std::move(*text);
  }

  // Must be read before runtimeArena, whose descriptor is compared with it.
  const auto artifact = required_hash(root, "artifactSha256");
  if (!artifact) return std::unexpected(artifact.error());
  manifest.artifact_sha256 = *artifact;

  auto runtime = required_descriptor(root, "runtimeArena");
  if (!runtime) return std::unexpected(runtime.error());
  // The runtime entry's hash must equal artifactSha256. Together with the descriptor check in
  // prepare_kelmap this binds the artifact identity to the actual bytes of the entry.
  if (runtime->path != "runtime-arena.json" || runtime->sha256 != manifest.artifact_sha256) {
    return std::unexpected(kRuntimeDescriptor);
  }
  manifest.runtime_arena = std::move(*runtime);

  // Absence leaves manifest.preview empty, which prepare_kelmap takes to mean a package of two
  // entries. A present value that is not an object is an error, not a missing preview.
  if (const std::optional<Value> preview_value = root.find("preview")) {
    auto preview = decode_descriptor(*preview_value);
    if (!preview) return std::unexpected(preview.error());
    if (preview->path != "preview.png") return std::unexpected(kPreviewPath);
    manifest.preview = std::move(*preview);
  }

  // Unlike the fixed texts these may hold any value that passes required_text.
  // validate_runtime_identity later compares map_id with the arena, but not title or author.
  const struct {
    std::string_view key;
    std::size_t max_bytes;
    std::string KelMapManifest::*field;
  } names[] = {
      {"mapId", kManifestShortText, &KelMapManifest::map_id},
      {"title", kManifestTitleText, &KelMapManifest::title},
      {"author", kManifestShortText, &KelMapManifest::author},
  };
  for (const auto& name : names) {
    auto text = required_text(root, name.key, name.max_bytes);
    if (!text) return std::unexpected(text.error());
    manifest.*name.field = std::move(*text);
  }
  const auto gameplay = required_hash(root, "gameplaySha256");
  if (!gameplay) return std::unexpected(gameplay.error());
  manifest.gameplay_sha256 = *gameplay;

  auto packs = required_module_packs(root);
  if (!packs) return std::unexpected(packs.error());
  manifest.required_module_packs = std::move(*packs);
  return manifest;
}

std::expected<void, KelMapError> validate_runtime_identity(const KelMapManifest& manifest,
                                                           const PreparedArena& arena) {
  const auto& artifact = arena.data.artifact;
  // One message covers these comparisons, so the caller does not learn which field differed.
  if (arena.arena_id != manifest.map_id || arena.schema_version != manifest.arena_schema_version ||
      artifact.compiler_version != manifest.compiler_version ||
      arena.source_gameplay_sha256 != manifest.gameplay_sha256 ||
      arena.artifact_sha256 != manifest.artifact_sha256 || artifact.ruleset_version != manifest.ruleset_version ||
      artifact.generator_version != manifest.generator_version) {
    return std::unexpected(kArenaMismatch);
  }
  // Pointers are sorted instead of packs, which leaves the const arena untouched and avoids
  // copying strings.
  std::vector<const ArenaModulePack*> sorted;
  try {
    sorted.reserve(artifact.module_packs.size());
  } catch (const std::bad_alloc&) {
    return std::unexpected(kValidationAllocation);
  }
  for (const auto& pack : artifact.module_packs) sorted.push_back(&pack);
  std::ranges::sort(sorted, [](const ArenaModulePack* a, const ArenaModulePack* b) { return less_pack(*a, *b); });
  // The manifest list is already ascending, so one pass over both lists is enough. Arena packs
  // 1.5.0 and 1.2.0 sort to 1.2.0, 1.5.0 and match a manifest that lists them that way. Lists of
  // different length are unequal, so a pack repeated in the arena is a mismatch, as the manifest
  // holds no repeats.
  if (!std::ranges::equal(sorted, manifest.required_module_packs,
                          [](const ArenaModulePack* a, const ArenaModulePack& b) { return same_pack(*a, b); })) {
    return std::unexpected(kPacksMismatch);
  }
  return {};
}

}  // namespace qorv_arena_data::kelmap
