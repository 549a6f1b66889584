/*
 * Admits a map package in stages, from the whole file inwards: size and file hash, container,
 * manifest, entry set, entry hashes, and last the runtime arena itself. Later stages rely on what
 * the earlier ones proved, and the first failure is returned. Manifest and entries are linked by
 * name, length and SHA-256, and the arena is then compared with the manifest. Entries stay views
 * into the package until the result is built.
 */
#include "qorv_arena_data/kelmap/prepare_kelmap.h"

#include <algorithm>

#include "qorv_arena_data/kelmap/entry_path.h"
#include "qorv_arena_data/kelmap/stored_zip.h"
#include "veva_varu/sha256.h"

namespace qorv_arena_data::kelmap {

namespace {

constexpr std::string_view kManifestName = "manifest.json";
constexpr std::string_view kRuntimeArenaName = "runtime-arena.json";
constexpr std::array<std::uint8_t, 8> kPngSignature = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

std::string_view text_of(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// SHA-256 of the whole package, fed in 64-byte blocks.
Sha256 package_hash(std::span<const std::uint8_t> package) {
  veva_varu::sha256::Hasher hasher;
  // The last block may be shorter: 100 bytes are fed as 64 and then 36. The digest does not depend
  // on how the input is split.
  for (std::size_t at = 0; at < package.size(); at += 64) {
    hasher.update(package.subspan(at, std::min<std::size_t>(64, package.size() - at)));
  }
  return hasher.finish();
}

// The entry must match its descriptor in length and SHA-256.
std::expected<void, KelMapError> check_descriptor(const stored_zip::Entry& entry,
                                                  const KelMapContentDescriptor& descriptor) {
  // The length is compared first, so a wrong size is refused without hashing.
  if (entry.data.size() != descriptor.byte_count) return std::unexpected(errors::kEntryByteCount);
  if (veva_varu::sha256::digest(entry.data) != descriptor.sha256) return std::unexpected(errors::kEntryHash);
  return {};
}

KelMapErrorKind kind_of(ArenaErrorKind kind) {
  switch (kind) {
    case ArenaErrorKind::InvalidJson: return KelMapErrorKind::InvalidJson;
    case ArenaErrorKind::UnsupportedSchema: return KelMapErrorKind::UnsupportedSchema;
    case ArenaErrorKind::ValidationFailed: return KelMapErrorKind::ValidationFailed;
    case ArenaErrorKind::AllocationFailed: return KelMapErrorKind::AllocationFailed;
  }
  return KelMapErrorKind::ValidationFailed;
}

}  // namespace

std::expected<PreparedKelMap, KelMapError> prepare_kelmap(std::span<const std::uint8_t> package,
                                                          const KelMapExpectedIdentity& expected) {
  // The upper bound also keeps the cast of the size to 32 bits at the end lossless.
  if (package.empty() || package.size() > kMaxPackageBytes) return std::unexpected(errors::kPackageBounds);
  if (expected.byte_count && *expected.byte_count != package.size()) {
    return std::unexpected(errors::kPackageByteCount);
  }
  const Sha256 package_sha256 = package_hash(package);
  if (expected.package_sha256 && *expected.package_sha256 != package_sha256) {
    return std::unexpected(errors::kPackageHash);
  }

  const auto archive = stored_zip::read_archive(package);
  if (!archive) return std::unexpected(archive.error());
  for (const auto& entry : archive->entries()) {
    if (!is_safe_entry_path(entry.name)) return std::unexpected(errors::kUnsafePath);
  }
  const stored_zip::Entry* manifest_entry = archive->find(kManifestName);
  const stored_zip::Entry* arena_entry = archive->find(kRuntimeArenaName);
  if (manifest_entry == nullptr || arena_entry == nullptr) return std::unexpected(errors::kMissingEntry);
  // Both sizes are bounded before either entry is parsed.
  if (manifest_entry->data.size() > kMaxManifestBytes || arena_entry->data.size() > kMaxRuntimeArenaBytes) {
    return std::unexpected(errors::kPackageBounds);
  }

  auto manifest = decode_manifest(text_of(manifest_entry->data));
  if (!manifest) return std::unexpected(manifest.error());

  // Names in an admitted archive are unique, so the right count with each name described means
  // exactly the described set. A third entry without a preview in the manifest fails here, 3
  // against 2.
  const std::size_t expected_entries = manifest->preview ? 3 : 2;
  if (archive->count != expected_entries) return std::unexpected(errors::kUnexpectedEntry);
  for (const auto& entry : archive->entries()) {
    const bool described = entry.name == kManifestName || entry.name == manifest->runtime_arena.path ||
                           (manifest->preview && entry.name == manifest->preview->path);
    if (!described) return std::unexpected(errors::kUnexpectedEntry);
  }

  if (const auto checked = check_descriptor(*arena_entry, manifest->runtime_arena); !checked) {
    return std::unexpected(checked.error());
  }
  if (manifest->preview) {
    const stored_zip::Entry* preview = archive->find(manifest->preview->path);
    if (preview == nullptr) return std::unexpected(errors::kMissingEntry);
    if (const auto checked = check_descriptor(*preview, *manifest->preview); !checked) {
      return std::unexpected(checked.error());
    }
    // The size test must come first: first(8) on a shorter span is undefined behaviour. Only the
    // signature is checked; the image is not decoded.
    if (preview->data.size() < kMinPreviewBytes || preview->data.size() > kMaxPreviewBytes ||
        !std::ranges::equal(preview->data.first(kPngSignature.size()), kPngSignature)) {
      return std::unexpected(errors::kInvalidPreview);
    }
  }

  // By now this value equals the SHA-256 of the runtime entry's bytes, since decode_manifest tied
  // it to the descriptor and check_descriptor hashed the data.
  if (expected.artifact_sha256 && *expected.artifact_sha256 != manifest->artifact_sha256) {
    return std::unexpected(errors::kArtifactHash);
  }

  auto arena = arena::prepare(text_of(arena_entry->data));
  // The arena's error kind is carried over, its message replaced by one fixed text.
  if (!arena) return std::unexpected(KelMapError{kind_of(arena.error().kind), errors::kArenaInvalidMessage});
  if (arena->canonical_json != text_of(arena_entry->data)) return std::unexpected(errors::kArenaNotCanonical);
  if (const auto identity = validate_runtime_identity(*manifest, *arena); !identity) {
    return std::unexpected(identity.error());
  }

  // The moves come last because manifest and arena are read up to this point. The manifest bytes
  // are copied since the entry is only a view into the caller's package.
  PreparedKelMap result{
      .arena = std::move(*arena),
      .manifest = std::move(*manifest),
      .manifest_bytes = std::string(text_of(manifest_entry->data)),
      .package_sha256 = package_sha256,
      .package_byte_count = static_cast<std::uint32_t>(package.size()),
  };
  return result;
}

}  // namespace qorv_arena_data::kelmap
