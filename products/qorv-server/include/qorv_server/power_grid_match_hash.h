#pragma once
// The match document: the whole strategic state of one power-grid match (the
// network, hangars and captures, score and outcome, every fleet ship, both
// tactical designations and the event ring) as canonical JSON, and its
// SHA-256, the final match hash. Two processes holding the same match write
// the same bytes: keys sorted by their bytes, no white space, integers in
// plain decimal (docs/match-document.md). Reads the match only.
#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "qorv_json/tree.h"

namespace qorv_runtime {
class QorvRuntime;
class RuntimeStrategicReplicationSnapshot;
}  // namespace qorv_runtime

namespace qorv_server::power_grid_match_hash {

// The document's "rulesetVersion" and "schemaVersion".
inline constexpr std::string_view kRulesetVersion = "power-grid-v1";
inline constexpr std::uint64_t kSchemaVersion = 8;

enum class PowerGridMatchHashError : std::uint8_t {
  MatchUnavailable = 0,    // "final match snapshot is unavailable"
  SocketStateMissing = 1,  // "final match socket snapshot is incomplete"
  EdgeStateMissing = 2,    // "final match edge snapshot is incomplete"
  ShipMissing = 3,         // "final match ship snapshot is incomplete"
  Encoding = 4,            // "final match snapshot encoding failed"
};

std::string_view message(PowerGridMatchHashError error);

// The document of the match `view` borrows, carrying `ruleset_sha256` as
// given. SocketStateMissing or EdgeStateMissing when the topology has more
// sockets or edges than the network's tables (or more than 65,536);
// ShipMissing when the view has no record for a fleet index.
std::expected<qorv_json::Tree, PowerGridMatchHashError> match_document(
    const qorv_runtime::RuntimeStrategicReplicationSnapshot& view, std::string_view ruleset_sha256);

// The canonical bytes of a document: no white space, members in the byte
// order of their keys, integers in plain decimal, strings with only '"', '\'
// and bytes below 0x20 escaped. Encoding when memory runs out.
std::expected<std::string, PowerGridMatchHashError> encode(const qorv_json::Tree& document);

// The canonical bytes of the runtime's match document under the shipped
// ruleset's digest; MatchUnavailable without an arena and a match.
std::expected<std::string, PowerGridMatchHashError> match_document_text(const qorv_runtime::QorvRuntime& runtime);

// SHA-256 of match_document_text as 64 lower-case hexadecimal digits.
std::expected<std::string, PowerGridMatchHashError> power_grid_match_sha256(const qorv_runtime::QorvRuntime& runtime);

// A hangar capture's progress in the document: min(ticks x 1000 / duration,
// 1000) in 64-bit integers; 1000 for a zero duration.
std::uint16_t capture_permille(std::uint32_t ticks, std::uint64_t duration_ticks);

// 64 lower-case hexadecimal digits, high nibble of each byte first.
std::string hex(const std::array<std::uint8_t, 32>& bytes);

}  // namespace qorv_server::power_grid_match_hash
