#pragma once
// The maps a community-configured server plays: each configured map read
// through the host's logical resources, prepared, and proved to be exactly the
// file its configuration (and a sealed package's catalogue) describes; the
// rotation over them; and the map offer of a preinstalled map.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qorv_arena_data/arena.h"
#include "qorv_community_contract/package_catalogue/types.h"
#include "qorv_community_contract/server_config/types.h"
#include "qorv_host_api/host_resource_error.h"
#include "qorv_protocol/map_offer.h"
#include "veva_varu/sha256.h"

namespace qorv_host_api {
class LogicalResourceSource;
}
namespace qorv_server {
class MatchRuntime;
}

namespace qorv_server::community_maps {

// Resource kinds of the two map sources: a file under the configuration's
// content root, and a member of a sealed package.
inline constexpr std::uint32_t kConfiguredMapResource = 3;
inline constexpr std::uint32_t kPackageMemberResource = 4;
// The largest map file read, in bytes (32 MiB).
inline constexpr std::size_t kMaxMapBytes = 33'554'432;
// The longest joined locator, in bytes.
inline constexpr std::size_t kMaxLocatorBytes = 4'096;
// The start-up code of an admission error is this plus its ordinal.
inline constexpr std::uint32_t kStartupCodeBase = 24;

// The variants in ordinal order.
enum class CommunityServerMapAdmissionErrorKind : std::uint8_t {
  HostReadFailed,    // the host refused the read (carries its error)
  Unavailable,       // the host has no such resource
  InvalidLocator,    // the locator breaks the resource locator rule or is too long
  InvalidArena,      // the arena was refused (carries its message)
  Mismatch,          // a value differs from what was declared (carries the field name)
  AllocationFailed,  // memory ran out
};

struct CommunityServerMapAdmissionError {
  CommunityServerMapAdmissionErrorKind kind = CommunityServerMapAdmissionErrorKind::Unavailable;
  qorv_host_api::HostResourceError host{qorv_host_api::HostResourceError::Kind::HostRejected};  // HostReadFailed
  // InvalidArena: the arena error's message, or why the map cannot host a
  // match; Mismatch: the field name ("sha256", "packageMember", ...,
  // "rotation"). Empty otherwise.
  std::string detail;

  static CommunityServerMapAdmissionError of(CommunityServerMapAdmissionErrorKind kind) { return {kind, {}, {}}; }
  static CommunityServerMapAdmissionError mismatch(std::string_view field) {
    return {CommunityServerMapAdmissionErrorKind::Mismatch, {}, std::string(field)};
  }
  bool operator==(const CommunityServerMapAdmissionError&) const = default;
};

// "Community arena host read failed", "Community arena is unavailable",
// "logical resource locator is invalid", "Community arena is invalid: <arena
// message>", "Community arena mismatch: <field>", "Community arena allocation
// failed".
std::string message(const CommunityServerMapAdmissionError& error);
// 24 plus the variant's ordinal (24 to 29).
std::uint32_t startup_code(const CommunityServerMapAdmissionError& error);

// One admitted map: the configuration's texts, the proved digests and the
// offer clients are given.
struct VerifiedCommunityServerMap {
  std::string id;        // the configured map id
  std::string file;      // the configured file name
  std::string arena_id;  // equal to the prepared arena's id
  veva_varu::sha256::Digest gameplay_sha256{};
  veva_varu::sha256::Digest artifact_sha256{};  // SHA-256 of the file's bytes
  std::uint32_t schema_version = 0;             // the arena's schema version
  qorv_protocol::MapOffer offer;
};

// Every configured map, admitted, with the rotation over them. Built once at
// start-up; afterwards only arenas move between their slots and the runtime.
struct VerifiedCommunityServerMaps {
  std::vector<VerifiedCommunityServerMap> maps;  // configuration order
  // One slot per map, same order; the slot of the map in play is empty
  // (the runtime holds that arena).
  std::vector<std::optional<qorv_arena_data::PreparedArena>> arenas;
  std::vector<std::size_t> rotation;  // indices into maps, in play order
  std::size_t cursor = 0;             // position in rotation of the map in play
  std::size_t initial = 0;            // index of the configured initial map
};

// Exactly 64 characters of "0"-"9" and "a"-"f" as 32 bytes, high nibble
// first; anything else (upper case included) is the mismatch "sha256".
std::expected<veva_varu::sha256::Digest, CommunityServerMapAdmissionError> decode_sha256(std::string_view text);

// `root`, then "/" unless it already ends with one, then `file`. Longer than
// 4,096 bytes is InvalidLocator, memory running out AllocationFailed. The
// caller still checks the result as a resource locator.
std::expected<std::string, CommunityServerMapAdmissionError> configured_locator(std::string_view root,
                                                                                 std::string_view file);

// The offer of a map every client must already hold: the arena's id,
// digests and versions, no package, transfer policy "preinstalled". A missing
// or unrepresentable version or id is the mismatch naming it; an arena
// schema version of 0 is the mismatch "mapOffer".
std::expected<qorv_protocol::MapOffer, CommunityServerMapAdmissionError> preinstalled_map_offer(
    const qorv_arena_data::PreparedArena& arena, const veva_varu::sha256::Digest& artifact_sha256);

// The checks of one map once its bytes are read and prepared: canonical
// bytes, arena id, both digests, ruleset version, the catalogue member's
// versions (when `member` is given), then the offer. `bytes` are the bytes
// read, `ruleset_version` the configuration's.
std::expected<VerifiedCommunityServerMap, CommunityServerMapAdmissionError> verify_map(
    const qorv_community_contract::server_config::CommunityMap& map, std::string_view ruleset_version,
    const qorv_community_contract::package_catalogue::CommunityPackageMap* member, std::string_view bytes,
    const qorv_arena_data::PreparedArena& arena);

// Admits every configured map in order (read through `source` only, kind 3
// under the content root, or kind 4 as a member of `catalogue` when given),
// then resolves the initial map and the rotation. The first failure ends it;
// nothing of it survives.
std::expected<VerifiedCommunityServerMaps, CommunityServerMapAdmissionError> admit_community_maps(
    qorv_host_api::LogicalResourceSource& source,
    const qorv_community_contract::server_config::CommunityGameplay& gameplay,
    const qorv_community_contract::package_catalogue::DecodedCommunityPackageCatalogue* catalogue);

// Every admitted map, in configuration order, can host the match the server
// plays, `ship_count` ships, as `runtime` answers it (the question a rotation
// asks before it plays a map). The first that cannot is InvalidArena with
// "<id> cannot host a match: <why>". Every arena slot must be filled.
std::expected<void, CommunityServerMapAdmissionError> check_maps_host_matches(const VerifiedCommunityServerMaps& maps,
                                                                              const MatchRuntime& runtime,
                                                                              std::uint8_t ship_count);

// The map a round restart switches to: the index at the rotation position
// after the cursor (wrapping), or none when that is the map in play already
// (a one-map rotation), in which case nothing moves.
std::optional<std::size_t> next_rotation_map(const VerifiedCommunityServerMaps& maps);

// Takes the arena out of the slot of map `index`, leaving the slot empty
// (none when it was empty already).
std::optional<qorv_arena_data::PreparedArena> take_arena(VerifiedCommunityServerMaps& maps, std::size_t index);

// Puts the runtime's previous arena back into the slot of the map at the
// cursor and advances the cursor by one, wrapping. The caller has taken the
// next map's arena out of its slot; with a one-map rotation it calls nothing.
void commit_rotation(VerifiedCommunityServerMaps& maps, qorv_arena_data::PreparedArena retired);

}  // namespace qorv_server::community_maps
