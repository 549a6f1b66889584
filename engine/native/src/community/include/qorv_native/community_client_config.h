#pragma once
// The client's community configuration: a small JSON file, 1 to 4,096 bytes,
// that names the base URL of the community service, and the check of a base
// URL given explicitly by the environment. The file is one object with exactly
// the members "schemaVersion" (1) and "communityBaseUrl" (an https base URL,
// qorv_native/community_base_url.h), in any order. The reading is narrow on
// purpose: white space is space, tab, CR and LF; strings hold only bytes 0x20
// to 0x7E and no backslash (no escapes); the number is a decimal integer
// without sign, fraction, exponent or leading zero that fits 32 bits; no
// trailing comma; nothing but white space after the closing brace; each
// member exactly once and no other member. The layout is in
// docs/community-http.md.
#include <cstddef>
#include <cstdint>

namespace qorv_native::community {

inline constexpr std::size_t kMaxConfigBytes = 4096;
inline constexpr std::size_t kConfigUrlBytes = 1028;

// The parsed configuration.
struct CommunityClientConfig {
  std::uint32_t schema_version = 0;
  char base_url[kConfigUrlBytes] = {};  // NUL-terminated
};

// Results of the reader; communityClientConfigResultName gives their names.
inline constexpr int kConfigNotFound = 1;           // "not-found": no file
inline constexpr int kConfigOk = 0;                 // "ok"
inline constexpr int kConfigIoError = -1;           // "io-error": not a regular file, or unreadable
inline constexpr int kConfigTooLarge = -2;          // "too-large": more than 4,096 bytes
inline constexpr int kConfigInvalidJson = -3;       // "invalid-json": empty, malformed, a member missing, repeated or unknown
inline constexpr int kConfigUnsupportedSchema = -4; // "unsupported-schema": "schemaVersion" other than 1
inline constexpr int kConfigInvalidBaseUrl = -5;    // "invalid-base-url"

}  // namespace qorv_native::community

extern "C" {
// Reads the file at `path` (links followed) and parses it: every result above.
int communityClientConfigLoadFile(const char* path, qorv_native::community::CommunityClientConfig* out) noexcept;
// Parses `length` bytes of text: 0 or -2 to -5; `out` is written only on 0.
int communityClientConfigParse(const char* text, std::size_t length,
                               qorv_native::community::CommunityClientConfig* out) noexcept;
// 1 when the NUL-terminated `text` (its NUL within the first 1,025 bytes, not
// empty) is a valid base URL, "http://" to a loopback host included; else 0.
int communityClientConfigValidExplicitBaseUrl(const char* text) noexcept;
// The result's name; "unknown" for any other value.
const char* communityClientConfigResultName(int code) noexcept;
}
