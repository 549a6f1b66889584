#pragma once
// manifest.json of a map package: names the arena, pins the tool and rule
// versions it was built for, lists the module packs it needs and describes the
// other entries by path, byte count and SHA-256. It must be canonical JSON.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qorv_arena_data/arena.h"
#include "qorv_arena_data/kelmap/kelmap_error.h"
#include "qorv_arena_data/prepared_arena.h"
#include "qorv_json/json.h"

namespace qorv_arena_data::kelmap {

using Sha256 = std::array<std::uint8_t, 32>;

// One entry of the package as the manifest describes it.
struct KelMapContentDescriptor {
  std::string path;              // entry name, at most 128 bytes
  std::uint32_t byte_count = 0;  // entry length in bytes
  Sha256 sha256{};               // SHA-256 of the entry's bytes
};

// The decoded manifest; a plain owned value.
struct KelMapManifest {
  std::uint32_t package_version = 1;       // always 1
  std::uint32_t arena_schema_version = 1;  // always 1
  std::string compiler_version;            // "arena-compiler-v2"
  std::string ruleset_version;             // "power-grid-v1"
  std::string generator_version;           // "arena-gen-v2"
  Sha256 artifact_sha256{};                // the runtime arena's content identity
  KelMapContentDescriptor runtime_arena;   // path "runtime-arena.json"
  std::optional<KelMapContentDescriptor> preview;  // path "preview.png"
  std::string map_id;                      // equals the arena id
  std::string title;                       // at most 256 bytes
  std::string author;                      // at most 128 bytes
  Sha256 gameplay_sha256{};                // the arena's source gameplay hash
  // Strictly ascending by id, then version (bytes); only supported packs.
  std::vector<ArenaModulePack> required_module_packs;
};

// Size limits of manifest texts, in bytes.
inline constexpr std::size_t kManifestShortText = 128;
inline constexpr std::size_t kManifestTitleText = 256;
inline constexpr std::size_t kModulePackVersionText = 64;

// The canonical text of a parsed manifest, in a new buffer that starts at
// 4096 bytes. Fails only when that first buffer cannot be allocated.
std::expected<std::string, KelMapError> canonical_manifest(const qorv_json::Value& manifest);

// Decodes manifest bytes; refuses anything that is not the canonical text of
// a manifest with exactly the known keys and supported versions.
std::expected<KelMapManifest, KelMapError> decode_manifest(std::string_view bytes);

// Member readers of the manifest object. An absent key is "missing a required
// field"; a present value of the wrong form has its own message.
std::expected<std::uint32_t, KelMapError> required_u32(const qorv_json::Value& object, std::string_view key);
// Text of at most `max_bytes`, with a non-white-space character and no
// control character; leading and trailing white space are kept.
std::expected<std::string, KelMapError> required_text(const qorv_json::Value& object, std::string_view key,
                                                      std::size_t max_bytes);
// 64 lower-case hex digits.
std::expected<Sha256, KelMapError> required_hash(const qorv_json::Value& object, std::string_view key);
std::expected<KelMapContentDescriptor, KelMapError> decode_descriptor(const qorv_json::Value& value);
std::expected<KelMapContentDescriptor, KelMapError> required_descriptor(const qorv_json::Value& object,
                                                                        std::string_view key);
std::expected<std::vector<ArenaModulePack>, KelMapError> required_module_packs(const qorv_json::Value& object);

// Proves that a manifest and the arena prepared from its runtime entry
// describe the same arena: id, versions, hashes and module packs (the arena's
// packs in any order).
std::expected<void, KelMapError> validate_runtime_identity(const KelMapManifest& manifest,
                                                           const PreparedArena& arena);

}  // namespace qorv_arena_data::kelmap
