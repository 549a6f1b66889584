#pragma once
// Admission of a whole map package: the container byte for byte, the
// manifest, the runtime arena inside it, the optional preview and the
// identities the caller expects. Pure; runs on any thread.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "qorv_arena_data/arena.h"
#include "qorv_arena_data/kelmap/kelmap_error.h"
#include "qorv_arena_data/kelmap/manifest.h"

namespace qorv_arena_data::kelmap {

inline constexpr std::size_t kMaxPackageBytes = 16 * 1024 * 1024;
inline constexpr std::size_t kMaxManifestBytes = 64 * 1024;
inline constexpr std::size_t kMaxRuntimeArenaBytes = 12 * 1024 * 1024;
inline constexpr std::size_t kMinPreviewBytes = 8;  // the PNG signature alone
inline constexpr std::size_t kMaxPreviewBytes = 4 * 1024 * 1024;

// What the caller expects of a package (typically from a server's map offer).
// Only the parts present are compared.
struct KelMapExpectedIdentity {
  std::optional<std::uint32_t> byte_count{};  // length of the package file
  std::optional<Sha256> artifact_sha256{};    // the manifest's artifactSha256
  std::optional<Sha256> package_sha256{};     // SHA-256 of the whole file
};

// An admitted package, owned by the caller. The preview is verified, not kept.
struct PreparedKelMap {
  PreparedArena arena;
  KelMapManifest manifest;
  std::string manifest_bytes;  // copy of the manifest entry (canonical JSON)
  Sha256 package_sha256{};
  std::uint32_t package_byte_count = 0;
};

// Admits `package` (the whole file). The bytes may be released after the call.
std::expected<PreparedKelMap, KelMapError> prepare_kelmap(std::span<const std::uint8_t> package,
                                                          const KelMapExpectedIdentity& expected);

}  // namespace qorv_arena_data::kelmap
