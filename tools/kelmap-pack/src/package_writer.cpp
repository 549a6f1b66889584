/*
 * Turns the text of a runtime arena into the bytes of a finished map package. pack_arena prepares
 * the document, fills a manifest from the result and the caller's options, has manifest_json
 * render it and write_package wrap the entries, then puts the bytes through package admission
 * before returning them. Manifest JSON is first built as a tree by small value helpers and then
 * written canonically. The hashes in the manifest must cover the same bytes that are stored, so
 * descriptors are computed from the canonical arena text and the preview as packed.
 */
#include "kelmap_pack/package_writer.h"

#include <algorithm>
#include <string>

#include "kelmap_pack/stored_zip_writer.h"
#include "qorv_arena_data/arena.h"
#include "qorv_arena_data/canonical_json.h"
#include "qorv_arena_data/kelmap/prepare_kelmap.h"
#include "qorv_json/tree.h"
#include "veva_varu/sha256.h"

namespace kelmap_pack {

namespace kelmap = qorv_arena_data::kelmap;
using qorv_json::Kind;
using qorv_json::Tree;

namespace {

// A view and not a copy: the text has to outlive every use of the span.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

Tree string_value(std::string_view text) {
  Tree value;
  value.kind = Kind::String;
  value.text = text;
  return value;
}

// Numbers are held as decimal text, so a 64-bit value keeps all its digits.
Tree number_value(std::uint64_t number) {
  Tree value;
  value.kind = Kind::Number;
  value.text = std::to_string(number);
  return value;
}

Tree hash_value(const kelmap::Sha256& hash) { return string_value(veva_varu::sha256::to_hex(hash)); }

// An object from members in any order; its document holds them by key bytes.
Tree object_value(std::vector<qorv_json::TreeMember> members) {
  Tree value;
  value.kind = Kind::Object;
  value.members = std::move(members);
  return value;
}

Tree descriptor_value(const kelmap::KelMapContentDescriptor& descriptor) {
  return object_value({{"path", string_value(descriptor.path)},
                       {"byteCount", number_value(descriptor.byte_count)},
                       {"sha256", hash_value(descriptor.sha256)}});
}

}  // namespace

// Object members are sorted on the way out but array items are not, so the module packs must
// arrive in their final order; pack_arena sorts them first.
std::string manifest_json(const kelmap::KelMapManifest& manifest) {
  Tree packs;
  packs.kind = Kind::Array;
  for (const auto& pack : manifest.required_module_packs) {
    packs.items.push_back(object_value({{"id", string_value(pack.id)}, {"version", string_value(pack.version)}}));
  }
  // The order of this list does not matter: packageVersion stands first here, yet
  // arenaSchemaVersion comes first in the text because the document orders members by key bytes.
  std::vector<qorv_json::TreeMember> members = {
      {"packageVersion", number_value(manifest.package_version)},
      {"arenaSchemaVersion", number_value(manifest.arena_schema_version)},
      {"compilerVersion", string_value(manifest.compiler_version)},
      {"rulesetVersion", string_value(manifest.ruleset_version)},
      {"generatorVersion", string_value(manifest.generator_version)},
      {"artifactSha256", hash_value(manifest.artifact_sha256)},
      {"runtimeArena", descriptor_value(manifest.runtime_arena)},
      {"mapId", string_value(manifest.map_id)},
      {"title", string_value(manifest.title)},
      {"author", string_value(manifest.author)},
      {"gameplaySha256", hash_value(manifest.gameplay_sha256)},
      {"requiredModulePacks", std::move(packs)},
  };
  // Without a preview the key is left out entirely; it is not written as null.
  if (manifest.preview) members.push_back({"preview", descriptor_value(*manifest.preview)});
  std::string out;
  // The document is a temporary that ends with this statement, so its root is used right here and
  // not kept.
  qorv_arena_data::write_canonical(qorv_json::to_document(object_value(std::move(members))).root(), out);
  return out;
}

// The byte count is held in 32 bits, so the content must be smaller than 4 GiB.
kelmap::KelMapContentDescriptor describe(std::string_view path, std::span<const std::uint8_t> bytes) {
  return {std::string(path), static_cast<std::uint32_t>(bytes.size()), veva_varu::sha256::digest(bytes)};
}

// The views borrow from the entries, which must stay alive until the archive is written. Names
// have to ascend, manifest.json, preview.png, runtime-arena.json, which is why the preview goes in
// between and not at the end.
std::vector<std::uint8_t> write_package(const PackageEntries& entries) {
  std::vector<ZipEntryView> views = {{"manifest.json", bytes_of(entries.manifest)}};
  if (entries.preview) views.push_back({"preview.png", *entries.preview});
  views.push_back({"runtime-arena.json", bytes_of(entries.runtime_arena)});
  return write_stored_zip(views);
}

std::expected<std::vector<std::uint8_t>, std::string> pack_arena(std::string_view arena_document,
                                                                 const PackOptions& options) {
  const auto arena = qorv_arena_data::arena::prepare(arena_document);
  if (!arena) return std::unexpected(std::string(arena.error().message));
  const auto& artifact = arena->data.artifact;
  // Both versions are optional in the arena but are dereferenced for the manifest below, so an
  // arena lacking either one is refused first.
  if (!artifact.ruleset_version || !artifact.generator_version) {
    return std::unexpected(std::string("arena compatibility block names no ruleset or generator version"));
  }

  // The package version is not assigned here; it keeps the value the record starts with.
  kelmap::KelMapManifest manifest;
  manifest.arena_schema_version = arena->schema_version;
  manifest.compiler_version = artifact.compiler_version;
  manifest.ruleset_version = *artifact.ruleset_version;
  manifest.generator_version = *artifact.generator_version;
  manifest.artifact_sha256 = arena->artifact_sha256;
  // Describes the canonical text and not the document passed in, because the canonical text is
  // what gets stored. An input that differs only in spacing would otherwise yield a size and hash
  // that do not match the entry.
  manifest.runtime_arena = describe("runtime-arena.json", bytes_of(arena->canonical_json));
  if (options.preview) manifest.preview = describe("preview.png", *options.preview);
  manifest.map_id = arena->arena_id;
  manifest.title = options.title;
  manifest.author = options.author;
  manifest.gameplay_sha256 = arena->source_gameplay_sha256;
  manifest.required_module_packs = artifact.module_packs;
  // Orders by id, then by version compared as text, so "1.10.0" sorts before "1.9.0".
  std::ranges::sort(manifest.required_module_packs, [](const auto& a, const auto& b) {
    return a.id != b.id ? a.id < b.id : a.version < b.version;
  });

  auto package = write_package({manifest_json(manifest), arena->canonical_json, options.preview});
  // The empty identity pins no size or hash, so this checks the package against its own manifest.
  // Title, author and preview are not checked earlier in this function, so a bad one is refused
  // here, and no bytes are returned.
  const auto admitted = kelmap::prepare_kelmap(package, {});
  if (!admitted) return std::unexpected(std::string(admitted.error().message));
  return package;
}

// The table is static, so the returned span stays valid after the call. kelmap-pack --all builds
// in this order and stops at the first failure, leaving the later packages as they were.
std::span<const PackagedMap> packaged_maps() {
  static constexpr PackagedMap kMaps[] = {
      {"assets/maps/rift-crucible.runtime-arena.json", "assets/maps/rift-crucible.kelmap", "Rift Crucible", "Vortanis"},
      {"assets/maps/iron-meridian.runtime-arena.json", "assets/maps/iron-meridian.kelmap", "Iron Meridian", "Vortanis"},
      {"assets/maps/aurora-bastion.runtime-arena.json", "assets/maps/aurora-bastion.kelmap", "Aurora Bastion", "Vortanis"},
      {"assets/maps/obsidian-reach.runtime-arena.json", "assets/maps/obsidian-reach.kelmap", "Obsidian Reach", "Vortanis"},
      {"assets/maps/cinder-trenches.runtime-arena.json", "assets/maps/cinder-trenches.kelmap", "Cinder Trenches", "Vortanis"},
      {"assets/maps/helix-foundry.runtime-arena.json", "assets/maps/helix-foundry.kelmap", "Helix Foundry", "Vortanis"},
      {"assets/maps/shattered-crown.runtime-arena.json", "assets/maps/shattered-crown.kelmap", "Shattered Crown", "Vortanis"},
  };
  return kMaps;
}

}  // namespace kelmap_pack
