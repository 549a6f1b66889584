#pragma once
// The profile line "player_profile_v1": "v" and the version, then
// "key=value" segments, all separated by "|". This is the input half (keys
// d, s, c, k and p), the field rules both readers share, and the loader the
// client core runs at start-up. Readers never fail on content: each unusable
// field falls back to its default, an unusable line to the defaults.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "qorv_host_api/host_resource_error.h"
#include "qorv_player_input/bindings.h"

namespace qorv_host_api {
class PreferenceStore;
class LogSink;
class ProductHost;
}  // namespace qorv_host_api

namespace qorv_player_input::profile {

// The preference that holds the line, and the longest line read or written.
inline constexpr std::string_view kPreferenceKey = "player_profile_v1";
inline constexpr std::size_t kMaxLineBytes = 2047;
// Versions this build reads; it writes the newest.
inline constexpr std::uint8_t kOldestVersion = 1;
inline constexpr std::uint8_t kNewestVersion = kProfileLineVersion;

// The number of the line's version segment (0 to 255), when the line holds a
// "|" and its first segment is "v", an optional "+" and decimal digits.
// Versions outside 1..11 are refused by the readers.
std::optional<std::uint8_t> line_version(std::string_view line);

// The value of the last segment after the version whose key is `key`.
std::optional<std::string_view> field(std::string_view line, std::string_view key);

// An optional "+" and decimal digits that fit in 64 bits.
std::optional<std::uint64_t> parse_unsigned(std::string_view text);
// An optional sign and decimal digits that fit in a signed 64-bit integer.
std::optional<std::int64_t> parse_signed(std::string_view text);

// A fraction: the whole percent clamped to minimum..maximum, over 100;
// default / 100 when absent or unparsable.
float parse_percent(std::optional<std::string_view> value, std::int64_t minimum, std::int64_t maximum,
                    std::int64_t fallback);
// A whole percent clamped to 0..100; the default when absent or unparsable.
std::uint8_t bounded_percent(std::optional<std::string_view> value, std::uint8_t fallback);

// 1 to 64 bytes of ASCII letters, digits and hyphens.
bool is_controller_id(std::string_view text);

// The input half of a line (or of no line): bindings with the migrations of
// older versions, dead zone, sensitivity and the selected controller.
// NothingStored without a line; Rejected with the defaults for a line of
// 2,048 bytes or more, not UTF-8, or without a readable version 1 to 11 (a
// line of a newer version keeps that version number, so a writer can tell
// it apart and leave it be).
PlayerInputProfile decode_player_input_profile(std::optional<std::string_view> line);

// "d=..|s=..|c=..|k=..|p=..", the last five segments of a line. The
// controller is written only when it passes the reader's rule (else empty),
// so it can never carry a separator.
std::string encode_input_fields(const InputBindingProfile& bindings, std::optional<std::string_view> controller);

// Reads the preference and decodes it. No preference store: the defaults
// with NoPreferenceStore; nothing stored: NothingStored; a stored value
// that is not UTF-8 or longer than 2,047 bytes: Rejected with the defaults
// (the long one also writes one notice line). Other host errors of the read
// are returned.
std::expected<PlayerInputProfile, qorv_host_api::HostResourceError> load_player_input_profile(
    qorv_host_api::PreferenceStore& store, qorv_host_api::LogSink& log);
std::expected<PlayerInputProfile, qorv_host_api::HostResourceError> load_player_input_profile(
    qorv_host_api::ProductHost& host);

// The notice line of a stored profile over the limit.
inline constexpr std::string_view kOversizedProfileLine =
    "[player-profile] stored profile exceeds 2047 bytes; using defaults";

}  // namespace qorv_player_input::profile
