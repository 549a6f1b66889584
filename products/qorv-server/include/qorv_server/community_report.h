#pragma once
// What an operator sees of the community configuration the server accepted:
// the resolved report in canonical JSON (secret references redacted, map
// locators hidden), and the report lines written under "community-config".
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "qorv_arena_data/arena.h"
#include "qorv_community_contract/package_catalogue/types.h"
#include "qorv_community_contract/server_config/canonical.h"
#include "qorv_community_contract/server_config/codec.h"
#include "qorv_host_api/host_log.h"
#include "qorv_server/community_maps.h"
#include "veva_varu/sha256.h"

namespace qorv_host_api {
class LogSink;
}

namespace qorv_server::community_report {

// The log category of every report line.
inline constexpr std::string_view kCategory = "community-config";
// What stands in place of a secret reference and of a map's locator.
inline constexpr std::string_view kRedactedReference = "<redacted-reference>";
inline constexpr std::string_view kLogicalResource = "<logical-resource>";
// The longest reason of an "invalid reason=" line, in characters.
inline constexpr std::size_t kMaxReasonCharacters = 240;

enum class CommunityReportError : std::uint8_t {
  Serialization,            // memory ran out, or the text is not valid UTF-8
  SecretReferencesMissing,  // the serialized configuration has no object at /safety/secretReferences
};

// "Community report serialization failed", "Community report secret
// references are missing".
std::string_view message(CommunityReportError error);

// Appends the canonical text of `value`: no white space, object members
// sorted by the bytes of their names (a prefix first), arrays in order,
// numbers in plain decimal, strings with standard JSON escaping, null as
// "null". Throws std::bad_alloc only.
void write_canonical(const qorv_community_contract::server_config::CanonicalValue& value, std::string& output);

// The canonical text of `value`; fails when memory runs out or the result is
// not valid UTF-8.
std::expected<std::string, CommunityReportError> canonical_json(
    const qorv_community_contract::server_config::CanonicalValue& value);

// 64 lower-case hexadecimal characters, high nibble first.
std::string hex_digest(const veva_varu::sha256::Digest& digest);

// The resolved report of a validate-only start: the configuration (identity
// rebuilt, secret references redacted), one "verifiedMaps" entry per map,
// "validationOnly" true, "exactPackage" false, "packageCatalogueSha256" null,
// "schemaVersion", "revisionId" and "fingerprint"; canonical JSON.
std::expected<std::string, CommunityReportError> validation_report(
    const qorv_community_contract::server_config::DecodedCommunityServerConfig& configuration,
    const community_maps::VerifiedCommunityServerMaps& maps);

// The resolved report of a server that started its lane: the members of
// validation_report with "validationOnly" false, "exactPackage" true exactly
// with a package catalogue, "packageCatalogueSha256" its digest in
// hexadecimal (null without one), and "admissionFingerprint", the identity
// the server admits under, in hexadecimal.
std::expected<std::string, CommunityReportError> active_report(
    const qorv_community_contract::server_config::DecodedCommunityServerConfig& configuration,
    const community_maps::VerifiedCommunityServerMaps& maps,
    const qorv_community_contract::package_catalogue::CommunityPackageCatalogueDigest* package_digest,
    const veva_varu::sha256::Digest& admission_fingerprint);

// Writes one line at level 1 under "community-config". A message that is
// empty, longer than 131,072 bytes or holds a control character is refused
// and nothing is written; a host refusal is returned as it came.
std::expected<void, qorv_host_api::HostLogWriteError> write_info(qorv_host_api::LogSink& log, std::string_view message);

// "[arena] loaded <id>: gameplaySha256=<hex> terrain=<vertices>v/<indices>t
// owner=logic": the arena of a server started without a configuration.
std::string local_arena_line(const qorv_arena_data::PreparedArena& arena);
// Writes local_arena_line through write_info.
std::expected<void, qorv_host_api::HostLogWriteError> write_local_arena_report(
    qorv_host_api::LogSink& log, const qorv_arena_data::PreparedArena& arena);

// The reason of an "invalid reason=" line: the first line of `text` (to the
// first line feed, a trailing carriage return dropped), at most 240
// characters, each kept when it is an ASCII letter or digit or one of
// "-", ".", "/", ":", "_" and otherwise written as "-"; an empty reason is
// "validation-failed".
std::string sanitized_reason(std::string_view text);

}  // namespace qorv_server::community_report
