#pragma once
// The error of map-package admission and manifest decoding.
#include <cstdint>
#include <string_view>

namespace qorv_arena_data::kelmap {

// What went wrong. The first four mirror the arena admission kinds (and their
// numbers), which a refused runtime arena inside a package passes through
// unchanged. The numeric values are stable, follow the declaration order from
// 0, and are what tools print and what the client groups refusals by (11 to
// 16 unsupported, 19, 21 and 22 digest mismatches).
enum class KelMapErrorKind : std::uint8_t {
  InvalidJson = 0,
  UnsupportedSchema,
  ValidationFailed,
  AllocationFailed,
  BoundsExceeded,
  ArchiveNotCanonical,
  DuplicatePath,
  UnsafePath,
  MissingEntry,
  UnexpectedEntry,
  InvalidManifest,
  UnsupportedPackageVersion,
  UnsupportedArenaSchema,
  UnsupportedCompiler,
  UnsupportedRuleset,
  UnsupportedGenerator,
  UnsupportedDependency,
  InvalidSha256,
  ByteCountMismatch,
  EntryHashMismatch,
  InvalidPreview,
  ArtifactHashMismatch,
  PackageHashMismatch,
  ValidationAllocationFailed,
};

// A refusal: its kind and a fixed English sentence. The message always points
// at static storage, so an error is a small value that is free to copy.
struct KelMapError {
  KelMapErrorKind kind = KelMapErrorKind::InvalidManifest;
  std::string_view message;

  bool operator==(const KelMapError& other) const {
    return kind == other.kind && message == other.message;
  }
};

// The refusals of the container and package checks, one constant per
// (kind, message) pair.
namespace errors {
inline constexpr KelMapError kPackageBounds{KelMapErrorKind::BoundsExceeded,
                                            "portable map package exceeds its bounded format"};
inline constexpr KelMapError kPackageByteCount{
    KelMapErrorKind::ByteCountMismatch, "portable map package byte count does not match its expected identity"};
inline constexpr KelMapError kPackageHash{KelMapErrorKind::PackageHashMismatch,
                                          "portable map package hash does not match its expected identity"};
inline constexpr KelMapError kNotCanonicalZip{KelMapErrorKind::ArchiveNotCanonical,
                                              "portable map archive is not canonical stored ZIP"};
inline constexpr KelMapError kDuplicatePath{KelMapErrorKind::DuplicatePath,
                                            "portable map archive contains a duplicate path"};
inline constexpr KelMapError kUnsafePath{KelMapErrorKind::UnsafePath, "portable map archive entry path is unsafe"};
inline constexpr KelMapError kMissingEntry{KelMapErrorKind::MissingEntry,
                                           "portable map archive is missing a required entry"};
inline constexpr KelMapError kUnexpectedEntry{KelMapErrorKind::UnexpectedEntry,
                                              "portable map archive contains an unexpected entry"};
inline constexpr KelMapError kEntryByteCount{KelMapErrorKind::ByteCountMismatch,
                                             "portable map entry byte count does not match its manifest"};
inline constexpr KelMapError kEntryHash{KelMapErrorKind::EntryHashMismatch,
                                        "portable map entry hash does not match its manifest"};
inline constexpr KelMapError kInvalidPreview{KelMapErrorKind::InvalidPreview,
                                             "portable map preview is not a bounded PNG"};
inline constexpr KelMapError kArtifactHash{KelMapErrorKind::ArtifactHashMismatch,
                                           "portable map artifact hash does not match its expected identity"};
inline constexpr KelMapError kArenaNotCanonical{KelMapErrorKind::InvalidManifest,
                                                "portable map runtime arena is not canonical"};
inline constexpr std::string_view kArenaInvalidMessage = "portable map runtime arena is invalid";
}  // namespace errors

}  // namespace qorv_arena_data::kelmap
