#pragma once
// The storage layout of one application: where the native host keeps settings,
// artifacts, recovery documents, the content store, screenshots and
// recordings. A fixed-size record of NUL-terminated texts; an empty path means
// the place is not configured.
//
//      0 u32 version 1 | 4 u32 size 29,192
//      8 settings path            4,096 bytes
//  4,104 player-settings path     4,096
//  8,200 artifacts root           4,096
// 12,296 recovery root            4,096
// 16,392 content root             4,096
// 20,488 screenshots root         4,096
// 24,584 recordings root          4,096
// 28,680 screenshot prefix          128
// 28,808 recording prefix           128
// 28,936 screenshot location label  256
#include <cstddef>
#include <cstdint>

namespace qorv_native::storage {

inline constexpr std::uint32_t kVersion = 1;
inline constexpr std::uint32_t kSize = 29192;
inline constexpr std::size_t kPathBytes = 4096;
inline constexpr std::size_t kSettingsPath = 8;
inline constexpr std::size_t kPlayerSettingsPath = kSettingsPath + kPathBytes;
inline constexpr std::size_t kArtifactsRoot = kPlayerSettingsPath + kPathBytes;
inline constexpr std::size_t kRecoveryRoot = kArtifactsRoot + kPathBytes;
inline constexpr std::size_t kContentRoot = kRecoveryRoot + kPathBytes;
inline constexpr std::size_t kScreenshotsRoot = kContentRoot + kPathBytes;
inline constexpr std::size_t kRecordingsRoot = kScreenshotsRoot + kPathBytes;
inline constexpr std::size_t kScreenshotPrefix = kRecordingsRoot + kPathBytes;
inline constexpr std::size_t kPrefixBytes = 128;
inline constexpr std::size_t kRecordingPrefix = kScreenshotPrefix + kPrefixBytes;
inline constexpr std::size_t kScreenshotLabel = kRecordingPrefix + kPrefixBytes;
inline constexpr std::size_t kLabelBytes = 256;
static_assert(kScreenshotLabel + kLabelBytes == kSize);

// The seven path fields, in record order.
inline constexpr std::size_t kPathFields[] = {kSettingsPath,  kPlayerSettingsPath, kArtifactsRoot, kRecoveryRoot,
                                              kContentRoot,   kScreenshotsRoot,    kRecordingsRoot};

}  // namespace qorv_native::storage

extern "C" {
// True when the record (kSize bytes) has version 1, size 29,192, every path
// terminated within its field without control bytes (1-31, 127), non-empty
// prefixes without control bytes, '/' or '\', and a terminated label.
bool qorvApplicationStorageValidateV1(const void* record);
// Fills the record with the default layout for the application `name`
// (NUL-terminated within 128 bytes, no control bytes, not "." or "..", no
// '/', '\' or ':'): the settings files and the artifacts, recovery and content
// roots in `name` below the XDG data directory, screenshots in
// `name`/Screenshots below the pictures directory and recordings in
// `name`/Recordings below the videos directory (qorv_native/user_directories.h).
// Without $HOME every path stays empty. False, with the record untouched, for
// a refused name; false after filling when $HOME holds a control byte or a
// path does not fit.
bool qorvApplicationStorageDefaultsV1(void* record, const char* name);
// Copies the NUL-terminated `source` into `destination` (capacity bytes) with
// every '\' turned into '/' and trailing '/' dropped (one character kept).
// False for a null or zero-sized destination, a control byte, or a path that
// does not fit with its terminator; the destination then holds "".
bool qorvApplicationPathCopy(char* destination, std::size_t capacity, const char* source);
// Joins `base`, a '/' unless `base` already ends in one, and `name` into
// `buffer`. An empty base gives "" and true, so an unconfigured root stays
// unconfigured. False for null arguments or a result that does not fit with
// its terminator; the buffer then holds "".
bool qorvApplicationPathJoin(char* buffer, std::size_t capacity, const char* base, const char* name) noexcept;
// Builds the storage record of the product ("Vortanis"): the defaults, the
// sibling directories "ForgeCache", "ForgeRecovery" and "MapLibrary" for the
// artifacts, recovery and content roots, the prefixes "QORV" and "Vortanis",
// no settings paths for tool, harness and headless runs, then the overrides
// QORV_SETTINGS_PATH, QORV_PLAYER_SETTINGS_PATH, QORV_FORGE_STAGING_ROOT,
// QORV_FORGE_RECOVERY_ROOT, QORV_MAP_LIBRARY and QORV_RECORDING_ROOT (each
// when set and non-empty). True when the result passes validation.
bool qorvServicePathsInitialize(void* record) noexcept;
}
