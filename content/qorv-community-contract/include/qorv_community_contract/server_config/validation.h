#pragma once
// The value and relation rules of the community server configuration. Each
// answers nothing or the error (variant and static path) its caller names;
// decode (codec.h) runs them in their fixed order and stops at the first.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "qorv_community_contract/server_config/error.h"
#include "qorv_community_contract/server_config/types.h"

namespace qorv_community_contract::server_config::validation {

using Check = std::expected<void, CommunityServerConfigError>;

// Display text: not empty, no White_Space at either end, at most
// `max_utf16_units` UTF-16 code units (a character beyond the Basic
// Multilingual Plane counts two), no control character. InvalidField(path).
Check text(std::string_view value, std::size_t max_utf16_units, std::string_view path);

// File-system path text: not empty, no surrounding White_Space, at most 4,096
// bytes, no control character, no backslash, and unless `allow_dot_segments`
// no "/"-separated segment that is exactly "." or "..". InvalidField(path).
Check path(std::string_view value, bool allow_dot_segments, std::string_view error_path);

// An absolute directory for server state: a path without dot segments that
// begins with "/", is at least 2 bytes, does not end with "/" and holds no
// "//". InvalidField(path).
Check storage_root(std::string_view value, std::string_view error_path);

// A host: 1 to 127 bytes without surrounding White_Space, either an IPv4
// address in dotted-decimal form (no leading zeros), an IPv6 address in text
// form (no brackets, no zone), or a host name (dot-separated labels of 1 to 63
// letters, digits and inner hyphens, no trailing dot, not only digits and
// dots). InvalidField(path).
Check host(std::string_view value, std::string_view error_path);

// An optional secret locator: absent passes; present, "env:" and a variable
// name of A-Z, 0-9 and "_" not beginning with a digit, 5 to 132 bytes in all.
// InvalidField(path).
Check secret_reference(const std::optional<std::string>& value, std::string_view error_path);

// No two values are the same bytes. InvalidField(path).
Check unique(std::span<const std::string_view> values, std::string_view error_path);

// Whether `inner` lies inside `outer`: it is longer, begins with all of
// `outer`'s bytes, and the byte after them is "/". Bytes only, no
// normalisation: /srv/a holds /srv/a/b but not /srv/ab.
bool lies_inside(std::string_view inner, std::string_view outer);

// The sections' rule tables, in their order.
Check validate_gameplay(const CommunityServerConfigDocument& document);
Check validate_network(bool invited, const CommunityNetwork& network);
Check validate_lifecycle_and_storage(const CommunityServerConfigDocument& document);
Check validate_safety(bool invited, std::uint8_t max_human_sessions, const CommunitySafety& safety);

// Every rule of a read document, top level and sections, in decoding order
// (everything after "schemaVersion"): the first violation.
Check validate_document(const CommunityServerConfigDocument& document);

}  // namespace qorv_community_contract::server_config::validation
